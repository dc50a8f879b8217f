// The cloud records and the leaderboard on a real PostgreSQL server.
#include <csignal>
#include <thread>

#include "platform/cloud/CloudSql.h"

#include "tests/cloud/SilentListener.h"
#include "tests/cloud/TestDatabase.h"

namespace {

using Rows = std::vector<PostgresConnection::Row>;

// A NULL column reads as "<null>", so a comparison fails with a readable message instead of
// throwing. An index past the end of the row still throws, through at().
std::string text(const PostgresConnection::Row& row, size_t i) { return row.at(i).value_or("<null>"); }

class PostgresCloudServiceTest : public DatabaseTest {};

// The save goes through the service and the checks through the fixture's own query(), so the test
// sees what the tables hold and not what the service reports about them.
TEST_F(PostgresCloudServiceTest, SavesARecordWithItsTextFieldsIntoTablesItCreates) {
    PostgresCloudService service(settings());
    ASSERT_TRUE(service.hasIdentity());
    // Texts that would change the statement if they were ever spliced into it.
    const std::string hostile = "x'); DROP TABLE cloud_records; --";
    // A raw string, so the backslashes belong to the payload. It mixes a single quote, escaped
    // double quotes, a double backslash and a non-ASCII sign, which wrong quoting or re-encoding
    // would change.
    const std::string payload = R"({"id":"m","title":"O'Brien \"quoted\" \\ €"})";
    const auto error = saveAndWait(service, {"KelUGCStageBlueprint", "REC-1",
                                             {{"mapID", hostile}, {"title", "Zürich · Nord…"}, {"payloadJSON", payload}}});
    // The googletest macros evaluate the streamed message only when the check fails. Here that
    // means error holds a text, so *error is never read from an empty optional.
    ASSERT_FALSE(error) << *error;

    const Rows records = query("SELECT record_type FROM cloud_records WHERE record_name = $1", {"REC-1"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(text(records[0], 0), "KelUGCStageBlueprint");
    const Rows fields =
        query("SELECT field_name, field_value FROM cloud_record_fields WHERE record_name = $1 ORDER BY field_name",
              {"REC-1"});
    // Sorted by name the fields come as mapID, payloadJSON, title, which fixes the indexes 0, 1
    // and 2 used below.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(text(fields[0], 0), "mapID");
    EXPECT_EQ(text(fields[0], 1), hostile);
    EXPECT_EQ(text(fields[1], 0), "payloadJSON");
    EXPECT_EQ(text(fields[1], 1), payload);  // stored as sent, byte for byte
    EXPECT_EQ(text(fields[2], 1), "Zürich · Nord…");
}

// Neither failure may leave part of a record behind or spoil the service for the save that
// follows. All four saves share one service for that reason.
TEST_F(PostgresCloudServiceTest, FailedStatementIsReportedAndTheNextCallStillWorks) {
    PostgresCloudService service(settings());
    ASSERT_FALSE(saveAndWait(service, {"T", "same-name", {{"a", "1"}}}));
    // These records carry no key, so a second save under the same name is an error. With a key,
    // the same type and key would update the record instead.
    const auto duplicate = saveAndWait(service, {"T", "same-name", {{"a", "2"}}});
    ASSERT_TRUE(duplicate);
    EXPECT_NE(duplicate->find("duplicate"), std::string::npos) << *duplicate;
    // The length 7 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "be". Two characters, the NUL and four more make 7.
    const auto nul = saveAndWait(service, {"T", "with-nul", {{"a", std::string("be\0fore", 7)}}});
    ASSERT_TRUE(nul);
    EXPECT_FALSE(saveAndWait(service, {"T", "after", {{"a", "3"}}}));
    // The refused save must not have replaced "1" with "2". Comparing the optional directly also
    // makes a NULL fail the check, and a missing row throws from at(0).
    EXPECT_EQ(query("SELECT field_value FROM cloud_record_fields WHERE record_name = 'same-name'").at(0).at(0), "1");
    EXPECT_TRUE(query("SELECT 1 FROM cloud_records WHERE record_name = 'with-nul'").empty());
}

// Four services, each with its own state, make their first save at about the same time in a schema
// without tables. If creating the tables were not coordinated in the database, some of the saves
// could fail on objects another service had just made.
TEST_F(PostgresCloudServiceTest, ServicesStartingTogetherCreateTheTablesOnce) {
    std::vector<std::unique_ptr<PostgresCloudService>> services;
    // All services are built before the first thread starts, so the vector no longer changes while
    // the threads index into it.
    for (int i = 0; i < 4; ++i) services.push_back(std::make_unique<PostgresCloudService>(settings()));
    std::vector<std::future<std::optional<std::string>>> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(std::async(std::launch::async, [&, i] {
            // i is captured by value because the loop goes on changing it while the threads run;
            // services is captured by reference and outlives the futures declared after it.
            return saveAndWait(*services[i], {"T", "r" + std::to_string(i), {{"k", "v"}}});
        }));
    for (auto& r : results) {
        const auto error = r.get();
        EXPECT_FALSE(error) << *error;
    }
    // One record for each of the names r0 to r3, so no save was lost.
    EXPECT_EQ(query("SELECT count(*) FROM cloud_records").at(0).at(0), "4");
}

// One submission naming two boards becomes two rows. The negative score shows that scores are
// signed, and context is stored beside the score without being mixed into it.
TEST_F(PostgresCloudServiceTest, ScoresLandOnEveryBoardWithTheirContext) {
    PostgresCloudService service(settings("NOVA-7"));
    ASSERT_TRUE(service.isLocalPlayerSignedIn());
    // The callback holds its own share of the promise, so a completion that arrives after the test
    // has given up still has a live promise to set.
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    service.submitScore({-12, 65535, "NOVA-7", {"board.a", "board.b"}, "2025-01-01", "sub-1"},
                        [done](std::optional<std::string> e) { done->set_value(e); });
    // get() alone would block for good if the completion never came; the wait turns that into a
    // failed check after 30 s.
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

TEST_F(PostgresCloudServiceTest, APlayerRoleWithoutTheRightToCreateWritesOnceTheOwnerMadeTheTables) {
    // Before the tables exist, the player role cannot make them and says why.
    {
        PostgresCloudSettings player = settings("NOVA-7");
        player.connectionString = playerRoleConnectionString();
        // Dereferencing the pointer yields an lvalue that can be passed by reference. The
        // temporary service is destroyed at the end of this statement, when the outcome has
        // already been returned.
        const auto error = saveAndWait(*std::make_unique<PostgresCloudService>(player), {"T", "early", {{"a", "1"}}});
        ASSERT_TRUE(error);
        // The message must hold both parts: the service's own explanation and the server's reason.
        EXPECT_NE(error->find("may not change them"), std::string::npos) << *error;
        EXPECT_NE(error->find("permission denied"), std::string::npos) << *error;
    }
    {
        PostgresCloudService owner(settings());
        // barrier() saves a record of its own, and that first save makes the owner's service
        // create the tables.
        ASSERT_FALSE(barrier(owner));
    }
    PostgresCloudSettings player = settings("NOVA-7");
    player.connectionString = playerRoleConnectionString();  // grants on the tables now there
    // Checks the test's own premise: if this role could create tables, the saves below would prove
    // nothing about restricted rights. PostgreSQL writes a false boolean as "f".
    ASSERT_EQ(query("SELECT has_schema_privilege($1, $2, 'CREATE')", {*playerRole_, schema_}).at(0).at(0), "f");

    PostgresCloudService service(player);
    // The fourth value, "map-1", is the record's key. REC-B below has the same type and key, so it
    // updates REC-A and its title ends up under that name, as the last check shows.
    ASSERT_FALSE(saveAndWait(service, {"KelUGCStageBlueprint", "REC-A", {{"title", "One"}}, "map-1"}));
    ASSERT_FALSE(saveAndWait(service, {"KelUGCStageBlueprint", "REC-B", {{"title", "Two"}}, "map-1"}));  // UPDATE
    // A bigserial column takes its default from a sequence, and PostgreSQL wants a right on that
    // sequence besides the right to insert into the table.
    const auto scored = submitAndWait(service, {7, 1, "NOVA-7", {"board"}, "2026-03-04", "s-1"});  // the sequence
    ASSERT_FALSE(scored) << *scored;
    EXPECT_EQ(topScores(service, "board", "2026-03-04", 10), (std::vector<LeaderboardEntry>{{"NOVA-7", 7, 1}}));
    EXPECT_EQ(query("SELECT field_value FROM cloud_record_fields WHERE record_name = 'REC-A'").at(0).at(0), "Two");
}

// The tables as they were before the schema kept a version.
const char* const versionZeroTables = R"SQL(
CREATE TABLE cloud_records (record_name text PRIMARY KEY, record_type text NOT NULL,
                            saved_at timestamptz NOT NULL DEFAULT now());
CREATE TABLE cloud_record_fields (
    record_name text NOT NULL REFERENCES cloud_records (record_name) ON DELETE CASCADE,
    field_name text NOT NULL, field_value text NOT NULL, PRIMARY KEY (record_name, field_name));
CREATE TABLE leaderboard_scores (score_id bigserial PRIMARY KEY, leaderboard_id text NOT NULL,
    player_name text NOT NULL, score bigint NOT NULL, context bigint NOT NULL CHECK (context >= 0),
    submitted_at timestamptz NOT NULL DEFAULT now());
CREATE INDEX leaderboard_scores_by_board ON leaderboard_scores (leaderboard_id, score DESC);
INSERT INTO leaderboard_scores (leaderboard_id, player_name, score, context, submitted_at)
    VALUES ('board', 'OLD-1', 50, 9, '2025-06-30 23:30:00-02');
INSERT INTO cloud_records (record_name, record_type) VALUES ('OLD-REC', 'KelUGCStageBlueprint');
)SQL";

// The old tables must be in place before the service makes its first call, so that it finds tables
// but no version and has to upgrade them.
TEST_F(PostgresCloudServiceTest, TablesFromBeforeTheVersionTableAreUpgradedAndKeepTheirRows) {
    query("SELECT 1");  // sets the search path
    // Runs on the same connection as the query above, so the unqualified table names land in the
    // test's schema.
    admin_->execScript(versionZeroTables);
    PostgresCloudService service(settings());
    // The old row was submitted on 2025-06-30 at 23:30 with offset -02, which is 01:30 UTC on
    // 2025-07-01. It therefore shares this new score's day, although its written date is a day
    // earlier.
    const auto scored = submitAndWait(service, {60, 2, "NEW-1", {"board"}, "2025-07-01", "s-1"});
    ASSERT_FALSE(scored) << *scored;
    EXPECT_EQ(query("SELECT version FROM cloud_schema_version").at(0).at(0), "1");
    // The old score's day is its submission time's UTC date.
    EXPECT_EQ(topScores(service, "board", "2025-07-01", 10),
              (std::vector<LeaderboardEntry>{{"NEW-1", 60, 2}, {"OLD-1", 50, 9}}));
    // The index on board and score alone must be gone after the upgrade.
    EXPECT_TRUE(query("SELECT 1 FROM pg_indexes WHERE indexname = 'leaderboard_scores_by_board'").empty());
    // A save with a key works only if the upgrade also gave the old record table its key column.
    // OLD-REC has no key and must stay beside the new record, which makes two.
    ASSERT_FALSE(saveAndWait(service, {"KelUGCStageBlueprint", "NEW-REC", {{"a", "b"}}, "m"}));
    EXPECT_EQ(query("SELECT count(*) FROM cloud_records").at(0).at(0), "2");
}

// A record is identified by its type and key together. Of the four saves, NAME-2 matches NAME-1 in
// both and becomes an update, NAME-3 differs in type and NAME-4 in key, so three records remain.
TEST_F(PostgresCloudServiceTest, SavingAgainWithTheSameKeyUpdatesTheOneRecord) {
    PostgresCloudService service(settings());
    ASSERT_FALSE(saveAndWait(service, {"Map", "NAME-1", {{"title", "First"}, {"district", "Midtown"}}, "map-7"}));
    // A retry with a fresh name, as a republish after a time-out makes.
    ASSERT_FALSE(saveAndWait(service, {"Map", "NAME-2", {{"title", "Second"}}, "map-7"}));
    ASSERT_FALSE(saveAndWait(service, {"Other", "NAME-3", {{"title", "Same key, other type"}}, "map-7"}));
    ASSERT_FALSE(saveAndWait(service, {"Map", "NAME-4", {{"title", "Other map"}}, "map-8"}));
    const Rows records = query("SELECT record_name, record_type, record_key FROM cloud_records ORDER BY record_name");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(text(records[0], 0), "NAME-1");  // keeps its first name
    EXPECT_EQ(text(records[1], 0), "NAME-3");
    EXPECT_EQ(text(records[2], 0), "NAME-4");
    const Rows fields =
        query("SELECT field_name, field_value FROM cloud_record_fields WHERE record_name = 'NAME-1' ORDER BY 1");
    // Sorted by name, district comes before title.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(text(fields[0], 1), "Midtown");  // a field the second save did not carry stays
    EXPECT_EQ(text(fields[1], 1), "Second");
}

// The submission ID decides what counts as a repeat. Three submissions with two different IDs give
// two rows on each of the boards a and b, and the repeat is answered as a success, so a caller may
// safely resend.
TEST_F(PostgresCloudServiceTest, ASubmissionSentAgainCountsOnce) {
    PostgresCloudService service(settings());
    const ScoreSubmission first{100, 5, "NOVA-7", {"a", "b"}, "2026-01-02", "sub-1"};
    ASSERT_FALSE(submitAndWait(service, first));
    ASSERT_FALSE(submitAndWait(service, first));
    ScoreSubmission second = first;
    second.submissionID = "sub-2";
    ASSERT_FALSE(submitAndWait(service, second));
    EXPECT_EQ(query("SELECT leaderboard_id, count(*) FROM leaderboard_scores GROUP BY 1 ORDER BY 1"),
              (Rows{{"a", "2"}, {"b", "2"}}));
    ScoreSubmission unnamed = first;
    unnamed.submissionID.clear();
    // Without an ID a resend could not be recognised, and the service answers with an error.
    EXPECT_TRUE(submitAndWait(service, unnamed));
}

TEST_F(PostgresCloudServiceTest, ADaysBoardIsReadByItsDateThroughItsIndex) {
    PostgresCloudService service(settings());
    // The bulk insert below bypasses the service, so the tables must exist first. It puts 200 rows
    // on each day from 2025-01-01 to 2025-10-27, which keeps the May 2026 days free for the scores
    // submitted one by one.
    ASSERT_FALSE(barrier(service));
    // 60,000 older scores over 300 days, so the planner has a real choice to make.
    query("INSERT INTO leaderboard_scores (leaderboard_id, player_name, score, context, raid_date) "
          "SELECT 'daily', 'P' || i, (i * 7919) % 100000, 0, DATE '2025-01-01' + (i % 300) "
          "FROM generate_series(1, 60000) AS i");
    struct Case { int64_t score; const char* day; const char* board; };
    // The players become S1 to S7 in this order. S2 and S3 tie at 90, while S4 on another day and
    // S5 on another board have scores high enough to lead the list if either filter failed.
    const Case submitted[] = {{30, "2026-05-05", "daily"}, {90, "2026-05-05", "daily"}, {90, "2026-05-05", "daily"},
                              {999999, "2026-05-04", "daily"}, {999999, "2026-05-05", "weekly"},
                              {-5, "2026-05-05", "daily"}, {60, "2026-05-05", "daily"}};
    int n = 0;
    for (const auto& c : submitted) {
        // Values in a braced list are evaluated from left to right, so ++n for the name happens
        // before n is read for the ID: the first score gets S1 and id-1. As plain function
        // arguments they would have no such order.
        const auto error = submitAndWait(service, {c.score, 0, "S" + std::to_string(++n), {c.board}, c.day,
                                                   "id-" + std::to_string(n)});
        ASSERT_FALSE(error) << *error;
    }
    // Refreshes the planner's statistics after the bulk insert, so that the plans checked below
    // rest on the rows really there.
    query("ANALYZE leaderboard_scores");
    // Best first; equal scores in the order they arrived; other days and boards left out.
    EXPECT_EQ(topScores(service, "daily", "2026-05-05", 4),
              (std::vector<LeaderboardEntry>{{"S2", 90, 0}, {"S3", 90, 0}, {"S7", 60, 0}, {"S1", 30, 0}}));
    // Five of the seven scores belong to this board and day. The limit of 4 above cut off S6 with
    // its -5; a limit of 10 returns all five.
    EXPECT_EQ(topScores(service, "daily", "2026-05-05", 10).size(), 5u);
    EXPECT_EQ(topScores(service, "daily", "2026-05-06", 10).size(), 0u);
    // This day holds 200 of the bulk rows, so here the limit decides the size.
    EXPECT_EQ(topScores(service, "daily", "2025-02-01", 10).size(), 10u);

    // Tries one day with 5 matching rows and one with 200, as the planner's choice can depend on
    // how many rows it expects.
    for (const char* day : {"2026-05-05", "2025-02-01"}) {
        std::string plan;
        // Explains the statement text from CloudSql itself, so a change to that text is tested
        // here too. EXPLAIN returns one row for each line of the plan, hence the joining.
        for (const auto& row : query(std::string("EXPLAIN ") + CloudSql::topScoresOfDay, {"daily", day, "10"}))
            plan += row.at(0).value_or("") + "\n";
        EXPECT_NE(plan.find("Index Scan using leaderboard_scores_by_day"), std::string::npos) << plan;
        // Without a Sort step the index itself delivers the rows in order, so the limit can stop
        // the scan early instead of reading the whole day.
        EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    }
}

TEST_F(PostgresCloudServiceTest, TheNextCallRecoversFromADroppedTableAndARestartedServer) {
    PostgresCloudService service(settings());
    ASSERT_FALSE(saveAndWait(service, {"T", "r1", {{"k", "v"}}, "m1"}));
    // The table goes away behind the service's back, after a save has already worked on this
    // connection. The next save must succeed within the same call, not just report the loss.
    query("DROP TABLE cloud_record_fields");
    auto error = saveAndWait(service, {"T", "r2", {{"k", "v"}}, "m2"});
    ASSERT_FALSE(error) << *error;
    query("DROP TABLE leaderboard_scores");
    error = submitAndWait(service, {1, 0, "P", {"b"}, "2026-01-01", "s1"});
    ASSERT_FALSE(error) << *error;

    dropServiceConnections();  // the kept connection is gone, as after a restart
    error = saveAndWait(service, {"T", "r3", {{"k", "v"}}, "m3"});
    ASSERT_FALSE(error) << *error;
    dropServiceConnections();
    error = submitAndWait(service, {2, 0, "P", {"b"}, "2026-01-01", "s2"});
    ASSERT_FALSE(error) << *error;
    // The records r1, r2 and r3 all remain, but r1's field went with the dropped table, which
    // leaves two fields. The score table was empty when dropped, so both later scores count.
    EXPECT_EQ(query("SELECT count(*) FROM cloud_records").at(0).at(0), "3");
    EXPECT_EQ(query("SELECT count(*) FROM cloud_record_fields").at(0).at(0), "2");
    EXPECT_EQ(query("SELECT count(*) FROM leaderboard_scores").at(0).at(0), "2");
}

TEST_F(PostgresCloudServiceTest, ARetryAfterAFrozenServerCommittedLateStillMakesOneRecord) {
    PostgresCloudSettings s = settings();
    // Keeps the wait on the frozen server short; this is the deadline the save below must run
    // into.
    s.timeouts.statement = std::chrono::milliseconds(500);
    PostgresCloudService service(s);
    // Opens the service's connection and creates the tables now, so that there is a backend
    // process to freeze and only the save itself is interrupted.
    ASSERT_FALSE(barrier(service));
    const auto backend = query("SELECT pid FROM pg_stat_activity WHERE application_name = $1", {schema_});
    // Exactly one match is required, since the signal below would otherwise stop the wrong
    // session.
    ASSERT_EQ(backend.size(), 1u);
    // The process ID is used with kill(), so the server must run on this machine under a user the
    // test may signal.
    const pid_t pid = std::stoi(backend[0][0].value());

    // The server stops answering mid-save: the deadline passes, and the insert commits once it resumes.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // The outcome is only stored here and checked after SIGCONT: a failed ASSERT returns from the
    // test at once and would leave the backend frozen.
    const auto late = saveAndWait(service, {"Map", "NAME-1", {{"title", "First"}}, "map-7"});
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(late);
    EXPECT_NE(late->find("Timed out"), std::string::npos) << *late;
    // The commit comes at some moment after the backend resumes, so the test polls for the row,
    // for at most 30 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (query("SELECT 1 FROM cloud_records WHERE record_name = 'NAME-1'").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(query("SELECT count(*) FROM cloud_records").at(0).at(0), "2");  // the barrier's and the late one

    // The republish, with a fresh name as the store makes, updates that record.
    ASSERT_FALSE(saveAndWait(service, {"Map", "NAME-2", {{"title", "Again"}}, "map-7"}));
    // Type and key match the late record, so NAME-2 never becomes a row and its title is stored
    // under NAME-1.
    EXPECT_EQ(query("SELECT count(*) FROM cloud_records WHERE record_type = 'Map'").at(0).at(0), "1");
    EXPECT_EQ(query("SELECT field_value FROM cloud_record_fields WHERE record_name = 'NAME-1'").at(0).at(0), "Again");
}

TEST_F(PostgresCloudServiceTest, EachFailureKeepsTheServersOwnReason) {
    struct Case {
        std::string extra;  // appended to the working connection string
        std::string reason;
    };
    for (const auto& c : std::vector<Case>{{" dbname=kestrune_no_such_db", "database \"kestrune_no_such_db\" does not exist"},
                                           {" user=kestrune_no_such_role", "role \"kestrune_no_such_role\" does not exist"}}) {
        PostgresCloudSettings s = settings();
        // In libpq's keyword=value strings a later setting replaces an earlier one, so the
        // appended part overrides just the database or the user. Its leading space separates it
        // from what stands before.
        s.connectionString += c.extra;
        PostgresCloudService service(s);
        const auto error = saveAndWait(service, {"T", "n", {{"a", "b"}}});
        ASSERT_TRUE(error) << c.extra;
        EXPECT_NE(error->find(c.reason), std::string::npos) << *error;
    }
}

// An identity needs only a configured database, not one that answers: host=/nowhere is enough.
// Being signed in needs a player name as well, and one made of spaces and tabs counts as none.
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
        // Leaves the player unset for nullopt, so a missing player and a blank one are tested as
        // separate cases.
        if (c.player) s.player = LocalPlayer(*c.player);
        PostgresCloudService service(s);
        EXPECT_EQ(service.hasIdentity(), c.identity) << c.database;
        EXPECT_EQ(service.isLocalPlayerSignedIn(), c.signedIn) << c.database;
        EXPECT_EQ(service.localPlayerName().has_value(), c.signedIn);
    }
}

// Waits at most 30 s for one save's outcome on a service of its own.
std::optional<std::string> saveWith(PostgresCloudSettings s) {
    // Declared first and so destroyed last; a completion that arrives during shutdown still
    // reaches the promise through the callback's own pointer.
    PostgresCloudService service(std::move(s));
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    service.saveRecord({"T", "n", {{"a", "b"}}}, [done](std::optional<std::string> e) { done->set_value(e); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "no completion";
    return result.get();
}

TEST(PostgresCloudFailureTest, UnreachableOrMalformedDatabasesFailWithoutShowingTheSetting) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal. libpq takes a host that begins with a slash as a socket
    // directory, and this one is empty.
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
        // Every string carries the same password, so one search checks that neither a connection
        // error nor a parsing error repeats it.
        EXPECT_EQ(error->find("sekrit-42"), std::string::npos) << *error;
    }
    ::rmdir(folder);
}

TEST(PostgresCloudFailureTest, AServerThatNeverAnswersTimesOut) {
    SilentListener silent;
    PostgresCloudSettings s;
    s.connectionString = "host=127.0.0.1 port=" + std::to_string(silent.port()) + " user=kel dbname=kel";
    // Far enough below the 2 s checked at the end to leave about 1.7 s of slack on a slow machine.
    s.timeouts.connect = std::chrono::milliseconds(300);
    // Taken before saveWith builds its service, so the measured time includes the service's
    // construction and destruction.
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
    // The whole text is compared here, as no message from a server or from libpq is part of it.
    EXPECT_EQ(*error, "Not signed in to the cloud database.");
}

}  // namespace
