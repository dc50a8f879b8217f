#pragma once
// Compiling and linking GLSL programs. Needs a current GL context; the program belongs to it.
#include <string>
#include <string_view>

#include <epoxy/gl.h>

#include "platform/gpu/GpuError.h"

// A linked program object, deleted with its owner.
class ShaderProgram {
public:
    // Compiles both stages and links them. Throws GpuError naming `label` and carrying the
    // driver's compile or link log.
    ShaderProgram(std::string_view label, std::string_view vertexSource, std::string_view fragmentSource);
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    GLuint id() const { return program_; }

private:
    GLuint program_ = 0;
};

// Compiles one stage; returns the shader object or throws GpuError with the log.
GLuint compileShaderStage(GLenum stage, std::string_view source, std::string_view label);
