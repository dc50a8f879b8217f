#pragma once
// The name other players see for this computer.
#include <optional>
#include <string>
#include <string_view>

namespace ComputerName {

inline constexpr const char* fallback = "Kestrune-Linux";

// The first 20 characters of `hostName` (repaired UTF-8 without control or bidirectional control
// characters), or the fallback when there is none or nothing is left.
std::string displayName(std::optional<std::string_view> hostName);

// displayName() of this machine's host name.
std::string local();

}  // namespace ComputerName
