/*
 * Keeps the chip figures in one constant table and answers lookups by kind or by display name from
 * it. The accessors index the table directly, while fromRawValue searches it.
 */
#include "KestruneSimCore/SimChipModuleKind.h"

namespace SimChipModule {
namespace {

struct KindRow {
    std::string_view raw;
    double baseFlops;
    double multBonus;
    double wattsDraw;
    int64_t shopCostUSD;
};

// Rows must stand in the enum's declaration order, since row() uses the enum value as index;
// swapping two rows would silently swap their figures.
constexpr std::array<KindRow, 8> table = {{
    {"Transistor Array", 120, 1.25, 4.0, 3},
    {"L2 Cache Tile", 240, 1.6, 5.5, 5},
    {"AMX Tensor Core", 650, 2.4, 14.0, 8},
    {"Cryo Heat-Pipe", 40, 1.15, -16.0, 6},
    {"Overclock Bus", 180, 2.8, 18.0, 7},
    {"Photonic Bridge", 310, 2.1, 7.0, 9},
    {"Quantum Junction", 920, 3.5, 22.0, 14},
    {"Superconductor Rail", 410, 2.25, -8.0, 11},
}};

const KindRow& row(SimChipModuleKind kind) { return table[static_cast<size_t>(kind)]; }

}  // namespace

std::string_view rawValue(SimChipModuleKind kind) { return row(kind).raw; }

std::optional<SimChipModuleKind> fromRawValue(std::string_view raw) {
    // Compares whole names with case, so "l2 cache tile" finds nothing.
    for (SimChipModuleKind kind : allCases) {
        if (row(kind).raw == raw) return kind;
    }
    return std::nullopt;
}

double baseFlops(SimChipModuleKind kind) { return row(kind).baseFlops; }
double multBonus(SimChipModuleKind kind) { return row(kind).multBonus; }
double wattsDraw(SimChipModuleKind kind) { return row(kind).wattsDraw; }
int64_t shopCostUSD(SimChipModuleKind kind) { return row(kind).shopCostUSD; }

}  // namespace SimChipModule
