#pragma once
// An RGBA8 picture uploaded once as a GL texture for the UI to draw. Main thread, with the
// window's GL context current for creation and destruction.
#include <cstdint>
#include <vector>

namespace ui {

class UiTexture {
public:
    // rgba: width x height pixels, rows top to bottom.
    UiTexture(const std::vector<uint8_t>& rgba, int width, int height);
    ~UiTexture();
    UiTexture(const UiTexture&) = delete;
    UiTexture& operator=(const UiTexture&) = delete;

    void* id() const;  // ImGui's texture handle; null when the upload failed
    int width() const { return width_; }
    int height() const { return height_; }

private:
    uint32_t texture_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace ui
