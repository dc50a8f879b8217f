/*
 * Scores small hand-built chip boards and compares the figures of the evaluation with values
 * worked out by hand. A board goes through eval, which returns one step per chip in evaluation
 * order plus the board's totals. Steps carry the chip's own multiplier, its flops and a running
 * total; the totals add the relic, the power floor and the heat penalty. The last tests send
 * evaluations and chips through JSON and check which damaged input is refused.
 */
#include "KestruneSimCore/SimCircuitCascadeKernel.h"
#include "platform/json/StrictJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using K = SimChipModuleKind;

namespace {

const std::string paired = "PAIRED SILICON CLUSTER (\u00D71.35)";
const std::string l2Feed = "ZERO-STALL L2 FEED (\u00D71.85)";
const std::string subZero = "SUB-ZERO OVERCLOCK (\u00D72.10)";
const std::string mesh = "OPTICAL MESH BUS (\u00D71.75)";
const std::string entangled = "ENTANGLED TENSOR CASCADE (\u00D72.50)";

// Tier 1 is the neutral default: it leaves a chip's flops and power draw at their base values.
SimPlacedChip chip(std::string id, K kind, int64_t row, int64_t col, int64_t tier = 1) {
    return {std::move(id), kind, row, col, tier};
}

// A relic of 1 leaves the product of the chip multipliers unchanged, and 20 degrees keeps small
// boards far from the heat limit, so a test names only the input it is about.
SimCascadeEvaluation eval(const std::vector<SimPlacedChip>& chips, double ambient = 20.0, double relic = 1.0) {
    return SimCircuitCascadeKernel::evaluateBoard(chips, ambient, relic);
}

}  // namespace

TEST(SimChipModuleKind, RawValuesRoundTripInDeclarationOrder) {
    // Raw names are listed in the order of allCases, since the loop pairs the two by index.
    // Reordering the kinds breaks this test even if each name is still right.
    const char* raws[] = {"Transistor Array", "L2 Cache Tile",   "AMX Tensor Core",  "Cryo Heat-Pipe",
                          "Overclock Bus",    "Photonic Bridge", "Quantum Junction", "Superconductor Rail"};
    ASSERT_EQ(SimChipModule::allCases.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(SimChipModule::rawValue(SimChipModule::allCases[i]), raws[i]);
        EXPECT_EQ(SimChipModule::fromRawValue(raws[i]), SimChipModule::allCases[i]);
    }
    // Lookup is exact: a change of case, a trailing space or a mere prefix of a name finds
    // nothing.
    for (const char* bad : {"transistor array", "Transistor Array ", "", "Superconductor"}) {
        EXPECT_FALSE(SimChipModule::fromRawValue(bad).has_value()) << bad;
    }
    // One sample from each per-kind figure. A negative draw, as for the heat pipe, marks a chip
    // that takes load off the board.
    EXPECT_EQ(SimChipModule::baseFlops(K::quantumJunction), 920);
    EXPECT_EQ(SimChipModule::multBonus(K::superconductor), 2.25);
    EXPECT_EQ(SimChipModule::wattsDraw(K::cryoHeatPipe), -16.0);
    EXPECT_EQ(SimChipModule::shopCostUSD(K::photonicBridge), 9);
}

TEST(SimCircuitCascadeKernel, EmptyBoard) {
    const auto e = eval({}, 31.0, 2.5);
    EXPECT_EQ(e.totalGFLOPS, 0.0);
    // With no chip to multiply it, the relic alone is the total multiplier.
    EXPECT_EQ(e.totalMultiplier, 2.5);
    EXPECT_EQ(e.netWatts, 4.0);
    // An empty board still counts as the 4 W minimum, and each watt adds 1.12 degrees: 31 + 4 ×
    // 1.12 = 35.48.
    EXPECT_DOUBLE_EQ(e.dieTempC, 35.48);
    EXPECT_FALSE(e.thermalThrottled);
    EXPECT_EQ(e.synergyCount, 0);
    EXPECT_TRUE(e.steps.empty());
}

// Both chips see each other as neighbours, so each gets the pairing factor, 1.25 × 1.35 = 1.6875,
// and synergyCount counts chips with a synergy, not pairs.
TEST(SimCircuitCascadeKernel, PairedTransistorsCascade) {
    const auto e = eval({chip("a", K::transistorArray, 0, 0), chip("b", K::transistorArray, 0, 1)});
    ASSERT_EQ(e.steps.size(), 2u);
    for (const auto& s : e.steps) {
        EXPECT_EQ(s.synergyName, paired);
        EXPECT_EQ(s.appliedMult, 1.6875);
        // The step reports the flops before any multiplier; the multipliers show up only in the
        // running total.
        EXPECT_EQ(s.addedFlops, 120.0);
        EXPECT_EQ(s.label, "Transistor Array");
    }
    EXPECT_EQ(e.steps[0].runningTotalGFLOPS, 203.0);  // 202.5 rounds away from zero
    // The running total is the sum of flops so far times the product of multipliers so far: 240 ×
    // 1.6875 × 1.6875 = 683.4, rounded to 683. It does not build on the rounded 203 of the step
    // before.
    EXPECT_EQ(e.steps[1].runningTotalGFLOPS, 683.0);
    EXPECT_EQ(e.totalGFLOPS, 683.0);
    EXPECT_EQ(e.totalMultiplier, 1.6875 * 1.6875);
    EXPECT_EQ(e.netWatts, 8.0);
    EXPECT_EQ(e.synergyCount, 2);
}

TEST(SimCircuitCascadeKernel, EvaluatesByRowThenColumnStably) {
    // The chips are handed over out of order, and x and y share a cell. Their order in the result
    // must be their order in the input, which an unstable sort would not guarantee.
    const auto e = eval({chip("late", K::l2CacheTile, 1, 0), chip("first", K::transistorArray, 0, 5),
                         chip("x", K::transistorArray, 3, 3), chip("y", K::l2CacheTile, 3, 3),
                         chip("mid", K::cryoHeatPipe, 0, 9)});
    // The order matters beyond display, because each step's running total depends on the chips
    // before it.
    std::vector<std::string> order;
    for (const auto& s : e.steps) order.push_back(s.chipID);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "mid", "late", "x", "y"}));
    EXPECT_EQ(e.steps[0].row, 0);
    EXPECT_EQ(e.steps[0].col, 5);
}

// Each case looks at one chip's multiplier and synergy name. A chip takes at most one synergy, so
// where two rules fit, the table also fixes which goes first: an AMX core beside both an L2 tile
// and another AMX core gets the L2 feed, not the pairing.
TEST(SimCircuitCascadeKernel, SynergyRulesTable) {
    struct Case {
        const char* what;
        std::vector<SimPlacedChip> board;  // the chip under test has id "t"
        std::optional<std::string> synergy;
        double appliedMult;
    };
    // Neighbours share an edge, have different ids and lie exactly one cell apart. In the
    // far-apart case INT64_MAX − INT64_MIN would wrap to −1 in 64 bits and pass for a distance of
    // one, so the distance must not be taken by plain subtraction. The last case checks that a
    // real neighbour at the top of the range is still found.
    const Case cases[] = {
        {"amx by l2", {chip("t", K::amxTensorCore, 0, 0), chip("n", K::l2CacheTile, 1, 0)}, l2Feed, 2.4 * 1.85},
        {"amx by l2 and amx takes only the l2 feed",
         {chip("t", K::amxTensorCore, 1, 1), chip("n", K::l2CacheTile, 0, 1), chip("m", K::amxTensorCore, 1, 2)},
         l2Feed, 2.4 * 1.85},
        {"amx by amx pairs", {chip("t", K::amxTensorCore, 0, 0), chip("m", K::amxTensorCore, 0, 1)}, paired,
         2.4 * 1.35},
        {"overclock by cryo", {chip("t", K::overclockBus, 0, 0), chip("n", K::cryoHeatPipe, 0, 1)}, subZero,
         2.8 * 2.10},
        {"overclock by superconductor", {chip("t", K::overclockBus, 0, 0), chip("n", K::superconductor, 0, 1)},
         subZero, 2.8 * 2.10},
        {"photonic with one photonic pairs", {chip("t", K::photonicBridge, 0, 0), chip("n", K::photonicBridge, 0, 1)},
         paired, 2.1 * 1.35},
        {"photonic with two of any kind meshes",
         {chip("t", K::photonicBridge, 1, 1), chip("n", K::transistorArray, 0, 1), chip("m", K::cryoHeatPipe, 1, 0)},
         mesh, 2.1 * 1.75},
        {"photonic with one foreign neighbour has none",
         {chip("t", K::photonicBridge, 0, 0), chip("n", K::transistorArray, 0, 1)}, std::nullopt, 2.1},
        {"quantum by superconductor", {chip("t", K::quantumJunction, 0, 0), chip("n", K::superconductor, 1, 0)},
         entangled, 3.5 * 2.50},
        {"quantum by amx", {chip("t", K::quantumJunction, 0, 0), chip("n", K::amxTensorCore, 0, 1)}, entangled,
         3.5 * 2.50},
        {"quantum by quantum pairs", {chip("t", K::quantumJunction, 0, 0), chip("n", K::quantumJunction, 0, 1)},
         paired, 3.5 * 1.35},
        {"diagonal is no neighbour", {chip("t", K::transistorArray, 0, 0), chip("n", K::transistorArray, 1, 1)},
         std::nullopt, 1.25},
        {"two apart is no neighbour", {chip("t", K::transistorArray, 0, 0), chip("n", K::transistorArray, 0, 2)},
         std::nullopt, 1.25},
        {"same cell is no neighbour", {chip("t", K::transistorArray, 4, 4), chip("n", K::transistorArray, 4, 4)},
         std::nullopt, 1.25},
        {"same id is no neighbour", {chip("t", K::transistorArray, 0, 0), chip("t", K::transistorArray, 0, 1)},
         std::nullopt, 1.25},
        {"l2 next to amx has no rule of its own", {chip("t", K::l2CacheTile, 0, 0), chip("n", K::amxTensorCore, 0, 1)},
         std::nullopt, 1.6},
        {"far-apart rows do not overflow into neighbours",
         {chip("t", K::transistorArray, INT64_MAX, 0), chip("n", K::transistorArray, INT64_MIN, 0),
          chip("m", K::transistorArray, INT64_MIN + 1, 0)},
         std::nullopt, 1.25},
        {"neighbours at the top of the range",
         {chip("t", K::transistorArray, 7, INT64_MAX), chip("n", K::transistorArray, 7, INT64_MAX - 1)}, paired,
         1.25 * 1.35},
    };
    for (const auto& c : cases) {
        const auto e = eval(c.board);
        // The same-id case holds two chips called "t", so the first step with that id is taken,
        // which is the one at column 0.
        const SimCascadeChainStep* step = nullptr;
        for (const auto& s : e.steps) {
            if (s.chipID == "t" && !step) step = &s;
        }
        ASSERT_NE(step, nullptr) << c.what;
        // An empty optional stands for no synergy, in which case the multiplier is the kind's own
        // bonus alone.
        EXPECT_EQ(step->synergyName, c.synergy) << c.what;
        EXPECT_DOUBLE_EQ(step->appliedMult, c.appliedMult) << c.what;
    }
}

TEST(SimCircuitCascadeKernel, TierScalesFlopsAndDrawButNotCooling) {
    // Three columns between chips keep every synergy out of the figures. The two coolers have
    // tiers 3 and 5 yet still count as −16 and −8 W.
    const auto e = eval({chip("a", K::amxTensorCore, 0, 0, 2), chip("b", K::transistorArray, 0, 3, 3),
                         chip("c", K::cryoHeatPipe, 0, 6, 3), chip("d", K::superconductor, 0, 9, 5),
                         chip("e", K::l2CacheTile, 0, 12, 0), chip("f", K::l2CacheTile, 0, 15, -1)});
    ASSERT_EQ(e.steps.size(), 6u);
    EXPECT_DOUBLE_EQ(e.steps[0].addedFlops, 1.65 * 650);
    EXPECT_DOUBLE_EQ(e.steps[1].addedFlops, 2.3 * 120);
    EXPECT_DOUBLE_EQ(e.steps[4].addedFlops, 0.35 * 240);
    EXPECT_DOUBLE_EQ(e.steps[5].addedFlops, -0.3 * 240);
    // 1.65 × 14 + 2.3 × 4 − 16 − 8 + 0.35 × 5.5 − 0.3 × 5.5
    EXPECT_NEAR(e.netWatts, 23.1 + 9.2 - 24 + 1.925 - 1.65, 1e-9);
}

// Taking 1 from INT64_MIN would overflow an integer, so the factor has to be worked out in
// floating point. The expected size is about 0.65 × 9.2e18 × 120 = 7.2e20, past the 1e20 bounds.
TEST(SimCircuitCascadeKernel, ExtremeTiersStayFinite) {
    const auto e = eval({chip("lo", K::transistorArray, 0, 0, INT64_MIN), chip("hi", K::transistorArray, 5, 0, INT64_MAX)});
    for (const auto& s : e.steps) EXPECT_TRUE(std::isfinite(s.addedFlops)) << s.chipID;
    EXPECT_LT(e.steps[0].addedFlops, -1e20);
    EXPECT_GT(e.steps[1].addedFlops, 1e20);
}

TEST(SimCircuitCascadeKernel, CoolersOnlyFloorAtFourWatts) {
    // The draws add up to −24 W, which the floor raises to 4 W, so coolers cannot bring the die
    // below ambient: 25 + 4.48 = 29.48.
    const auto e = eval({chip("a", K::cryoHeatPipe, 0, 0), chip("b", K::superconductor, 2, 0)}, 25.0);
    EXPECT_EQ(e.netWatts, 4.0);
    EXPECT_DOUBLE_EQ(e.dieTempC, 29.48);
}

TEST(SimCircuitCascadeKernel, RelicBelowOneCountsAsOne) {
    // A relic can only help: 0.25 is raised to 1, which leaves 240 × 1.6 = 384, while a relic of 2
    // doubles that to 768.
    const auto withLowRelic = eval({chip("a", K::l2CacheTile, 0, 0)}, 20.0, 0.25);
    EXPECT_EQ(withLowRelic.totalMultiplier, 1.6);
    EXPECT_EQ(withLowRelic.totalGFLOPS, 384.0);
    const auto withRelic = eval({chip("a", K::l2CacheTile, 0, 0)}, 20.0, 2.0);
    EXPECT_EQ(withRelic.totalMultiplier, 3.2);
    EXPECT_EQ(withRelic.totalGFLOPS, 768.0);
}

TEST(SimCircuitCascadeKernel, ThrottlesAboveNinetyFiveDegrees) {
    const auto hot = eval({chip("a", K::l2CacheTile, 0, 0)}, 90.0);
    // One L2 tile draws 5.5 W, so the die reaches 90 + 5.5 × 1.12 = 96.16 degrees.
    EXPECT_DOUBLE_EQ(hot.dieTempC, 96.16);
    EXPECT_TRUE(hot.thermalThrottled);
    // The heat penalty applies to the final total only; the steps keep their unthrottled figures,
    // so the last running total and totalGFLOPS differ on a hot board.
    EXPECT_EQ(hot.steps[0].runningTotalGFLOPS, 384.0);
    EXPECT_EQ(hot.totalGFLOPS, 211.0);  // 384 × 0.55 = 211.2
    // 95 °C itself is not throttled: 90.52 + 4 W floor × 1.12 = 95 (the board draws 4 W exactly).
    const auto edge = eval({chip("a", K::transistorArray, 0, 0)}, 95.0 - 4.0 * 1.12);
    // Compared exactly, because a temperature one rounding error above 95 would already be
    // throttled and the next two checks would fail.
    EXPECT_EQ(edge.dieTempC, 95.0);
    EXPECT_FALSE(edge.thermalThrottled);
    EXPECT_EQ(edge.totalGFLOPS, 150.0);
}

TEST(SimCascadeEvaluation, JsonRoundTripOmitsAbsentSynergy) {
    // Two paired chips and a lone one, so the same document has steps with and without a synergy
    // name.
    const auto e = eval({chip("a", K::transistorArray, 0, 0), chip("b", K::transistorArray, 0, 1),
                         chip("c", K::quantumJunction, 5, 5)},
                        40.0, 1.5);
    const auto json = e.toJson();
    EXPECT_TRUE(json["steps"][0].contains("synergyName"));
    EXPECT_FALSE(json["steps"][2].contains("synergyName"));
    // Goes through text, not just the JSON object, so every number must survive being printed and
    // parsed again.
    EXPECT_EQ(SimCascadeEvaluation::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(json))), e);

    auto withNull = json;
    // Writing leaves the key out, but reading accepts an explicit null as the same thing.
    withNull["steps"][0]["synergyName"] = nullptr;
    EXPECT_FALSE(SimCascadeEvaluation::fromJson(withNull).steps[0].synergyName.has_value());
    for (const char* key : {"totalGFLOPS", "totalMultiplier", "netWatts", "dieTempC", "thermalThrottled",
                            "synergyCount", "steps"}) {
        auto broken = json;
        broken.erase(key);
        // No top-level key has a fallback; leaving out any one of the seven is an error rather
        // than a default value.
        EXPECT_THROW(SimCascadeEvaluation::fromJson(broken), StrictJson::JsonDecodeError) << key;
    }
    auto badStep = json;
    // A fractional row is refused, not truncated to 1.
    badStep["steps"][1]["row"] = 1.5;
    EXPECT_THROW(SimCascadeEvaluation::fromJson(badStep), StrictJson::JsonDecodeError);
}

// A negative row is valid and must survive the round trip. The kind is stored by its raw name,
// matched with case, and a tier given as text is not converted to a number.
TEST(SimPlacedChip, JsonUsesRawKindAndRefusesUnknownKinds) {
    const SimPlacedChip c = chip("chip-7", K::superconductor, -3, 12, 2);
    const auto json = c.toJson();
    EXPECT_EQ(json["kind"], "Superconductor Rail");
    EXPECT_EQ(SimPlacedChip::fromJson(json), c);
    auto badKind = json;
    badKind["kind"] = "superconductor";
    EXPECT_THROW(SimPlacedChip::fromJson(badKind), StrictJson::JsonDecodeError);
    auto badTier = json;
    badTier["tier"] = "2";
    EXPECT_THROW(SimPlacedChip::fromJson(badTier), StrictJson::JsonDecodeError);
}
