/*
 * Turns the lobby's current state into one row of views and keeps no state besides the shared
 * lobby pointer. body() reads the voice switch and the speakers, dotLook() picks each dot's look,
 * and a tap on the button writes back to the lobby, which the next body() call then reads. The
 * lobby must not be null, since it is dereferenced unchecked.
 */
#include "KestruneCreatorStudio/coop/KelFriendslopVoiceBarV1020.h"

KelFriendslopVoiceBarV1020::KelFriendslopVoiceBarV1020(std::shared_ptr<KelFriendslopLobbyControllerV1020> lobby)
    : lobby_(std::move(lobby)) {}

KelFriendslopVoiceBarV1020::DotLook KelFriendslopVoiceBarV1020::dotLook(const KelProximityVoiceSpeakerV1020& s,
                                                                        bool voiceEnabled) {
    // Mute is tested first because toggleMute() leaves the old activity level in place until the
    // next pulse; a level of 0.4 must not light a muted dot.
    if (s.isMuted) return {red.opacity(0.6f), false};
    // Voice is checked here as well, for the same reason: levels outlast the switch. Exactly 0.2
    // still counts as quiet.
    if (s.voiceActivityLevel > 0.2f && voiceEnabled) return {green, true};
    return {ui::Color::white(0.25f), false};
}

std::string KelFriendslopVoiceBarV1020::voiceButtonTitle() const {
    return lobby_->isProximityVoiceEnabled() ? "3D Voice" : "Voice Off";
}

ui::V KelFriendslopVoiceBarV1020::body() const {
    const bool voiceOn = lobby_->isProximityVoiceEnabled();
    ui::V code = ui::text(lobby_->roomCode(), ui::font(11, ui::Weight::heavy, true), cyan)
                     .padding(8, 4)
                     .background(cyan.opacity(0.16f), ui::Shape::capsule());
    // The tap handler captures its own shared pointer instead of this, so it stays valid if the
    // bar is gone when the tap arrives.
    auto lobby = lobby_;
    ui::V button = ui::label(voiceButtonTitle(), voiceOn ? "waveform.circle.fill" : "speaker.slash.fill",
                             ui::font(11, ui::Weight::bold), voiceOn ? green : secondaryText)
                       .onTap("kel-voice-bar-toggle", [lobby] {
                           lobby->setProximityVoiceEnabled(!lobby->isProximityVoiceEnabled());
                       });
    std::vector<ui::V> dots;
    for (const auto& s : lobby_->speakers()) {
        const DotLook look = dotLook(s, voiceOn);
        std::vector<ui::V> layers = {ui::circle(dotSize, look.fill)};
        // The stroke is divided by the scale that later enlarges it: 2 / 1.55 is about 1.29, drawn
        // 2 wide again on a ring of about 14 around the 9-wide dot.
        if (look.ring) {
            // Drawn larger than the dot without taking room in the row.
            layers.push_back(ui::empty()
                                 .frame(dotSize, dotSize)
                                 .stroke(green.opacity(0.9f), 2 / ringScale, ui::Shape::circle())
                                 .scaleEffect(ringScale));
        }
        dots.push_back(ui::zstack(layers));
    }
    return ui::hstack({code, button, ui::hstack(dots, 5)}, 8)
        .padding(10, 6)
        .background(ui::Color::black(0.35f), ui::Shape::capsule())
        .stroke(ui::Color::white(0.18f), 1, ui::Shape::capsule());
}
