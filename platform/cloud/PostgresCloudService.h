#pragma once
// The public cloud records and the leaderboard, served by one PostgreSQL database. Work runs in
// order on one thread of the service's own, over one connection that is opened on first use and
// again after a failure; the tables are created when missing. Every call returns at once and its
// completion runs on that thread. The connection string is never logged or shown.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/cloud/CloudRecordDatabase.h"
#include "platform/cloud/GamePlatform.h"
#include "platform/cloud/PostgresConnection.h"
#include "platform/players/LocalPlayer.h"

struct PostgresCloudSettings {
    // A libpq connection string; empty means no cloud account is configured.
    std::string connectionString;
    // The game platform's player.
    LocalPlayer player;
    PostgresTimeouts timeouts;

    // KESTRUNE_CLOUD_DATABASE and the local player (KESTRUNE_PLAYER_NAME).
    static PostgresCloudSettings fromEnvironment();
};

class PostgresCloudService final : public CloudRecordDatabase, public GamePlatform {
public:
    explicit PostgresCloudService(PostgresCloudSettings settings);
    // Waits for the call in hand (bounded by the time-outs); calls still queued complete with an error.
    ~PostgresCloudService() override;

    // The process-wide service, configured from the environment on first use.
    static std::shared_ptr<PostgresCloudService> shared();

    bool hasIdentity() const override;
    void saveRecord(CloudRecord record, SaveCompletion completion) override;

    // Signed in: a player name and a cloud database are both configured.
    bool isLocalPlayerSignedIn() const override;
    std::optional<std::string> localPlayerName() const override;
    void submitScore(int64_t score, uint64_t context, std::string playerName, std::vector<std::string> leaderboardIDs,
                     SubmitCompletion completion) override;

private:
    using Work = std::function<void(PostgresConnection&)>;
    using Completion = std::function<void(std::optional<std::string>)>;
    struct Job {
        Work work;
        Completion completion;
    };

    void enqueue(Work work, Completion completion);
    void run();
    PostgresConnection& connection();

    const PostgresCloudSettings settings_;
    std::unique_ptr<PostgresConnection> connection_;  // worker thread only
    bool schemaReady_ = false;                        // worker thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};
