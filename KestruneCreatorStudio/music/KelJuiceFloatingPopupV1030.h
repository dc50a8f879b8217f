#pragma once
// A floating score popup that rises and fades over its lifetime.
#include <cstdint>
#include <string>

#include "platform/core/Uuid.h"

struct KelJuiceFloatingPopupV1030 {
    Uuid id;
    std::string text;
    uint32_t colorHex = 0;    // packed colour, passed through untouched
    double normalizedX = 0;   // screen position, 0..1
    double normalizedY = 0;
    double age = 0;           // seconds since creation
    double lifetime = 0;      // seconds until removal

    // A new popup with a fresh random id and age 0.
    KelJuiceFloatingPopupV1030(std::string text, uint32_t colorHex, double normalizedX, double normalizedY,
                               double lifetime);

    // Linear fade from 1 at creation to 0 at the end of the lifetime.
    double opacity() const;
};
