// Start-up to the first drawn frame, the font atlas taking in a new script, the time from a shot
// message arriving on the socket to its result in the view model, the processor time of an idle
// window and the frame rate of a shot's flight on screen.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <cstdlib>
#include <string>

#include "DuneloftPro/DuneloftProApp.h"
#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "platform/window/AppWindow.h"
#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "platform/window/MainQueue.h"
#include "platform/core/Utf8Text.h"
#include "platform/ui/UiFonts.h"

namespace {

// Resident memory of the process now, in MB.
double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Start-up to the first drawn frame; the counter is the process's resident memory with the window
// up (after the first frame of the last start).
void StartToFirstFrame(benchmark::State& state) {
    double rss = 0;
    for (auto _ : state) {
        DuneloftApp::Options options;
        options.port = 0;
        auto app = std::make_unique<DuneloftApp>(options);
        app->frame();
        state.PauseTiming();  // tear-down is not start-up
        app->frame();
        rss = residentMB();
        app.reset();
        state.ResumeTiming();
    }
    state.counters["rss_mb"] = rss;
}
BENCHMARK(StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Texts in a script the atlas lacks so far, eight new ideographs at a time, as a browser listing a
// folder of Japanese file names brings them: the atlas built again between two frames. The first
// time also finds and reads the CJK fallback font.
void FontAtlasTakesNewCharacters(benchmark::State& state) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    app.frame();
    char32_t next = 0x4E00;
    for (auto _ : state) {
        std::string text;
        for (int i = 0; i < 8; ++i) Utf8Text::append(text, next++);
        ui::UiFonts::shared().noteText(text, ui::font(11));
        if (!ui::UiFonts::shared().rebuildIfNeeded()) state.SkipWithError("no rebuild");
    }
    state.counters["rss_mb"] = residentMB();
}
BENCHMARK(FontAtlasTakesNewCharacters)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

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

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The window at 1440 x 900 left alone for 10 s once it has settled: processor cores in use over
// that time (all threads of the process, the GL driver's included).
void IdleWindowCpu(benchmark::State& state) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    int w = 0, h = 0;
    app.window().windowSize(w, h);
    app.run(1.0);  // first frames, fonts, the course upload
    double cores = 0;
    uint64_t stageFrames = 0;
    for (auto _ : state) {
        const uint64_t framesBefore = app.stageFramesRendered();
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        app.run(10.0);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cores = (processCpuSeconds() - cpu0) / wall;
        stageFrames = app.stageFramesRendered() - framesBefore;
        state.SetIterationTime(wall);
    }
    state.counters["cores"] = cores;
    state.counters["stage_frames"] = static_cast<double>(stageFrames);
    state.counters["on_demand"] = app.drawsOnDemand() ? 1 : 0;
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}
BENCHMARK(IdleWindowCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// A simulated drive struck from the rail, its flight drawn until the ball lands: frames of the 3D
// stage per second while it animates.
void ShotAnimationFps(benchmark::State& state) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    app.run(1.0);
    double fps = 0;
    for (auto _ : state) {
        app.vm().hitVirtualTourShot(std::string("DR"));
        const uint64_t framesBefore = app.stageFramesRendered();
        const auto t0 = std::chrono::steady_clock::now();
        // The reveal takes about 2.9 s at full rate; stop once it has ended (or after 30 s).
        for (int i = 0; i < 100000; ++i) {
            if (!app.frame()) break;
            if (!app.engine().stageState().animating) break;
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(30)) break;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fps = static_cast<double>(app.stageFramesRendered() - framesBefore) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["fps"] = fps;
}
BENCHMARK(ShotAnimationFps)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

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
