#pragma once
// What one GL context needs to draw the course: the programs compiled from the course shader
// source, the uniform buffer, and this context's own uploads of the renderer's shared CPU meshes
// (re-uploaded only when the renderer swaps a mesh). GL objects never leave their context:
// create, use and destroy this object with its context current on the calling thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include <epoxy/gl.h>

#include "DuneloftPro/renderer/CourseMesh.h"
#include "DuneloftPro/renderer/CourseUniforms.h"
#include "platform/gpu/MultisampleFramebuffer.h"
#include "platform/gpu/ShaderProgram.h"

class CourseGpuResources {
public:
    // The meshes and counts of one frame, as copied from the renderer under its lock.
    struct FrameMeshes {
        std::shared_ptr<const CourseMesh> terrain;
        size_t terrainIndexCount = 0;
        std::shared_ptr<const CourseMesh> props;
        size_t propsIndexCount = 0;
        std::shared_ptr<const CourseMesh> ball;
        size_t ballIndexCount = 0;
        std::shared_ptr<const CourseMesh> tracer;
        size_t tracerDrawCount = 0;  // vertices of the ribbon to draw this frame
    };

    // Compiles the sky, course, ball and tracer programs. Throws GpuError when a stage does not
    // compile or link, or the context lacks clip control (depth 0..1).
    CourseGpuResources();
    ~CourseGpuResources();
    CourseGpuResources(const CourseGpuResources&) = delete;
    CourseGpuResources& operator=(const CourseGpuResources&) = delete;

    // Draws sky, terrain, props, ball and tracer into the bound framebuffer, which the caller has
    // cleared: depth 0..1 compared less-or-equal, no face culling, the tracer blended over.
    void drawFrame(const FrameMeshes& meshes, const CourseUniforms& uniforms);

    // The same frame into `target` (bound; `clear` clears it), where sky, terrain and props are those
    // of the frame before drawn this way on the same target whenever they would come out the
    // same (same meshes, counts, camera and light): then their samples are copied back from a
    // kept copy and only ball and tracer are drawn, which gives the very pixels drawFrame gives.
    // For runs of frames that differ only in the ball and the tracer (the shot-tracer video);
    // the kept copy costs a second multisampled target.
    void drawFrameKeepingBackground(const FrameMeshes& meshes, const CourseUniforms& uniforms,
                                    MultisampleFramebuffer& target, const std::function<void()>& clear);

    // A multisampled target of this size, kept for the next frame of the same size.
    MultisampleFramebuffer& framebuffer(int width, int height);

    GLuint skyProgram() const { return sky_.id(); }
    GLuint courseProgram() const { return course_.id(); }
    GLuint ballProgram() const { return ball_.id(); }
    GLuint tracerProgram() const { return tracer_.id(); }

private:
    struct Upload {
        std::shared_ptr<const CourseMesh> source;
        GLuint vertexArray = 0;
        GLuint vertexBuffer = 0;
        GLuint indexBuffer = 0;
    };
    enum Slot { terrainSlot, propsSlot, ballSlot, tracerSlot, slotCount };

    // What sky, terrain and props depend on: everything but the ball.
    struct BackgroundKey {
        std::shared_ptr<const CourseMesh> terrain;  // held, so a new mesh never reuses its address
        size_t terrainIndexCount = 0;
        std::shared_ptr<const CourseMesh> props;
        size_t propsIndexCount = 0;
        CourseUniforms uniforms{};  // ballPosAndScale zeroed
        int width = 0;
        int height = 0;
    };

    const Upload& upload(Slot slot, const std::shared_ptr<const CourseMesh>& mesh);
    void beginFrame(const CourseUniforms& uniforms);
    void drawBackground(const FrameMeshes& meshes);
    void drawForeground(const FrameMeshes& meshes);
    void endFrame();
    void drawIndexed(Slot slot, const std::shared_ptr<const CourseMesh>& mesh, size_t count);

    ShaderProgram sky_;
    ShaderProgram course_;
    ShaderProgram ball_;
    ShaderProgram tracer_;
    GLuint uniformBuffer_ = 0;
    GLuint emptyVertexArray_ = 0;
    Upload uploads_[slotCount];
    std::unique_ptr<MultisampleFramebuffer> framebuffer_;
    std::unique_ptr<MultisampleFramebuffer> background_;
    std::optional<BackgroundKey> backgroundKey_;
};
