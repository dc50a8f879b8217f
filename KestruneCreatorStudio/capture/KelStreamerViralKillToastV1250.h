#pragma once
// A streamer-style kill toast: a capsule with a symbol, the kill callout in tracked heavy letters and,
// when the moment was bookmarked as a clip, a red "CLIP READY" badge. It has no state, timer or logic:
// the host decides when it is inserted and removed and draws body() over its own content every frame,
// passing how far the insertion or removal transition has come. Main thread, inside a UI frame.
#include <optional>
#include <string>

#include "platform/ui/UiLayout.h"

struct KelStreamerViralKillToastV1250 {
    // The transition fades and scales from (or to) this size about the toast's centre.
    static constexpr float transitionScale = 0.88f;
    static constexpr double transitionSeconds = 0.35;

    // The callout in a rounded face, the badge in a monospaced one, both heavy.
    static constexpr ui::FontSpec calloutFont = ui::font(12, ui::Weight::heavy, ui::Design::rounded);
    static constexpr ui::FontSpec badgeFont = ui::font(9, ui::Weight::heavy, ui::Design::monospaced);

    std::optional<std::string> callout;  // nothing is drawn when missing or empty
    bool clipBookmarked = false;

    KelStreamerViralKillToastV1250(std::optional<std::string> callout, bool clipBookmarked)
        : callout(std::move(callout)), clipBookmarked(clipBookmarked) {}

    // The toast's view; `transition` is 1 once it is fully in, 0 just inserted or fully removed.
    ui::V body(float transition = 1.0f) const;

    // How far the transition has come at `now` (seconds on any one clock) for a toast inserted at
    // `insertedAt` and, when given, removed at `removedAt`; eased in and out. A removal during the
    // insertion runs back from where the insertion had come.
    static float transitionProgress(double now, double insertedAt, std::optional<double> removedAt = std::nullopt);
    // True once a removed toast has faded out and the host may drop it.
    static bool removalFinished(double now, double removedAt);
};
