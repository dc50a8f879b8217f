// Duneloft Pro: starts the simulator's one window and runs until it is closed.
#include <cstdio>

#include "DuneloftPro/DuneloftProApp.h"

int main() {
    try {
        DuneloftSwiftUIApp app;
        return app.run();
    } catch (const DuneloftSwiftUIApp::StartupFailure& e) {
        std::fprintf(stderr, "%s\n%s\n", DuneloftSwiftUIApp::kFatalGpuMessage, e.what());
        return 1;
    }
}
