#include "encoder/block_rate.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <type_traits>
#include <vector>

#include "bitstream/arith_coder.h"
#include "bitstream/models.h"
#include "encoder/coder_trial.h"
#include "encoder/level_refinement.h"
#include "encoder/rd_candidate.h"
#include "syntax/coding_direction.h"
#include "image/intra_modes.h"
#include "kernels/transform_matrix.h"
#include "syntax/coef_coding.h"
#include "syntax/luma_layer.h"

namespace zavro {
namespace {

// Random levels of one block: mostly zeros, a few small levels, now and then
// a large one (long continuation runs), some ending at the last position.
std::vector<int32_t> randomLevels(std::mt19937& rng, int size) {
    std::vector<int32_t> levels(size_t(size), 0);
    const int kind = int(rng() % 5);
    if (kind == 0) return levels;  // all zero
    const int reach = 1 + int(rng() % unsigned(size));
    const int count = 1 + int(rng() % unsigned(kind == 4 ? size : 6));
    for (int k = 0; k < count; ++k) {
        const int p = int(rng() % unsigned(reach));
        int32_t m = 1 + int32_t(rng() % 3);
        if (rng() % 8 == 0) m = 3 + int32_t(rng() % 60);
        levels[size_t(p)] = rng() % 2 ? m : -m;
    }
    if (rng() % 4 == 0) levels[size_t(size - 1)] = rng() % 2 ? 1 : -2;
    return levels;
}

// A real encoder and the models it codes with.
struct Coder {
    ArithEncoder encoder;
    ModelSet models;
    Writing out() { return {encoder, models}; }
};

// One block class with its model set and its real coder.
enum class Models { Coef16, Coef8, Coef4, Coef4Ls, Chroma };
struct ClassCase {
    const char* name;
    Models models;
    CoefClass cls;
    std::function<void(Writing, const int32_t*)> encode;
};

// The bits of coding `levels` whole with the real coder from its state, then
// rewound (0 for a block without nonzero levels, which is not coded).
int64_t realBits(Coder& coder, const ClassCase& c, const std::vector<int32_t>& levels) {
    if (!anyNonzero(levels.data(), int(levels.size()))) return 0;
    CoderSnapshot snapshot;
    saveCoder(coder.encoder, snapshot);
    const ModelSet models = coder.models;
    const int64_t before = bitsWritten(coder.encoder);
    c.encode(coder.out(), levels.data());
    const int64_t bits = bitsWritten(coder.encoder) - before;
    restoreCoder(coder.encoder, snapshot);
    coder.models = models;
    return bits;
}

std::vector<ClassCase> classCases() {
    std::vector<ClassCase> cases;
    cases.push_back({"16x16", Models::Coef16, class16(), [](Writing a, const int32_t* l) {
                         codeCoef16(a, std::span<const int32_t, 256>(l, 256));
                     }});
    // 8x8 with shared significance contexts (QP 40) and without (QP 41).
    cases.push_back({"8x8 qp 40", Models::Coef8, class8(40), [](Writing a, const int32_t* l) {
                         codeCoef8(a, std::span<const int32_t, 64>(l, 64), 40);
                     }});
    cases.push_back({"8x8 qp 41", Models::Coef8, class8(41), [](Writing a, const int32_t* l) {
                         codeCoef8(a, std::span<const int32_t, 64>(l, 64), 41);
                     }});
    for (int mode : {int(Dc), int(Vertical), int(HorizontalUp)})
        cases.push_back({"4x4", Models::Coef4, class4(mode), [mode](Writing a, const int32_t* l) {
                             codeCoef4(a, mode, std::span<const int32_t, 16>(l, 16));
                         }});
    cases.push_back({"4x4 least squares", Models::Coef4Ls, class4Ls(), [](Writing a, const int32_t* l) {
                         codeCoef4Ls(a, std::span<const int32_t, 16>(l, 16));
                     }});
    cases.push_back({"chroma", Models::Chroma, classChroma(), [](Writing a, const int32_t* l) {
                         codeCoefChroma(a, std::span<const int32_t, 64>(l, 64));
                     }});
    return cases;
}

template <size_t C>
const CoefModelSet<C>& modelsOf(const Coder& coder, const ClassCase& c) {
    if constexpr (C == 255)
        return coder.models.coef16Models;
    else if constexpr (C == 63)
        return c.models == Models::Chroma ? coder.models.coefChromaModels : coder.models.coef8Models;
    else
        return c.models == Models::Coef4 ? coder.models.coef4Models : coder.models.coef4LsModels;
}

// A coder mid-stream with models adapted by up to `most` - 1 random blocks.
void warmUp(Coder& coder, const ClassCase& c, std::mt19937& rng, int most) {
    coder.models.resetAllModels();
    resetEncoder(coder.encoder);
    const int warm = int(rng() % unsigned(most));
    for (int k = 0; k < warm; ++k) {
        const auto levels = randomLevels(rng, c.cls.size);
        if (anyNonzero(levels.data(), c.cls.size)) c.encode(coder.out(), levels.data());
    }
}

// check(c, rng, size) for every class, size a constant of the class's
// context count (255, 63 or 15).
template <typename Check>
void forEveryClass(std::mt19937& rng, Check check) {
    for (const ClassCase& c : classCases()) {
        if (c.cls.size == 256)
            check(c, rng, std::integral_constant<size_t, 255>{});
        else if (c.cls.size == 64)
            check(c, rng, std::integral_constant<size_t, 63>{});
        else
            check(c, rng, std::integral_constant<size_t, 15>{});
    }
}

// Every count of BlockRate against coding the whole block with the real
// coder: the base, trials of one level (the refinement's L + 1 and L - 1,
// and other values), the bound on them, and a base that changes as the
// refinement's does; from coders and models in many states.
template <size_t C>
void checkClass(const ClassCase& c, std::mt19937& rng) {
    const int size = int(C) + 1;
    for (int round = 0; round < 60; ++round) {
        Coder coder;
        warmUp(coder, c, rng, 12);
        auto levels = randomLevels(rng, size);
        BlockRate<C> rate(modelsOf<C>(coder, c), c.cls, coder.encoder.low, coder.encoder.high);
        ASSERT_EQ(rate.setBase(levels.data()), realBits(coder, c, levels)) << c.name;
        for (int trial = 0; trial < 3 * size; ++trial) {
            const int p = int(rng() % unsigned(size));
            const int32_t old = levels[size_t(p)];
            const int32_t value = rng() % 4 == 0 ? int32_t(rng() % 9) - 4 : old + (rng() % 2 ? 1 : -1);
            levels[size_t(p)] = value;
            const int64_t real = realBits(coder, c, levels);
            ASSERT_EQ(rate.with(p, value), real) << c.name << " position " << p << " from " << old << " to " << value;
            ASSERT_LE(rate.sharedBits(p, value), real) << c.name;
            if (rng() % 3 != 0) {
                levels[size_t(p)] = old;
            } else {
                ASSERT_EQ(rate.setBase(levels.data()), real) << c.name;
            }
        }
    }
}

TEST(BlockRate, EqualsTheRealCoderOnRandomBlocksAndLevels) {
    std::mt19937 rng(20261225);
    forEveryClass(rng, [](const ClassCase& c, std::mt19937& r, auto contexts) { checkClass<contexts()>(c, r); });
}

// The interval and the count of the real encoder, decision by decision, from
// random states: model decisions of every probability the counts allow, and
// bypass bits.
TEST(BlockRate, RateCoderFollowsTheEncoder) {
    std::mt19937 rng(7);
    ArithEncoder coder;
    resetEncoder(coder);
    std::array<BitModel, 8> real{}, counted{};
    RateCoder rc{coder.low, coder.high, 0};
    const int64_t start = bitsWritten(coder);
    for (int k = 0; k < 200000; ++k) {
        const size_t m = rng() % real.size();
        // Skewed models: model m favours a 1 with probability m / 8.
        const int bit = int(rng() % 8) < int(m) ? 1 : 0;
        if (rng() % 5 == 0) {
            encodeBypass(coder, bit);
            rc.bypass(bit);
        } else {
            encodeBit(coder, bit, real[m]);
            rc.code(bit, counted[m]);
            ASSERT_EQ(real[m].ones, counted[m].ones);
            ASSERT_EQ(real[m].total, counted[m].total);
        }
        ASSERT_EQ(rc.low, coder.low);
        ASSERT_EQ(rc.high, coder.high);
        ASSERT_EQ(rc.bits, bitsWritten(coder) - start);
    }
}

// A distortion of levels against targets, the squared error of level * 7
// against the target, as the refinement asks for it.
struct TargetDistortion {
    const int32_t* levels;
    const std::vector<int32_t>& targets;
    int32_t now() const {
        int32_t sum = 0;
        for (size_t i = 0; i < targets.size(); ++i) {
            const int32_t e = 7 * levels[i] - targets[i];
            sum += e * e;
        }
        return sum;
    }
    int32_t setBase(const int32_t*) { return now(); }
    int32_t with(int, int32_t) { return now(); }
    void change(const int32_t*, int, int32_t) {}
};

ModelGroup groupOf(Models m) {
    switch (m) {
    case Models::Coef16: return ModelGroup::Coef16;
    case Models::Coef8: return ModelGroup::Coef8;
    case Models::Coef4: return ModelGroup::Coef4;
    case Models::Coef4Ls: return ModelGroup::Coef4Ls;
    default: return ModelGroup::Chroma;
    }
}

// The refinement as it was before BlockRate: all three trials of every visit,
// each coding the whole block with the real coder and rewinding it; the
// visits `sweeps` times over, or until a sweep changes nothing.
void refineByCoding(Coder& coder, const ClassCase& c, std::vector<int32_t>& levels, int visits,
                    const std::vector<int32_t>& targets, double weight, int sweeps) {
    CoderTrial trial(coder.out(), groupOf(c.models));
    TargetDistortion d{levels.data(), targets};
    constexpr int32_t kStep[3] = {+1, -2, +1};
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        bool changed = false;
        for (int j = 0; j < visits; ++j) {
            const int p = int(levels.size()) - 1 - j;
            RdCandidate tried[3];
            for (int t = 0; t < 3; ++t) {
                int64_t bits = 1;
                if (anyNonzero(levels.data(), int(levels.size()))) {
                    c.encode(coder.out(), levels.data());
                    bits = trial.bits() + 1;
                }
                tried[t] = rdCandidate(d.now(), bits, weight);
                trial.rewind();
                levels[size_t(p)] += kStep[t];
            }
            if (tried[2].cost < tried[0].cost && tried[2].cost < tried[1].cost) {
                levels[size_t(p)] -= 1;
                changed = true;
            } else if (tried[0].cost > tried[1].cost) {
                levels[size_t(p)] += 1;
                changed = true;
            }
        }
        if (!changed) break;
    }
}

// refineBlock (BlockRate's bits, L's cost carried over, the trials that cannot
// win left uncounted) makes every decision the whole-block coding makes: the
// same levels after all visits, for every class, from random coders, models,
// levels and targets, with weights from nothing to bits that outweigh most
// distortions, in one sweep and in up to three.
template <size_t C>
void checkRefinement(const ClassCase& c, std::mt19937& rng) {
    const int size = int(C) + 1;
    for (int round = 0; round < 40; ++round) {
        Coder coder;
        warmUp(coder, c, rng, 8);
        std::vector<int32_t> targets(static_cast<size_t>(size), 0);
        auto start = randomLevels(rng, size);
        for (int i = 0; i < size; ++i)
            targets[size_t(i)] = 7 * start[size_t(i)] + int32_t(rng() % 9) - 4 + (rng() % 6 == 0 ? 5 : 0);
        const double weight = std::array<double, 4>{0.0, 1.5, 12.0, 90.0}[rng() % 4];
        const int sweeps = round % 2 == 0 ? 1 : 2 + int(rng() % 2);
        std::vector<int32_t> expected = start, refined = start;
        refineByCoding(coder, c, expected, size, targets, weight, sweeps);
        refineBlock(coder.encoder, modelsOf<C>(coder, c), c.cls, refined.data(), size,
                    [size](int j) { return size - 1 - j; }, weight, TargetDistortion{refined.data(), targets}, sweeps);
        ASSERT_EQ(refined, expected) << c.name << " round " << round << " sweeps " << sweeps;
    }
}

TEST(BlockRate, RefinementDecidesAsCodingTheWholeBlock) {
    std::mt19937 rng(1225);
    forEveryClass(rng, [](const ClassCase& c, std::mt19937& r, auto contexts) { checkRefinement<contexts()>(c, r); });
}

// The 16x16 level trials add one basis block to the base's inverse transform
// in place of transforming the trial's levels: that is the transform's own
// result while the absolute sum stays within the bound, up to the bound
// itself (levels summing to exactly kLevelSumLimit16, one large level).
TEST(BlockRate, Inverse16AddsOneBasisBlockPerLevel) {
    std::mt19937 rng(16);
    for (int round = 0; round < 400; ++round) {
        auto levels = randomLevels(rng, 256);
        if (round % 50 == 0) {
            std::fill(levels.begin(), levels.end(), 0);
            levels[size_t(rng() % 256)] = int32_t(kLevelSumLimit16) - 1;
        }
        int32_t base[256], trial[256];
        inverseLevels16(std::span<const int32_t, 256>(levels.data(), 256), base);
        const int p = int(rng() % 256);
        const int32_t delta = rng() % 2 ? 1 : -1;
        levels[size_t(p)] += delta;
        int64_t sum = 0;
        for (int32_t v : levels) sum += v < 0 ? -int64_t(v) : v;
        ASSERT_LE(sum, kLevelSumLimit16);
        inverseLevels16(std::span<const int32_t, 256>(levels.data(), 256), trial);
        for (int a = 0; a < 16; ++a)
            for (int b = 0; b < 16; ++b)
                ASSERT_EQ(trial[16 * a + b], int64_t(base[16 * a + b]) + int64_t(delta) * matrix16[size_t(p / 16)][size_t(a)] *
                                                                              matrix16[size_t(p % 16)][size_t(b)]);
    }
}

}  // namespace
}  // namespace zavro
