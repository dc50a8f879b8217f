#pragma once
// The renderer's meshes, built on the CPU from a terrain and a trajectory. Deterministic: the same
// terrain (and elevation scale) gives the same meshes, trees included. No GL, no locks.
#include <array>
#include <vector>

#include "DuneloftPro/course/CourseTheme.h"
#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/CourseMesh.h"
#include "DuneloftPro/renderer/RendererMath.h"
#include "KestruneLaunchMonitorIO/GolfSurfaceLie.h"

namespace CourseMeshBuilder {

inline constexpr int kTerrainRows = 201;
inline constexpr int kTerrainColumns = 125;
inline constexpr float kPropTag = 6.0f;
inline constexpr float kTracerTag = 7.0f;

struct SurfaceColorAndTag {
    RendererMath::Float3 color;
    float tag = 0.0f;
};

// Base colour and shader tag of a lie on a theme (the shader's tag order differs from the lie's).
SurfaceColorAndTag surfaceColorAndTag(GolfSurfaceLie lie, CourseTheme theme);

// Appends one axis-aligned box (24 vertices, 36 indices) with tag 6 and slope 0.
void appendBox(CourseMesh& mesh, RendererMath::Float3 center, RendererMath::Float3 size, RendererMath::Float3 color);

// The 201 x 125 grid from 38 m behind the tee to 85 m past the hole, 220 m wide, lit by normals
// from four neighbouring heights 1.2 m away.
CourseMesh buildTerrainMesh(const FairwayCourseTerrain& terrain);

// Flag pole, flag, two tee markers and the seeded row of trees on both sides of the fairway.
CourseMesh buildPropsMesh(const FairwayCourseTerrain& terrain);

// The unit ball sphere: 13 rings of 19 vertices, 1,296 indices.
CourseMesh buildBallMesh();

// The tracer ribbon of a trajectory: 12 vertices per segment (a flat band and an upright band),
// an unindexed triangle list. Fewer than 2 points give an empty mesh.
CourseMesh buildTracerRibbon(const std::vector<std::array<float, 3>>& points);

}  // namespace CourseMeshBuilder
