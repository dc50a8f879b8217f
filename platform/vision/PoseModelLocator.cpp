/*
 * Searches for model files from the running executable's folder upwards and builds, once per
 * process, the pose detector that callers share. findModel and findModelFile start at the
 * executable and end in findModelFileFrom, which climbs the parent folders. The first call to
 * sharedDetector or sharedDetectorStatus runs the search and the load, and the outcome, good or
 * bad, is kept until the process ends.
 */
#include "platform/vision/PoseModelLocator.h"

#include <exception>
#include <system_error>

#include "platform/core/Log.h"
#include "platform/vision/MoveNetPoseDetector.h"
#include "platform/vision/NoBodyPoseDetector.h"

namespace PoseModelLocator {

namespace {

struct Shared {
    std::shared_ptr<const BodyPoseDetector> detector;
    std::string status;
};

const Shared& shared() {
    static const Shared instance = [] {
        Shared s;
        const auto path = findModel();
        if (!path) {
            s.status = "Pose model " + std::string(MoveNetPoseDetector::modelFileName) +
                       " not found in resources/models beside the program; swing photos get the tour benchmark "
                       "(install it with scripts/fetch-assets BUILD_DIR).";
        } else {
            // An exception leaving a static's initialiser would make the next call try again, so a
            // failed load is turned into a status text here.
            try {
                s.detector = MoveNetPoseDetector::load(*path);
                s.status = "Pose detection: MoveNet lightning from " + path->string() + ".";
            } catch (const std::exception& e) {
                s.status = std::string(e.what()) + " Swing photos get the tour benchmark.";
            }
        }
        // Reached both when no file was found and when loading threw, so the shared detector is
        // not null.
        if (!s.detector) {
            s.detector = std::make_shared<NoBodyPoseDetector>();
            Log::error("Vision", s.status);
        }
        return s;
    }();
    return instance;
}

}  // namespace

std::optional<std::filesystem::path> findModelFrom(const std::filesystem::path& start) {
    return findModelFileFrom(start, std::string(MoveNetPoseDetector::modelFileName));
}

std::optional<std::filesystem::path> findModelFileFrom(const std::filesystem::path& start, const std::string& fileName) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    while (true) {
        const auto candidate = dir / "resources" / "models" / fileName;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // Tested after the model itself, so the build root's own resources/models is still
        // searched before the climb stops there.
        if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return std::nullopt;
        const auto parent = dir.parent_path();
        // The root folder is its own parent, which ends the loop.
        if (parent.empty() || parent == dir) return std::nullopt;
        dir = parent;
    }
}

std::optional<std::filesystem::path> findModel() { return findModelFile(std::string(MoveNetPoseDetector::modelFileName)); }

std::optional<std::filesystem::path> findModelFile(const std::string& fileName) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return findModelFileFrom(exe.parent_path(), fileName);
}

const std::shared_ptr<const BodyPoseDetector>& sharedDetector() { return shared().detector; }

const std::string& sharedDetectorStatus() { return shared().status; }

}  // namespace PoseModelLocator
