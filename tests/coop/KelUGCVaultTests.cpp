// Raid-map records, their JSON file form and the local vault, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/core/DomainError.h"
#include "platform/json/StrictJson.h"
#include "tests/course/TempFolder.h"

namespace {

namespace Vault = KelUGCVaultStorageV1175;
namespace fs = std::filesystem;
using Map = KelUGCRaidMapRecordV1175;

// The placements hold floats that are hard to carry through text: negative zero, the largest
// finite float and a tiny negative number. The quick reader test searches the dumped text for this
// title, the 7 likes, the false flag and the scale of 1.25, so changing them here breaks its
// replacements.
Map sampleMap(const std::string& id, const std::string& createdISO) {
    return Map(id, "Title " + id, "NOVA-7", "Midtown", "A test map.",
               {{"p1", "Barrel", "barrel", 0.1f, -0.0f, 3.4028235e38f, 6.2831855f, 1.25f},
                {"p2", "Crate", "crate", -1e-7f, 2.5f, -44.0f, -0.35f, 1.0f}},
               7, false, createdISO);
}

// Counts regular files directly in the folder, hidden ones included. A missing folder makes the
// iterator throw, so callers also rely on the folder being there.
size_t fileCount(const fs::path& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

TEST(KelUGCVaultTest, SavedMapReadsBackEqualAndASecondSaveReplacesIt) {
    TempFolder dir;
    Map map = sampleMap("night-run", "2026-01-31T18:05:09Z");
    // The vault folder does not exist yet; saving has to create it. The file name is the id plus
    // ".json".
    const fs::path written = Vault::saveLocally(map, dir.path() / "vault");
    EXPECT_EQ(written, dir.path() / "vault" / "night-run.json");
    auto loaded = Vault::loadLocalVault(dir.path() / "vault");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], map);  // every float reads back to the same bits' value

    // The id stays the same, so the second save goes to the same file name.
    map.title = "Renamed";
    Vault::saveLocally(map, dir.path() / "vault");
    loaded = Vault::loadLocalVault(dir.path() / "vault");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].title, "Renamed");
    // Counting all files, not just loaded maps, also catches a helper file left behind by saving.
    EXPECT_EQ(fileCount(dir.path() / "vault"), 1u);

    // The file is the pretty-printed, key-sorted JSON form.
    std::ifstream in(written);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_LT(text.find("\"authorCallsign\""), text.find("\"createdISO\""));
    EXPECT_NE(text.find('\n'), std::string::npos);
}

TEST(KelUGCVaultTest, OnlyLowerCaseJsonFilesThatHoldAMapAreLoaded) {
    TempFolder dir;
    Vault::saveLocally(sampleMap("good", "2025-01-01T00:00:00Z"), dir.path());
    // The text of a valid map is reused below under names that do not qualify, so those files can
    // be passed over for their name alone.
    const std::string good = [&] {
        std::ifstream in(dir.path() / "good.json");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    dir.write("upper.JSON", good);
    dir.write("noextension", good);
    dir.write("good.json.bak", good);
    // Three ways to fail on content: valid JSON without the required fields, text that is not
    // JSON, and an empty file. One bad file must not stop the others from loading.
    dir.write("not-a-map.json", R"({"id": "x", "title": "missing the rest"})");
    dir.write("broken.json", "{ not json");
    dir.write("empty.json", "");
    dir.write(".hidden.json", good);  // hidden files count; this one is a second copy of "good"
    ::mkfifo((dir.path() / "pipe.json").c_str(), 0600);  // would block a plain open
    fs::create_directory(dir.path() / "folder.json");
    // One byte over the size limit.
    dir.write("huge.json", std::string(Vault::maxMapFileBytes + 1, ' '));

    const auto loaded = Vault::loadLocalVault(dir.path());
    // The two are good.json and .hidden.json. The id comes from the content and not from the file
    // name, so both report "good", and loading does not merge duplicates.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].id, "good");
    EXPECT_EQ(loaded[1].id, "good");
    EXPECT_TRUE(fs::exists(dir.path() / "broken.json"));  // skipped files stay on disk
}

TEST(KelUGCVaultTest, NewestFirstWithTiesInListingOrder) {
    TempFolder dir;
    // b is the newest and c the oldest; a, d and e share one timestamp and form the tie.
    for (const auto& [id, created] : std::vector<std::pair<std::string, std::string>>{
             {"a", "2025-02-28T23:59:59Z"}, {"b", "2025-03-01T10:00:00Z"}, {"c", "2025-01-01T00:00:00Z"},
             {"d", "2025-02-28T23:59:59Z"}, {"e", "2025-02-28T23:59:59Z"}})
        Vault::saveLocally(sampleMap(id, created), dir.path());

    // The order in which a folder lists its files is unspecified, so the test reads it instead of
    // assuming the order of creation. The loader has to sort stably to keep the three ties in that
    // order.
    std::vector<std::string> listing;  // the order the folder lists its files in
    for (const auto& e : fs::directory_iterator(dir.path())) listing.push_back(e.path().stem().string());
    std::vector<std::string> ties;
    for (const auto& id : listing)
        if (id == "a" || id == "d" || id == "e") ties.push_back(id);

    std::vector<std::string> ids;
    for (const auto& m : Vault::loadLocalVault(dir.path())) ids.push_back(m.id);
    const std::vector<std::string> expected = {"b", ties[0], ties[1], ties[2], "c"};
    EXPECT_EQ(ids, expected);
}

TEST(KelUGCVaultTest, MissingFolderLoadsEmptyAndIsNotCreated) {
    TempFolder dir;
    // Two levels are missing, and the check below looks at the upper one, so a load that created
    // any part of the path would show.
    EXPECT_TRUE(Vault::loadLocalVault(dir.path() / "no" / "such").empty());
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST(KelUGCVaultTest, IdsThatAreNotPlainFileNamesAreRefusedAndNothingIsWritten) {
    TempFolder dir;
    // The vault sits two levels down so that the ids climbing out of it would still land inside
    // the temporary folder, where the checks below can find them.
    const fs::path vault = dir.path() / "inner" / "vault";
    // The id with a NUL byte needs its explicit length of 8, or the string would end at the NUL.
    // With ".json" added, 251 characters become 256, one more than the 255 bytes common file
    // systems allow in a name.
    for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../escape"),
                                  std::string("../../escape"), std::string("a/b"), std::string("/abs"),
                                  std::string("nul\0byte", 8), std::string(251, 'x')}) {
        EXPECT_THROW(Vault::saveLocally(sampleMap(id, "2025-01-01T00:00:00Z"), vault), DomainError) << id.size();
    }
    // Nothing but the refused saves could have made this folder, and fileCount throws if it is
    // missing. The folder may therefore be created before an id is refused, but no file may be.
    EXPECT_EQ(fileCount(vault), 0u);
    // From inner/vault, "../escape" would end up here and "../../escape" one level higher.
    EXPECT_FALSE(fs::exists(dir.path() / "inner" / "escape.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
    // Long ids and ids that merely look odd are fine.
    for (const std::string& id : {std::string(200, 'x'), std::string("..."), std::string(".hidden"),
                                  std::string("a b\\c")})
        EXPECT_NO_THROW(Vault::saveLocally(sampleMap(id, "2025-01-01T00:00:00Z"), vault)) << id;
}

TEST(KelUGCVaultTest, OnlyMapsTheLoaderWillReadAreSaved) {
    TempFolder dir;
    Map map = sampleMap("big", "2025-01-01T00:00:00Z");
    // base already includes the 11 characters of the old summary, so the replacement length adds
    // them back. The letter s needs no escaping, so each one adds exactly one byte to the file.
    const size_t base = StrictJson::dumpSorted(map.toJson(), true).size();
    // A summary that brings the file to exactly the limit, then one byte beyond it.
    map.summary = std::string(Vault::maxMapFileBytes - base + map.summary.size(), 's');
    ASSERT_EQ(StrictJson::dumpSorted(map.toJson(), true).size(), Vault::maxMapFileBytes);
    const fs::path written = Vault::saveLocally(map, dir.path());
    // The file holds exactly the sorted, pretty-printed dump with nothing added, which is why the
    // dump's size can stand for the file's.
    EXPECT_EQ(fs::file_size(written), Vault::maxMapFileBytes);
    ASSERT_EQ(Vault::loadLocalVault(dir.path()).size(), 1u);

    // The copy keeps its id, so a save that went through would replace the file at the limit. That
    // file is compared again at the end.
    Map over = map;
    over.summary += "s";
    // The exception is caught by hand because its text is checked too; 4194305 is the limit plus
    // one.
    try {
        Vault::saveLocally(over, dir.path());
        ADD_FAILURE() << "saved a map above the limit";
    } catch (const DomainError& e) {
        EXPECT_EQ(std::string(e.what()), "The raid map is too large to save: its file would take 4194305 bytes, and the vault "
                                         "holds maps of at most 4194304 bytes (4 MiB).");
    }
    // The file already there stays as it was, and still loads.
    const auto loaded = Vault::loadLocalVault(dir.path());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], map);
}

// Map::decode and StrictJson::decodeRecord are two readers for one format. They must accept and
// refuse the same texts and give equal records; the table does not say which outcome is right for
// a text, only that both must share it.
TEST(KelUGCVaultTest, TheQuickReaderAgreesWithTheJsonLayerOnEveryText) {
    const std::string plain = StrictJson::dumpSorted(sampleMap("m", "2025-01-01T00:00:00Z").toJson(), true);
    // Replaces the first occurrence of a piece of the pretty-printed text. The patterns depend on
    // the space after each colon in that form. A pattern that is not found is reported as a
    // failure, since the text would otherwise be tested unchanged.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = plain;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    // Several numbers sit on the edge of a type: 9223372036854775807 is the largest 64-bit signed
    // integer and the next entry is one above it, 1.4e-45 is about the smallest positive float,
    // and 16777217 is the first whole number a float cannot hold exactly.
    const std::vector<std::string> texts = {
        plain,
        StrictJson::dumpCompact(sampleMap("m", "2025-01-01T00:00:00Z").toJson()),
        with("\"Title m\"", "\"Ti\\\"tle \\u00e9 \\ud83d\\ude00\""),  // escapes
        with("\"Title m\"", "\"Z\u00fcrich \u00b7 \U0001F600\""),         // plain UTF-8
        with("\"Title m\"", "\"bad \xC3(\""),                                // invalid UTF-8
        with("\"Title m\"", "\"tab\there\""),                                // a raw control
        with("\"likes\": 7", "\"likes\": 7.0"),
        with("\"likes\": 7", "\"likes\": -0"),
        with("\"likes\": 7", "\"likes\": 9223372036854775807"),
        with("\"likes\": 7", "\"likes\": 9223372036854775808"),
        with("\"likes\": 7", "\"likes\": 1e3"),
        with("\"likes\": 7", "\"likes\": 07"),
        with("\"likes\": 7", "\"likes\": \"7\""),
        with("\"likes\": 7", "\"likes\": 7, \"likes\": 8"),                 // a repeated key
        with("\"likes\": 7", "\"likes\": 7, \"extra\": [1, {\"a\": null}]"),  // an unknown key
        with("\"syncedToCloudKit\": false", "\"syncedToCloudKit\": 0"),
        with("\"scale\": 1.25", "\"scale\": 3.4028236e38"),
        with("\"scale\": 1.25", "\"scale\": 1e39"),
        with("\"scale\": 1.25", "\"scale\": -0.0"),
        with("\"scale\": 1.25", "\"scale\": 1.4e-45"),
        with("\"scale\": 1.25", "\"scale\": 16777217"),
        with("\"scale\": 1.25", "\"scale\": 12345678901234567890"),
        with("\"scale\": 1.25", "\"scale\": .5"),
        with("\"scale\": 1.25", "\"scale\": 1."),
        with("\"scale\": 1.25", "\"scale\": null"),
        with("\"summary\"", "\"summery\""),                                    // a missing key
        with("\"placements\": [", "\"placements\": [{}, "),
        plain + " x",
        plain + "\n\t ",
        plain.substr(0, plain.size() - 2),
        "{}",
        "[]",
        "",
    };
    for (const auto& text : texts) {
        const auto quick = Map::decode(text);
        const auto full = StrictJson::decodeRecord<Map>(text);
        // Stops at the first text on which one reader accepts and the other refuses. After this,
        // an empty quick means that both refused and there is nothing to compare.
        ASSERT_EQ(quick.has_value(), full.has_value()) << text;
        if (!quick) continue;
        EXPECT_EQ(*quick, *full) << text;
        // Negative and positive zero compare equal as floats, so the sign of each scale is checked
        // separately.
        for (size_t i = 0; i < quick->placements.size(); ++i)
            EXPECT_EQ(std::signbit(quick->placements[i].scale), std::signbit(full->placements[i].scale)) << text;
    }
}

TEST(KelUGCVaultTest, FolderThatCannotBeMadeThrows) {
    TempFolder dir;
    // A regular file stands where a parent folder would be needed, so creating the vault fails.
    // The file system error reaches the caller with its own type, not as a DomainError.
    dir.write("file", "x");
    EXPECT_THROW(Vault::saveLocally(sampleMap("m", "2025-01-01T00:00:00Z"), dir.path() / "file" / "vault"),
                 fs::filesystem_error);
}

TEST(KelUGCVaultTest, FailedSaveLeavesThePreviousFileAsItWas) {
    TempFolder dir;
    Vault::saveLocally(sampleMap("keep", "2025-01-01T00:00:00Z"), dir.path());
    Map map = sampleMap("keep", "2025-01-01T00:00:00Z");
    map.title = "Changed";
    // The record keeps the id of the saved map, so this save aims at the existing file. Encoding
    // fails on the NaN, and by then the old file must not have been truncated or removed.
    map.placements[0].x = std::numeric_limits<float>::quiet_NaN();  // cannot be written as JSON
    EXPECT_THROW(Vault::saveLocally(map, dir.path()), StrictJson::JsonEncodeError);
    // One file means that the old one is still there and no partly written one lies beside it.
    EXPECT_EQ(fileCount(dir.path()), 1u);
    EXPECT_EQ(Vault::loadLocalVault(dir.path()).at(0), sampleMap("keep", "2025-01-01T00:00:00Z"));
}

TEST(KelUGCVaultTest, SelfCheckOnAnEmptyFolder) {
    TempFolder dir;
    // The check saves the first flagship map and leaves its file in the folder, so the reported
    // size can be compared with the file itself. The 4 props are that map's placements.
    const auto result = Vault::verifyPublishAndReloadRoundTrip(dir.path());
    EXPECT_TRUE(result.ok);
    EXPECT_GT(result.byteSize, 0);
    EXPECT_LT(result.byteSize, 4096);
    EXPECT_EQ(result.byteSize, static_cast<int64_t>(fs::file_size(dir.path() / "flagship_6th_ave_mercy_siege.json")));
    EXPECT_EQ(result.propCount, 4);

    dir.write("blocker", "x");
    // A file blocks the folder path, as in the test of a folder that cannot be made. Here the
    // failure is reported as a result with zero figures and not thrown.
    const auto failed = Vault::verifyPublishAndReloadRoundTrip(dir.path() / "blocker");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.byteSize, 0);
    EXPECT_EQ(failed.propCount, 0);
}

TEST(KelUGCVaultTest, FlagshipsAreTheThreeBuiltInMapsDatedNow) {
    const auto first = Vault::flagshipRaidPacks();
    // Timestamps have a resolution of one second, so waiting 1.1 s guarantees that the second set
    // carries a different one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto second = Vault::flagshipRaidPacks();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(first[i].createdISO, second[i].createdISO);
        // The dates were just shown to differ; making them equal lets the comparison below cover
        // all the other fields.
        second[i].createdISO = first[i].createdISO;
        EXPECT_EQ(first[i], second[i]);
        EXPECT_TRUE(first[i].syncedToCloudKit);
        // A form such as 2026-01-31T18:05:09Z has 20 characters.
        EXPECT_EQ(first[i].createdISO.size(), 20u);
        EXPECT_EQ(first[i].createdISO.back(), 'Z');
    }
    struct Row {
        const char* id;
        const char* author;
        const char* district;
        int64_t likes;
        size_t props;
    };
    const Row rows[] = {{"flagship_6th_ave_mercy_siege", "KESTRUNE-HQ", "Midtown 6th Ave", 412, 4},
                        {"flagship_coned_blackout_gauntlet", "TALVO-M6", "6th Ave Power Corridor", 289, 3},
                        {"flagship_squall_killbox", "KESTRUNE-KEL", "Times Square South", 344, 4}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].id, rows[i].id);
        EXPECT_EQ(first[i].authorCallsign, rows[i].author);
        EXPECT_EQ(first[i].district, rows[i].district);
        EXPECT_EQ(first[i].likes, rows[i].likes);
        EXPECT_EQ(first[i].placements.size(), rows[i].props);
    }
    // substr counts bytes: the words and spaces take 33, and the dash takes 3 more in UTF-8.
    EXPECT_EQ(first[2].summary.substr(0, 36), "Built for 3x Scrap Cat-4 Squalls \u2014");
    EXPECT_EQ(first[0].placements[3], KelUGCPropPlacementV1175("c2", "6th Ave Ambush Crate", "crate", -5.4f, 0,
                                                               -38.5f, -0.35f, 1.25f));
}

TEST(KelUGCVaultTest, TimestampsAreUtcToTheSecond) {
    using namespace std::chrono;
    // The 999 ms are cut off, not rounded up, so the seconds stay at 09.
    EXPECT_EQ(Vault::isoTimestampUTC(sys_days{2026y / 1 / 31} + 18h + 5min + 9s + 999ms), "2026-01-31T18:05:09Z");
    EXPECT_EQ(Vault::isoTimestampUTC(sys_days{1999y / 12 / 31} + 23h + 59min + 59s), "1999-12-31T23:59:59Z");
}

TEST(KelUGCVaultTest, DefaultFolderIsInTheXdgDataFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may no longer be valid after setenv. An
    // empty optional records that the variable was not set at all.
    const std::optional<std::string> xdg = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/data/kel", 1);
    EXPECT_EQ(Vault::localVaultDirectory(), fs::path("/data/kel/KestruneKel/UGCBlueprints"));
    TempFolder dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_FALSE(fs::exists(Vault::localVaultDirectory()));  // not created by asking
    // Saving and loading without a folder argument use the default folder, now redirected into the
    // temporary one.
    Vault::saveLocally(sampleMap("default", "2025-01-01T00:00:00Z"));
    EXPECT_TRUE(fs::exists(dir.path() / "KestruneKel" / "UGCBlueprints" / "default.json"));
    EXPECT_EQ(Vault::loadLocalVault().size(), 1u);
    // The environment belongs to the whole process, so later tests would see the change. The
    // checks above are EXPECTs, which carry on after a failure; an ASSERT would return before this
    // line and skip the restore.
    if (xdg) ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
