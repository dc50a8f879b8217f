#pragma once
// The game platform's local player and its leaderboards.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One score on its way to the leaderboards.
struct ScoreSubmission {
    int64_t score = 0;
    uint64_t context = 0;
    std::string playerName;
    std::vector<std::string> leaderboardIDs;
    // The UTC day the score belongs to, "yyyy-MM-dd" (the raid's date, not the clock's).
    std::string raidDate;
    // Made once per score: the same submission sent again is stored once.
    std::string submissionID;
};

struct LeaderboardEntry {
    std::string playerName;
    int64_t score = 0;
    uint64_t context = 0;

    bool operator==(const LeaderboardEntry&) const = default;
};

class GamePlatform {
public:
    // Receives the error text, or nullopt when the score was stored.
    using SubmitCompletion = std::function<void(std::optional<std::string> error)>;
    // Receives the entries best first, or the error text.
    using TopScoresCompletion =
        std::function<void(std::vector<LeaderboardEntry> entries, std::optional<std::string> error)>;

    virtual ~GamePlatform() = default;

    virtual bool isLocalPlayerSignedIn() const = 0;
    // The signed-in player's display name; nullopt when signed out.
    virtual std::optional<std::string> localPlayerName() const = 0;

    // Submits the score to every board of its list. Returns at once; `completion` runs exactly
    // once, later, on a thread of the platform's own.
    virtual void submitScore(ScoreSubmission submission, SubmitCompletion completion) = 0;

    // The best `count` scores of one board on one UTC day ("yyyy-MM-dd"), ties in the order they
    // arrived. Returns at once; `completion` runs exactly once, later, on the platform's thread.
    virtual void loadTopScores(std::string leaderboardID, std::string raidDate, int count,
                               TopScoresCompletion completion) = 0;
};
