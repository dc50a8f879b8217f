/*
 * Converts the five optional shot flags to and from a JSON object, keeping an absent flag distinct
 * from a false one in both directions.
 */
#include "KestruneLaunchMonitorIO/OpenConnectShotOptions.h"

#include "platform/json/StrictJson.h"

StrictJson::Value OpenConnectShotOptions::toJson() const {
    StrictJson::ObjectWriter w;
    w.putOptional("ContainsBallData", ContainsBallData)
        .putOptional("ContainsClubData", ContainsClubData)
        .putOptional("LaunchMonitorIsReady", LaunchMonitorIsReady)
        .putOptional("LaunchMonitorBallDetected", LaunchMonitorBallDetected)
        .putOptional("IsHeartBeat", IsHeartBeat);
    return w.take();
}

OpenConnectShotOptions OpenConnectShotOptions::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "ShotDataOptions");
    OpenConnectShotOptions o;
    // The distinction matters to the server's decodeMessage(): it discards the ball record when
    // this flag equals false, but keeps it when the flag is absent.
    o.ContainsBallData = r.optionalBool("ContainsBallData");
    o.ContainsClubData = r.optionalBool("ContainsClubData");
    o.LaunchMonitorIsReady = r.optionalBool("LaunchMonitorIsReady");
    o.LaunchMonitorBallDetected = r.optionalBool("LaunchMonitorBallDetected");
    o.IsHeartBeat = r.optionalBool("IsHeartBeat");
    return o;
}
