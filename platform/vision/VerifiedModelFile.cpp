#include "platform/vision/VerifiedModelFile.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/vision/Sha256.h"
#include "platform/vision/TfjsGraphModel.h"

namespace PoseInference {

std::vector<std::uint8_t> readVerifiedModelFile(const std::filesystem::path& path, std::string_view expectedSha256,
                                                std::string_view modelName) {
    const std::string name(modelName);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw ModelLoadError(name + " model file " + path.string() + " is missing.");
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 15];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    if (std::ferror(file.get())) throw ModelLoadError(name + " model file " + path.string() + " cannot be read.");
    if (sha256Hex(bytes) != expectedSha256) {
        throw ModelLoadError(name + " model file " + path.string() + " is not the published " + name +
                             " file (SHA-256 differs); run scripts/fetch-assets again.");
    }
    return bytes;
}

}  // namespace PoseInference
