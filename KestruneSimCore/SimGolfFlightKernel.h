#pragma once
// Self-contained golf drive integrator: launch speed, angle and spin through air with wind until the
// ball comes back to the ground plane. No terrain, bounce or roll. Frame: y up, launch along +z.
#include "KestruneSimCore/SimGolfBall.h"
#include "KestruneSimCore/SimGolfShotResult.h"
#include "KestruneSimCore/SimVec3.h"

namespace SimGolfFlightKernel {

// Flies one drive at a fixed 0.01 s step (semi-implicit Euler) for at most 28 s of simulated time.
// gravityMPS2 is a positive magnitude; windMPS is in the kernel's frame. Pure: no state, no allocation.
SimGolfShotResult simulateDrive(double ballSpeedMPS, double launchDeg, double spinRPM, double gravityMPS2,
                                double airDensityKgM3, SimVec3 windMPS);

}  // namespace SimGolfFlightKernel
