/*
 * Scores a board in one pass over a sorted copy of the chips. Each chip's neighbours are gathered
 * first, findSynergy picks at most one bonus from them, and the chip then adds to the flops and
 * watts sums and multiplies the shared multiplier. Power, temperature and throttling are settled
 * after the loop, because they need the whole board's watts. An empty board scores 0 GFLOPS at the
 * 4 W floor.
 */
#include "KestruneSimCore/SimCircuitCascadeKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace SimCircuitCascadeKernel {
namespace {

using Kind = SimChipModuleKind;

constexpr double wattsFloor = 4.0;
constexpr double throttleAboveC = 95.0;
constexpr double throttleFactor = 0.55;
constexpr double degreesPerWatt = 1.12;

struct Synergy {
    double factor;
    std::string_view label;
};

// True when a and b differ by exactly one; unsigned arithmetic keeps far-apart values from overflowing.
bool differByOne(int64_t a, int64_t b) {
    if (a > b) return static_cast<uint64_t>(a) - static_cast<uint64_t>(b) == 1;
    if (b > a) return static_cast<uint64_t>(b) - static_cast<uint64_t>(a) == 1;
    return false;
}

bool adjacent(const SimPlacedChip& a, const SimPlacedChip& b) {
    return (a.row == b.row && differByOne(a.col, b.col)) || (a.col == b.col && differByOne(a.row, b.row));
}

// 1 + 0.65 × (tier − 1); the lowest tier has no int64 predecessor, so it is widened first.
double tierFactor(int64_t tier) {
    const double below = tier == INT64_MIN ? static_cast<double>(tier) - 1.0 : static_cast<double>(tier - 1);
    // Tier 1 gives 1, tier 3 gives 2.3 and tier 0 gives 0.35; from tier −1 downward the factor is
    // negative.
    return 1.0 + 0.65 * below;
}

// The kind's own synergy is tried first, and the same-kind pair is the fallback. A tensor core
// beside both a cache tile and another tensor core gets 1.85, not 1.85 × 1.35.
std::optional<Synergy> findSynergy(const SimPlacedChip& chip, const std::vector<const SimPlacedChip*>& neighbours) {
    auto any = [&](std::initializer_list<Kind> kinds) {
        return std::any_of(neighbours.begin(), neighbours.end(), [&](const SimPlacedChip* n) {
            return std::find(kinds.begin(), kinds.end(), n->kind) != kinds.end();
        });
    };
    switch (chip.kind) {
        case Kind::amxTensorCore:
            if (any({Kind::l2CacheTile})) return Synergy{1.85, "ZERO-STALL L2 FEED (\u00D71.85)"};
            break;
        case Kind::overclockBus:
            if (any({Kind::cryoHeatPipe, Kind::superconductor})) return Synergy{2.10, "SUB-ZERO OVERCLOCK (\u00D72.10)"};
            break;
        case Kind::photonicBridge:
            // Counts neighbours of any kind; with a single neighbour the bridge can still get the
            // pair bonus if that one is a bridge too.
            if (neighbours.size() >= 2) return Synergy{1.75, "OPTICAL MESH BUS (\u00D71.75)"};
            break;
        case Kind::quantumJunction:
            if (any({Kind::superconductor, Kind::amxTensorCore})) {
                return Synergy{2.50, "ENTANGLED TENSOR CASCADE (\u00D72.50)"};
            }
            break;
        default: break;
    }
    if (any({chip.kind})) return Synergy{1.35, "PAIRED SILICON CLUSTER (\u00D71.35)"};
    return std::nullopt;
}

}  // namespace

SimCascadeEvaluation evaluateBoard(const std::vector<SimPlacedChip>& chips, double ambientTempC,
                                   double relicMultiplier) {
    // The neighbour pointers collected below point into this copy, so it must not be resized or
    // reordered once the loop starts.
    std::vector<SimPlacedChip> sorted = chips;
    std::stable_sort(sorted.begin(), sorted.end(), [](const SimPlacedChip& a, const SimPlacedChip& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });

    SimCascadeEvaluation result;
    double mult = std::max(relicMultiplier, 1.0);
    double flops = 0.0;
    double watts = 0.0;
    std::vector<const SimPlacedChip*> neighbours;
    for (const SimPlacedChip& chip : sorted) {
        neighbours.clear();
        for (const SimPlacedChip& other : sorted) {
            if (other.id != chip.id && adjacent(chip, other)) neighbours.push_back(&other);
        }
        const double factor = tierFactor(chip.tier);
        const double added = factor * SimChipModule::baseFlops(chip.kind);
        double bonus = SimChipModule::multBonus(chip.kind);
        const auto synergy = findSynergy(chip, neighbours);
        if (synergy) {
            bonus = bonus * synergy->factor;
            result.synergyCount += 1;
        }
        flops = flops + added;
        // The multiplier compounds and applies to the whole flops sum, so later chips also raise
        // what earlier ones earned. A tier 1 cache tile followed by an adjacent tier 1 tensor
        // core, relic 1: 240 × 1.6 = 384, then 890 × (1.6 × 2.4 × 1.85) = 6322.56, shown as 6323.
        mult = mult * bonus;
        // Coolers cool by a fixed amount whatever their tier.
        const bool cooler = chip.kind == Kind::cryoHeatPipe || chip.kind == Kind::superconductor;
        watts = watts + (cooler ? SimChipModule::wattsDraw(chip.kind) : factor * SimChipModule::wattsDraw(chip.kind));

        SimCascadeChainStep step;
        step.chipID = chip.id;
        step.row = chip.row;
        step.col = chip.col;
        step.label = std::string(SimChipModule::rawValue(chip.kind));
        step.addedFlops = added;
        step.appliedMult = bonus;
        step.runningTotalGFLOPS = std::round(flops * mult);
        if (synergy) step.synergyName = std::string(synergy->label);
        result.steps.push_back(std::move(step));
    }

    // The floor applies to the sum, so coolers can offset other chips but never push the board
    // below 4 W.
    result.netWatts = std::max(watts, wattsFloor);
    result.dieTempC = ambientTempC + result.netWatts * degreesPerWatt;
    // At 25 °C ambient this takes more than 62.5 W.
    result.thermalThrottled = result.dieTempC > throttleAboveC;
    // The throttle affects this total alone: the last step's running total and totalMultiplier
    // stay unthrottled, so they can look higher than the score suggests.
    result.totalGFLOPS = std::round(result.thermalThrottled ? flops * mult * throttleFactor : flops * mult);
    result.totalMultiplier = mult;
    return result;
}

}  // namespace SimCircuitCascadeKernel
