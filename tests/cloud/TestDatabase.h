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
        if (admin_ && admin_->usable()) admin_->execScript("DROP SCHEMA " + schema_ + " CASCADE");
    }

    // A connection string whose tables live in this test's schema.
    std::string connectionString() const { return base_ + " options='-c search_path=" + schema_ + "'"; }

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

    static std::optional<std::string> barrier(CloudRecordDatabase& db) {
        static int n = 0;
        return saveAndWait(db, {"Barrier", "barrier-" + std::to_string(++n), {}});
    }

    std::string base_;
    std::string schema_;
    std::unique_ptr<PostgresConnection> admin_;
};
