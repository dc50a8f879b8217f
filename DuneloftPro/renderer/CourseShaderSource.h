#pragma once
// The course shader program as one GLSL 3.30 source with seven entry functions. GLSL runs `main`
// only, so each stage is compiled from the same text behind a short prelude that names the stage,
// the entry function and the interface record it speaks (SkyOut, CourseOut or TracerOut).
#include <string>
#include <string_view>

namespace CourseShaderSource {

// The whole program text, without a #version line.
std::string_view text();

enum class Stage { vertex, fragment };
enum class Interface { sky, course, tracer };

// The compilable source of one stage: "#version 330 core", the prelude, then text().
std::string stageSource(Stage stage, std::string_view entry, Interface io);

}  // namespace CourseShaderSource
