#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dialogs/InAppFileBrowser.h"
#include "platform/dialogs/ZenityFileChooser.h"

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
