#pragma once
// Chip-board cascade evaluator for host games: raw compute scaled by tier, a running board
// multiplier with at most one adjacency synergy per chip, power draw and a thermal throttle above 95 °C.
#include <vector>

#include "KestruneSimCore/SimCascadeEvaluation.h"
#include "KestruneSimCore/SimPlacedChip.h"

namespace SimCircuitCascadeKernel {

// Scores a board. Chips are evaluated by row, then column (stable for chips on one cell); neighbours
// are chips with another id at Manhattan distance exactly 1. A relic multiplier below 1 counts as 1.
// Pure and deterministic; any 64-bit row, column and tier is accepted without overflow.
SimCascadeEvaluation evaluateBoard(const std::vector<SimPlacedChip>& chips, double ambientTempC,
                                   double relicMultiplier);

}  // namespace SimCircuitCascadeKernel
