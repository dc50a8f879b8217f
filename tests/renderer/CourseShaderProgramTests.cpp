#include <gtest/gtest.h>

#include <string>

#include <epoxy/gl.h>

#include "DuneloftPro/renderer/CourseGpuResources.h"
#include "DuneloftPro/renderer/CourseShaderSource.h"
#include "platform/gpu/HeadlessGpuContext.h"

namespace {

GLint blockMemberOffset(GLuint program, const char* name) {
    GLuint index = GL_INVALID_INDEX;
    glGetUniformIndices(program, 1, &name, &index);
    if (index == GL_INVALID_INDEX) return -1;
    GLint offset = -1;
    glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    return offset;
}

}  // namespace

TEST(CourseShaderProgram, EveryProgramLinksWithThe160ByteUniformBlock) {
    auto context = HeadlessGpuContext::create();
    CourseGpuResources gpu;
    struct Member {
        const char* name;
        GLint offset;
    };
    const Member members[] = {
        {"CourseUniforms.viewProj", 0},         {"CourseUniforms.cameraPos", 64},
        {"CourseUniforms.sunDirAndTime", 80},   {"CourseUniforms.sunColorAndHeat", 96},
        {"CourseUniforms.skyTop", 112},         {"CourseUniforms.skyHorizon", 128},
        {"CourseUniforms.ballPosAndScale", 144},
    };
    for (GLuint program : {gpu.skyProgram(), gpu.courseProgram(), gpu.ballProgram(), gpu.tracerProgram()}) {
        ASSERT_NE(program, 0u);
        const GLuint block = glGetUniformBlockIndex(program, "CourseUniforms");
        ASSERT_NE(block, GL_INVALID_INDEX);
        GLint size = 0;
        glGetActiveUniformBlockiv(program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        EXPECT_EQ(size, 160);
    }
    // The course program reads every member, so each one's std140 offset can be asked for.
    for (const Member& m : members) {
        const GLint offset = blockMemberOffset(gpu.courseProgram(), m.name);
        if (offset >= 0) {
            EXPECT_EQ(offset, m.offset) << m.name;
        }
    }
    EXPECT_EQ(blockMemberOffset(gpu.courseProgram(), "CourseUniforms.viewProj"), 0);
    EXPECT_EQ(blockMemberOffset(gpu.courseProgram(), "CourseUniforms.skyHorizon"), 128);
    EXPECT_EQ(blockMemberOffset(gpu.skyProgram(), "CourseUniforms.skyTop"), 112);
    EXPECT_EQ(blockMemberOffset(gpu.ballProgram(), "CourseUniforms.ballPosAndScale"), 144);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(CourseShaderProgram, VertexFieldsAreReadAtTheirLocations) {
    auto context = HeadlessGpuContext::create();
    CourseGpuResources gpu;
    const char* names[] = {"position", "normal", "color", "surfaceTag", "slopeMag"};
    for (GLint location = 0; location < 5; ++location) {
        EXPECT_EQ(glGetAttribLocation(gpu.courseProgram(), names[location]), location) << names[location];
    }
    // The tracer reads position, colour and the opacity carried in the slope field.
    EXPECT_EQ(glGetAttribLocation(gpu.tracerProgram(), "position"), 0);
    EXPECT_EQ(glGetAttribLocation(gpu.tracerProgram(), "color"), 2);
    EXPECT_EQ(glGetAttribLocation(gpu.tracerProgram(), "slopeMag"), 4);
}

TEST(CourseShaderProgram, OneSourceHoldsTheSevenEntryFunctions) {
    const std::string_view text = CourseShaderSource::text();
    for (const char* entry : {"fairway_sky_vs", "fairway_sky_fs", "fairway_course_vs", "fairway_course_fs",
                              "fairway_ball_vs", "fairway_tracer_vs", "fairway_tracer_fs"}) {
        EXPECT_NE(text.find(std::string("void ") + entry + "()"), std::string_view::npos) << entry;
    }
    const std::string stage = CourseShaderSource::stageSource(CourseShaderSource::Stage::fragment, "fairway_sky_fs",
                                                              CourseShaderSource::Interface::sky);
    EXPECT_EQ(stage.rfind("#version 330 core\n", 0), 0u);
}
