#pragma once
// Ball flight, bounce, roll and cup over a caller-supplied terrain, and the canned shots of the
// virtual launch monitor. Pure functions on the caller's thread: a fixed 100 Hz step, no randomness,
// no clock, no state between calls.
//
// World frame: metres, y up, the hole toward -z at aim 0, +x to the golfer's right.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KestruneLaunchMonitorIO/GolfTerrainQuery.h"
#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"
#include "KestruneLaunchMonitorIO/TourShotSimulationResult.h"

namespace TourBallFlightPhysics {

inline constexpr double stepSeconds = 0.01;
inline constexpr int maxSteps = 1800;  // 18 s of simulated time, flight and ground together
inline constexpr std::size_t maxTrajectoryPoints = 452;

// The envelope of launch figures a real shot can have; launchProblem refuses anything outside it.
inline constexpr double maxBallSpeedMPH = 300.0;
inline constexpr double maxClubSpeedMPH = 300.0;
inline constexpr double maxTotalSpinRPM = 25000.0;
inline constexpr double maxLaunchAngleMagnitudeDeg = 90.0;  // VLA, HLA and spin axis alike

// Names the first launch figure of the packet that is not a real shot (non-finite, negative or
// beyond the envelope above), as a status text for the user; nullopt when the shot can be flown.
// A packet without ball data is fine: it flies the default shot.
std::optional<std::string> launchProblem(const OpenConnectShotPacket& packet);

// Flies one shot: launch from the packet's ball data (the default 155 mph, 12°, 2,600 rpm shot
// without it), flight with drag, spin lift tilted by the spin axis, wind and altitude, first landing,
// bounces and roll with per-lie restitution and friction, green speed and cup capture.
//
// terrainQuery is called exactly once before every 0.01 s step with the ball's x and z, at most
// 1,800 times, and never kept. The trajectory holds at most 452 points. Never throws. Launch figures
// outside the envelope of launchProblem are flown clamped into it (a non-finite figure as 0) and
// reported as flown, so no packet can make the result non-finite; a non-finite terrain height, wind,
// altitude or green speed is not checked and may.
TourShotSimulationResult simulateShot(const OpenConnectShotPacket& packet, const std::string& clubName,
                                      std::array<float, 3> originMeters, float aimYawRad,
                                      std::array<double, 3> windMPS, double altitudeFeet, double stimpSpeed,
                                      std::optional<std::array<float, 3>> pinPositionMeters,
                                      GolfTerrainQuery terrainQuery);

// The virtual launch monitor's canned tour shot for a club code ("DR", "7I", "PW"; any other code
// gets the putt), exactly as a device would send it, from "Duneloft Virtual Pro LM".
OpenConnectShotPacket samplePacket(std::string_view club, int64_t shotNumber);

}  // namespace TourBallFlightPhysics
