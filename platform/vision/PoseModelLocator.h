#pragma once
// Where the installed pose model lives, and the process-wide detector built from it.
//
// The model is looked for in resources/models beside the running executable, then in each
// parent folder up to the build tree's root (the folder holding CMakeCache.txt) or the file
// system's root, so test and benchmark programs in sub-folders of a build find it too.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/vision/BodyPoseDetector.h"

namespace PoseModelLocator {

// The model JSON found from `start` (a folder) upwards, as described above.
std::optional<std::filesystem::path> findModelFrom(const std::filesystem::path& start);

// Any file of resources/models, looked for in the same way from `start`, or from the running
// executable's folder.
std::optional<std::filesystem::path> findModelFileFrom(const std::filesystem::path& start, const std::string& fileName);
std::optional<std::filesystem::path> findModelFile(const std::string& fileName);

// The model JSON found from the running executable's folder.
std::optional<std::filesystem::path> findModel();

// The detector every caller shares, made on first use: MoveNet when the model is found and
// loads, otherwise one that finds nobody. Thread-safe.
const std::shared_ptr<const BodyPoseDetector>& sharedDetector();

// One line saying which detector sharedDetector() is and, if it finds nobody, why. The same
// line is logged once when the model cannot be used.
const std::string& sharedDetectorStatus();

}  // namespace PoseModelLocator
