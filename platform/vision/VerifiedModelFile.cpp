/*
 * Reads a model file into memory once, hashes those bytes and hands the same bytes back only if
 * the digest matches, so what the caller parses is exactly what was checked. Read failures and a
 * mismatch both surface as ModelLoadError.
 */
#include "platform/vision/VerifiedModelFile.h"

#include <string>

#include "platform/core/FileReader.h"
#include "platform/vision/Sha256.h"
#include "platform/vision/TfjsGraphModel.h"

namespace PoseInference {
namespace {

// Model files larger than this are not read (the published weights are a few MB).
constexpr size_t kMaxModelFileBytes = size_t{256} << 20;

}  // namespace

std::vector<std::uint8_t> readVerifiedModelFile(const std::filesystem::path& path, std::string_view expectedSha256,
                                                std::string_view modelName) {
    const std::string name(modelName);
    std::string text;
    try {
        text = FileReader::read(path, kMaxModelFileBytes);
    } catch (const FileReader::ReadError& e) {
        // A missing file gets its own message; other read errors pass on the reader's text.
        if (e.code() == std::errc::no_such_file_or_directory) throw ModelLoadError(name + " model file " + path.string() + " is missing.");
        throw ModelLoadError(name + " model file: " + e.what());
    }
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // This is an exact text comparison, so an upper-case digest would never match.
    if (sha256Hex(bytes) != expectedSha256) {
        throw ModelLoadError(name + " model file " + path.string() + " is not the published " + name +
                             " file (SHA-256 differs); run scripts/fetch-assets again.");
    }
    return bytes;
}

}  // namespace PoseInference
