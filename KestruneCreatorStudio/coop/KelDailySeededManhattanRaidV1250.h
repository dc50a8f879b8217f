#pragma once
// The day's raid, the same for every player: its parameters come from the UTC calendar date alone.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/json/JsonValue.h"

class GamePlatform;

struct KelDailySeededManhattanRaidV1250 {
    std::string dateISO;  // "yyyy-MM-dd" at UTC
    uint64_t globalSeed = 0;
    int64_t squallCycleSec = 0;  // 95 ... 139
    std::string featuredBossCallsign;
    double bonusScrapMultiplier = 0;  // 1.5, 1.75, 2.0 or 2.25
    std::string leaderboardID;

    // Every day's score goes to this one board.
    static constexpr const char* dailyLeaderboardID = "com.kestrune.kel.dusktide.daily_raid_score";
    static const std::array<const char*, 5> dailyBossCallsigns;

    // The raid of the UTC day holding `date`; the local time zone and locale play no part. Days
    // are counted as days, so every date to 9999-12-31 works (a sys_seconds or sys_days reaches
    // it; the system clock's own nanosecond points end in 2262).
    static KelDailySeededManhattanRaidV1250 today(std::chrono::sys_days day);
    template <class Duration>
    static KelDailySeededManhattanRaidV1250 today(std::chrono::sys_time<Duration> date) {
        return today(std::chrono::floor<std::chrono::days>(date));
    }

    // Submits `score` for the signed-in player of the process-wide game platform to this day's
    // board (the raid's date goes with it), with the low 16 bits of the seed as context and an id
    // of its own, so a retry cannot count twice. Signed out, nothing is sent; a failure is logged
    // with its reason and not shown.
    void submitDailyScoreToGameCenter(int64_t score) const;
    void submitDailyScoreToGameCenter(int64_t score, GamePlatform& platform) const;

    // The score's context number: the seed's low 16 bits.
    uint64_t submissionContext() const { return globalSeed & 0xFFFF; }

    StrictJson::Value toJson() const;
    // Throws StrictJson::JsonDecodeError.
    static KelDailySeededManhattanRaidV1250 fromJson(const StrictJson::Value& v);

    bool operator==(const KelDailySeededManhattanRaidV1250&) const = default;
};
