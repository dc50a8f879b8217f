#pragma once
// Tells, without throwing, whether a JSON object decodes as an Open Connect shot message, and why
// not. It applies the records' own reading rules in their order, so it refuses exactly what
// OpenConnectShotPacket::fromJson refuses and names the same first fault ("BallData.SpinAxis:
// required key is null"; top-level keys bare, "ShotNumber: expected an integer"). Refused messages
// are common on a noisy connection; this keeps each refusal free of an exception.
#include <string>

#include "platform/json/JsonValue.h"

namespace OpenConnectMessageCheck {

// True when `message` (a JSON object) decodes as a shot message; otherwise false with the reason.
bool decodes(const StrictJson::Value& message, std::string& reason);

}  // namespace OpenConnectMessageCheck
