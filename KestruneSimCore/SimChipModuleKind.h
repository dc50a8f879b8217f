#pragma once
// The eight chip kinds of the chip-board evaluator and their table of figures.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class SimChipModuleKind {
    transistorArray,
    l2CacheTile,
    amxTensorCore,
    cryoHeatPipe,
    overclockBus,
    photonicBridge,
    quantumJunction,
    superconductor,
};

namespace SimChipModule {

// Every kind, in declaration order.
inline constexpr std::array<SimChipModuleKind, 8> allCases = {
    SimChipModuleKind::transistorArray, SimChipModuleKind::l2CacheTile,    SimChipModuleKind::amxTensorCore,
    SimChipModuleKind::cryoHeatPipe,    SimChipModuleKind::overclockBus,   SimChipModuleKind::photonicBridge,
    SimChipModuleKind::quantumJunction, SimChipModuleKind::superconductor,
};

// Display name, JSON form and step label ("Transistor Array").
std::string_view rawValue(SimChipModuleKind kind);
// Exact match of a raw value, else nullopt.
std::optional<SimChipModuleKind> fromRawValue(std::string_view raw);

double baseFlops(SimChipModuleKind kind);
double multBonus(SimChipModuleKind kind);
// Watts drawn at tier 1; negative for the two coolers.
double wattsDraw(SimChipModuleKind kind);
// Shop price for a host's shop; the evaluator ignores it.
int64_t shopCostUSD(SimChipModuleKind kind);

}  // namespace SimChipModule
