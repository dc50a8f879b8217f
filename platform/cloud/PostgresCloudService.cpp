/*
 * Stores records and scores in PostgreSQL and reads leaderboards, with all database work on one
 * worker thread. The public calls turn their arguments into a job and return; run() takes jobs in
 * order, attempt() executes each one with at most one retry, and the completion follows on the
 * same thread. connection() opens the database on first use and has ensureSchema() check the
 * tables before any work sees it. mutex_ guards the queue and the stop flag, while the connection
 * and schemaReady_ belong to the worker alone and need no lock.
 */
#include "platform/cloud/PostgresCloudService.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/cloud/CloudSql.h"
#include "platform/core/Log.h"

namespace {

// A variable that is set but empty counts as unset.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

PostgresCloudSettings PostgresCloudSettings::fromEnvironment() {
    PostgresCloudSettings settings;
    settings.connectionString = environment("KESTRUNE_CLOUD_DATABASE").value_or("");
    settings.player = LocalPlayer::fromEnvironment();
    return settings;
}

// The thread starts in the body, when the members are already constructed, because run() uses the
// mutex and the queue immediately.
PostgresCloudService::PostgresCloudService(PostgresCloudSettings settings) : settings_(std::move(settings)) {
    worker_ = std::thread([this] { run(); });
}

// Queued jobs are not dropped: run() first completes each with an error, so join() waits for the
// current job and for those completions.
PostgresCloudService::~PostgresCloudService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

// Built on the first call, which is thread-safe for a function's static; later changes to the
// environment have no effect on it.
std::shared_ptr<PostgresCloudService> PostgresCloudService::shared() {
    static const auto service = std::make_shared<PostgresCloudService>(PostgresCloudSettings::fromEnvironment());
    return service;
}

bool PostgresCloudService::hasIdentity() const { return !settings_.connectionString.empty(); }

bool PostgresCloudService::isLocalPlayerSignedIn() const { return hasIdentity() && settings_.player.isSignedIn(); }

std::optional<std::string> PostgresCloudService::localPlayerName() const {
    if (!isLocalPlayerSignedIn()) return std::nullopt;
    return settings_.player.displayName();
}

void PostgresCloudService::saveRecord(CloudRecord record, SaveCompletion completion) {
    if (!hasIdentity()) {
        // Even this refusal goes through the queue, with no work attached, so the completion still
        // runs later on the worker and not inside the caller.
        enqueue(nullptr, [completion = std::move(completion)](std::optional<std::string>) {
            completion("Not signed in to the cloud database.");
        });
        return;
    }
    enqueue(
        [record = std::move(record)](PostgresConnection& db) {
            nlohmann::json fields = nlohmann::json::object();
            for (const auto& [name, text] : record.fields) {
                // PostgreSQL cannot hold a NUL in text or jsonb, so it is refused before anything
                // is sent.
                if (text.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
                    throw PostgresError("A text with a NUL character cannot be stored in the cloud database.");
                fields[name] = text;
            }
            // The replace handler turns invalid UTF-8 into U+FFFD; by default dump() would throw
            // and the record would be lost.
            db.execPrepared("upsert_record", CloudSql::upsertRecord,
                            {record.recordName, record.recordType,
                             fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), record.key});
        },
        std::move(completion));
}

void PostgresCloudService::submitScore(ScoreSubmission submission, SubmitCompletion completion) {
    if (!hasIdentity()) {
        enqueue(nullptr, [completion = std::move(completion)](std::optional<std::string>) {
            completion("Not signed in to the game platform.");
        });
        return;
    }
    enqueue(
        [s = std::move(submission)](PostgresConnection& db) {
            // The column is a signed bigint: 9223372036854775808 fits uint64_t but is one past its
            // maximum.
            if (s.context > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw PostgresError("The score's context is out of range.");
            // Empty ids would all count as one submission, and the insert would silently skip
            // every score after the first on a board.
            if (s.submissionID.empty()) throw PostgresError("The score has no submission id.");
            const nlohmann::json boards = s.leaderboardIDs;
            db.execPrepared("insert_score", CloudSql::insertScore,
                            {boards.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), s.playerName,
                             std::to_string(s.score), std::to_string(s.context), s.raidDate, s.submissionID});
        },
        std::move(completion));
}

void PostgresCloudService::loadTopScores(std::string leaderboardID, std::string raidDate, int count,
                                         TopScoresCompletion completion) {
    // Work returns nothing, so the job and its completion share this vector to pass the rows
    // along.
    auto entries = std::make_shared<std::vector<LeaderboardEntry>>();
    auto finish = [entries, completion = std::move(completion)](std::optional<std::string> error) {
        // An error may come after some rows were read; the caller must not get a partial board.
        if (error) entries->clear();
        completion(std::move(*entries), std::move(error));
    };
    if (!hasIdentity()) {
        enqueue(nullptr, [finish](std::optional<std::string>) { finish("Not signed in to the game platform."); });
        return;
    }
    enqueue(
        [entries, id = std::move(leaderboardID), day = std::move(raidDate), count](PostgresConnection& db) {
            // A retry runs this work again, so rows from the first round have to go.
            entries->clear();
            // LIMIT rejects negative numbers; a count of -5 is sent as 0 and gives an empty board.
            const auto rows = db.execPrepared("top_scores_of_day", CloudSql::topScoresOfDay,
                                              {id, day, std::to_string(std::max(0, count))});
            for (const auto& row : rows) {
                if (row.size() != 3 || !row[0] || !row[1] || !row[2])
                    throw PostgresError("The cloud database sent a malformed leaderboard row.");
                entries->push_back({*row[0], std::stoll(*row[1]), std::stoull(*row[2])});
            }
        },
        std::move(finish));
}

// The lock is released before the notify, so the woken worker can take it at once. One wake-up is
// enough for a single worker.
void PostgresCloudService::enqueue(Work work, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(work), std::move(completion)});
    }
    wake_.notify_one();
}

void PostgresCloudService::ensureSchema(PostgresConnection& db) {
    // Looking up needs no right to create: a player role stops here when everything exists.
    const auto present = db.exec(CloudSql::lookUpSchema);
    // -1 stands for missing tables or indexes, 0 and up for a version that was read; the error
    // text below depends on the difference.
    int stored = -1;
    if (!present.empty() && present[0].at(0) == std::optional<std::string>("t")) {
        const auto version = db.exec(CloudSql::readSchemaVersion);
        stored = std::stoi(version.at(0).at(0).value_or("0"));
        if (stored >= CloudSql::schemaVersion) {
            if (stored > CloudSql::schemaVersion)
                Log::info("Cloud", "The cloud tables are at version " + std::to_string(stored) +
                                       ", newer than this program's " + std::to_string(CloudSql::schemaVersion));
            return;
        }
    }
    // The rewritten error keeps the kind and SQL state of the first, because attempt() decides by
    // them.
    try {
        db.execScript(CloudSql::createOrMigrateSchema);
    } catch (const PostgresError& e) {
        if (e.sqlState() != "42501") throw;  // insufficient_privilege
        throw PostgresError(std::string(stored < 0 ? "The cloud tables are incomplete" : "The cloud tables are out of date") +
                                " and this database role may not change them (a role that owns them must connect "
                                "once): " + e.what(),
                            e.kind(), e.sqlState());
    }
    Log::info("Cloud", "Cloud tables made ready at version " + std::to_string(CloudSql::schemaVersion));
}

// The reference holds until the connection is next reset, so fetch it anew for each job. A new
// connection always has its schema checked again.
PostgresConnection& PostgresCloudService::connection() {
    if (!connection_ || !connection_->usable()) {
        connection_.reset();
        schemaReady_ = false;
        connection_ = std::make_unique<PostgresConnection>(settings_.connectionString, settings_.timeouts);
    }
    if (!schemaReady_) {
        try {
            ensureSchema(*connection_);
        } catch (const PostgresError&) {
            connection_.reset();  // its transaction may be left aborted
            throw;
        }
        schemaReady_ = true;
    }
    return *connection_;
}

// Work may run twice, and the first run may have taken effect before the connection broke, so it
// must bear repeating; a score does through its submission id.
std::optional<std::string> PostgresCloudService::attempt(const Work& work) {
    for (int round = 0;; ++round) {
        // Noted before connection() can replace anything: only the loss of a connection that
        // already worked earns a retry, while a failure to connect is reported at once.
        const bool kept = connection_ && connection_->usable() && schemaReady_;
        try {
            work(connection());
            return std::nullopt;
        } catch (const PostgresError& e) {
            // undefined_table, undefined_column: dropped or altered behind our back.
            const bool tablesChanged = e.sqlState() == "42P01" || e.sqlState() == "42703";
            const bool lost = e.kind() == PostgresError::Kind::connection && kept;
            if (tablesChanged) schemaReady_ = false;
            // Tables that changed force a new connection too, even if this one is usable, so that
            // no statement prepared against the old tables is reused.
            if (connection_ && (!connection_->usable() || tablesChanged)) connection_.reset();
            // A time-out is not tried again: the deadline has been spent already.
            if (round == 0 && (lost || tablesChanged)) {
                Log::info("Cloud", std::string("Trying once more on a new connection after: ") + e.what());
                continue;
            }
            return std::string(e.what());
        } catch (const std::exception& e) {
            // Catches what is not a database error, such as std::stoll() on bad text. An exception
            // leaving the worker thread would end the program.
            return std::string(e.what());
        }
    }
}

void PostgresCloudService::run() {
    for (;;) {
        Job job;
        bool cancelled = false;
        {
            std::unique_lock lock(mutex_);
            // An empty queue after this wait can only mean stopping, so the thread ends just when
            // nothing is left to complete.
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            cancelled = stopping_;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::optional<std::string> error;
        // A job without work is let through, since its completion ignores the argument and gives
        // its own message.
        if (cancelled && job.work) {
            error = "The cloud database was closed.";
        } else if (job.work) {
            error = attempt(job.work);
        }
        // Runs without the lock, so a completion may queue further jobs without deadlock.
        if (job.completion) job.completion(std::move(error));
    }
}
