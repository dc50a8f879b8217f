/*
 * Exercises the two ways of asking for a file, an external zenity process and a browser drawn with
 * Dear ImGui, along with the folder memory they can share. A request goes in through choose(), and
 * the answer comes back through a callback once the main queue is drained, so a case drains the
 * queue before it looks at the result. An empty answer means the panel was cancelled. The native
 * dialog is replaced by small shell scripts, and the browser is driven both by direct calls and by
 * simulated key presses. Folder trees, HOME and the mount table are set up in temporary folders,
 * so results do not depend on the user's own files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dialogs/FilePanelFolders.h"
#include "platform/dialogs/InAppFileBrowser.h"
#include "platform/dialogs/ZenityFileChooser.h"
#include "platform/window/MainQueue.h"

namespace fs = std::filesystem;

TEST(ZenityFileChooser, ArgumentsCarryTitleNameAndFiltersWithoutAShell) {
    FilePanelRequest save{FilePanelRequest::Kind::save, "Export Shareable Course Blueprint JSON",
                          "a'b; rm -rf x_blueprint.json", {{"JSON", {"json"}}}};
    // The quote, the semicolon and the spaces are expected to arrive unescaped. That is right only
    // while the result is passed on as separate arguments; joined into a shell line, the same name
    // would be split and run.
    auto args = ZenityFileChooser::arguments("/usr/bin/zenity", save, "/home/golfer");
    std::vector<std::string> expected{"/usr/bin/zenity",
                                      "--file-selection",
                                      "--modal",
                                      "--title=Export Shareable Course Blueprint JSON",
                                      "--save",
                                      "--confirm-overwrite",
                                      "--filename=/home/golfer/a'b; rm -rf x_blueprint.json",
                                      "--file-filter=JSON | *.json"};
    EXPECT_EQ(args, expected);

    FilePanelRequest open{FilePanelRequest::Kind::open, "Import", "", {{"Images", {"jpg", "png"}}, {"Plain text", {"txt"}}}};
    // Attached to the simulator's window when it has an X11 id.
    args = ZenityFileChooser::arguments("zenity", open, "/data", 0x3a00007ul);
    // The window id is written in decimal: 0x3a00007 is 60817415. With no suggested name the
    // folder ends in a slash, which marks it as a folder to open in rather than a file to select.
    // An open request carries neither --save nor --confirm-overwrite.
    expected = {"zenity", "--file-selection", "--modal", "--attach=60817415", "--title=Import", "--filename=/data/",
                "--file-filter=Images | *.jpg *.png", "--file-filter=Plain text | *.txt"};
    EXPECT_EQ(args, expected);
}

TEST(InAppFileBrowser, ListsFoldersFirstThenMatchingFilesByName) {
    // The process id keeps runs going on at the same time apart, and clearing the folder first
    // removes what an earlier run with the same id may have left.
    fs::path dir = fs::temp_directory_path() / ("browser-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "zeta");
    fs::create_directories(dir / "alpha");
    // a.ASC shows that extensions match whatever their case, d.json has no matching type, and
    // .hidden.asc matches a type but must still be left out.
    for (const char* f : {"b.asc", "a.ASC", "c.txt", "d.json", ".hidden.asc"}) std::ofstream(dir / f) << "x";
    auto entries = InAppFileBrowser::listing(dir, {{"ASCII grid", {"asc"}}, {"Plain text", {"txt"}}});
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.path().filename().string());
    // The files of both types form a single list sorted by name; they are not grouped by type.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta", "a.ASC", "b.asc", "c.txt"}));
    fs::remove_all(dir);
}

namespace {

// A stand-in for zenity: a shell script written into a temporary folder.
fs::path fakeZenity(const std::string& name, const std::string& body) {
    // The scripts of one process share this folder, so each needs a name of its own.
    fs::path dir = fs::temp_directory_path() / ("fake-zenity-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path script = dir / name;
    // The temporary stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    // A newly created file has no execute bit, so the script could not be started without this.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::optional<fs::path> waitForAnswer(bool& answered, std::optional<fs::path>& chosen) {
    // Drains the queue up to 500 times with 10 ms between, about five seconds, so a dialog that
    // never answers fails the test instead of hanging it. The arguments are references because the
    // callback changes them during drain(). On a timeout `chosen` comes back as the caller left
    // it.
    for (int i = 0; i < 500 && !answered; ++i) {
        MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return chosen;
}

}  // namespace

TEST(ZenityFileChooser, TheDialogInheritsNoDescriptorOfOurs) {
    int leak = ::open("/dev/null", O_RDONLY);  // no close-on-exec, like a socket from a library
    // Descriptors 0 to 2 are the standard streams, which a child has open anyway, so a lower
    // number would prove nothing.
    ASSERT_GE(leak, 3);
    ::setenv("LEAK_FD", std::to_string(leak).c_str(), 1);
    // The script looks in its own /proc entry for the descriptor number given in LEAK_FD and
    // reports what it finds as a path, since a path is the only thing a chooser returns.
    ZenityFileChooser chooser(fakeZenity("inherit", "if [ -e /proc/$$/fd/$LEAK_FD ]; then echo /leaked; else echo /clean; fi"));
    bool answered = false;
    std::optional<fs::path> chosen;
    chooser.choose(FilePanelRequest{FilePanelRequest::Kind::open, "t", "", {}}, [&](std::optional<fs::path> p) {
        answered = true;
        chosen = p;
    });
    // The answer cannot have arrived yet, because nothing has drained the main queue since
    // choose().
    EXPECT_TRUE(chooser.isOpen());
    EXPECT_EQ(waitForAnswer(answered, chosen), fs::path("/clean"));
    EXPECT_FALSE(chooser.isOpen());
    ::close(leak);
}

TEST(ZenityFileChooser, CancelGivesNothingAndQuittingClosesAnOpenDialog) {
    {
        ZenityFileChooser chooser(fakeZenity("cancel", "exit 1"));
        bool answered = false;
        // Starts with a value so that an empty result proves the callback ran with no path; a
        // timeout would return "unset" and fail.
        std::optional<fs::path> chosen = fs::path("unset");
        chooser.choose(FilePanelRequest{}, [&](std::optional<fs::path> p) {
            answered = true;
            chosen = p;
        });
        EXPECT_FALSE(waitForAnswer(answered, chosen));
    }
    auto start = std::chrono::steady_clock::now();
    {
        // With exec, sleep takes the place of the shell, so ending the started process leaves no
        // sleep behind as its child.
        ZenityFileChooser chooser(fakeZenity("hang", "exec sleep 60"));
        chooser.choose(FilePanelRequest{}, [](std::optional<fs::path>) {});
        EXPECT_TRUE(chooser.isOpen());
    }  // quitting with the dialog open
    // The script would run for 60 seconds, so finishing in under 30 shows that the destructor did
    // not wait for it to end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "quitting waited for the dialog";
    // Runs anything still queued now that the chooser is gone, so it cannot surface in a later
    // test.
    MainQueue::shared().drain();
}

namespace {

// A folder tree in a temporary folder: top/{a/{b/, g.asc}, f.asc, x.json, home/docs/}.
class BrowserTree : public ::testing::Test {
protected:
    void SetUp() override {
        top = fs::temp_directory_path() / ("browser-tree-" + std::to_string(::getpid()));
        fs::remove_all(top);
        fs::create_directories(top / "a" / "b");
        fs::create_directories(top / "home" / "docs");
        for (fs::path f : {top / "f.asc", top / "a" / "g.asc", top / "x.json"}) std::ofstream(f) << "x";
        const char* home = std::getenv("HOME");
        // Copied at once, because the text getenv returns may become invalid when setenv changes
        // the variable.
        savedHome = home ? home : "";
        ::setenv("HOME", (top / "home").c_str(), 1);
        // Clears work left over from earlier tests before this one starts counting answers.
        MainQueue::shared().drain();
    }
    void TearDown() override {
        ::setenv("HOME", savedHome.c_str(), 1);
        // Callbacks made by open() hold a pointer to this fixture, so pending ones must run before
        // it is destroyed.
        MainQueue::shared().drain();
        fs::remove_all(top);
    }
    // Opens a panel; the answer lands in `answer` once the main queue runs.
    void open(InAppFileBrowser& browser, FilePanelRequest::Kind kind, std::string suggested = "") {
        // Forgets the previous answer, so that a second panel in the same test cannot pass on the
        // result of the first.
        answered = false;
        answer.reset();
        FilePanelRequest request{kind, "Pick", std::move(suggested), {{"Grids", {"asc"}}, {"JSON", {"json"}}}};
        browser.choose(request, [this](std::optional<fs::path> p) {
            answered = true;
            answer = p;
        });
    }
    void settle() { MainQueue::shared().drain(); }

    fs::path top;
    std::string savedHome;
    // Needed beside `answer`, which is empty both before any answer and after a cancel.
    bool answered = false;
    std::optional<fs::path> answer;
};

}  // namespace

TEST_F(BrowserTree, TypedFolderPathsAreEnteredAndFilesOpened) {
    InAppFileBrowser browser(top);
    open(browser, FilePanelRequest::Kind::open);
    struct Case {
        std::string typed;
        fs::path folder;
    };
    // The order matters, since relative entries start from the folder the previous one reached:
    // "a" then "b/" gives top/a/b, and the final "../.." climbs from there to top. Paths compare
    // as text, so the browser's folder must hold no leftover ".." or trailing slash.
    for (const Case& c : {Case{"a", top / "a"}, Case{"b/", top / "a" / "b"}, Case{"..", top / "a"}, Case{"~", top / "home"},
                          Case{"~/docs", top / "home" / "docs"}, Case{(top / "a" / "b").string(), top / "a" / "b"},
                          Case{"../..", top}}) {
        browser.setName(c.typed);
        browser.accept();
        EXPECT_EQ(browser.folder(), c.folder) << c.typed;
        EXPECT_TRUE(browser.isOpen()) << c.typed;
        EXPECT_TRUE(browser.name().empty()) << c.typed;
    }
    // A new folder is listed afresh: folders first, then the files of the request's types.
    ASSERT_EQ(browser.entries().size(), 4u);
    // The four entries are the folders a and home, then f.asc and x.json; g.asc lies one level
    // down and does not count.
    EXPECT_EQ(browser.entries()[0].path().filename(), "a");

    // A name that is not there says so and keeps the panel open.
    browser.setName("nope.asc");
    browser.accept();
    EXPECT_TRUE(browser.isOpen());
    EXPECT_NE(browser.problem().find("nope.asc"), std::string::npos);

    // Open on a selected folder enters it rather than returning it; a double click opens a file.
    browser.select(browser.entries()[0]);
    browser.accept();
    EXPECT_EQ(browser.folder(), top / "a");
    settle();
    EXPECT_FALSE(answered);
    // Looked up by name because the folder b is listed before it. The list was rebuilt on entering
    // the folder, so an entry taken from the old one would not do.
    const auto grid = std::find_if(browser.entries().begin(), browser.entries().end(),
                                   [](const fs::directory_entry& e) { return e.path().filename() == "g.asc"; });
    ASSERT_NE(grid, browser.entries().end());
    browser.activate(*grid);
    settle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, top / "a" / "g.asc");
    EXPECT_FALSE(browser.isOpen());

    // Escape gives nothing back.
    open(browser, FilePanelRequest::Kind::open);
    browser.setName("f.asc");
    browser.cancel();
    settle();
    // open() had reset the flag, so this shows that cancelling does call back, with an empty path,
    // and that the typed f.asc is dropped.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
}

TEST_F(BrowserTree, SavingOverAFileAsksFirstAsZenityDoes) {
    // Both choosers ask before a save replaces a file.
    const auto args = ZenityFileChooser::arguments("zenity", FilePanelRequest{FilePanelRequest::Kind::save, "t", "x.json", {}}, "/d");
    EXPECT_NE(std::find(args.begin(), args.end(), "--confirm-overwrite"), args.end());

    InAppFileBrowser browser(top);
    open(browser, FilePanelRequest::Kind::save, "x.json");
    EXPECT_EQ(browser.name(), "x.json");
    browser.accept();
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(browser.pendingOverwrite());
    EXPECT_EQ(*browser.pendingOverwrite(), top / "x.json");
    // The escapes are the UTF-8 bytes of curly quotation marks. The first run ends safely before
    // "x.json" because x is not a hexadecimal digit; a name starting with a to f or a digit would
    // be swallowed by the escape.
    EXPECT_EQ(InAppFileBrowser::overwriteQuestion(top / "x.json"),
              "A file named \xE2\x80\x9Cx.json\xE2\x80\x9D already exists. Do you want to replace it?");
    settle();
    EXPECT_FALSE(answered);
    // Escape closes the question only; the panel stays.
    browser.cancel();
    EXPECT_FALSE(browser.pendingOverwrite());
    EXPECT_TRUE(browser.isOpen());
    // A typed folder is entered and the file name comes back; a new name saves at once.
    browser.setName("a");
    browser.accept();
    EXPECT_EQ(browser.folder(), top / "a");
    EXPECT_EQ(browser.name(), "x.json");
    // Taken from top/a, this resolves to top/x.json, which exists, so the question appears again
    // although the path was typed in another form.
    browser.setName("../x.json");
    browser.accept();
    ASSERT_TRUE(browser.pendingOverwrite());
    // Agreeing is what releases the answer; until then the path is held back in
    // pendingOverwrite().
    browser.answerOverwrite(true);
    settle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, top / "x.json");

    // The next panel for JSON opens where the last JSON file went.
    open(browser, FilePanelRequest::Kind::save, "new.json");
    // The browser last stood in top/a, yet it opens in top: the folder of the chosen file counts,
    // not the one last shown.
    EXPECT_EQ(browser.folder(), top);
    browser.accept();
    EXPECT_FALSE(browser.pendingOverwrite());
    settle();
    EXPECT_EQ(answer, top / "new.json");
    // Into a folder that does not exist: said, not saved.
    open(browser, FilePanelRequest::Kind::save, "missing/new.json");
    browser.accept();
    settle();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(browser.problem().empty());
    // The panel is still open after the problem, so it is closed and its callback run while the
    // fixture is alive.
    browser.cancel();
    settle();
}

namespace {

// Dear ImGui without a renderer: frames are laid out and their input handled, nothing is drawn.
class HeadlessUi {
public:
    HeadlessUi() {
        // The context has to exist before GetIO() can be called.
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Stops ImGui from saving window positions to a file, which would carry state from one run
        // to the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        // ImGui expects a positive time step, and with no window system nobody else sets one.
        io.DeltaTime = 1.0f / 60.0f;
        // Tells ImGui which slot of KeysDown stands for which key; press() sets those same slots.
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Escape] = kEscape;
        io.KeyMap[ImGuiKey_Backspace] = kBackspace;
        // A renderer backend normally builds the font atlas; without one it must be done here,
        // since NewFrame() requires it.
        io.Fonts->Build();
    }
    ~HeadlessUi() { ImGui::DestroyContext(); }
    void frame(FileChooser& chooser) {
        // NewFrame and Render must stay paired, with the chooser drawn between them.
        ImGui::NewFrame();
        chooser.drawFrame();
        ImGui::Render();
    }
    void type(FileChooser& chooser, const char* text) {
        // The text is queued before the frame because ImGui hands it to the active field during
        // that frame and then discards what is left.
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame(chooser);
    }
    void press(FileChooser& chooser, int key) {
        // Down for one frame and up for the next, since ImGui sees a press as a change of state.
        // Without the release, a second press of the same key would count as holding it.
        ImGui::GetIO().KeysDown[key] = true;
        frame(chooser);
        ImGui::GetIO().KeysDown[key] = false;
        frame(chooser);
    }
    // Arbitrary slots in KeysDown; they need only be distinct and within the array.
    static constexpr int kEnter = 10, kEscape = 11, kBackspace = 12;
};

}  // namespace

TEST_F(BrowserTree, ThePanelTakesTheKeyboardWhenItOpens) {
    // Declared before the browser, so the ImGui context outlives it.
    HeadlessUi ui;
    InAppFileBrowser browser(top);
    open(browser, FilePanelRequest::Kind::open);
    // ImGui may act on a focus request a frame after it was made, so two frames pass before
    // anything is typed.
    ui.frame(browser);
    ui.frame(browser);
    // Typing goes straight into the name field; Enter enters the typed folder and the field keeps
    // the keyboard for the next part of the path.
    ui.type(browser, "a");
    EXPECT_EQ(browser.name(), "a");
    ui.press(browser, HeadlessUi::kEnter);
    EXPECT_EQ(browser.folder(), top / "a");
    // Gives the field a frame to take the keyboard back after Enter changed the folder.
    ui.frame(browser);
    ui.type(browser, "g.asc");
    EXPECT_EQ(browser.name(), "g.asc");
    ui.press(browser, HeadlessUi::kEnter);
    settle();
    EXPECT_EQ(answer, top / "a" / "g.asc");
    for (int i = 0; i < 3; ++i) ui.frame(browser);
    // A popup can be queried only inside a frame. This one leaves out the chooser, so the check
    // itself cannot draw the panel again.
    ImGui::NewFrame();
    EXPECT_FALSE(ImGui::IsPopupOpen("##filebrowser")) << "the panel stays on screen after answering";
    ImGui::Render();

    // Escape cancels.
    open(browser, FilePanelRequest::Kind::open);
    ui.frame(browser);
    ui.frame(browser);
    ui.press(browser, HeadlessUi::kEscape);
    settle();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(browser.isOpen());
}

namespace {

// A home folder of its own in a temporary folder, with a mount table beside it.
class PanelHome : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("panel-home-" + std::to_string(::getpid()));
        fs::remove_all(root);
        // Gives home a hidden folder and nothing else, which the test about empty listings relies
        // on.
        fs::create_directories(home() / ".config");
        env.home = home().string();
        mounts = root / "mounts";
        // The lines follow the layout of /proc/mounts, where a space inside a path is written as
        // \040. The doubled backslash puts that escape into the file as it stands.
        std::ofstream(mounts) << "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/golfer/USB\\040STICK vfat rw 0 0\n";
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path home() const { return root / "home"; }

    fs::path root, mounts;
    UserFolders::Environment env;
};

FilePanelRequest request(std::vector<FileType> types, FilePanelRequest::StartFolder startIn = FilePanelRequest::StartFolder::documents) {
    FilePanelRequest r{FilePanelRequest::Kind::save, "t", "x", std::move(types)};
    r.startIn = startIn;
    return r;
}

}  // namespace

TEST_F(PanelHome, PanelsOpenWhereTheLastFileOfTheirKindWentElseInTheFolderThatFits) {
    const FilePanelRequest json = request({{"JSON", {"json"}}});
    const FilePanelRequest grid = request({{"Plain text", {"TXT"}}, {"ASCII grid", {"asc"}}});
    const FilePanelRequest movie = request({{"MPEG-4 movie", {"mp4"}}}, FilePanelRequest::StartFolder::videos);
    // The kind is built from the extensions alone, in lower case and sorted: "TXT" and "asc" give
    // "asc txt". Labels and the order of the types do not matter.
    EXPECT_EQ(FilePanelFolders::kindOf(grid), "asc txt");
    FilePanelFolders folders(env, mounts);
    // Nothing chosen yet and no Documents or Videos: the home folder.
    EXPECT_EQ(folders.startFolder(json), home());
    EXPECT_EQ(folders.startFolder(movie), home());
    // Created after `folders`, so the next checks also show that the disk is looked at on each
    // call rather than once at construction.
    fs::create_directories(home() / "Documents");
    fs::create_directories(home() / "Videos");
    EXPECT_EQ(folders.startFolder(json), home() / "Documents");
    EXPECT_EQ(folders.startFolder(grid), home() / "Documents");
    EXPECT_EQ(folders.startFolder(movie), home() / "Videos");
    // A file chosen for a kind moves only that kind's panels.
    fs::create_directories(home() / "proj");
    // hole.json is never created; what counts is its parent folder, which must exist when
    // startFolder() is asked.
    folders.remember(json, home() / "proj" / "hole.json");
    EXPECT_EQ(folders.startFolder(json), home() / "proj");
    EXPECT_EQ(folders.startFolder(grid), home() / "Documents");
    EXPECT_EQ(folders.startFolder(movie), home() / "Videos");
    // A remembered folder that went away gives way to the one that fits.
    fs::remove_all(home() / "proj");
    EXPECT_EQ(folders.startFolder(json), home() / "Documents");
}

TEST_F(PanelHome, PlacesAreHomeTheUserFoldersThatExistAndMountedVolumes) {
    fs::create_directories(home() / "Music");
    fs::create_directories(home() / "Desktop");
    std::vector<std::string> names;
    std::vector<fs::path> paths;
    for (const FilePlace& p : FilePanelFolders(env, mounts).places()) {
        names.push_back(p.name);
        paths.push_back(p.path);
    }
    // The root file system is in the mount table too but is not offered as a place, while the
    // volume under /media is named after its last path part. Desktop precedes Music although it
    // was created later.
    EXPECT_EQ(names, (std::vector<std::string>{"Home", "Desktop", "Music", "USB STICK"}));
    EXPECT_EQ(paths, (std::vector<fs::path>{home(), home() / "Desktop", home() / "Music", "/media/golfer/USB STICK"}));

    // The browser shows them and enters one on a click; one that went away is said to be gone.
    InAppFileBrowser browser(std::make_shared<FilePanelFolders>(env, mounts));
    browser.choose(request({{"JSON", {"json"}}}), [](std::optional<fs::path>) {});
    ASSERT_EQ(browser.places().size(), 4u);
    browser.enterPlace(browser.places()[2]);
    EXPECT_EQ(browser.folder(), home() / "Music");
    // The list of places was read when the panel opened, so it still holds Desktop. Entering it
    // has to fail with a message and leave the browser in Music.
    fs::remove_all(home() / "Desktop");
    browser.enterPlace(browser.places()[1]);
    EXPECT_EQ(browser.folder(), home() / "Music");
    EXPECT_NE(browser.problem().find("Desktop"), std::string::npos);
    browser.cancel();
    MainQueue::shared().drain();
}

TEST_F(PanelHome, AFolderThatListsNothingSaysWhy) {
    const std::vector<FileType> types{{"JSON", {"json"}}};
    fs::create_directories(root / "empty");
    fs::create_directories(root / "hidden" / ".cache");
    std::ofstream(root / "hidden" / ".profile") << "x";
    fs::create_directories(root / "other");
    std::ofstream(root / "other" / "clip.mp4") << "x";
    // Has the right type but is hidden, so it must not count as a JSON file; the visible clip.mp4
    // keeps the folder from being described as holding only hidden items.
    std::ofstream(root / "other" / ".hidden.json") << "x";
    fs::create_directories(root / "listed");
    std::ofstream(root / "listed" / "hole.json") << "x";
    struct Case {
        fs::path folder;
        std::string note;
    };
    // The notes go from the most general reason to the most specific, an empty note means there is
    // something to list, and an unreadable folder reports the system's own error text.
    for (const Case& c : {Case{root / "empty", "This folder is empty."},
                          Case{root / "hidden", "This folder holds only hidden items."},
                          Case{root / "other", "No folders here, and no JSON files."},
                          Case{root / "listed", ""},
                          Case{root / "missing", "This folder cannot be read: No such file or directory."}}) {
        EXPECT_EQ(InAppFileBrowser::emptyFolderNote(c.folder, types), c.note) << c.folder;
    }
    // A home that holds only hidden folders opens with the note, not a bare empty list.
    InAppFileBrowser browser(std::make_shared<FilePanelFolders>(env, mounts));
    browser.choose(request(types), [](std::optional<fs::path>) {});
    EXPECT_EQ(browser.folder(), home());
    EXPECT_TRUE(browser.entries().empty());
    EXPECT_EQ(browser.emptyNote(), "This folder holds only hidden items.");
    // Goes up to root, which holds visible folders, so the note must be cleared along with the
    // listing.
    browser.setName("..");
    browser.accept();
    EXPECT_EQ(browser.emptyNote(), "");
    browser.cancel();
    MainQueue::shared().drain();
}

TEST_F(PanelHome, TheNativeDialogOpensWhereTheBrowserWould) {
    fs::create_directories(home() / "Documents");
    fs::create_directories(home() / "Videos");
    fs::create_directories(home() / "proj");
    // A stand-in for zenity that picks a file in the folder it was asked to open in, or under proj
    // when told to by the suggested name.
    const fs::path script = fakeZenity("picks", "for a; do case \"$a\" in --filename=*) f=\"${a#--filename=}\";; esac; done\n"
                                                "case \"$f\" in *move.json) echo \"" + (home() / "proj").string() + "/moved.json\";;\n"
                                                "*) echo \"$(dirname \"$f\")/picked\";; esac");
    // One chooser serves all the picks, so the folder remembered from one answer can affect the
    // next.
    ZenityFileChooser chooser(script.string(), std::nullopt, std::make_shared<FilePanelFolders>(env, mounts));
    auto pick = [&](FilePanelRequest r) {
        bool answered = false;
        std::optional<fs::path> chosen;
        chooser.choose(r, [&](std::optional<fs::path> p) {
            answered = true;
            chosen = p;
        });
        return waitForAnswer(answered, chosen);
    };
    FilePanelRequest json = request({{"JSON", {"json"}}});
    EXPECT_EQ(pick(json), home() / "Documents" / "picked");
    // The answer lies in another folder than the one offered, as when a user browses elsewhere, so
    // Documents must give way to proj for the next JSON panel.
    json.suggestedName = "move.json";
    EXPECT_EQ(pick(json), home() / "proj" / "moved.json");
    json.suggestedName = "x.json";
    EXPECT_EQ(pick(json), home() / "proj" / "picked") << "the next JSON panel opens where the last one went";
    // Movies are a kind of their own, so the move to proj leaves them in Videos.
    EXPECT_EQ(pick(request({{"MPEG-4 movie", {"mp4"}}}, FilePanelRequest::StartFolder::videos)), home() / "Videos" / "picked");
}
