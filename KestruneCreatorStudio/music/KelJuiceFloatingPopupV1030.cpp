/*
 * Builds score popups and computes their fade from the age that their owner advances.
 */
#include "KestruneCreatorStudio/music/KelJuiceFloatingPopupV1030.h"

#include "KestruneCreatorStudio/music/KelNaNIgnoringMath.h"

KelJuiceFloatingPopupV1030::KelJuiceFloatingPopupV1030(std::string text, uint32_t colorHex, double normalizedX,
                                                       double normalizedY, double lifetime)
    : id(Uuid::random()),
      text(std::move(text)),
      colorHex(colorHex),
      normalizedX(normalizedX),
      normalizedY(normalizedY),
      age(0),
      lifetime(lifetime) {}

double KelJuiceFloatingPopupV1030::opacity() const {
    // The 0.01 s floor prevents division by zero; at age 0.675 of 1.35 s the opacity is 0.5.
    return KelNaNIgnoring::max(1.0 - age / KelNaNIgnoring::max(lifetime, 0.01), 0.0);
}
