#pragma once
// The error of the GPU layer: no context, a shader that does not compile, an incomplete framebuffer.
// what() says which call failed and why (driver logs included).
#include <stdexcept>

class GpuError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
