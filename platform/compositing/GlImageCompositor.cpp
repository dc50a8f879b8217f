/*
 * Blends a frame through a mask, over transparency or a blurred background, with one OpenGL draw
 * into an off-screen target, and reads the pixels back into a bitmap. create() prepares the
 * context, two builds of one blend shader and the vertex array; composite() checks the request,
 * copies the frame on the CPU when nothing is to be blended, and otherwise uploads, draws and
 * reads back. Textures and target stay in the state between calls, and GL work there needs the
 * state's context to be current.
 */
#include "platform/compositing/GlImageCompositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>

#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/compositing/ReducedGaussianBlur.h"
#include "platform/gpu/ShaderProgram.h"

namespace {

// One triangle that covers the viewport; every pass draws it.
constexpr const char* kVertexShader = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Frame where the mask is 1, background where it is 0, premultiplied. The mask is placed by
// its scale in frame pixels and covers nothing outside its own extent. Written without branches
// (a software renderer runs both sides of every one), in two builds: the background transparent
// or sampled from the blurred copy.
constexpr const char* kBlendShader = R"(
uniform sampler2D frame;
uniform sampler2D background;
uniform sampler2D mask;
uniform float mirrored;         // 1 or 0
uniform float maskWeight;       // 0 when there is no mask
uniform vec2 frameSize;
uniform vec2 maskUvPerPixel;
uniform vec2 backgroundOrigin;  // frame pixels
uniform vec2 backgroundUvPerPixel;
out vec4 colour;
void main() {
    vec2 p = gl_FragCoord.xy;
    p.x = mix(p.x, frameSize.x - p.x, mirrored);
    // Every output pixel is one frame pixel (mirrored or not): fetched whole, never filtered.
    vec4 f = texelFetch(frame, ivec2(p), 0);
    vec2 muv = p * maskUvPerPixel;
    vec2 inside = step(vec2(0.0), muv) * step(muv, vec2(1.0));
    float m = texture(mask, muv).r * inside.x * inside.y * maskWeight;
#if BLURRED
    colour = f * m + texture(background, (p - backgroundOrigin) * backgroundUvPerPixel) * (1.0 - m);
#else
    colour = f * m;
#endif
}
)";

struct Texture {
    GLuint id = 0;
    int width = 0;
    int height = 0;
};

// Colour textures are made with BGRA as the hint, so the driver keeps them in the byte order of
// our bitmaps: uploads and readbacks are then copies, not per-pixel conversions.
void makeTexture(Texture& t, GLenum internalFormat, GLenum format, int width, int height) {
    // Only the size is compared, so one Texture must keep the same format for its whole life. This
    // early return binds nothing, which is why callers bind the texture themselves before
    // uploading.
    if (t.id && t.width == width && t.height == height) return;
    if (!t.id) glGenTextures(1, &t.id);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps, and none are made here; without this line the
    // texture would be incomplete and could not be sampled.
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
    // Taken before makeTexture(), which updates the stored size; compared afterwards, the sizes
    // would match and a resized target would skip the completeness check.
    const bool same = t.framebuffer && t.texture.width == width && t.texture.height == height;
    makeTexture(t.texture, GL_RGBA8, GL_BGRA, width, height);
    if (same) return;
    if (!t.framebuffer) glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture.id, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        throw CompositingError("The compositing framebuffer is incomplete.");
    }
}

// Gives -1 for a name the built program does not use, such as "background" in the cut-out build;
// GL ignores a uniform set at -1.
GLint uniform(const ShaderProgram& p, const char* name) { return glGetUniformLocation(p.id(), name); }

}  // namespace

struct GlImageCompositor::State {
    std::unique_ptr<HeadlessGpuContext> context;
    std::unique_ptr<ShaderProgram> cutOut;
    std::unique_ptr<ShaderProgram> blurred;
    GLuint vertexArray = 0;
    Texture frame;
    Texture mask;
    Texture background;
    Target output;

    // The GL objects belong to this context, so it is made current first. The programs are
    // released by hand because the members' own destructors run only after `current` has gone.
    ~State() {
        if (!context) return;
        HeadlessGpuContext::ScopedCurrent current(*context);
        if (output.framebuffer) glDeleteFramebuffers(1, &output.framebuffer);
        for (GLuint t : {frame.id, mask.id, background.id, output.texture.id}) {
            if (t) glDeleteTextures(1, &t);
        }
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        cutOut.reset();
        blurred.reset();
    }

    void draw(const Target& target) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        glViewport(0, 0, target.texture.width, target.texture.height);
        // No vertex buffer is read: the shader makes the corners (-1,-1), (3,-1) and (-1,3) from
        // vertex numbers 0 to 2. The core profile still needs a vertex array bound.
        glDrawArrays(GL_TRIANGLES, 0, 3);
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
            state->cutOut = std::make_unique<ShaderProgram>(
                "facecam cut-out", kVertexShader, std::string("#version 330 core\n#define BLURRED 0\n") + kBlendShader);
            state->blurred = std::make_unique<ShaderProgram>(
                "facecam blur blend", kVertexShader, std::string("#version 330 core\n#define BLURRED 1\n") + kBlendShader);
            glGenVertexArrays(1, &state->vertexArray);
            // A context can be current on only one thread at a time, so the helper lets go before
            // other threads use it.
            state->context->releaseCurrent();
        } catch (const GpuError& e) {
            // An exception leaving the thread would end the process, so its text is carried out
            // and thrown again after the join.
            failure = e.what();
            if (state->context) {
                state->cutOut.reset();
                state->blurred.reset();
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
    // A missing or unusable mask is no error. It gets weight 0, which yields a fully transparent
    // cut-out, or the background alone when blurred.
    const bool hasMask = mask.width > 0 && mask.height > 0 && mask.pixels && mask.width <= 8192 && mask.height <= 8192 &&
                         std::isfinite(request.maskScaleX) && std::isfinite(request.maskScaleY) &&
                         request.maskScaleX > 0.0f && request.maskScaleY > 0.0f;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (request.background == CompositeBackground::blurred && !(request.blurSigma > 0.0f && request.blurSigma <= 40.0f)) {
        throw CompositingError("The blur sigma must be above 0 and at most 40 pixels.");
    }

    const int w = frame->width, h = frame->height;
    if (request.background == CompositeBackground::wholeFrame) {
        // Nothing to blend: the frame itself, its rows reversed when mirrored.
        drawing::BgraBitmap out = drawing::BgraBitmap(w, h);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* src = frame->row(y);
            std::uint8_t* dst = out.row(y);
            if (!request.mirrored) {
                std::memcpy(dst, src, std::size_t(w) * 4);
                continue;
            }
            // Whole pixels of 4 bytes change places: with w = 4, output pixel 0 takes source pixel
            // 3 and output pixel 3 takes source pixel 0.
            for (int x = 0; x < w; ++x) std::memcpy(dst + 4 * x, src + 4 * (w - 1 - x), 4);
        }
        return out;
    }
    // The blur is made on a reduced copy here, while the GPU's part is one pass: on a software
    // renderer every extra pass costs a round of waking its threads, which is most of the time.
    const bool blurred = request.background == CompositeBackground::blurred;
    ReducedBlur made;
    if (blurred && !request.blurredFrame) made = reducedGaussianBlur(*frame, request.blurSigma);
    const ReducedBlur& blur = request.blurredFrame ? *request.blurredFrame : made;
    // The upload below reads width x height x 4 floats whatever the buffer holds, so a ready-made
    // blur must match: 160 x 90 needs 57,600.
    if (blurred && blur.bgra.size() != std::size_t(blur.width) * std::size_t(blur.height) * 4) {
        throw CompositingError("The blurred background does not fit its size.");
    }

    State& s = *state_;
    HeadlessGpuContext::ScopedCurrent current(*s.context);
    // Mask rows are one byte a pixel with no padding. Under GL's default alignment of 4, a mask 5
    // pixels wide would be read in steps of 8 bytes and come out skewed.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The shader does the whole blend. GL's own blending would mix in the previous picture, as the
    // target is not cleared but overwritten in full.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(s.vertexArray);

    makeTexture(s.frame, GL_RGBA8, GL_BGRA, w, h);
    glBindTexture(GL_TEXTURE_2D, s.frame.id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, frame->pixels.data());
    makeTarget(s.output, w, h);

    if (hasMask) {
        makeTexture(s.mask, GL_R8, GL_RED, mask.width, mask.height);
        glBindTexture(GL_TEXTURE_2D, s.mask.id);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, mask.width, mask.height, GL_RED, GL_UNSIGNED_BYTE, mask.pixels);
    }
    if (blurred) {
        makeTexture(s.background, GL_RGBA16F, GL_BGRA, blur.width, blur.height);
        glBindTexture(GL_TEXTURE_2D, s.background.id);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, blur.width, blur.height, GL_BGRA, GL_FLOAT, blur.bgra.data());
    }

    const ShaderProgram& program = blurred ? *s.blurred : *s.cutOut;
    glUseProgram(program.id());
    const GLuint units[3] = {s.frame.id, blurred ? s.background.id : s.frame.id, hasMask ? s.mask.id : s.frame.id};
    const char* names[3] = {"frame", "background", "mask"};
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, units[i]);
        glUniform1i(uniform(program, names[i]), i);
    }
    // Mirroring turns the position round before anything is sampled, so mask and background flip
    // with the frame: at width 4, pixel centre 0.5 becomes 3.5, which is texel 3.
    glUniform1f(uniform(program, "mirrored"), request.mirrored ? 1.0f : 0.0f);
    glUniform1f(uniform(program, "maskWeight"), hasMask ? 1.0f : 0.0f);
    glUniform2f(uniform(program, "frameSize"), float(w), float(h));
    if (blurred) {
        glUniform2f(uniform(program, "backgroundOrigin"), blur.origin, blur.origin);
        // Scales frame pixels to 0..1 across the reduced copy: a width of 480 at pixelSize 4 spans
        // 1920 frame pixels, so each is 1/1920.
        glUniform2f(uniform(program, "backgroundUvPerPixel"), 1.0f / (blur.pixelSize * float(blur.width)),
                    1.0f / (blur.pixelSize * float(blur.height)));
    }
    // A mask 256 wide at scale 5 covers 1280 frame pixels, so each is 1/1280. At x = 1300.5 the
    // result is above 1 and the shader makes the mask 0.
    glUniform2f(uniform(program, "maskUvPerPixel"),
                hasMask ? 1.0f / (request.maskScaleX * float(mask.width)) : 0.0f,
                hasMask ? 1.0f / (request.maskScaleY * float(mask.height)) : 0.0f);
    s.draw(s.output);
    glActiveTexture(GL_TEXTURE0);

    drawing::BgraBitmap out = drawing::BgraBitmap(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, s.output.framebuffer);
    // No rows are flipped: the upload put the bitmap's first row at texture row 0, and drawing and
    // reading count rows the same way.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out.pixels.data());
    // GL holds an error until asked, so one check covers the calls above. It is thrown only after
    // the unbinding, so a failure leaves no framebuffer or vertex array bound.
    const GLenum error = glGetError();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    if (error != GL_NO_ERROR) throw CompositingError("Compositing failed with GL error " + std::to_string(error) + ".");
    return out;
}
