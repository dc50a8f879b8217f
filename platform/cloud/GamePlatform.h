#pragma once
// The game platform's local player and its leaderboards.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class GamePlatform {
public:
    // Receives the error text, or nullopt when the score was stored.
    using SubmitCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~GamePlatform() = default;

    virtual bool isLocalPlayerSignedIn() const = 0;
    // The signed-in player's display name; nullopt when signed out.
    virtual std::optional<std::string> localPlayerName() const = 0;

    // Submits `score` with `context` for `playerName` to every board of `leaderboardIDs`.
    // Returns at once; `completion` runs exactly once, later, on a thread of the platform's own.
    virtual void submitScore(int64_t score, uint64_t context, std::string playerName,
                             std::vector<std::string> leaderboardIDs, SubmitCompletion completion) = 0;
};
