/*
 * Derives a day's raid from its UTC date, submits scores for it and converts it to and from JSON.
 * The date text is hashed into a 64-bit seed, and the squall cycle, the boss and the scrap
 * multiplier are each taken from that seed, so equal dates give equal raids without any exchange
 * between players.
 */
#include "KestruneCreatorStudio/coop/KelDailySeededManhattanRaidV1250.h"

#include <cstdio>

#include "platform/cloud/GamePlatform.h"
#include "platform/cloud/PostgresCloudService.h"
#include "platform/core/Log.h"
#include "platform/core/Uuid.h"
#include "platform/json/StrictJson.h"

// The seed's remainder picks the position, so reordering the names changes which boss a given day
// gets. The length has to match the modulus 5 in today().
const std::array<const char*, 5> KelDailySeededManhattanRaidV1250::dailyBossCallsigns = {
    "IRON JAW", "MERCY SCALPEL", "CONED REAPER", "SUBWAY BUTCHER", "TIMES SQUARE HOWLER"};

namespace {

// 64-bit FNV-1a.
uint64_t fnv1a64(const std::string& bytes) {
    // Unsigned arithmetic wraps modulo 2^64, which the hash depends on. Unlike std::hash, the
    // result is the same on every platform.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace

KelDailySeededManhattanRaidV1250 KelDailySeededManhattanRaidV1250::today(std::chrono::sys_days day) {
    // Pure calendar arithmetic on the UTC day count: no time zone, no locale.
    const std::chrono::year_month_day ymd{day};
    char text[32];
    // The zero padding matters because this text is what gets hashed: "2025-3-7" would yield
    // another seed than "2025-03-07".
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    KelDailySeededManhattanRaidV1250 raid;
    raid.dateISO = text;
    raid.globalSeed = fnv1a64(raid.dateISO);
    // A seed of 1007 would give 95 + 17 = 112 seconds, boss index 2 (CONED REAPER) and a
    // multiplier of 1.5 + 0.25 x 3 = 2.25.
    raid.squallCycleSec = 95 + static_cast<int64_t>(raid.globalSeed % 45);
    raid.featuredBossCallsign = dailyBossCallsigns[raid.globalSeed % 5];
    raid.bonusScrapMultiplier = 1.5 + 0.25 * static_cast<double>(raid.globalSeed & 3);
    raid.leaderboardID = dailyLeaderboardID;
    return raid;
}

void KelDailySeededManhattanRaidV1250::submitDailyScoreToGameCenter(int64_t score) const {
    submitDailyScoreToGameCenter(score, *PostgresCloudService::shared());
}

void KelDailySeededManhattanRaidV1250::submitDailyScoreToGameCenter(int64_t score, GamePlatform& platform) const {
    if (!platform.isLocalPlayerSignedIn()) return;
    const auto player = platform.localPlayerName();
    if (!player) return;
    ScoreSubmission submission{score, submissionContext(), *player, {leaderboardID}, dateISO,
                               Uuid::random().uuidString()};
    // Not shown: the day's score is not worth interrupting the game for.
    platform.submitScore(std::move(submission), [score, day = dateISO](std::optional<std::string> error) {
        // Uses captured copies of the score and date, so the raid object may be gone when the
        // answer comes.
        if (error)
            Log::warning("DailyRaid", "The daily raid score " + std::to_string(score) + " of " + day +
                                          " was not submitted: " + *error);
    });
}

StrictJson::Value KelDailySeededManhattanRaidV1250::toJson() const {
    return StrictJson::ObjectWriter()
        .put("dateISO", dateISO)
        .put("globalSeed", StrictJson::Value(globalSeed))
        .put("squallCycleSec", squallCycleSec)
        .put("featuredBossCallsign", featuredBossCallsign)
        .put("bonusScrapMultiplier", bonusScrapMultiplier)
        .put("leaderboardID", leaderboardID)
        .take();
}

KelDailySeededManhattanRaidV1250 KelDailySeededManhattanRaidV1250::fromJson(const StrictJson::Value& v) {
    const StrictJson::ObjectReader r(v, "daily raid");
    // Fetched as a raw value because the check depends on how the number is stored: a signed 7
    // passes, -1 and 7.0 do not.
    const auto& seed = r.require("globalSeed");
    // The seed uses all 64 bits, beyond what a signed integer holds.
    if (!seed.is_number_integer() || (!seed.is_number_unsigned() && seed.get<int64_t>() < 0))
        throw StrictJson::JsonDecodeError("daily raid.globalSeed is not an unsigned 64-bit integer");
    // The stored values are taken as they stand; none is worked out again from dateISO.
    KelDailySeededManhattanRaidV1250 raid;
    raid.dateISO = r.requireString("dateISO");
    raid.globalSeed = seed.get<uint64_t>();
    raid.squallCycleSec = r.requireInt64("squallCycleSec");
    raid.featuredBossCallsign = r.requireString("featuredBossCallsign");
    raid.bonusScrapMultiplier = r.requireDouble("bonusScrapMultiplier");
    raid.leaderboardID = r.requireString("leaderboardID");
    return raid;
}
