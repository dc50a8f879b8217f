/*
 * Makes the interactive view, gives it this object's engine and passes ownership to the caller.
 */
#include "DuneloftPro/renderer/FairwayViewportView.h"

#include "DuneloftPro/renderer/FairwayMetalEngine.h"

std::unique_ptr<InteractiveFairwayMTKView> FairwayViewportView::makeNSView() const {
    auto view = std::make_unique<InteractiveFairwayMTKView>();
    view->fairwayEngine = engine;
    return view;
}
