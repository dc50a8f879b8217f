// The cloud records and the leaderboard on a real PostgreSQL server.
#include <thread>

#include "tests/cloud/SilentListener.h"
#include "tests/cloud/TestDatabase.h"

namespace {

using Rows = std::vector<PostgresConnection::Row>;

std::string text(const PostgresConnection::Row& row, size_t i) { return row.at(i).value_or("<null>"); }

class PostgresCloudServiceTest : public DatabaseTest {};

TEST_F(PostgresCloudServiceTest, SavesARecordWithItsTextFieldsIntoTablesItCreates) {
    PostgresCloudService service(settings());
    ASSERT_TRUE(service.hasIdentity());
    // Texts that would change the statement if they were ever spliced into it.
    const std::string hostile = "x'); DROP TABLE cloud_records; --";
    const std::string payload = R"({"id":"m","title":"O'Brien \"quoted\" \\ €"})";
    const auto error = saveAndWait(service, {"KelUGCStageBlueprint", "REC-1",
                                             {{"mapID", hostile}, {"title", "Zürich · Nord…"}, {"payloadJSON", payload}}});
    ASSERT_FALSE(error) << *error;

    const Rows records = query("SELECT record_type FROM cloud_records WHERE record_name = $1", {"REC-1"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(text(records[0], 0), "KelUGCStageBlueprint");
    const Rows fields =
        query("SELECT field_name, field_value FROM cloud_record_fields WHERE record_name = $1 ORDER BY field_name",
              {"REC-1"});
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(text(fields[0], 0), "mapID");
    EXPECT_EQ(text(fields[0], 1), hostile);
    EXPECT_EQ(text(fields[1], 0), "payloadJSON");
    EXPECT_EQ(text(fields[1], 1), payload);  // stored as sent, byte for byte
    EXPECT_EQ(text(fields[2], 1), "Zürich · Nord…");
}

TEST_F(PostgresCloudServiceTest, FailedStatementIsReportedAndTheNextCallStillWorks) {
    PostgresCloudService service(settings());
    ASSERT_FALSE(saveAndWait(service, {"T", "same-name", {{"a", "1"}}}));
    const auto duplicate = saveAndWait(service, {"T", "same-name", {{"a", "2"}}});
    ASSERT_TRUE(duplicate);
    EXPECT_NE(duplicate->find("duplicate"), std::string::npos) << *duplicate;
    const auto nul = saveAndWait(service, {"T", "with-nul", {{"a", std::string("be\0fore", 7)}}});
    ASSERT_TRUE(nul);
    EXPECT_FALSE(saveAndWait(service, {"T", "after", {{"a", "3"}}}));
    EXPECT_EQ(query("SELECT field_value FROM cloud_record_fields WHERE record_name = 'same-name'").at(0).at(0), "1");
    EXPECT_TRUE(query("SELECT 1 FROM cloud_records WHERE record_name = 'with-nul'").empty());
}

TEST_F(PostgresCloudServiceTest, ServicesStartingTogetherCreateTheTablesOnce) {
    std::vector<std::unique_ptr<PostgresCloudService>> services;
    for (int i = 0; i < 4; ++i) services.push_back(std::make_unique<PostgresCloudService>(settings()));
    std::vector<std::future<std::optional<std::string>>> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            return saveAndWait(*services[i], {"T", "r" + std::to_string(i), {{"k", "v"}}});
        }));
    for (auto& r : results) {
        const auto error = r.get();
        EXPECT_FALSE(error) << *error;
    }
    EXPECT_EQ(query("SELECT count(*) FROM cloud_records").at(0).at(0), "4");
}

TEST_F(PostgresCloudServiceTest, ScoresLandOnEveryBoardWithTheirContext) {
    PostgresCloudService service(settings("NOVA-7"));
    ASSERT_TRUE(service.isLocalPlayerSignedIn());
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    service.submitScore({-12, 65535, "NOVA-7", {"board.a", "board.b"}, "2025-01-01", "sub-1"},
                        [done](std::optional<std::string> e) { done->set_value(e); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto error = result.get();
    ASSERT_FALSE(error) << *error;
    const Rows rows =
        query("SELECT leaderboard_id, player_name, score, context, raid_date FROM leaderboard_scores "
              "ORDER BY leaderboard_id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text(rows[0], 0), "board.a");
    EXPECT_EQ(text(rows[1], 0), "board.b");
    EXPECT_EQ(text(rows[0], 1), "NOVA-7");
    EXPECT_EQ(text(rows[0], 2), "-12");
    EXPECT_EQ(text(rows[0], 3), "65535");
    EXPECT_EQ(text(rows[1], 4), "2025-01-01");
}

TEST(PostgresCloudSettingsTest, SignedInNeedsBothAPlayerAndADatabase) {
    struct Case {
        std::string database;
        std::optional<std::string> player;
        bool identity, signedIn;
    };
    for (const auto& c : std::vector<Case>{{"", std::nullopt, false, false},
                                           {"", "NOVA-7", false, false},
                                           {"host=/nowhere", std::nullopt, true, false},
                                           {"host=/nowhere", "", true, false},
                                           {"host=/nowhere", " \t", true, false},
                                           {"host=/nowhere", "NOVA-7", true, true}}) {
        PostgresCloudSettings s;
        s.connectionString = c.database;
        if (c.player) s.player = LocalPlayer(*c.player);
        PostgresCloudService service(s);
        EXPECT_EQ(service.hasIdentity(), c.identity) << c.database;
        EXPECT_EQ(service.isLocalPlayerSignedIn(), c.signedIn) << c.database;
        EXPECT_EQ(service.localPlayerName().has_value(), c.signedIn);
    }
}

// Waits at most 30 s for one save's outcome on a service of its own.
std::optional<std::string> saveWith(PostgresCloudSettings s) {
    PostgresCloudService service(std::move(s));
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    service.saveRecord({"T", "n", {{"a", "b"}}}, [done](std::optional<std::string> e) { done->set_value(e); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no completion";
    return result.get();
}

TEST(PostgresCloudFailureTest, UnreachableOrMalformedDatabasesFailWithoutShowingTheSetting) {
    char folder[] = "/tmp/kestrune-nopg-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::vector<std::string> strings = {
        std::string("host=") + folder + " port=5432 user=kel password=sekrit-42 dbname=kel",  // no server there
        "host=127.0.0.1 port=1 user=kel password=sekrit-42 connect_timeout=1",                // refused
        "postgresql://kel:sekrit-42@",                                                       // no such socket
        "password=sekrit-42 = broken",                                                      // not a setting
    };
    for (const auto& s : strings) {
        PostgresCloudSettings settings;
        settings.connectionString = s;
        const auto error = saveWith(settings);
        ASSERT_TRUE(error) << s;
        EXPECT_EQ(error->find("sekrit-42"), std::string::npos) << *error;
    }
    ::rmdir(folder);
}

TEST(PostgresCloudFailureTest, AServerThatNeverAnswersTimesOut) {
    SilentListener silent;
    PostgresCloudSettings s;
    s.connectionString = "host=127.0.0.1 port=" + std::to_string(silent.port()) + " user=kel dbname=kel";
    s.timeouts.connect = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    const auto error = saveWith(s);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("Timed out"), std::string::npos) << *error;
    // Not a speed check: only that the deadline, not libpq's own minimum of 2 s, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(PostgresCloudFailureTest, NotConfiguredSendsNothingAndSaysSo) {
    const auto error = saveWith(PostgresCloudSettings{});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Not signed in to the cloud database.");
}

}  // namespace
