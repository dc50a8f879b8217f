#pragma once
// One CPU-side mesh: vertices and 32-bit indices (none for the tracer's plain triangle list).
// Built once, then shared read-only between the renderer and every GL context that uploads it.
#include <cstdint>
#include <vector>

#include "DuneloftPro/renderer/CourseVertex.h"

struct CourseMesh {
    std::vector<CourseVertex> vertices;
    std::vector<uint32_t> indices;
};
