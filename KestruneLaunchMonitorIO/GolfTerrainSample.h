#pragma once
// What the ground is at one world point (x, z): its height and its lie.
#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"

struct GolfTerrainSample {
    float height = 0.0f;  // metres, world frame (y up)
    GolfSurfaceLie lie = GolfSurfaceLie::fairway;
};
