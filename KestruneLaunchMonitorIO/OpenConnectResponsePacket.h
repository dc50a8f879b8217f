#pragma once
// The server's reply to every Open Connect v1 message, with the simulator's current player.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JsonValue.h"

struct PlayerInfo {
    std::string Handed = "RH";  // handedness code
    std::string Club;           // active club code such as "DR"

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError; both keys are required.
    static PlayerInfo fromJson(const StrictJson::Value& value);
};

struct OpenConnectResponsePacket {
    int64_t Code = 200;
    std::string Message;
    PlayerInfo Player;

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError; all three keys are required.
    static OpenConnectResponsePacket fromJson(const StrictJson::Value& value);

    // Compact JSON text (no indentation, no trailing newline).
    std::string encode() const;
    // One whole JSON reply; nullopt when the text is not one.
    static std::optional<OpenConnectResponsePacket> decode(std::string_view text);
};
