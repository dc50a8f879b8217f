#pragma once
// Camera and character-animation formulas for a host's in-game camera: depth-of-field blur, footage
// scoring and NPC eye gaze. Single precision; pure functions, callable from any thread.
#include "KestruneCreatorStudio/music/KelCinemaLensMMV950.h"
#include "KestruneCreatorStudio/music/KelCinemaVec.h"
#include "KestruneCreatorStudio/music/KelDocumentaryShotScoreV950.h"
#include "KestruneCreatorStudio/music/KelNPCEyeGazeStateV950.h"

namespace KelVirtualCinematographerV950 {

// Blur amount 0..1 of a point at `depthMeters` with the lens focused at `focusMeters`: the thin-lens
// blur circle scaled by 180, the focus term floored at 0.15 m and the depth at 0.25 m.
float circleOfConfusion01(float depthMeters, float focusMeters, KelCinemaLensMMV950 lens);

// Rule-of-thirds composition, distance, rarity and action speed of a frame. The total saturates to
// -2^61 .. 2^61 - 1 so the payout (four times it) always fits a signed 64-bit integer.
KelDocumentaryShotScoreV950 scoreFootageFrame(KelCinemaVec2 subjectScreenUV, float distanceMeters,
                                              float subjectRarity01, float actionVelocityMPS);

// Where an NPC's eyes point while it watches the player: yaw clamped to +-0.55 plus a stress dart,
// pitch clamped to +-0.35, and one blink in the last 0.18 s of every 3.8 s. The facing holds its
// ground-plane (x, z) in the vector's x and y.
KelNPCEyeGazeStateV950 evaluateNPCEyeGaze(KelCinemaVec3 npcHeadPos, KelCinemaVec2 npcForwardXZ,
                                          KelCinemaVec3 playerEyePos, float timeSec, float stress01);

}  // namespace KelVirtualCinematographerV950
