#include "platform/compositing/GlImageCompositor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>

#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/gpu/ShaderProgram.h"

namespace {

// One triangle that covers the viewport; every pass draws it.
constexpr const char* kVertexShader = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr int kMaxTapPairs = 64;

// One direction of a separable Gaussian. Neighbouring taps are read in pairs through one
// bilinear fetch placed between them, which halves the fetches; the sampler's clamp to edge
// repeats the border pixels outward.
constexpr const char* kBlurShader = R"(#version 330 core
uniform sampler2D source;
uniform vec2 direction;
uniform float centreWeight;
uniform int pairCount;
uniform float offsets[64];
uniform float weights[64];
out vec4 colour;
void main() {
    vec2 size = vec2(textureSize(source, 0));
    vec2 uv = gl_FragCoord.xy / size;
    vec4 sum = texture(source, uv) * centreWeight;
    for (int i = 0; i < pairCount; ++i) {
        vec2 d = direction * (offsets[i] / size);
        sum += (texture(source, uv + d) + texture(source, uv - d)) * weights[i];
    }
    colour = sum;
}
)";

// Frame where the mask is 1, background where it is 0, premultiplied. The mask is placed by
// its scale in frame pixels and covers nothing outside its own extent.
constexpr const char* kBlendShader = R"(#version 330 core
uniform sampler2D frame;
uniform sampler2D background;
uniform sampler2D mask;
uniform int mode;
uniform bool mirrored;
uniform bool hasMask;
uniform vec2 frameSize;
uniform vec2 maskUvPerPixel;
out vec4 colour;
void main() {
    vec2 p = gl_FragCoord.xy;
    if (mirrored) p.x = frameSize.x - p.x;
    vec2 uv = p / frameSize;
    vec4 f = texture(frame, uv);
    if (mode == 0) {
        colour = f;
        return;
    }
    float m = 0.0;
    if (hasMask) {
        vec2 muv = p * maskUvPerPixel;
        if (all(greaterThanEqual(muv, vec2(0.0))) && all(lessThanEqual(muv, vec2(1.0)))) m = texture(mask, muv).r;
    }
    vec4 bg = mode == 2 ? texture(background, uv) : vec4(0.0);
    colour = f * m + bg * (1.0 - m);
}
)";

struct Texture {
    GLuint id = 0;
    int width = 0;
    int height = 0;
};

void makeTexture(Texture& t, GLenum internalFormat, GLenum format, int width, int height) {
    if (t.id && t.width == width && t.height == height) return;
    if (!t.id) glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.width = width;
    t.height = height;
}

// A colour texture with its framebuffer, as the target of one pass.
struct Target {
    Texture texture;
    GLuint framebuffer = 0;
};

void makeTarget(Target& t, int width, int height) {
    const bool same = t.framebuffer && t.texture.width == width && t.texture.height == height;
    makeTexture(t.texture, GL_RGBA8, GL_RGBA, width, height);
    if (same) return;
    if (!t.framebuffer) glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture.id, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        throw CompositingError("The compositing framebuffer is incomplete.");
    }
}

GLint uniform(const ShaderProgram& p, const char* name) { return glGetUniformLocation(p.id(), name); }

}  // namespace

struct GlImageCompositor::State {
    std::unique_ptr<HeadlessGpuContext> context;
    std::unique_ptr<ShaderProgram> blur;
    std::unique_ptr<ShaderProgram> blend;
    GLuint vertexArray = 0;
    Texture frame;
    Texture mask;
    Target blurHorizontal;
    Target blurBoth;
    Target output;
    float weightsSigma = -1.0f;
    float centreWeight = 1.0f;
    std::vector<float> offsets;
    std::vector<float> weights;

    ~State() {
        if (!context) return;
        HeadlessGpuContext::ScopedCurrent current(*context);
        for (GLuint fb : {blurHorizontal.framebuffer, blurBoth.framebuffer, output.framebuffer}) {
            if (fb) glDeleteFramebuffers(1, &fb);
        }
        for (GLuint t : {frame.id, mask.id, blurHorizontal.texture.id, blurBoth.texture.id, output.texture.id}) {
            if (t) glDeleteTextures(1, &t);
        }
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        blur.reset();
        blend.reset();
    }

    // Gaussian taps out to three sigma, folded into bilinear pairs.
    void prepareWeights(float sigma) {
        if (sigma == weightsSigma) return;
        const int radius = std::min(static_cast<int>(std::ceil(3.0f * sigma)), 2 * kMaxTapPairs);
        std::vector<float> w(static_cast<std::size_t>(radius) + 1);
        float total = 0.0f;
        for (int i = 0; i <= radius; ++i) {
            w[i] = std::exp(-float(i * i) / (2.0f * sigma * sigma));
            total += i == 0 ? w[i] : 2.0f * w[i];
        }
        centreWeight = w[0] / total;
        offsets.clear();
        weights.clear();
        for (int i = 1; i <= radius; i += 2) {
            const float a = w[i] / total;
            const float b = i + 1 <= radius ? w[i + 1] / total : 0.0f;
            weights.push_back(a + b);
            offsets.push_back((float(i) * a + float(i + 1) * b) / (a + b));
        }
        weightsSigma = sigma;
    }

    void draw(const Target& target) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glViewport(0, 0, target.texture.width, target.texture.height);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    void blurPass(const Texture& source, const Target& target, float dx, float dy) {
        glUseProgram(blur->id());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, source.id);
        glUniform1i(uniform(*blur, "source"), 0);
        glUniform2f(uniform(*blur, "direction"), dx, dy);
        glUniform1f(uniform(*blur, "centreWeight"), centreWeight);
        glUniform1i(uniform(*blur, "pairCount"), GLint(offsets.size()));
        glUniform1fv(uniform(*blur, "offsets"), GLsizei(offsets.size()), offsets.data());
        glUniform1fv(uniform(*blur, "weights"), GLsizei(weights.size()), weights.data());
        draw(target);
    }
};

GlImageCompositor::GlImageCompositor(std::unique_ptr<State> state) : state_(std::move(state)) {}

GlImageCompositor::~GlImageCompositor() = default;

std::unique_ptr<GlImageCompositor> GlImageCompositor::create() {
    auto state = std::make_unique<State>();
    // The context is made on a helper thread, where creating it leaves it current, so whatever
    // context the caller's thread has (a window's, say) is never disturbed.
    std::string failure;
    std::thread maker([&] {
        try {
            state->context = HeadlessGpuContext::create();
            state->blur = std::make_unique<ShaderProgram>("facecam blur", kVertexShader, kBlurShader);
            state->blend = std::make_unique<ShaderProgram>("facecam blend", kVertexShader, kBlendShader);
            glGenVertexArrays(1, &state->vertexArray);
            state->context->releaseCurrent();
        } catch (const GpuError& e) {
            failure = e.what();
            if (state->context) {
                state->blur.reset();
                state->blend.reset();
                state->context.reset();
            }
        }
    });
    maker.join();
    if (!failure.empty()) throw CompositingError("The GPU compositor cannot start: " + failure);
    return std::unique_ptr<GlImageCompositor>(new GlImageCompositor(std::move(state)));
}

drawing::BgraBitmap GlImageCompositor::composite(const CompositeRequest& request) {
    const drawing::BgraBitmap* frame = request.frame;
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->width > 8192 || frame->height > 8192 ||
        frame->pixels.size() < std::size_t(frame->width) * std::size_t(frame->height) * 4) {
        throw CompositingError("Compositing needs a frame of 1 to 8192 pixels a side.");
    }
    const CompositeMask& mask = request.mask;
    const bool hasMask = mask.width > 0 && mask.height > 0 && mask.pixels && mask.width <= 8192 && mask.height <= 8192 &&
                         std::isfinite(request.maskScaleX) && std::isfinite(request.maskScaleY) &&
                         request.maskScaleX > 0.0f && request.maskScaleY > 0.0f;
    if (request.background == CompositeBackground::blurred && !(request.blurSigma > 0.0f && request.blurSigma <= 40.0f)) {
        throw CompositingError("The blur sigma must be above 0 and at most 40 pixels.");
    }

    State& s = *state_;
    HeadlessGpuContext::ScopedCurrent current(*s.context);
    const int w = frame->width, h = frame->height;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(s.vertexArray);

    makeTexture(s.frame, GL_RGBA8, GL_RGBA, w, h);
    glBindTexture(GL_TEXTURE_2D, s.frame.id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, frame->pixels.data());
    makeTarget(s.output, w, h);

    if (hasMask) {
        makeTexture(s.mask, GL_R8, GL_RED, mask.width, mask.height);
        glBindTexture(GL_TEXTURE_2D, s.mask.id);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mask.width, mask.height, GL_RED, GL_UNSIGNED_BYTE, mask.pixels);
    }

    const bool blurred = request.background == CompositeBackground::blurred;
    if (blurred) {
        s.prepareWeights(request.blurSigma);
        makeTarget(s.blurHorizontal, w, h);
        makeTarget(s.blurBoth, w, h);
        s.blurPass(s.frame, s.blurHorizontal, 1.0f, 0.0f);
        s.blurPass(s.blurHorizontal.texture, s.blurBoth, 0.0f, 1.0f);
    }

    glUseProgram(s.blend->id());
    const GLuint units[3] = {s.frame.id, blurred ? s.blurBoth.texture.id : s.frame.id, hasMask ? s.mask.id : s.frame.id};
    const char* names[3] = {"frame", "background", "mask"};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, units[i]);
        glUniform1i(uniform(*s.blend, names[i]), i);
    }
    const int mode = request.background == CompositeBackground::wholeFrame ? 0 : blurred ? 2 : 1;
    glUniform1i(uniform(*s.blend, "mode"), mode);
    glUniform1i(uniform(*s.blend, "mirrored"), request.mirrored ? 1 : 0);
    glUniform1i(uniform(*s.blend, "hasMask"), hasMask ? 1 : 0);
    glUniform2f(uniform(*s.blend, "frameSize"), float(w), float(h));
    if (hasMask) {
        glUniform2f(uniform(*s.blend, "maskUvPerPixel"), 1.0f / (request.maskScaleX * float(mask.width)),
                    1.0f / (request.maskScaleY * float(mask.height)));
    }
    s.draw(s.output);
    glActiveTexture(GL_TEXTURE0);

    drawing::BgraBitmap out = drawing::BgraBitmap(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, s.output.framebuffer);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out.pixels.data());
    const GLenum error = glGetError();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    if (error != GL_NO_ERROR) throw CompositingError("Compositing failed with GL error " + std::to_string(error) + ".");
    return out;
}
