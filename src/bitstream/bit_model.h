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

// The share of a coder interval that a model gives to a 1:
// range * ones / total, rounded down. Between decisions total lies in 2..99
// and the product stays below 2^23, so multiplying by the reciprocal of
// total rounded up, 2^32 / total + 1, and dropping 32 bits gives the same
// quotient: the error of the reciprocal, times the product, stays below
// 2^32 and cannot carry into the integer part. (A count outside the table,
// which no model reaches, takes the division.)
namespace detail {
constexpr size_t kReciprocalCount = 128;
struct Reciprocals {
    uint64_t value[kReciprocalCount] = {};
    constexpr Reciprocals() {
        for (size_t d = 1; d < kReciprocalCount; ++d) value[d] = (uint64_t{1} << 32) / d + 1;
    }
};
inline constexpr Reciprocals kReciprocals{};
}  // namespace detail

// The reciprocal is multiplied by ones first (the same integer product,
// below 2^55): the coder's range then takes one multiplication, not two.
inline uint32_t modelSplit(uint32_t range, const BitModel& model) {
    if (model.total < detail::kReciprocalCount) [[likely]]
        return uint32_t((uint64_t{range} * (uint64_t{model.ones} * detail::kReciprocals.value[model.total])) >> 32);
    return range * model.ones / model.total;
}

// Sets the first count models of an array to {2, 1}.
inline void resetModels(BitModel* models, size_t count) {
    for (size_t i = 0; i < count; ++i) models[i] = BitModel{};
}

}  // namespace zavro
