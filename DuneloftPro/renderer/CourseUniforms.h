#pragma once
// The per-frame uniform block, 160 bytes, laid out as the shader's std140 block `CourseUniforms`.
#include <cstddef>

struct CourseUniforms {
    float viewProj[16];         // column-major, projection x view
    float cameraPos[4];         // xyz eye, metres
    float sunDirAndTime[4];     // xyz toward the sun, w seconds driving clouds and waves
    float sunColorAndHeat[4];   // xyz sun colour, w > 0.5 turns the green heat map on
    float skyTop[4];            // xyz zenith colour
    float skyHorizon[4];        // xyz horizon colour
    float ballPosAndScale[4];   // xyz ball centre, w radius
};

static_assert(sizeof(CourseUniforms) == 160, "CourseUniforms must be 160 bytes");
static_assert(offsetof(CourseUniforms, cameraPos) == 64);
static_assert(offsetof(CourseUniforms, sunDirAndTime) == 80);
static_assert(offsetof(CourseUniforms, sunColorAndHeat) == 96);
static_assert(offsetof(CourseUniforms, skyTop) == 112);
static_assert(offsetof(CourseUniforms, skyHorizon) == 128);
static_assert(offsetof(CourseUniforms, ballPosAndScale) == 144);
