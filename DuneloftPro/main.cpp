// Duneloft Pro: starts the simulator's one window and runs until it is closed.
#include <cstdio>
#include <string>

#include "DuneloftPro/DuneloftProApp.h"
#include "platform/core/Log.h"

int main() {
    try {
        DuneloftApp app;
        return app.run();
    } catch (const DuneloftApp::StartupFailure& e) {
        Log::error("DuneloftPro", std::string(DuneloftApp::kFatalGpuMessage) + " " + e.what());
        // The user's own words on the terminal, whatever the log level.
        std::fprintf(stderr, "%s\n%s\n", DuneloftApp::kFatalGpuMessage, e.what());
        return 1;
    }
}
