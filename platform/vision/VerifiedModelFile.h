#pragma once
// Reading a model file that must be exactly the published one.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace PoseInference {

// The bytes of `path`, after checking that their SHA-256 is `expectedSha256` (lower-case hex).
// Throws ModelLoadError naming `modelName` when the file is missing, unreadable or different.
std::vector<std::uint8_t> readVerifiedModelFile(const std::filesystem::path& path, std::string_view expectedSha256,
                                                std::string_view modelName);

}  // namespace PoseInference
