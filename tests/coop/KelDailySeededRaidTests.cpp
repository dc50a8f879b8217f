// The daily raid's parameters come from the UTC date alone; its score reaches the real leaderboard.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale>

#include "KestruneCreatorStudio/coop/KelDailySeededManhattanRaidV1250.h"
#include "platform/json/StrictJson.h"
#include "tests/cloud/LogCapture.h"
#include "tests/cloud/TestDatabase.h"

namespace {

using Raid = KelDailySeededManhattanRaidV1250;
using namespace std::chrono;

// Builds the instant from calendar fields alone, reading no time zone. Whole seconds, unlike the
// system clock's nanoseconds, leave room for the years 1 and 9999 used below.
sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(KelDailySeededRaidTest, NewYearsDay2025GivesItsPublishedFigures) {
    // First second, midday and last second of one UTC day must all give the same raid.
    for (const auto t : {utc(2025, 1, 1, 0, 0, 0), utc(2025, 1, 1, 12, 30, 0), utc(2025, 1, 1, 23, 59, 59)}) {
        const Raid raid = Raid::today(t);
        EXPECT_EQ(raid.dateISO, "2025-01-01");
        EXPECT_EQ(raid.globalSeed, 0xF0EE7D6047D01DE6ull);
        EXPECT_EQ(raid.globalSeed, 17360951466034994662ull);
        EXPECT_EQ(raid.squallCycleSec, 132);
        EXPECT_EQ(raid.featuredBossCallsign, "CONED REAPER");
        EXPECT_EQ(raid.bonusScrapMultiplier, 2.0);
        // 7654 is 0x1DE6, the last four hex digits of the seed above, so this figure changes
        // whenever those digits do.
        EXPECT_EQ(raid.submissionContext(), 7654u);
        EXPECT_EQ(raid.leaderboardID, Raid::dailyLeaderboardID);
    }
    const std::string board = Raid::dailyLeaderboardID;
    // With no dot in the ID, rfind gives npos, npos + 1 wraps to 0 and the whole ID is compared,
    // so an unprefixed name passes too.
    EXPECT_EQ(board.substr(board.rfind('.') + 1), "daily_raid_score");
}

TEST(KelDailySeededRaidTest, EveryDateUpToTheYear9999HasItsRaid) {
    // Seeds worked out apart from the program (FNV-1a of the date's text).
    struct Case {
        sys_seconds at;
        const char* date;
        uint64_t seed;
        int64_t squall;
        const char* boss;
        double bonus;
    };
    // Year 1 needs zero padding to four digits, "0001", because the seed is a hash of the text and
    // a lone "1" would give another one. The late hours in some rows show that the time of day is
    // dropped.
    const Case cases[] = {
        {utc(1970, 1, 1, 0, 0, 0), "1970-01-01", 8492760844693528672ull, 132, "CONED REAPER", 1.5},
        // The day after the last one that nanosecond time points can hold.
        {utc(2262, 4, 12, 6, 0, 0), "2262-04-12", 14876962663606097464ull, 114, "TIMES SQUARE HOWLER", 1.5},
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31", 6596522978872338042ull, 137, "CONED REAPER", 2.0},
        {utc(1, 1, 1, 0, 0, 0), "0001-01-01", 4678236784780122882ull, 107, "CONED REAPER", 2.0},
    };
    for (const auto& c : cases) {
        const Raid raid = Raid::today(c.at);
        EXPECT_EQ(raid.dateISO, c.date);
        EXPECT_EQ(raid.globalSeed, c.seed) << c.date;
        EXPECT_EQ(raid.squallCycleSec, c.squall) << c.date;
        EXPECT_EQ(raid.featuredBossCallsign, c.boss) << c.date;
        EXPECT_EQ(raid.bonusScrapMultiplier, c.bonus) << c.date;
        // Flooring to days turns 2262-04-12 06:00 into that day's midnight, in a coarser time
        // type; the raid must be equal in every field that its comparison covers.
        EXPECT_EQ(Raid::today(floor<days>(c.at)), raid) << c.date;
    }
    // The system clock's own time points still work.
    EXPECT_EQ(Raid::today(system_clock::time_point(utc(2025, 1, 1, 9, 0, 0))).dateISO, "2025-01-01");
}

TEST(KelDailySeededRaidTest, TheDayTurnsAtUtcMidnightWhateverTheLocalZone) {
    const char* saved = std::getenv("TZ");
    // The copy is needed because setenv may invalidate the pointer getenv returned. After the loop
    // that pointer is only tested for null.
    const std::string restore = saved ? saved : "";
    for (const char* zone : {"UTC", "America/Los_Angeles", "Pacific/Kiritimati", "Asia/Kolkata", "Etc/GMT+12"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        // In Kiritimati, 14 hours ahead, this instant is already 13:59:59 on 1 January. Etc/GMT+12
        // is 12 hours behind despite its sign, so there the next line's instant is still noon on
        // 31 December. A date taken from local time would fail in one or the other.
        EXPECT_EQ(Raid::today(utc(2025, 12, 31, 23, 59, 59)).dateISO, "2025-12-31") << zone;
        EXPECT_EQ(Raid::today(utc(2026, 1, 1, 0, 0, 0)).dateISO, "2026-01-01") << zone;
        EXPECT_EQ(Raid::today(utc(2024, 2, 29, 23, 59, 59)).dateISO, "2024-02-29") << zone;
    }
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed, not set to "". The checks in the loop are EXPECTs, so a failure there
    // still reaches this restoration.
    if (saved) ::setenv("TZ", restore.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// A number format that would show in any text built through the global locale.
struct OddDigits : std::numpunct<char> {
    char do_thousands_sep() const override { return '\''; }
    // The byte's value is the group size, here 1, and the last size repeats: 2031 would print as
    // 2'0'3'1.
    std::string do_grouping() const override { return "\1"; }
};

TEST(KelDailySeededRaidTest, TheUsersLocaleChangesNothing) {
    const Raid plain = Raid::today(utc(2031, 7, 4, 18, 0, 0));
    // The locale owns the new facet and deletes it. A locale combined this way has no name, so
    // making it global leaves the C library's locale alone; that is why setlocale is called
    // separately.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new OddDigits));
    std::setlocale(LC_ALL, "C.UTF-8");
    const Raid localized = Raid::today(utc(2031, 7, 4, 18, 0, 0));
    // Both locales are put back before the checks, so that later tests and any failure message
    // print normally.
    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(localized, plain);
    EXPECT_EQ(localized.dateISO, "2031-07-04");
}

TEST(KelDailySeededRaidTest, JsonKeepsTheWholeUnsignedSeed) {
    const Raid raid = Raid::today(utc(2025, 1, 1, 8, 0, 0));
    const std::string text = StrictJson::dumpCompact(raid.toJson());
    // The seed is above the signed 64-bit maximum, 9223372036854775807, and needs more digits than
    // a double keeps, so passing through either type would change this text.
    EXPECT_NE(text.find("\"globalSeed\":17360951466034994662"), std::string::npos) << text;
    const auto back = StrictJson::decodeRecord<Raid>(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, raid);

    struct Case {
        const char* what;
        std::string key;
        StrictJson::Value value;
    };
    for (const auto& c : std::vector<Case>{{"negative seed", "globalSeed", -1},
                                           {"fractional seed", "globalSeed", 1.5},
                                           {"seed as text", "globalSeed", "17360951466034994662"},
                                           {"squall as text", "squallCycleSec", "132"}}) {
        // A fresh copy each time leaves one wrong field per case. The decoder must refuse it, not
        // convert it: -1 would wrap to the largest unsigned value and 1.5 would lose its fraction.
        auto json = raid.toJson();
        json[c.key] = c.value;
        EXPECT_FALSE(StrictJson::decodeRecord<Raid>(StrictJson::dumpCompact(json))) << c.what;
    }
    for (const char* key : {"dateISO", "globalSeed", "squallCycleSec", "featuredBossCallsign", "bonusScrapMultiplier",
                            "leaderboardID"}) {
        auto json = raid.toJson();
        json.erase(key);
        EXPECT_FALSE(StrictJson::decodeRecord<Raid>(StrictJson::dumpCompact(json))) << key;
    }
}

class KelDailyRaidLeaderboardTest : public DatabaseTest {};

TEST_F(KelDailyRaidLeaderboardTest, SignedOutSendsNothing) {
    PostgresCloudService service(settings(std::nullopt));  // a database, but no player
    ASSERT_FALSE(service.isLocalPlayerSignedIn());
    Raid::today(utc(2025, 1, 1, 9, 0, 0)).submitDailyScoreToGameCenter(5000, service);
    // The barrier comes before the count, since a zero read while work was still queued would
    // prove nothing.
    ASSERT_FALSE(barrier(service));
    EXPECT_EQ(query("SELECT count(*) FROM leaderboard_scores").at(0).at(0), "0");

    PostgresCloudSettings nothing;  // a player, but no database
    nothing.player = LocalPlayer("NOVA-7");
    PostgresCloudService offline(nothing);
    // There is no table to look at here; the test is that the call and the service's destruction
    // finish normally.
    Raid::today(utc(2025, 1, 1, 9, 0, 0)).submitDailyScoreToGameCenter(5000, offline);
}

TEST_F(KelDailyRaidLeaderboardTest, SignedInWritesOneScoreWithTheDaysContext) {
    PostgresCloudService service(settings("NOVA-7"));
    Raid::today(utc(2025, 1, 1, 21, 15, 0)).submitDailyScoreToGameCenter(98765, service);
    ASSERT_FALSE(barrier(service));
    const auto rows =
        query("SELECT leaderboard_id, player_name, score, context, raid_date, submission_id FROM leaderboard_scores");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Raid::dailyLeaderboardID);
    EXPECT_EQ(rows[0][1], "NOVA-7");
    EXPECT_EQ(rows[0][2], "98765");
    EXPECT_EQ(rows[0][3], "7654");
    EXPECT_EQ(rows[0][4], "2025-01-01");
    // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens. A null column becomes ""
    // and fails on its size.
    EXPECT_EQ(rows[0][5].value_or("").size(), 36u);
}

TEST_F(KelDailyRaidLeaderboardTest, EachDaysBoardHoldsTheScoresOfItsRaidWhateverTheClock) {
    PostgresCloudService service(settings("NOVA-7"));
    // These instants are one second apart but on two dates. The submissions run at whatever time
    // the test does, so the right boards can only come from the raid's own date.
    const Raid first = Raid::today(utc(2027, 3, 1, 23, 59, 59));
    const Raid second = Raid::today(utc(2027, 3, 2, 0, 0, 0));
    // Two scores of one day are two submissions; a day's board is read by the raid's date.
    first.submitDailyScoreToGameCenter(500, service);
    first.submitDailyScoreToGameCenter(700, service);
    second.submitDailyScoreToGameCenter(900, service);
    Raid::today(utc(9999, 12, 31, 12, 0, 0)).submitDailyScoreToGameCenter(1, service);
    ASSERT_FALSE(barrier(service));
    // The higher score is expected first although it was submitted second, and both carry the same
    // context because they share one raid.
    EXPECT_EQ(topScores(service, Raid::dailyLeaderboardID, first.dateISO, 10),
              (std::vector<LeaderboardEntry>{{"NOVA-7", 700, first.submissionContext()},
                                             {"NOVA-7", 500, first.submissionContext()}}));
    EXPECT_EQ(topScores(service, Raid::dailyLeaderboardID, second.dateISO, 10),
              (std::vector<LeaderboardEntry>{{"NOVA-7", 900, second.submissionContext()}}));
    EXPECT_EQ(topScores(service, Raid::dailyLeaderboardID, "9999-12-31", 10).size(), 1u);
}

TEST_F(KelDailyRaidLeaderboardTest, APlayerNameWithInvalidUtf8IsStoredAsItIsShown) {
    PostgresCloudSettings s = settings();
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes one U+FFFD. The space also ends
    // the hex escape, which would otherwise take in any hex digit after it.
    s.player = LocalPlayer("Nova\xff\xfe K");
    PostgresCloudService service(s);
    ASSERT_EQ(service.localPlayerName(), "Nova\uFFFD\uFFFD K");
    Raid::today(utc(2025, 1, 1, 9, 0, 0)).submitDailyScoreToGameCenter(42, service);
    ASSERT_FALSE(barrier(service));
    EXPECT_EQ(query("SELECT player_name FROM leaderboard_scores").at(0).at(0), service.localPlayerName());
}

TEST(KelDailyRaidLeaderboardFailureTest, AFailedSubmissionIsLoggedWithItsReason) {
    // Declared outside the block so that it outlives the service and also catches what is logged
    // while the service shuts down.
    LogCapture log;
    {
        PostgresCloudSettings s;
        // A host starting with a slash is a Unix socket directory to libpq. This one does not
        // exist, so connecting fails without a server or network.
        s.connectionString = "host=/nonexistent-kestrune port=5432 user=kel password=sekrit-42";
        s.player = LocalPlayer("NOVA-7");
        PostgresCloudService service(s);
        Raid::today(utc(2025, 1, 1, 9, 0, 0)).submitDailyScoreToGameCenter(31337, service);
        // The service works in order: this save's outcome comes after the submission's.
        auto done = std::make_shared<std::promise<void>>();
        auto after = done->get_future();
        service.saveRecord({"T", "after", {}}, [done](std::optional<std::string>) { done->set_value(); });
        ASSERT_EQ(after.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    const auto lines = log.lines();
    // One line in total: the follow-up save reports through its callback and must add nothing to
    // the log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("DailyRaid: The daily raid score 31337 of 2025-01-01 was not submitted: "),
              std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("nonexistent-kestrune"), std::string::npos) << lines[0];  // the service's reason
    EXPECT_EQ(lines[0].find("sekrit-42"), std::string::npos) << lines[0];
}

}  // namespace
