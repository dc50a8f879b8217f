/*
 * Checks how UserFolders turns the XDG variables, a user-dirs.dirs file and a mount table into
 * folder paths. The fixture builds a throwaway home on disk and describes it in an Environment;
 * tests put a user-dirs.dirs there, call a lookup and compare paths. One test goes through the
 * real process variables instead, so it has to change HOME and put it back. The mount table test
 * needs no fixture, since volumesIn parses text handed to it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/folders/UserFolders.h"

namespace fs = std::filesystem;
using UserFolders::Environment;

namespace {

class UserFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random number keeps test processes running side by side from sharing, and in
        // TearDown deleting, one folder.
        root_ = fs::temp_directory_path() / ("userfolders-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "home" / ".config");
        env_.home = (root_ / "home").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    // The config folder must already exist, since an ofstream creates only the file. Opening
    // truncates, so a second call replaces the first text, and the temporary stream closes at the
    // end of the statement, so the next lookup sees all of it.
    void writeUserDirs(const std::string& text, const fs::path& config) {
        std::ofstream(config / "user-dirs.dirs") << text;
    }
    fs::path home() const { return root_ / "home"; }

    fs::path root_;
    Environment env_;
};

}  // namespace

TEST_F(UserFoldersTest, VideosFolderFollowsTheUserDirsEntry) {
    struct Case {
        const char* text;
        fs::path expected;  // relative: under the home folder
    };
    const Case cases[] = {
        {"", "Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/Movies\"\n", "Movies"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\n  XDG_VIDEOS_DIR=\"$HOME/Clips/Raw/\"\n", "Clips/Raw"},
        {"XDG_VIDEOS_DIR=\"/srv/videos\"\n", "/srv/videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/My \\\"Best\\\" Videos\"\n", "My \"Best\" Videos"},
        {"XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n", "B"},  // the last one wins
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", ""},                                 // disabled: the home itself
        {"XDG_VIDEOS_DIR=\"relative/path\"\n", "Videos"},                   // not allowed by the format
        {"XDG_VIDEOS_DIR=\"$HOME/Open\n", "Videos"},                        // quote left open
        {"#XDG_VIDEOS_DIR=\"$HOME/Commented\"\n", "Videos"},
        {"XDG_VIDEOS_DIR=$HOME/Bare\r\n", "Bare"},
    };
    for (const Case& c : cases) {
        writeUserDirs(c.text, home() / ".config");
        // An empty expectation needs its own branch: home() / "" would end in a separator, and
        // fs::path compares element by element, so it would differ from home(). For the same
        // reason the Clips/Raw row checks that the trailing slash is dropped.
        const fs::path expected = c.expected.is_absolute() ? c.expected
                                  : c.expected.empty()     ? home()
                                                           : home() / c.expected;
        EXPECT_EQ(UserFolders::videosFolder(env_), expected) << c.text;
    }
}

TEST_F(UserFoldersTest, ConfigHomeIsUsedOnlyWhenAbsolute) {
    fs::create_directories(root_ / "cfg");
    writeUserDirs("XDG_VIDEOS_DIR=\"$HOME/FromXdgConfig\"\n", root_ / "cfg");
    // Both files exist with different entries, so the folder returned shows which one was read.
    writeUserDirs("XDG_VIDEOS_DIR=\"$HOME/FromDotConfig\"\n", home() / ".config");
    env_.xdgConfigHome = (root_ / "cfg").string();
    EXPECT_EQ(UserFolders::videosFolder(env_), home() / "FromXdgConfig");
    env_.xdgConfigHome = "cfg";
    EXPECT_EQ(UserFolders::videosFolder(env_), home() / "FromDotConfig");
    EXPECT_EQ(UserFolders::configFolder(env_), home() / ".config");
}

TEST_F(UserFoldersTest, UnreadableUserDirsFallsBackToVideos) {
    const fs::path dirs = home() / ".config" / "user-dirs.dirs";
    fs::create_directories(dirs);  // a folder, not a file
    EXPECT_EQ(UserFolders::videosFolder(env_), home() / "Videos");

    // A named pipe is never opened (nothing writes to it, so opening it would block for ever).
    fs::remove(dirs);
    // ASSERT, because without the pipe the file would simply be missing and the check below would
    // pass without testing anything.
    ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
    EXPECT_EQ(UserFolders::videosFolder(env_), home() / "Videos");

    // Text beyond what a real file holds is not read.
    fs::remove(dirs);
    // The valid entry comes first, 29 bytes ahead of 131072 filler characters, yet Videos is
    // expected and not Clips: an oversized file is ignored as a whole, not cut short and parsed.
    writeUserDirs("XDG_VIDEOS_DIR=\"$HOME/Clips\"\n" + std::string(128 * 1024, '#'), home() / ".config");
    EXPECT_EQ(UserFolders::videosFolder(env_), home() / "Videos");
}

TEST_F(UserFoldersTest, DataFolderIsXdgDataHomeWhenAbsoluteElseLocalShare) {
    EXPECT_EQ(UserFolders::dataFolder(env_), home() / ".local" / "share");
    env_.xdgDataHome = "/var/lib/somewhere";
    EXPECT_EQ(UserFolders::dataFolder(env_), fs::path("/var/lib/somewhere"));
    env_.xdgDataHome = "not/absolute";
    EXPECT_EQ(UserFolders::dataFolder(env_), home() / ".local" / "share");
}

TEST_F(UserFoldersTest, WithoutAnAbsoluteHomeTheTemporaryFolderStandsIn) {
    for (const char* home : {"", "relative/home"}) {
        Environment env;
        env.home = home;
        EXPECT_EQ(UserFolders::homeFolder(env), fs::temp_directory_path());
        EXPECT_EQ(UserFolders::videosFolder(env), fs::temp_directory_path() / "Videos");
        EXPECT_TRUE(UserFolders::dataFolder(env).is_absolute());
    }
}

TEST_F(UserFoldersTest, CurrentEnvironmentReadsTheProcessVariables) {
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv may invalidate the memory getenv returned. Afterwards savedHome only
    // tells whether HOME was set at all.
    const std::string keep = savedHome ? savedHome : "";
    ::setenv("HOME", env_.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", "/opt/data", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    writeUserDirs("XDG_VIDEOS_DIR=\"$HOME/Recordings\"\n", home() / ".config");
    EXPECT_EQ(UserFolders::videosFolder(), home() / "Recordings");
    EXPECT_EQ(UserFolders::dataFolder(), fs::path("/opt/data"));
    // Without HOME the account's home from the password database is used.
    ::unsetenv("HOME");
    // The account's home depends on the machine, so only its form is checked.
    EXPECT_TRUE(Environment::current().home.empty() || Environment::current().home.front() == '/');
    ::unsetenv("XDG_DATA_HOME");
    if (savedHome) ::setenv("HOME", keep.c_str(), 1);
}

TEST_F(UserFoldersTest, PlacesAreTheUserDirsEntriesElseTheUsualNames) {
    // No user-dirs.dirs: the usual names in the home folder, Documents among them.
    EXPECT_EQ(UserFolders::documentsFolder(env_), home() / "Documents");
    std::vector<fs::path> expected;
    for (const char* n : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"}) expected.push_back(home() / n);
    EXPECT_EQ(UserFolders::placeFolders(env_), expected);

    // Entries move a folder elsewhere; one set to $HOME is turned off and is no place.
    writeUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_DESKTOP_DIR=\"$HOME\"\nXDG_MUSIC_DIR=\"/srv/music\"\n",
                  home() / ".config");
    EXPECT_EQ(UserFolders::documentsFolder(env_), home() / "Papers");
    // Order counts in this comparison. Papers and /srv/music keep the positions of Documents and
    // Music, and Desktop drops out, so six places become five.
    expected = {home() / "Papers", home() / "Downloads", fs::path("/srv/music"), home() / "Pictures", home() / "Videos"};
    EXPECT_EQ(UserFolders::placeFolders(env_), expected);
}

TEST(MountedVolumes, OnlyMountPointsUnderMediaAndMntWithTheirEscapesUndone) {
    const std::string table =
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdb1 /media/golfer/USB\\040STICK vfat rw 0 0\n"
        "/dev/sdc1 /mnt/data ext4 rw 0 0\n"
        "tmpfs /media tmpfs rw 0 0\n"
        "/dev/sdd1 /mnt/back\\134slash ext4 rw 0 0\n"
        "/dev/sdb1 /media/golfer/USB\\040STICK vfat rw 0 0\n"  // mounted twice: listed once
        "/dev/sde1 /mediaX/not ext4 rw 0 0\n"
        "broken-line\n";
    // Sorted by path, not in table order: /mnt/data comes before the back\slash volume in the
    // table but after it here. Escapes are octal, so \040 is 32, a space, and \134 is 92, a
    // backslash. /media itself is left out, and /mediaX shows that the prefix must match a whole
    // folder name.
    const std::vector<fs::path> expected{"/media/golfer/USB STICK", "/mnt/back\\slash", "/mnt/data"};
    EXPECT_EQ(UserFolders::volumesIn(table), expected);
    // The running system's table reads (this machine may have no such volumes); a missing one gives none.
    EXPECT_NO_THROW(UserFolders::mountedVolumes());
    EXPECT_TRUE(UserFolders::mountedVolumes("/nonexistent/mounts").empty());
}
