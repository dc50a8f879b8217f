/*
 * Tests the GL layer: which context is current on which thread, reading back a multisampled
 * target, and shader build errors. Each test creates its context before any framebuffer or
 * program, since those need one current on the calling thread, and create() leaves the new context
 * current. GL objects go out of scope before their context is released or destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include <epoxy/gl.h>

#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/gpu/MultisampleFramebuffer.h"
#include "platform/gpu/ShaderProgram.h"

TEST(HeadlessGpuContext, GivesACoreContextThatMovesBetweenThreads) {
    auto context = HeadlessGpuContext::create();
    ASSERT_TRUE(context->isCurrent());
    EXPECT_EQ(HeadlessGpuContext::current(), context.get());
    EXPECT_GE(epoxy_gl_version(), 33);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    // A GL context can be current on only one thread at a time, so it is given up here before the
    // worker takes it.
    context->releaseCurrent();
    EXPECT_EQ(HeadlessGpuContext::current(), nullptr);

    // A worker thread takes the context, and a second context is created there too.
    bool workerDrew = false;
    std::thread worker([&] {
        context->makeCurrent();
        {
            // The inner scope ends the target's life before releaseCurrent(), while its GL objects
            // can still be deleted.
            MultisampleFramebuffer target(4, 4);
            target.bindForDrawing();
            glClearColor(0, 1, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            workerDrew = target.readBGRA()[1] == 255;
        }
        context->releaseCurrent();
        auto own = HeadlessGpuContext::create();
        EXPECT_EQ(HeadlessGpuContext::current(), own.get());
    });
    // workerDrew is a plain bool; the join is what makes reading it afterwards well defined.
    worker.join();
    EXPECT_TRUE(workerDrew);
}

TEST(HeadlessGpuContext, ScopedCurrentPutsThePreviousContextBack) {
    auto outer = HeadlessGpuContext::create();
    auto inner = HeadlessGpuContext::create();
    // create() left inner current, so outer is bound again to give the guard a different context
    // to restore.
    outer->makeCurrent();
    {
        HeadlessGpuContext::ScopedCurrent bind(*inner);
        EXPECT_EQ(HeadlessGpuContext::current(), inner.get());
    }
    EXPECT_EQ(HeadlessGpuContext::current(), outer.get());
    // With nothing current beforehand, the guard has to end with nothing current as well, not with
    // inner left bound.
    outer->releaseCurrent();
    {
        HeadlessGpuContext::ScopedCurrent bind(*inner);
        EXPECT_TRUE(inner->isCurrent());
    }
    EXPECT_EQ(HeadlessGpuContext::current(), nullptr);
}

TEST(MultisampleFramebuffer, ReadsBackBgraRowsTopToBottom) {
    auto context = HeadlessGpuContext::create();
    MultisampleFramebuffer target(3, 2);
    target.bindForDrawing();
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);  // blue below
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 1, 3, 1);  // GL's row 1 is the top row
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const std::vector<uint8_t> pixels = target.readBGRA();
    ASSERT_EQ(pixels.size(), 3u * 2u * 4u);
    // Top row orange: B 0, G ~128, R 255, A 255.
    EXPECT_EQ(pixels[0], 0);
    // 0.5 * 255 is 127.5, which may become 127 or 128.
    EXPECT_NEAR(pixels[1], 128, 1);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_EQ(pixels[3], 255);
    // Bottom row blue.
    EXPECT_EQ(pixels[12], 255);
    // The second row starts at byte 3 * 4 = 12, so byte 14 is its red channel.
    EXPECT_EQ(pixels[14], 0);
    GLint samples = 0;
    // GL_SAMPLES describes the framebuffer bound for drawing, so the target is bound again after
    // the read-back.
    target.bindForDrawing();
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 4);
}

TEST(MultisampleFramebuffer, RefusesSizesOutsideTheDriversRange) {
    auto context = HeadlessGpuContext::create();
    EXPECT_THROW(MultisampleFramebuffer(0, 10), GpuError);
    EXPECT_THROW(MultisampleFramebuffer(10, -1), GpuError);
    EXPECT_THROW(MultisampleFramebuffer(1 << 20, 1), GpuError);
}

TEST(ShaderProgram, CompileErrorsCarryTheDriverLog) {
    auto context = HeadlessGpuContext::create();
    const char* vs = "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fs = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    // The valid pair must build first: the next program reuses this vertex stage, which leaves the
    // fragment stage as the only cause of its error.
    EXPECT_NO_THROW(ShaderProgram("plain", vs, fs));
    try {
        ShaderProgram("broken", vs, "#version 330 core\nvoid main() { undefinedThing = 1.0; }\n");
        FAIL() << "expected a compile error";
    } catch (const GpuError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("broken fragment stage does not compile"), std::string::npos) << text;
        EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;
    }
}
