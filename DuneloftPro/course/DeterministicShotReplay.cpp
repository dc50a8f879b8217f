/*
 * Converts a shot's replay record to and from JSON, and to the one-line text stored in files. The
 * launch-monitor packet converts itself and is nested as an object, so its keys cannot clash with
 * those of the record. Both directions must name the same keys, since reading requires each one.
 */
#include "DuneloftPro/course/DeterministicShotReplay.h"

#include "platform/json/StrictJson.h"

StrictJson::Value DeterministicShotReplay::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("formatVersion", formatVersion)
        .put("recordedAtISO", recordedAtISO)
        .put("courseID", courseID)
        .put("courseName", courseName)
        .put("par", par)
        .put("yardage", yardage)
        .put("clubCode", clubCode)
        .putFloat("aimDegrees", aimDegrees)
        .put("windMPH", windMPH)
        .put("altitudeFeet", altitudeFeet)
        .put("stimpSpeed", stimpSpeed)
        .put("packet", packet.toJson())
        .put("summaryCarryYards", summaryCarryYards)
        .put("summaryTotalYards", summaryTotalYards)
        .put("summaryApexFeet", summaryApexFeet);
    return w.take();
}

DeterministicShotReplay DeterministicShotReplay::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "replay");
    DeterministicShotReplay d;
    // The version read replaces the default, so a record that is read and encoded again keeps the
    // version it came with.
    d.formatVersion = r.requireString("formatVersion");
    d.recordedAtISO = r.requireString("recordedAtISO");
    d.courseID = r.requireString("courseID");
    d.courseName = r.requireString("courseName");
    d.par = r.requireInt32("par");
    d.yardage = r.requireInt32("yardage");
    d.clubCode = r.requireString("clubCode");
    d.aimDegrees = r.requireFloat("aimDegrees");
    d.windMPH = r.requireDouble("windMPH");
    d.altitudeFeet = r.requireDouble("altitudeFeet");
    d.stimpSpeed = r.requireDouble("stimpSpeed");
    // The value must be an object before the packet reads its own keys from it.
    d.packet = OpenConnectShotPacket::fromJson(r.requireObject("packet"));
    d.summaryCarryYards = r.requireDouble("summaryCarryYards");
    d.summaryTotalYards = r.requireDouble("summaryTotalYards");
    d.summaryApexFeet = r.requireDouble("summaryApexFeet");
    return d;
}

// Sorting makes the key order independent of the order of the put calls in toJson().
std::string DeterministicShotReplay::encodeCompact() const { return StrictJson::dumpSorted(toJson(), /*pretty=*/false); }
