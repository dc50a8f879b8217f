#pragma once
// The throw-away PostgreSQL server that `make test` starts (scripts/with-postgres), reached
// through KESTRUNE_TEST_DATABASE. Each test gets a schema of its own, dropped afterwards.
//
// Without the server a test is skipped when run by hand (plain ctest), but fails when
// KESTRUNE_REQUIRE_TEST_DATABASE (set by `make test`) or CI is set, so CI cannot pass without
// really reaching the database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <string>

#include "platform/cloud/PostgresCloudService.h"
#include "platform/cloud/PostgresConnection.h"

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("KESTRUNE_TEST_DATABASE");
        if (!base || !*base) {
            const char* require = std::getenv("KESTRUNE_REQUIRE_TEST_DATABASE");
            const char* ci = std::getenv("CI");
            if ((require && *require) || (ci && *ci))
                FAIL() << "KESTRUNE_TEST_DATABASE is not set: run the tests through `make test`";
            GTEST_SKIP() << "no test database: `make test` starts one (scripts/with-postgres)";
        }
        base_ = base;
        std::random_device rd;
        char name[32];
        std::snprintf(name, sizeof name, "t_%08x%08x", rd(), rd());
        schema_ = name;
        admin_ = std::make_unique<PostgresConnection>(base_);
        admin_->execScript("CREATE SCHEMA " + schema_);
    }

    void TearDown() override {
        if (!admin_ || !admin_->usable()) return;
        admin_->execScript("DROP SCHEMA " + schema_ + " CASCADE");
        if (playerRole_) admin_->execScript("DROP OWNED BY " + *playerRole_ + "; DROP ROLE " + *playerRole_);
    }

    // A connection string whose tables live in this test's schema; its sessions carry the
    // schema's name as their application name, so a test can find them on the server.
    std::string connectionString() const {
        return base_ + " application_name=" + schema_ + " options='-c search_path=" + schema_ + "'";
    }

    // A login role with only the rights a deployment grants its players: SELECT, INSERT and UPDATE
    // on the tables that exist now and USAGE on their sequences, but no right to create. Dropped
    // with the test. Returns its connection string.
    std::string playerRoleConnectionString() {
        if (!playerRole_) {
            playerRole_ = schema_ + "_player";
            admin_->execScript("CREATE ROLE " + *playerRole_ + " LOGIN");
        }
        admin_->execScript("GRANT USAGE ON SCHEMA " + schema_ + " TO " + *playerRole_ +
                           "; GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA " + schema_ + " TO " +
                           *playerRole_ + "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + schema_ + " TO " +
                           *playerRole_);
        return connectionString() + " user=" + *playerRole_;
    }

    // Ends every server session of this test's services, as a server restart would.
    void dropServiceConnections() {
        admin_->exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {schema_});
    }

    // Rows of a query run in this test's schema.
    std::vector<PostgresConnection::Row> query(const std::string& sql, const std::vector<std::string>& params = {}) {
        admin_->execScript("SET search_path TO " + schema_);
        return admin_->exec(sql, params);
    }

    PostgresCloudSettings settings(std::optional<std::string> player = std::nullopt) const {
        PostgresCloudSettings s;
        s.connectionString = connectionString();
        if (player) s.player = LocalPlayer(*player);
        return s;
    }

    // Saves a record and waits (at most 30 s) for its outcome; the service works in order, so every
    // call made before has finished too.
    static std::optional<std::string> saveAndWait(CloudRecordDatabase& db, CloudRecord record) {
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto result = done->get_future();
        db.saveRecord(std::move(record), [done](std::optional<std::string> error) { done->set_value(error); });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::string("no completion within 30 s");
        return result.get();
    }

    // Submits a score and waits (at most 30 s) for its outcome.
    static std::optional<std::string> submitAndWait(GamePlatform& platform, ScoreSubmission submission) {
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto result = done->get_future();
        platform.submitScore(std::move(submission), [done](std::optional<std::string> error) { done->set_value(error); });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::string("no completion within 30 s");
        return result.get();
    }

    // A day's board, or the error text as the only entry's name with a score of -1.
    static std::vector<LeaderboardEntry> topScores(GamePlatform& platform, const std::string& board,
                                                   const std::string& day, int count) {
        auto done = std::make_shared<std::promise<std::vector<LeaderboardEntry>>>();
        auto result = done->get_future();
        platform.loadTopScores(board, day, count, [done](std::vector<LeaderboardEntry> entries, std::optional<std::string> e) {
            done->set_value(e ? std::vector<LeaderboardEntry>{{*e, -1, 0}} : std::move(entries));
        });
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {{"no completion within 30 s", -1, 0}};
        return result.get();
    }

    static std::optional<std::string> barrier(CloudRecordDatabase& db) {
        static int n = 0;
        return saveAndWait(db, {"Barrier", "barrier-" + std::to_string(++n), {}});
    }

    std::string base_;
    std::string schema_;
    std::optional<std::string> playerRole_;
    std::unique_ptr<PostgresConnection> admin_;
};
