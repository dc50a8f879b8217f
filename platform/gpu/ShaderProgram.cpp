/*
 * Compiles a vertex and a fragment stage and links them into a program that the object owns.
 * compileShaderStage hands its shader to the caller, who has to delete it; the constructor does so
 * whether or not linking succeeds. On failure the driver's log is read before the object is
 * deleted and goes into the GpuError.
 */
#include "platform/gpu/ShaderProgram.h"

#include <vector>

namespace {

std::string infoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The length includes the closing zero byte, so 1 means an empty log.
    if (length <= 1) return "(no log)";
    std::vector<char> text(static_cast<size_t>(length));
    if (isProgram) glGetProgramInfoLog(object, length, nullptr, text.data());
    else glGetShaderInfoLog(object, length, nullptr, text.data());
    return std::string(text.data());
}

}  // namespace

GLuint compileShaderStage(GLenum stage, std::string_view source, std::string_view label) {
    GLuint shader = glCreateShader(stage);
    if (!shader) throw GpuError("glCreateShader failed for " + std::string(label));
    const char* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    // The length is passed because a string_view need not end in a zero byte.
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = infoLog(shader, false);
        glDeleteShader(shader);
        throw GpuError(std::string(label) + (stage == GL_VERTEX_SHADER ? " vertex" : " fragment") +
                       " stage does not compile: " + log);
    }
    return shader;
}

ShaderProgram::ShaderProgram(std::string_view label, std::string_view vertexSource, std::string_view fragmentSource) {
    GLuint vs = compileShaderStage(GL_VERTEX_SHADER, vertexSource, label);
    GLuint fs = 0;
    try {
        fs = compileShaderStage(GL_FRAGMENT_SHADER, fragmentSource, label);
    } catch (...) {
        // `vs` is a bare GL name that nothing else would delete.
        glDeleteShader(vs);
        throw;
    }
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // An attached shader is only marked for deletion, so both are detached first; the linked
    // program no longer needs them.
    glDetachShader(program_, vs);
    glDetachShader(program_, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = infoLog(program_, true);
        // The destructor does not run after a throw from here.
        glDeleteProgram(program_);
        program_ = 0;
        throw GpuError(std::string(label) + " program does not link: " + log);
    }
}

ShaderProgram::~ShaderProgram() {
    if (program_) glDeleteProgram(program_);
}
