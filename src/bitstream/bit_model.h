// The adaptive probability model of one binary decision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavro {

// Two counts that estimate the probability of a 1 as ones / total.
// Between decisions 1 <= ones, 1 <= total - ones and total <= 99.
struct BitModel {
    uint32_t total = 2;
    uint32_t ones = 1;
};

// Counts a decision; once total reaches 100 both counts are halved, rounding up.
inline void updateModel(BitModel& model, int bit) {
    model.ones += bit ? 1u : 0u;
    model.total += 1;
    if (model.total >= 100) {
        const uint32_t o = model.ones;
        const uint32_t z = model.total - model.ones;
        model.ones = (o + 1) / 2;
        model.total = (o + 1) / 2 + (z + 1) / 2;
    }
}

// Sets the first count models of an array to {2, 1}.
inline void resetModels(BitModel* models, size_t count) {
    for (size_t i = 0; i < count; ++i) models[i] = BitModel{};
}

}  // namespace zavro
