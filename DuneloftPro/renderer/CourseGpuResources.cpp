/*
 * Draws a course frame with OpenGL from shared CPU meshes and one uniform block. A frame runs
 * beginFrame, background (sky, terrain, props), foreground (ball, then blended tracer) and
 * endFrame, and the order matters because each step relies on the depth and blend state left by
 * the one before. Meshes are uploaded on first use and again when a slot receives a different mesh
 * object. The background-keeping variant replaces the middle step with a sample copy while its key
 * still matches.
 */
#include "DuneloftPro/renderer/CourseGpuResources.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DuneloftPro/renderer/CourseShaderSource.h"

namespace {

using CourseShaderSource::Interface;
using CourseShaderSource::Stage;

constexpr GLuint kUniformBinding = 0;

// The ribbon holds 12 vertices a segment, its flat band then its upright band; the GPU copy holds
// every segment's flat band, then every segment's upright band, in segment order.
std::vector<CourseVertex> tracerBandsApart(const std::vector<CourseVertex>& ribbon) {
    // With two segments the ribbon F0 U0 F1 U1 becomes F0 F1 U0 U1: the upright band of segment 0
    // moves from vertex 6 to 12, and the flat band of segment 1 from 12 to 6. The ribbon length
    // must be a multiple of 12 for the upright half to start exactly at the middle, where
    // drawForeground looks for it.
    const size_t segments = ribbon.size() / 12;
    std::vector<CourseVertex> out(ribbon.size());
    for (size_t i = 0; i < segments; ++i) {
        std::copy_n(ribbon.begin() + static_cast<std::ptrdiff_t>(12 * i), 6, out.begin() + static_cast<std::ptrdiff_t>(6 * i));
        std::copy_n(ribbon.begin() + static_cast<std::ptrdiff_t>(12 * i + 6), 6,
                    out.begin() + static_cast<std::ptrdiff_t>(6 * (segments + i)));
    }
    return out;
}

ShaderProgram makeProgram(const char* vs, const char* fs, Interface io) {
    return ShaderProgram(std::string(vs) + "/" + fs, CourseShaderSource::stageSource(Stage::vertex, vs, io),
                         CourseShaderSource::stageSource(Stage::fragment, fs, io));
}

void bindUniformBlock(const ShaderProgram& program) {
    const GLuint index = glGetUniformBlockIndex(program.id(), "CourseUniforms");
    if (index == GL_INVALID_INDEX) throw GpuError("The course program has no CourseUniforms block");
    // The program remembers this assignment, so it is made once; beginFrame then attaches the
    // buffer to the same binding point.
    glUniformBlockBinding(program.id(), index, kUniformBinding);
}

void requireClipControl() {
    // epoxy reports the version as ten times the major number plus the minor, so 45 is OpenGL 4.5,
    // where clip control became core.
    if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
        throw GpuError("The GPU driver lacks GL_ARB_clip_control (depth range 0..1)");
    }
}

}  // namespace

CourseGpuResources::CourseGpuResources()
    : sky_((requireClipControl(), makeProgram("fairway_sky_vs", "fairway_sky_fs", Interface::sky))),
      course_(makeProgram("fairway_course_vs", "fairway_course_fs", Interface::course)),
      ball_(makeProgram("fairway_ball_vs", "fairway_course_fs", Interface::course)),
      tracer_(makeProgram("fairway_tracer_vs", "fairway_tracer_fs", Interface::tracer)) {
    // The calls that can throw come before any raw GL name is generated. A constructor that throws
    // never reaches the destructor, so names made earlier would leak.
    for (const ShaderProgram* program : {&sky_, &course_, &ball_, &tracer_}) bindUniformBlock(*program);
    glGenBuffers(1, &uniformBuffer_);
    glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
    glBufferData(GL_UNIFORM_BUFFER, sizeof(CourseUniforms), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    // The sky is drawn without vertex attributes, but a core profile still needs a vertex array
    // bound for any draw.
    glGenVertexArrays(1, &emptyVertexArray_);
}

CourseGpuResources::~CourseGpuResources() {
    framebuffer_.reset();
    for (Upload& u : uploads_) {
        if (u.vertexArray) glDeleteVertexArrays(1, &u.vertexArray);
        if (u.vertexBuffer) glDeleteBuffers(1, &u.vertexBuffer);
        if (u.indexBuffer) glDeleteBuffers(1, &u.indexBuffer);
    }
    glDeleteVertexArrays(1, &emptyVertexArray_);
    glDeleteBuffers(1, &uniformBuffer_);
}

MultisampleFramebuffer& CourseGpuResources::framebuffer(int width, int height) {
    if (!framebuffer_ || framebuffer_->width() != width || framebuffer_->height() != height) {
        // The old target goes first, so two sizes are never held at once, and a failed creation
        // leaves the pointer empty for the next call to retry. A reference returned earlier
        // dangles once the size changes.
        framebuffer_.reset();
        framebuffer_ = std::make_unique<MultisampleFramebuffer>(width, height);
    }
    return *framebuffer_;
}

const CourseGpuResources::Upload& CourseGpuResources::upload(Slot slot, const std::shared_ptr<const CourseMesh>& mesh) {
    Upload& u = uploads_[slot];
    // Meshes are compared by identity, not content. Holding the source keeps its address from
    // being reused, so a new mesh cannot be mistaken for the uploaded one.
    if (u.source == mesh) return u;
    if (!u.vertexArray) {
        glGenVertexArrays(1, &u.vertexArray);
        glGenBuffers(1, &u.vertexBuffer);
        glGenBuffers(1, &u.indexBuffer);
        glBindVertexArray(u.vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, u.vertexBuffer);
        constexpr GLsizei stride = sizeof(CourseVertex);
        const auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
        // Each attribute pointer records the buffer bound to GL_ARRAY_BUFFER at this moment. Later
        // uploads refill the same buffer name, so the layout is described only once per slot.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(CourseVertex, position)));
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(CourseVertex, normal)));
        glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(CourseVertex, color)));
        glVertexAttribPointer(3, 1, GL_FLOAT, GL_FALSE, stride, at(offsetof(CourseVertex, surfaceTag)));
        glVertexAttribPointer(4, 1, GL_FLOAT, GL_FALSE, stride, at(offsetof(CourseVertex, slopeMag)));
        for (GLuint a = 0; a < 5; ++a) glEnableVertexAttribArray(a);
        // The index buffer binding belongs to the vertex array, so it must be made while that
        // array is bound; binding the array later brings it back.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, u.indexBuffer);
    }
    glBindVertexArray(u.vertexArray);
    // Unlike the index buffer, this binding is not part of the vertex array and has to be made
    // again before the upload.
    glBindBuffer(GL_ARRAY_BUFFER, u.vertexBuffer);
    const size_t vertexBytes = mesh ? mesh->vertices.size() * sizeof(CourseVertex) : 0;
    const size_t indexBytes = mesh ? mesh->indices.size() * sizeof(uint32_t) : 0;
    const CourseVertex* vertices = vertexBytes ? mesh->vertices.data() : nullptr;
    std::vector<CourseVertex> bandsApart;
    if (slot == tracerSlot && vertexBytes) {
        bandsApart = tracerBandsApart(mesh->vertices);
        vertices = bandsApart.data();
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexBytes), vertices, GL_STATIC_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexBytes), indexBytes ? mesh->indices.data() : nullptr,
                 GL_STATIC_DRAW);
    // Recorded last, so if the reordering above throws, the slot does not claim a mesh it never
    // received.
    u.source = mesh;
    return u;
}

void CourseGpuResources::drawFrame(const FrameMeshes& meshes, const CourseUniforms& uniforms) {
    beginFrame(uniforms);
    drawBackground(meshes);
    drawForeground(meshes);
    endFrame();
}

void CourseGpuResources::drawFrameKeepingBackground(const FrameMeshes& meshes, const CourseUniforms& uniforms,
                                                    MultisampleFramebuffer& target,
                                                    const std::function<void()>& clear) {
    BackgroundKey key;
    key.terrain = meshes.terrain;
    key.terrainIndexCount = meshes.terrainIndexCount;
    key.props = meshes.props;
    key.propsIndexCount = meshes.propsIndexCount;
    key.uniforms = uniforms;
    // The ball moves from frame to frame without touching the background, so its position is
    // blanked to keep it from forcing a redraw.
    std::fill(std::begin(key.uniforms.ballPosAndScale), std::end(key.uniforms.ballPosAndScale), 0.0f);
    key.width = target.width();
    key.height = target.height();
    // A stored key implies that background_ exists and holds that picture, since the key is set
    // only after the copy. The uniforms are compared byte by byte, which leans towards redrawing:
    // 0.0 and -0.0 count as different.
    const bool same = backgroundKey_ && backgroundKey_->terrain == key.terrain &&
                      backgroundKey_->terrainIndexCount == key.terrainIndexCount &&
                      backgroundKey_->props == key.props && backgroundKey_->propsIndexCount == key.propsIndexCount &&
                      backgroundKey_->width == key.width && backgroundKey_->height == key.height &&
                      std::memcmp(&backgroundKey_->uniforms, &key.uniforms, sizeof(CourseUniforms)) == 0;

    // The copy replaces every sample, so only a frame drawn whole needs the clear.
    if (!same) clear();
    beginFrame(uniforms);
    // beginFrame leaves the depth mask alone, so it is set here for both branches.
    glDepthMask(GL_TRUE);
    if (same) {
        background_->copySamplesInto(target);
    } else {
        // Dropped before the redraw starts, so an exception on the way, for example from creating
        // the kept target, cannot leave a key that vouches for a stale or absent copy.
        backgroundKey_.reset();
        drawBackground(meshes);
        if (!background_ || background_->width() != key.width || background_->height() != key.height) {
            background_.reset();
            background_ = std::make_unique<MultisampleFramebuffer>(key.width, key.height);
        }
        // Taken before the ball and tracer are drawn, so the kept copy holds the background alone.
        target.copySamplesInto(*background_);
        // Bound again so that the foreground lands in the target whatever the creation and the
        // copy left bound.
        target.bindForDrawing();
        backgroundKey_ = std::move(key);
    }
    drawForeground(meshes);
    endFrame();
}

void CourseGpuResources::beginFrame(const CourseUniforms& uniforms) {
    glBindBuffer(GL_UNIFORM_BUFFER, uniformBuffer_);
    // Giving the buffer a fresh store lets the driver keep the old one for draws still in flight,
    // instead of waiting for them before the new values are written.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(CourseUniforms), nullptr, GL_DYNAMIC_DRAW);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(CourseUniforms), &uniforms);
    glBindBufferBase(GL_UNIFORM_BUFFER, kUniformBinding, uniformBuffer_);

    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_MULTISAMPLE);
}

void CourseGpuResources::drawBackground(const FrameMeshes& meshes) {
    // Sky: no depth writes, so everything drawn later lies in front of it.
    glDepthMask(GL_FALSE);
    glUseProgram(sky_.id());
    glBindVertexArray(emptyVertexArray_);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glDepthMask(GL_TRUE);
    glUseProgram(course_.id());
    drawIndexed(terrainSlot, meshes.terrain, meshes.terrainIndexCount);
    drawIndexed(propsSlot, meshes.props, meshes.propsIndexCount);
}

void CourseGpuResources::drawIndexed(Slot slot, const std::shared_ptr<const CourseMesh>& mesh, size_t count) {
    // Checked before upload is called, so an absent or empty mesh costs no GL objects and leaves
    // the slot as it was.
    if (!mesh || count < 1 || mesh->vertices.empty()) return;
    glBindVertexArray(upload(slot, mesh).vertexArray);
    // With an index buffer bound, the null pointer means byte offset 0 into it.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr);
}

void CourseGpuResources::drawForeground(const FrameMeshes& meshes) {
    glDepthMask(GL_TRUE);
    glUseProgram(ball_.id());
    drawIndexed(ballSlot, meshes.ball, meshes.ballIndexCount);

    if (meshes.tracer && meshes.tracerDrawCount >= 1 && !meshes.tracer->vertices.empty()) {
        // The depth test stays on, so nearer terrain or the ball still hides the tracer, but its
        // translucent bands don't block one another.
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        // Alpha gets its own factors so that an opaque target stays opaque: source alpha 0.5 over
        // 1 gives 0.5 + 0.5 = 1, where the colour factors would give 0.75.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(tracer_.id());
        glBindVertexArray(upload(tracerSlot, meshes.tracer).vertexArray);
        // The same bands as the first tracerDrawCount vertices of the ribbon, every flat band
        // first and the white upright core over them: drawn segment by segment, each segment's
        // flat band would cover a notch of the core before it.
        const size_t half = meshes.tracer->vertices.size() / 2;
        const size_t drawn = std::min(meshes.tracerDrawCount, meshes.tracer->vertices.size());
        // Counts the complete bands within the first drawn vertices of the original ribbon order.
        // For 18 vertices, F0 U0 F1, this gives 24 / 12 = 2 flat bands and 18 / 12 = 1 core band.
        // A band that is only partly reached is left out.
        const size_t flatBands = (drawn + 6) / 12, coreBands = drawn / 12;
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(flatBands * 6));
        if (coreBands) glDrawArrays(GL_TRIANGLES, static_cast<GLint>(half), static_cast<GLsizei>(coreBands * 6));
        glDisable(GL_BLEND);
        // The depth mask also governs glClear, so writes must be on again before the next frame's
        // depth is cleared.
        glDepthMask(GL_TRUE);
    }
}

void CourseGpuResources::endFrame() {
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_DEPTH_TEST);
    // Other users of a window's context (the UI) expect GL's default depth range.
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
}
