#pragma once
// Shared set-up for the view-model tests: a real renderer on a headless context, a private main
// queue the test drains, and a bounded wait.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "platform/window/MainQueue.h"

inline std::shared_ptr<FairwayRenderEngine> makeTestEngine() {
    auto terrain = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
    std::string failure;
    auto engine = FairwayRenderEngine::create(terrain, {}, &failure);
    if (!engine) throw std::runtime_error("no renderer: " + failure);
    return engine;
}

// Drains `queue` until `done` holds or the time runs out; true when it held.
inline bool drainUntil(MainQueue& queue, const std::function<bool()>& done, double seconds = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        queue.drain();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    queue.drain();
    return done();
}
