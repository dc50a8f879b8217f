#pragma once
// The renderer's one vertex format, shared by terrain, props, ball and tracer: 64 bytes, the three
// vectors each padded to 16 bytes, then the surface tag and the slope (the tracer's opacity).
#include <cstddef>
#include <cstdint>

struct alignas(16) CourseVertex {
    float position[3];  // world metres
    float padding0;
    float normal[3];    // normalized again on the GPU
    float padding1;
    float color[3];     // linear RGB 0..1
    float padding2;
    float surfaceTag;   // 0 rough, 1 fairway, 2 bunker, 3 green, 4 water, 5 tee, 6 prop, 7 tracer
    float slopeMag;     // terrain slope; opacity 0..1 on tracer vertices
    float padding3[2];
};

static_assert(sizeof(CourseVertex) == 64, "CourseVertex must be 64 bytes");
static_assert(offsetof(CourseVertex, position) == 0);
static_assert(offsetof(CourseVertex, normal) == 16);
static_assert(offsetof(CourseVertex, color) == 32);
static_assert(offsetof(CourseVertex, surfaceTag) == 48);
static_assert(offsetof(CourseVertex, slopeMag) == 52);
