#pragma once
// Everything one course frame shows, taken from the renderer's state at one moment: the meshes
// with their draw counts and the uniform block. Drawing it reads nothing else, so any GL context
// on any thread can draw it later and get the same picture.
#include "DuneloftPro/renderer/CourseGpuResources.h"
#include "DuneloftPro/renderer/CourseUniforms.h"

struct CourseFramePlan {
    CourseGpuResources::FrameMeshes meshes;
    CourseUniforms uniforms{};
};
