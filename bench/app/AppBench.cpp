// Start-up to the first drawn frame, and the time from a shot message arriving on the socket to
// its result in the view model.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>

#include "DuneloftPro/DuneloftProApp.h"
#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "platform/window/MainQueue.h"

namespace {

void StartToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        DuneloftApp::Options options;
        options.port = 0;
        auto app = std::make_unique<DuneloftApp>(options);
        app->frame();
        state.PauseTiming();  // tear-down is not start-up
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void ShotMessageToViewModel(benchmark::State& state) {
    auto terrain = std::make_shared<FairwayCourseTerrain>(FairwayCourseTerrain::championshipCatalog().front());
    auto engine = FairwayRenderEngine::create(terrain);
    MainQueue queue;
    auto vm = FairwayViewModel::create(engine, true, 0, &queue);
    queue.drain();

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(vm->openConnectPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    int64_t shot = 0;
    char reply[4096];
    for (auto _ : state) {
        ++shot;
        OpenConnectShotPacket packet = TourBallFlightPhysics::samplePacket("DR", shot);
        std::string line = packet.encode() + "\n";
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        // Run the main queue until the shot has been played.
        while (!(vm->lastPacket && vm->lastPacket->ShotNumber == shot)) queue.drain();
        state.PauseTiming();
        ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        state.ResumeTiming();
    }
    ::close(fd);
    vm->shutdown();
}
BENCHMARK(ShotMessageToViewModel)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // No desktop needed: SDL's offscreen driver on llvmpipe.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "8", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
