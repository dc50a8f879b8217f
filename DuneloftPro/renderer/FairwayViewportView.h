#pragma once
// The centre stage's live view of the course: makes the interactive view for the engine, whose
// frames it then draws and whose camera its mouse drags orbit.
#include <memory>

#include "DuneloftPro/renderer/InteractiveFairwayView.h"

class FairwayRenderEngine;

struct FairwayViewportView {
    std::shared_ptr<FairwayRenderEngine> engine;

    std::unique_ptr<InteractiveFairwayView> makeView() const { return std::make_unique<InteractiveFairwayView>(engine); }
};
