#pragma once
// The compositor on a headless OpenGL context of its own (Mesa through EGL). The context, the
// programs, the vertex array and the textures are made once and reused for every frame; the
// textures are remade only when the frame or mask size changes.
//
// Threads: one call at a time, from any thread; each call makes the context current for its
// duration and restores whatever was current before.
#include <memory>

#include "platform/compositing/ImageCompositor.h"

class GlImageCompositor final : public ImageCompositor {
public:
    // Throws CompositingError when no GL 3.3 context can be made or a program does not build.
    static std::unique_ptr<GlImageCompositor> create();
    ~GlImageCompositor() override;

    drawing::BgraBitmap composite(const CompositeRequest& request) override;

private:
    struct State;
    explicit GlImageCompositor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
