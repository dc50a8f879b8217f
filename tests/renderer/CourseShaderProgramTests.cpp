/*
 * Links the renderer's GL programs in a headless context and checks that block size, member
 * offsets and attribute locations match what the C++ side uploads. A text check covers the
 * shader's entry functions and needs no context. The last test draws a flat quad through the real
 * pipeline and compares its centre pixel with flatCourseShade, a CPU copy of the lighting, so a
 * change to the shader's lighting constants must be repeated there. Each GL test declares the
 * context before CourseGpuResources, so it is current first and destroyed last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <epoxy/gl.h>

#include "DuneloftPro/course/CourseTheme.h"
#include "DuneloftPro/renderer/CourseGpuResources.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/CourseShaderSource.h"
#include "platform/gpu/HeadlessGpuContext.h"

namespace {

// Returns the linked byte offset, or -1 when the program has no active uniform of that name.
// Starting index at GL_INVALID_INDEX makes a failed query end the same way as an unknown name.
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
    // The matrix takes 64 bytes and each later member a 16-byte slot, so the last one starts at 64
    // + 5 * 16 = 144 and the block ends at 160.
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
        // A name that was not found is skipped here, but the checks after the loop have no such
        // guard, so a lookup that fails throughout still fails the test.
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
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(stage.rfind("#version 330 core\n", 0), 0u);
}

namespace {

struct Shade {
    float r, g, b;
};

// Tone curve: 0 stays 0 and 1 becomes 2.54 / 3.16, about 0.80. For large inputs the ratio tends to
// 2.51 / 2.43, slightly above 1, hence the upper clamp.
float acesOf(float x) { return std::clamp((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f); }

// The course fragment stage on CPU for a flat, level surface seen from straight above at
// `height` metres, for the tags whose albedo involves no noise.
Shade flatCourseShade(Shade albedo, float roughness, CourseTheme theme, float height) {
    const CourseThemeColor top = CourseThemes::skyTop(theme), horizon = CourseThemes::skyHorizon(theme),
                           sun = CourseThemes::sunColor(theme);
    const RendererMath::Float3 L = RendererMath::normalize({0.55f, 0.48f, -0.68f});
    const RendererMath::Float3 H = RendererMath::normalize(RendererMath::Float3{0, 1, 0} + L);
    const float nDotL = std::max(L.y, 0.0f);
    // Roughness slides the exponent from 96 at 0 down to 8 at 1: 0.58 gives 44.96, and 0.84 gives
    // 22.08, a broader highlight.
    const float specular = std::pow(std::max(H.y, 0.0f), 96.0f + (8.0f - 96.0f) * roughness) * 0.08f;
    // At 10 metres the fog share is about 0.005; the 0.55 cap takes over only above roughly 1500
    // metres.
    const float fog = std::clamp(1.0f - std::exp(-0.00052f * height), 0.0f, 0.55f);
    const auto channel = [&](float a, float t, float h, float s) {
        const float ambient = 0.55f * t + 0.28f * h;
        float c = a * (0.58f * ambient + 1.45f * s * nDotL) + s * specular;
        c = c + (0.85f * h - c) * fog;
        return std::pow(acesOf(1.08f * c), 1.0f / 2.2f) * 255.0f;
    };
    return {channel(albedo.r, top.r, horizon.r, sun.r), channel(albedo.g, top.g, horizon.g, sun.g),
            channel(albedo.b, top.b, horizon.b, sun.b)};
}

CourseVertex flatVertex(float x, float z, Shade color, float tag) {
    CourseVertex v{};
    v.position[0] = x, v.position[2] = z;
    v.normal[1] = 1.0f;
    v.color[0] = color.r, v.color[1] = color.g, v.color[2] = color.b;
    v.surfaceTag = tag;
    return v;
}

}  // namespace

TEST(CourseShaderProgram, FlatSurfacesAreLitAsSpecified) {
    auto context = HeadlessGpuContext::create();
    CourseGpuResources gpu;
    // An odd size puts the centre of pixel 4 at 4.5 / 9 = 0.5, on the view axis; an even size
    // would put a pixel edge there.
    constexpr int kSize = 9;  // the centre pixel looks straight down
    constexpr float kHeight = 10.0f, kX = 0.7f;
    const CourseTheme theme = CourseTheme::coastalCliff;
    const Shade green{0.10f, 0.50f, 0.15f};
    const auto mixed = [](Shade a, Shade b, float t) {
        return Shade{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
    };
    struct Case {
        const char* what;
        Shade color;
        float tag;
        bool heatMap;
        Shade albedo;  // after the tag's modulation
        float roughness;
    };
    // At kX = 0.7 the band phase is 0.35 * 0.7 = 0.245, so the darker factor applies. Moving kX
    // past about 1.43 would leave this half of the band.
    const Shade banded{green.r * 0.95f, green.g * 0.95f, green.b * 0.95f};  // fract(0.35 x) < 0.5
    // The prop runs with the heat map on to show that its tag ignores it. On the green the map
    // moves the banded colour 62 percent towards cyan, taking the green channel from 0.475 to
    // about 0.627.
    const Case cases[] = {
        {"tee box keeps its colour", {0.08f, 0.38f, 0.12f}, 5, false, {0.08f, 0.38f, 0.12f}, 0.84f},
        {"prop keeps its colour", {0.94f, 0.18f, 0.16f}, 6, true, {0.94f, 0.18f, 0.16f}, 0.84f},
        {"green shows its bands", green, 3, false, banded, 0.58f},
        {"flat green under the heat map turns cyan", green, 3, true, mixed(banded, {0.08f, 0.72f, 0.92f}, 0.62f), 0.58f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto quad = std::make_shared<CourseMesh>();
        // The quad is 100 metres wide, while from 10 metres up the camera sees about 4.2 metres to
        // each side, so the surface fills the target.
        for (auto [x, z] : {std::pair{-50.0f, -50.0f}, {50.0f, -50.0f}, {50.0f, 50.0f}, {-50.0f, 50.0f}}) {
            quad->vertices.push_back(flatVertex(x, z, c.color, c.tag));
        }
        quad->indices = {0, 1, 2, 0, 2, 3};
        CourseGpuResources::FrameMeshes meshes;
        meshes.terrain = quad;
        meshes.terrainIndexCount = 6;

        CourseUniforms u{};
        // Looking straight down makes a Y up vector parallel to the view direction and leaves no
        // sideways axis, so -Z serves as up.
        const auto viewProj = FairwayRenderEngine::projection(1.0f) *
                              FairwayRenderEngine::lookAt({kX, kHeight, 0}, {kX, 0, 0}, {0, 0, -1});
        std::copy(std::begin(viewProj.m), std::end(viewProj.m), u.viewProj);
        u.cameraPos[0] = kX, u.cameraPos[1] = kHeight;
        // Must stay equal to L in flatCourseShade, or the drawn and expected lighting part ways.
        const RendererMath::Float3 sunDir = RendererMath::normalize({0.55f, 0.48f, -0.68f});
        u.sunDirAndTime[0] = sunDir.x, u.sunDirAndTime[1] = sunDir.y, u.sunDirAndTime[2] = sunDir.z;
        const auto put = [](float* out, CourseThemeColor color) { out[0] = color.r, out[1] = color.g, out[2] = color.b; };
        put(u.sunColorAndHeat, CourseThemes::sunColor(theme));
        u.sunColorAndHeat[3] = c.heatMap ? 1.0f : 0.0f;
        put(u.skyTop, CourseThemes::skyTop(theme));
        put(u.skyHorizon, CourseThemes::skyHorizon(theme));

        MultisampleFramebuffer& target = gpu.framebuffer(kSize, kSize);
        target.bindForDrawing();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gpu.drawFrame(meshes, u);
        const std::vector<uint8_t> pixels = target.readBGRA();
        // Row 4, column 4 at four bytes a pixel is byte 160. The middle row is the same whether
        // rows run from the top or the bottom. Red is at +2 because the order is BGRA.
        const size_t centre = (4 * kSize + 4) * 4;
        const Shade expected = flatCourseShade(c.albedo, c.roughness, theme, kHeight);
        EXPECT_NEAR(pixels[centre + 2], expected.r, 2.5f);
        EXPECT_NEAR(pixels[centre + 1], expected.g, 2.5f);
        EXPECT_NEAR(pixels[centre + 0], expected.b, 2.5f);
    }
}
