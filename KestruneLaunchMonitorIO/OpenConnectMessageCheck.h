#pragma once
// Tells, without throwing, whether a JSON object decodes as an Open Connect shot message, and why
// not. It applies the records' own reading rules in their order, so it refuses exactly what
// OpenConnectShotPacket::fromJson refuses and names the same first fault ("BallData.SpinAxis:
// required key is null"; top-level keys bare, "ShotNumber: expected an integer"). Refused messages
// are common on a noisy connection; this keeps each refusal free of an exception.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/JsonValue.h"

namespace OpenConnectMessageCheck {

// True when `message` (a JSON object) decodes as a shot message; otherwise false with the reason.
bool decodes(const StrictJson::Value& message, std::string& reason);

// True when the JSON text `json` decodes as a shot message the way the server decodes one
// (OpenConnectTCPServer::decodeMessage, with its defaults for "Units" and "APIVersion"), found in
// one pass over the text without building a document and without a reason. For telling refused
// messages apart cheaply while a flood is reported only by its count.
bool textDecodes(std::string_view json);

// No shorter text can decode: the required keys with the shortest values, in the fewest bytes,
// {"DeviceID":"","ShotNumber":0,"APIversion":""} ("Units" may be left out; escapes only lengthen).
constexpr std::size_t kShortestDecodable = 46;

// True for an object cut by OpenConnectStreamSplitter that cannot hold the key "DeviceID": no
// escape that could spell the key another way and no byte above 0x7F that the parser could refuse
// first (the splitter has checked the rest of the grammar). Such a message is refused with
// "DeviceID: required key missing" without being parsed, which makes junk such as "{}" cheap. The
// one difference from a parse: a number too large for a double, which the parser refuses as "not
// valid JSON", is not looked at.
bool plainlyLacksDeviceID(std::string_view framedObject);

}  // namespace OpenConnectMessageCheck
