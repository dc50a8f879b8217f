#include "platform/cloud/PostgresCloudService.h"

#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/cloud/CloudSql.h"

namespace {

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

PostgresCloudService::PostgresCloudService(PostgresCloudSettings settings) : settings_(std::move(settings)) {
    worker_ = std::thread([this] { run(); });
}

PostgresCloudService::~PostgresCloudService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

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
        enqueue(nullptr, [completion = std::move(completion)](std::optional<std::string>) {
            completion("Not signed in to the cloud database.");
        });
        return;
    }
    enqueue(
        [record = std::move(record)](PostgresConnection& db) {
            nlohmann::json fields = nlohmann::json::object();
            for (const auto& [name, text] : record.fields) {
                if (text.find('\0') != std::string::npos || name.find('\0') != std::string::npos)
                    throw PostgresError("A text with a NUL character cannot be stored in the cloud database.");
                fields[name] = text;
            }
            db.exec(CloudSql::insertRecord,
                    {record.recordName, record.recordType,
                     fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        },
        std::move(completion));
}

void PostgresCloudService::submitScore(int64_t score, uint64_t context, std::string playerName,
                                       std::vector<std::string> leaderboardIDs, SubmitCompletion completion) {
    if (!hasIdentity()) {
        enqueue(nullptr, [completion = std::move(completion)](std::optional<std::string>) {
            completion("Not signed in to the game platform.");
        });
        return;
    }
    enqueue(
        [=, ids = std::move(leaderboardIDs)](PostgresConnection& db) {
            if (context > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw PostgresError("The score's context is out of range.");
            db.execScript("BEGIN");
            try {
                for (const auto& id : ids)
                    db.exec(CloudSql::insertScore, {id, playerName, std::to_string(score), std::to_string(context)});
                db.execScript("COMMIT");
            } catch (const PostgresError&) {
                if (db.usable()) {
                    try {
                        db.execScript("ROLLBACK");
                    } catch (const PostgresError&) {
                    }
                }
                throw;
            }
        },
        std::move(completion));
}

void PostgresCloudService::enqueue(Work work, Completion completion) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(work), std::move(completion)});
    }
    wake_.notify_one();
}

PostgresConnection& PostgresCloudService::connection() {
    if (!connection_ || !connection_->usable()) {
        connection_.reset();
        schemaReady_ = false;
        connection_ = std::make_unique<PostgresConnection>(settings_.connectionString, settings_.timeouts);
    }
    if (!schemaReady_) {
        try {
            connection_->execScript(CloudSql::createSchema);
        } catch (const PostgresError&) {
            connection_.reset();  // its transaction may be left aborted
            throw;
        }
        schemaReady_ = true;
    }
    return *connection_;
}

void PostgresCloudService::run() {
    for (;;) {
        Job job;
        bool cancelled = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            cancelled = stopping_;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::optional<std::string> error;
        if (cancelled && job.work) {
            error = "The cloud database was closed.";
        } else if (job.work) {
            try {
                job.work(connection());
            } catch (const PostgresError& e) {
                error = e.what();
                if (connection_ && !connection_->usable()) connection_.reset();
            }
        }
        if (job.completion) job.completion(std::move(error));
    }
}
