#pragma once
// Game-feel state for a view layer: trauma-driven shake offset and angle, hit-stop, squash and
// floating popups. The host reads the plain fields each frame; `onChange`, when set, is called once
// after every operation that changed them. Not thread-safe: use it from the host's view thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/music/KelJuiceFloatingPopupV1030.h"

struct KelJuiceSize {
    double width = 0;   // horizontal, view points
    double height = 0;  // vertical, view points
    bool operator==(const KelJuiceSize&) const = default;
};

struct KelJuicePoint {
    double x = 0;
    double y = 0;
};

class KelGameFeelJuiceControllerV1030 {
public:
    static constexpr size_t maxPopups = 12;
    static constexpr double popupLifetimeSec = 1.35;

    double trauma = 0;
    KelJuiceSize shakeOffset;  // at most 18 x 14 points
    double shakeAngleDeg = 0;  // at most 2.6 degrees
    double hitStopRemaining = 0;
    double squashScaleX = 1;
    double squashScaleY = 1;
    std::vector<KelJuiceFloatingPopupV1030> popups;  // oldest first, at most 12 after a trigger
    int64_t totalImpactCount = 0;
    std::string lastClipStatus;  // no operation here changes it

    std::function<void(const KelGameFeelJuiceControllerV1030&)> onChange;

    // The kernel's impact on these fields, plus a popup of `popupText` (1.35 s) when given; beyond
    // 12 popups the oldest go.
    void triggerImpact(double intensity, double hitStopSeconds, const std::optional<std::string>& popupText,
                       uint32_t popupHex, KelJuicePoint normalizedPos);

    // Advances shake, hit-stop, squash and popups by the clamped dt; true while hit-stop remains.
    bool step(double dt);

private:
    double elapsed_ = 0;  // sum of the clamped frame times: the shake oscillators' clock
};
