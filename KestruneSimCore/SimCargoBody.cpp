/*
 * Integrates one body per frame: step sums gravity and the carriers' spring pull into a force,
 * turns that into velocity and then position, and lastly resolves contact with a flat floor.
 * Damage happens in that last stage, so integrity, crack count and value change on floor contact
 * and nowhere else in step. The public fields are the whole state, which toJson and fromJson save
 * and restore.
 */
#include "KestruneSimCore/SimCargoBody.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/json/StrictJson.h"

namespace {
constexpr double minStepSec = 1.0 / 240.0;
constexpr double maxStepSec = 0.05;
constexpr double springNPerM = 1450.0;
constexpr double damperNSPerM = 92.0;
constexpr double carriedDampingPerSec = 1.85;
constexpr double freeDampingPerSec = 0.16;
constexpr double impactScale = 0.12;
constexpr double standardGravity = 9.81;
constexpr double bounceKeepHorizontal = 0.72;
constexpr double bounceReturnVertical = 0.22;
}  // namespace

SimCargoBody::SimCargoBody(std::string label_, SimVec3 position_, double massKg_, double valueUSD,
                           double impactThresholdG_)
    : label(std::move(label_)),
      position(position_),
      velocity(SimVec3::zero),
      massKg(std::max(massKg_, 1.0)),
      initialValueUSD(valueUSD),
      currentValueUSD(valueUSD),
      integrity(1.0),
      crackCount(0),
      impactThresholdG(impactThresholdG_) {}

double SimCargoBody::step(double dt, double gravityMPS2, const std::vector<SimVec3>& carryHands, double floorY) {
    // A non-finite frame time would poison the body for good; it takes the largest step instead.
    const double h = !std::isfinite(dt) ? maxStepSec : (dt <= minStepSec ? minStepSec : std::min(dt, maxStepSec));

    SimVec3 force{0.0, -massKg * gravityMPS2, 0.0};
    double damping = freeDampingPerSec;
    if (!carryHands.empty()) {
        const double n = static_cast<double>(carryHands.size());
        SimVec3 sum = SimVec3::zero;
        for (const SimVec3& hand : carryHands) sum = sum + hand;
        const SimVec3 centroid{sum.x / n, sum.y / n, sum.z / n};
        // Each hand adds its own spring and damper, so two carriers hold twice as stiffly. With
        // one hand and gravity 9.81, a 10 kg body hangs about 0.068 m below the hand (98.1 N /
        // 1450 N/m).
        force = force + (centroid - position) * (springNPerM * n) - velocity * (damperNSPerM * n);
        damping = carriedDampingPerSec;
    }

    const double keep = std::max(1.0 - h * damping, 0.0);
    const SimVec3 accelStep{h * force.x / massKg, h * force.y / massKg, h * force.z / massKg};
    velocity = (velocity + accelStep) * keep;
    // Position uses the velocity just updated, not the old one; this order keeps the stiff spring
    // steadier than moving first would.
    position = position + velocity * h;

    if (position.y >= floorY) return 0.0;

    position.y = floorY;
    const double downward = velocity.y < 0.0 ? -velocity.y : 0.0;
    // Stopping within one step, expressed in g and scaled: 5 m/s at h = 1/60 s is 300 m/s², or
    // 30.6 g, and gives about 3.67. The same speed over a longer step gives less.
    const double impact = downward / h / standardGravity * impactScale;
    if (impactThresholdG <= impact) {
        // Damage starts at 0.14 on the threshold and reaches its cap about 4.9 above it, so one
        // impact cannot destroy an intact body.
        const double damage = std::min(0.14 + 0.11 * (impact - impactThresholdG), 0.68);
        integrity = std::max(integrity - damage, 0.0);
        if (crackCount < std::numeric_limits<int64_t>::max()) crackCount += 1;
        // Computed from the initial value, so repeated cracks do not compound rounding: integrity
        // 0.86 leaves 740 of 1000.
        currentValueUSD = std::max(std::round(integrity * integrity * initialValueUSD), 0.0);
    }
    velocity.x = velocity.x * bounceKeepHorizontal;
    velocity.z = velocity.z * bounceKeepHorizontal;
    velocity.y = std::fabs(velocity.y) * bounceReturnVertical;
    return impact;
}

StrictJson::Value SimCargoBody::toJson() const {
    return StrictJson::ObjectWriter()
        .put("label", label)
        .put("position", position.toJson())
        .put("velocity", velocity.toJson())
        .put("massKg", massKg)
        .put("initialValueUSD", initialValueUSD)
        .put("currentValueUSD", currentValueUSD)
        .put("integrity", integrity)
        .put("crackCount", crackCount)
        .put("impactThresholdG", impactThresholdG)
        .take();
}

// Fields are assigned one by one because the labelled constructor would reset velocity, integrity,
// crack count and current value.
SimCargoBody SimCargoBody::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimCargoBody");
    SimCargoBody body;
    body.label = r.requireString("label");
    body.position = SimVec3::fromJson(r.requireObject("position"));
    body.velocity = SimVec3::fromJson(r.requireObject("velocity"));
    body.massKg = r.requireDouble("massKg");
    body.initialValueUSD = r.requireDouble("initialValueUSD");
    body.currentValueUSD = r.requireDouble("currentValueUSD");
    body.integrity = r.requireDouble("integrity");
    body.crackCount = r.requireInt64("crackCount");
    body.impactThresholdG = r.requireDouble("impactThresholdG");
    return body;
}
