/*
 * Reads the pixels in one call and then swaps rows from the outside in. The framebuffer stays
 * bound for reading afterwards.
 */
#include "platform/gpu/FramebufferReadback.h"

#include <cstring>

namespace FramebufferReadback {

std::vector<std::uint8_t> readTopDown(GLuint framebuffer, int width, int height, GLenum format) {
    if (width < 1 || height < 1) return {};
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<size_t>(height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    if (framebuffer == 0) glReadBuffer(GL_BACK);
    // Pack settings left by earlier GL code could pad the rows and write past the end of `pixels`.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<std::uint8_t> row(rowBytes);
    // With a height of 3, rows 0 and 2 change places and row 1 stays.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = pixels.data() + static_cast<size_t>(top) * rowBytes;
        std::uint8_t* b = pixels.data() + static_cast<size_t>(bottom) * rowBytes;
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
    }
    return pixels;
}

}  // namespace FramebufferReadback
