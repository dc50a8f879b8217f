// Any bytes saved as a photo and decoded through the bounded file reader either become a
// well-formed picture or are refused with ImageDecodeError; no input makes the decoders crash,
// read out of bounds, or work on past the rows of a PNG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/image/ImageDecoder.h"

namespace {

const std::filesystem::path& photoPath() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("image-file-fuzzer-" + std::to_string(::getpid()) + ".img");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::FILE* f = std::fopen(photoPath().c_str(), "wb");
        if (!f) return 0;
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        const PlatformImage::RgbaImage image = PlatformImage::decodeImageFile(photoPath());
        const uint64_t pixels = uint64_t{image.width} * image.height;
        if (image.empty() || pixels > PlatformImage::maxDecodedPixels || image.pixels.size() != pixels * 4) std::abort();
    } catch (const PlatformImage::ImageDecodeError&) {
    }
    return 0;
}
