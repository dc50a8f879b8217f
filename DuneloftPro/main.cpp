// Duneloft Pro: starts the simulator's one window and runs until it is closed.
#include <cstdio>

#include "DuneloftPro/DuneloftProApp.h"

int main() {
    try {
        DuneloftApp app;
        return app.run();
    } catch (const DuneloftApp::StartupFailure& e) {
        std::fprintf(stderr, "%s\n%s\n", DuneloftApp::kFatalGpuMessage, e.what());
        return 1;
    }
}
