#pragma once
// The public cloud records and the leaderboard, served by one PostgreSQL database. Work runs in
// order on one thread of the service's own, over one connection that is opened on first use and
// kept, with its statements prepared once. A new connection first looks the tables up and creates
// or upgrades only what is missing, so a role without the right to create can still write. A call
// that fails because the kept connection was lost (a restarted server) or a table is gone is
// tried once more on a new connection; both writes are idempotent, so nothing counts twice. Every
// call returns at once and its completion runs on that thread. The connection string is never
// logged or shown.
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
    void submitScore(ScoreSubmission submission, SubmitCompletion completion) override;
    void loadTopScores(std::string leaderboardID, std::string raidDate, int count,
                       TopScoresCompletion completion) override;

private:
    using Work = std::function<void(PostgresConnection&)>;
    using Completion = std::function<void(std::optional<std::string>)>;
    struct Job {
        Work work;
        Completion completion;
    };

    void enqueue(Work work, Completion completion);
    void run();
    // Runs `work`, once more after a lost kept connection or a missing table; the error text or nullopt.
    std::optional<std::string> attempt(const Work& work);
    PostgresConnection& connection();
    void ensureSchema(PostgresConnection& db);

    const PostgresCloudSettings settings_;
    std::unique_ptr<PostgresConnection> connection_;  // worker thread only
    bool schemaReady_ = false;                        // worker thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread worker_;
};
