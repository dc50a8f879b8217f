#pragma once
// What one GL context needs to draw the course: the programs compiled from the course shader
// source, the uniform buffer, and this context's own uploads of the renderer's shared CPU meshes
// (re-uploaded only when the renderer swaps a mesh). GL objects never leave their context:
// create, use and destroy this object with its context current on the calling thread.
#include <cstddef>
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

    const Upload& upload(Slot slot, const std::shared_ptr<const CourseMesh>& mesh);

    ShaderProgram sky_;
    ShaderProgram course_;
    ShaderProgram ball_;
    ShaderProgram tracer_;
    GLuint uniformBuffer_ = 0;
    GLuint emptyVertexArray_ = 0;
    Upload uploads_[slotCount];
    std::unique_ptr<MultisampleFramebuffer> framebuffer_;
};
