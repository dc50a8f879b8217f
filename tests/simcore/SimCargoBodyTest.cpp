#include "KestruneSimCore/SimCargoBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double g = 9.81;
const std::vector<SimVec3> noHands;

// A free body in flight well above the floor, moving on every axis.
SimCargoBody flyingBody() {
    SimCargoBody b("vase", {1.0, 50.0, -2.0}, 3.0, 800.0, 2.0);
    b.velocity = {0.5, 2.0, -1.0};
    return b;
}

// A body just above the floor falling at speedMPS, in zero gravity so the impact is easy to predict.
SimCargoBody fallingBody(double speedMPS, double thresholdG, double valueUSD = 1000.0) {
    SimCargoBody b("crate", {0.0, 0.001, 0.0}, 2.0, valueUSD, thresholdG);
    b.velocity = {1.0, -speedMPS, -2.0};
    return b;
}

}  // namespace

TEST(SimCargoBody, ConstructorStartsAtRestAndIntact) {
    const SimCargoBody b("urn", {1, 2, 3}, 0.25, 1250.0, 1.5);
    EXPECT_EQ(b.label, "urn");
    EXPECT_EQ(b.position, (SimVec3{1, 2, 3}));
    EXPECT_EQ(b.velocity, SimVec3::zero);
    EXPECT_EQ(b.massKg, 1.0);
    EXPECT_EQ(b.initialValueUSD, 1250.0);
    EXPECT_EQ(b.currentValueUSD, 1250.0);
    EXPECT_EQ(b.integrity, 1.0);
    EXPECT_EQ(b.crackCount, 0);
    EXPECT_EQ(b.impactThresholdG, 1.5);
    EXPECT_EQ(SimCargoBody("heavy", {}, 7.5, 1, 1).massKg, 7.5);
}

TEST(SimCargoBody, StepIsClampedAndNonFiniteStepsTakeTheLargestStep) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double dt, equivalent;
    };
    const Case cases[] = {
        {0.0, 1.0 / 240},  {-1.0, 1.0 / 240}, {1.0 / 240, 1.0 / 240}, {0.001, 1.0 / 240},
        {0.02, 0.02},      {0.05, 0.05},      {1.0, 0.05},            {std::nan(""), 0.05},
        {inf, 0.05},       {-inf, 0.05},
    };
    for (const auto& c : cases) {
        SimCargoBody a = flyingBody();
        SimCargoBody b = flyingBody();
        a.step(c.dt, g, noHands, 0.0);
        b.step(c.equivalent, g, noHands, 0.0);
        EXPECT_EQ(a, b) << "dt " << c.dt;
        EXPECT_TRUE(std::isfinite(a.position.y) && std::isfinite(a.velocity.y)) << "dt " << c.dt;
    }
    // The smallest step really is 1/240 s: distinct from a 1/120 s step.
    SimCargoBody a = flyingBody();
    SimCargoBody b = flyingBody();
    a.step(0.0, g, noHands, 0.0);
    b.step(1.0 / 120, g, noHands, 0.0);
    EXPECT_NE(a.position, b.position);
}

TEST(SimCargoBody, FreeFlightIntegratesVelocityThenPosition) {
    SimCargoBody b = flyingBody();
    const double h = 0.02;
    EXPECT_EQ(b.step(h, g, noHands, 0.0), 0.0);
    const double keep = 1.0 - h * 0.16;
    const SimVec3 v{0.5 * keep, (2.0 + h * (-3.0 * g) / 3.0) * keep, -1.0 * keep};
    EXPECT_EQ(b.velocity, v);
    EXPECT_EQ(b.position, (SimVec3{1.0 + v.x * h, 50.0 + v.y * h, -2.0 + v.z * h}));
}

TEST(SimCargoBody, HandsPullTowardTheirCentroidWithASpringPerHand) {
    SimCargoBody two("box", {0, 0, 0}, 10.0, 100.0, 5.0);
    SimCargoBody one = two;
    two.step(0.01, 0.0, {{0, 1, 0}, {0, 1, 2}}, -10.0);
    one.step(0.01, 0.0, {{0, 1, 1}}, -10.0);
    EXPECT_EQ(two.velocity.x, 0.0);
    EXPECT_GT(two.velocity.y, 0.0);
    EXPECT_EQ(two.velocity.y, two.velocity.z);
    EXPECT_EQ(two.velocity.y, 2.0 * one.velocity.y);
    // Carried damping 1.85/s: (h × 2900 / m) × (1 − h × 1.85)
    EXPECT_DOUBLE_EQ(two.velocity.y, 0.01 * 2900.0 / 10.0 * (1.0 - 0.01 * 1.85));

    // The damper opposes the body's own velocity, 92 N·s/m per hand.
    SimCargoBody moving("box", {0, 1, 1}, 10.0, 100.0, 5.0);
    moving.velocity = {3.0, 0.0, 0.0};
    moving.step(0.01, 0.0, {{0, 1, 0}, {0, 1, 2}}, -10.0);
    EXPECT_DOUBLE_EQ(moving.velocity.x, (3.0 + 0.01 * (-184.0 * 3.0) / 10.0) * (1.0 - 0.01 * 1.85));
}

TEST(SimCargoBody, RestingBodySinksAndComesBackWithAnImpactJustUnderPointTwelveG) {
    SimCargoBody b("egg", {0, 0, 0}, 1.0, 100.0, 5.0);
    const double impact = b.step(1.0 / 60, g, noHands, 0.0);
    EXPECT_NEAR(impact, 0.11968, 5e-6);
    EXPECT_LT(impact, 0.12);
    EXPECT_EQ(b.position.y, 0.0);
    EXPECT_GT(b.velocity.y, 0.0);  // bounced up with 0.22 of the fall speed
    EXPECT_EQ(b.integrity, 1.0);

    // Damage starts at the threshold itself.
    struct Case {
        double threshold;
        bool damaged;
    };
    for (const Case& c : {Case{0.1, true}, Case{impact, true}, Case{std::nextafter(impact, 1.0), false},
                          Case{0.12, false}}) {
        SimCargoBody body("egg", {0, 0, 0}, 1.0, 100.0, c.threshold);
        body.step(1.0 / 60, g, noHands, 0.0);
        EXPECT_EQ(body.crackCount, c.damaged ? 1 : 0) << c.threshold;
        EXPECT_EQ(body.integrity < 1.0, c.damaged) << c.threshold;
    }
}

TEST(SimCargoBody, NoContactAtOrAboveTheFloor) {
    SimCargoBody b("box", {0, 2.0, 0}, 1.0, 10.0, 0.0);
    b.velocity = {0, 0, 0};
    // Zero gravity, no motion: the body stays exactly at its height, which is the floor.
    EXPECT_EQ(b.step(0.05, 0.0, noHands, 2.0), 0.0);
    EXPECT_EQ(b.position.y, 2.0);
    EXPECT_EQ(b.crackCount, 0);
}

TEST(SimCargoBody, ImpactOfThreeGOverAThresholdOfOne) {
    // Falling at V for one 0.05 s step, free damping 0.16/s: impact = V × 0.992 / 0.05 / 9.81 × 0.12.
    const double speed = 3.0 * 0.05 * 9.81 / 0.12 / 0.992;
    SimCargoBody b = fallingBody(speed, 1.0);
    const double impact = b.step(0.05, 0.0, noHands, 0.0);
    EXPECT_NEAR(impact, 3.0, 1e-12);
    EXPECT_NEAR(b.integrity, 0.64, 1e-12);
    EXPECT_EQ(b.currentValueUSD, 410.0);  // 0.4096 × 1000 = 409.6
    EXPECT_EQ(b.crackCount, 1);
    EXPECT_EQ(b.position.y, 0.0);
    // Bounce: 0.72 of the horizontal velocity, 0.22 of the vertical speed upward.
    EXPECT_DOUBLE_EQ(b.velocity.x, 1.0 * 0.992 * 0.72);
    EXPECT_DOUBLE_EQ(b.velocity.z, -2.0 * 0.992 * 0.72);
    EXPECT_DOUBLE_EQ(b.velocity.y, speed * 0.992 * 0.22);
}

TEST(SimCargoBody, HardImpactsBottomOutButStillCountCracks) {
    SimCargoBody b = fallingBody(200.0, 0.5);
    b.step(0.05, 0.0, noHands, 0.0);
    EXPECT_NEAR(b.integrity, 0.32, 1e-12);  // one impact takes at most 0.68
    for (int i = 0; i < 3; ++i) {
        b.position.y = 0.001;
        b.velocity = {0.0, -200.0, 0.0};
        b.step(0.05, 0.0, noHands, 0.0);
    }
    EXPECT_EQ(b.integrity, 0.0);
    EXPECT_EQ(b.currentValueUSD, 0.0);
    EXPECT_EQ(b.crackCount, 4);
}

TEST(SimCargoBody, CrackCountSaturatesInsteadOfWrapping) {
    SimCargoBody b = fallingBody(50.0, 0.0);
    b.crackCount = std::numeric_limits<int64_t>::max();
    b.step(0.05, 0.0, noHands, 0.0);
    EXPECT_EQ(b.crackCount, std::numeric_limits<int64_t>::max());
    EXPECT_LT(b.integrity, 1.0);
}

TEST(SimCargoBody, ValueRoundsHalfAwayFromZero) {
    // integrity 0.5 after one impact of damage 0.5: 0.25 × 10 = 2.5 rounds to 3.
    const double excess = (0.5 - 0.14) / 0.11;
    const double speed = 1.0 * 0.05 * 9.81 / 0.12 / 0.992;  // impact 1 g
    SimCargoBody b = fallingBody(speed, 1.0 - excess, 10.0);
    b.step(0.05, 0.0, noHands, 0.0);
    ASSERT_NEAR(b.integrity, 0.5, 1e-9);
    EXPECT_EQ(b.currentValueUSD, std::round(b.integrity * b.integrity * 10.0));
    EXPECT_EQ(b.currentValueUSD, 3.0);
}
