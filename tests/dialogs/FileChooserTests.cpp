#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dialogs/InAppFileBrowser.h"
#include "platform/dialogs/ZenityFileChooser.h"
#include "platform/window/MainQueue.h"

namespace fs = std::filesystem;

TEST(ZenityFileChooser, ArgumentsCarryTitleNameAndFiltersWithoutAShell) {
    FilePanelRequest save{FilePanelRequest::Kind::save, "Export Shareable Course Blueprint JSON",
                          "a'b; rm -rf x_blueprint.json", {{"JSON", {"json"}}}};
    auto args = ZenityFileChooser::arguments("/usr/bin/zenity", save, "/home/golfer");
    std::vector<std::string> expected{"/usr/bin/zenity",
                                      "--file-selection",
                                      "--title=Export Shareable Course Blueprint JSON",
                                      "--save",
                                      "--confirm-overwrite",
                                      "--filename=/home/golfer/a'b; rm -rf x_blueprint.json",
                                      "--file-filter=JSON | *.json"};
    EXPECT_EQ(args, expected);

    FilePanelRequest open{FilePanelRequest::Kind::open, "Import", "", {{"Images", {"jpg", "png"}}, {"Plain text", {"txt"}}}};
    args = ZenityFileChooser::arguments("zenity", open, "/data");
    expected = {"zenity", "--file-selection", "--title=Import", "--filename=/data/", "--file-filter=Images | *.jpg *.png",
                "--file-filter=Plain text | *.txt"};
    EXPECT_EQ(args, expected);
}

TEST(InAppFileBrowser, ListsFoldersFirstThenMatchingFilesByName) {
    fs::path dir = fs::temp_directory_path() / ("browser-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "zeta");
    fs::create_directories(dir / "alpha");
    for (const char* f : {"b.asc", "a.ASC", "c.txt", "d.json", ".hidden.asc"}) std::ofstream(dir / f) << "x";
    auto entries = InAppFileBrowser::listing(dir, {{"ASCII grid", {"asc"}}, {"Plain text", {"txt"}}});
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta", "a.ASC", "b.asc", "c.txt"}));
    fs::remove_all(dir);
}

namespace {

// A stand-in for zenity: a shell script written into a temporary folder.
fs::path fakeZenity(const std::string& name, const std::string& body) {
    fs::path dir = fs::temp_directory_path() / ("fake-zenity-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path script = dir / name;
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::optional<fs::path> waitForAnswer(bool& answered, std::optional<fs::path>& chosen) {
    for (int i = 0; i < 500 && !answered; ++i) {
        MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return chosen;
}

}  // namespace

TEST(ZenityFileChooser, TheDialogInheritsNoDescriptorOfOurs) {
    int leak = ::open("/dev/null", O_RDONLY);  // no close-on-exec, like a socket from a library
    ASSERT_GE(leak, 3);
    ::setenv("LEAK_FD", std::to_string(leak).c_str(), 1);
    ZenityFileChooser chooser(fakeZenity("inherit", "if [ -e /proc/$$/fd/$LEAK_FD ]; then echo /leaked; else echo /clean; fi"));
    bool answered = false;
    std::optional<fs::path> chosen;
    chooser.choose(FilePanelRequest{FilePanelRequest::Kind::open, "t", "", {}}, [&](std::optional<fs::path> p) {
        answered = true;
        chosen = p;
    });
    EXPECT_TRUE(chooser.isOpen());
    EXPECT_EQ(waitForAnswer(answered, chosen), fs::path("/clean"));
    EXPECT_FALSE(chooser.isOpen());
    ::close(leak);
}

TEST(ZenityFileChooser, CancelGivesNothingAndQuittingClosesAnOpenDialog) {
    {
        ZenityFileChooser chooser(fakeZenity("cancel", "exit 1"));
        bool answered = false;
        std::optional<fs::path> chosen = fs::path("unset");
        chooser.choose(FilePanelRequest{}, [&](std::optional<fs::path> p) {
            answered = true;
            chosen = p;
        });
        EXPECT_FALSE(waitForAnswer(answered, chosen));
    }
    auto start = std::chrono::steady_clock::now();
    {
        ZenityFileChooser chooser(fakeZenity("hang", "exec sleep 60"));
        chooser.choose(FilePanelRequest{}, [](std::optional<fs::path>) {});
        EXPECT_TRUE(chooser.isOpen());
    }  // quitting with the dialog open
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "quitting waited for the dialog";
    MainQueue::shared().drain();
}
