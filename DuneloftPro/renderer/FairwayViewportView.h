#pragma once
// The wrapper the window's centre stage places: it creates the interactive course view for the
// renderer once and keeps it for the view's whole life.
#include <memory>

#include "DuneloftPro/renderer/InteractiveFairwayMTKView.h"

class FairwayMetalEngine;

struct FairwayViewportView {
    std::shared_ptr<FairwayMetalEngine> engine;

    // A new view bound to `engine` (held weakly), 4x multisampled, paced for 120 frames a second.
    std::unique_ptr<InteractiveFairwayMTKView> makeNSView() const;
    // Nothing: the view keeps its engine.
    void updateNSView(InteractiveFairwayMTKView&) const {}
};
