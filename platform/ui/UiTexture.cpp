/*
 * Uploads a pixel buffer into a linearly filtered, edge-clamped GL texture and deletes it with the
 * object.
 */
#include "platform/ui/UiTexture.h"

#include <epoxy/gl.h>

namespace ui {

UiTexture::UiTexture(const std::vector<uint8_t>& rgba, int width, int height) {
    // Rejected input leaves the handle and both sizes at 0. The factors are widened before
    // multiplying so that a large picture cannot overflow int.
    if (width < 1 || height < 1 || rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    width_ = width;
    height_ = height;
}

UiTexture::~UiTexture() {
    // A rejected picture has no texture to delete.
    if (texture_) glDeleteTextures(1, &texture_);
}

void* UiTexture::id() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(texture_)); }

}  // namespace ui
