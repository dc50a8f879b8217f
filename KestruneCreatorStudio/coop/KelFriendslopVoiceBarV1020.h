#pragma once
// The lobby's voice bar: the room code in a cyan capsule, the voice on/off button and one activity
// dot per speaker (green with a ring while speaking, red while muted), in a capsule bar. An
// immediate-mode view: body() is built from the controller's current state every frame, so every
// published change shows on the next frame.
#include <memory>

#include "KestruneCreatorStudio/coop/KelFriendslopLobbyControllerV1020.h"
#include "platform/ui/UiLayout.h"

class KelFriendslopVoiceBarV1020 {
public:
    // Dot looks, named for the tests and the host.
    static constexpr ui::Color cyan{0.196f, 0.678f, 0.902f};
    static constexpr ui::Color green{0.204f, 0.780f, 0.349f};
    static constexpr ui::Color red{1.0f, 0.231f, 0.188f};
    static constexpr ui::Color secondaryText{1.0f, 1.0f, 1.0f, 0.55f};
    static constexpr float dotSize = 9;
    static constexpr float ringScale = 1.55f;

    struct DotLook {
        ui::Color fill;
        bool ring;
    };
    // The dot of one speaker while voice is on or off.
    static DotLook dotLook(const KelProximityVoiceSpeakerV1020& speaker, bool voiceEnabled);

    explicit KelFriendslopVoiceBarV1020(std::shared_ptr<KelFriendslopLobbyControllerV1020> lobby);

    // The bar for this frame; its voice button flips the lobby's proximity voice.
    ui::V body() const;
    // The button's title for the lobby's current state.
    std::string voiceButtonTitle() const;

private:
    std::shared_ptr<KelFriendslopLobbyControllerV1020> lobby_;
};
