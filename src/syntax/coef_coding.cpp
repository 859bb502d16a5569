#include "syntax/coef_coding.h"

#include <cassert>
#include <cstdlib>
#include <type_traits>

#include "syntax/scan_tables.h"

namespace zavro {

namespace {

// The map of the classes whose context is the scan position itself (every
// position but the final one of the largest block).
constexpr size_t kPositionContextCount = 255;
struct PositionContexts {
    uint8_t value[kPositionContextCount] = {};
    constexpr PositionContexts() {
        for (size_t i = 0; i < kPositionContextCount; ++i) value[i] = uint8_t(i);
    }
};
constexpr PositionContexts kPositionContexts{};
constexpr const uint8_t* kByPosition = kPositionContexts.value;

// Whether the continuation run of a magnitude may go on to m + 1: a reader
// stops at the bound, and at once past the end of the data (the run would go
// on to the bound on repeated bits; the block is concealed then).
template <typename Direction>
bool mayContinue(const Direction& d, int32_t m) {
    if constexpr (Direction::kWrites)
        return true;
    else
        return m < kMaxDecodedMagnitude && !pastEndOfData(d.coder);
}

// A block's levels in raster order: read by a writer, filled by a reader.
template <typename Direction>
using LevelPointer = std::conditional_t<Direction::kWrites, const int32_t*, int32_t*>;

// One block of a class in either direction.
template <typename Direction, size_t C>
inline void codeBlockSyntax(Direction d, CoefModelSet<C>& set, const CoefClass& cls, LevelPointer<Direction> levels) {
    const uint16_t* s = cls.scan;
    const int n = cls.size;
    // A writer's nonzero levels from the current scan position on.
    int remaining = 0;
    if constexpr (Direction::kWrites) {
        for (int i = 0; i < n; ++i) remaining += levels[s[i]] != 0;
        assert(remaining > 0);
    }

    // Significance map up to the last nonzero level, which has last flag 1;
    // nothing is coded for the final scan position, significant when reached.
    uint16_t positions[256];  // significant scan positions, increasing
    int count = 0;
    bool ended = false;
    for (int i = 0; i < n - 1; ++i) {
        const int significant = Direction::kWrites && levels[s[i]] != 0;
        if (!d.bit(set.significance[contextOf(cls.sigContext, i)], significant)) continue;
        positions[count++] = uint16_t(i);
        if (d.bit(set.last[contextOf(cls.lastContext, i)], remaining == 1)) {
            ended = true;
            break;
        }
        --remaining;
    }
    if (!ended) positions[count++] = uint16_t(n - 1);

    // Levels in reverse scan order: sign, above-1 flag, continuation.
    int c1 = 0;  // levels coded while no magnitude above 1 was seen (stops at 3)
    int g = 0;   // levels coded with magnitude above 1 (stops at 4)
    for (int j = count - 1; j >= 0; --j) {
        // A writer's level and |level|.
        int32_t level = 0;
        uint32_t magnitude = 0;
        if constexpr (Direction::kWrites) {
            level = levels[s[positions[j]]];
            assert(level != INT32_MIN);
            magnitude = level < 0 ? 0u - uint32_t(level) : uint32_t(level);
        }
        const int negative = d.bypass(level < 0 ? 1 : 0);
        int above1;
        if (g > 0) {
            above1 = d.bit(set.firstMagnitude[4], magnitude >= 2);
        } else {
            above1 = d.bit(set.firstMagnitude[c1], magnitude >= 2);
            if (c1 < 3) ++c1;
        }
        int32_t m = 1;
        if (above1) {
            BitModel& cont = set.continuation[g];
            m = 2;
            while (mayContinue(d, m) && d.bit(cont, uint32_t(m) < magnitude)) ++m;
            if (g < 4) ++g;
        }
        if constexpr (!Direction::kWrites) levels[s[positions[j]]] = negative ? -m : m;
    }
}

// The block coder is compiled as one piece (flatten): every decision's coder
// step is inlined into the loops, in both directions alike. A reader decodes
// with a copy of the pass's decoder (LocalCoder), whose registers stay in
// machine registers from the first decision to the last.
template <typename Direction, size_t C>
[[gnu::flatten]] void codeBlock(Direction d, CoefModelSet<C>& set, const CoefClass& cls,
                                LevelPointer<Direction> levels) {
    LocalCoder<Direction> local(d);
    codeBlockSyntax(local.direction(), set, cls, levels);
}

}  // namespace

CoefClass class16() { return {kZigzag16.data(), 256, kByPosition, kByPosition}; }
CoefClass class8(int lumaQp) {
    return {kZigzag8.data(), 64, lumaQp > kSigMapMaxQp ? kByPosition : kSigMap8, kLastMap8};
}
CoefClass class4(int mode) {
    assert(mode >= 0 && mode < kIntraModeCount);
    return {kScan4ByMode[mode], 16, kByPosition, kByPosition};
}
CoefClass class4Ls() { return {kZigzag4.data(), 16, kByPosition, kByPosition}; }
CoefClass classChroma() { return {kZigzag8.data(), 64, kByPosition, kLastMap8}; }

template <typename Direction>
void codeCoef16(Direction d, Levels<Direction, 256> levels) {
    codeBlock(d, d.models.coef16Models, class16(), levels.data());
}

template <typename Direction>
void codeCoef8(Direction d, Levels<Direction, 64> levels, int lumaQp) {
    codeBlock(d, d.models.coef8Models, class8(lumaQp), levels.data());
}

template <typename Direction>
void codeCoef4(Direction d, int mode, Levels<Direction, 16> levels) {
    if constexpr (Direction::kWrites) assert(mode >= 0 && mode < kIntraModeCount);
    codeBlock(d, d.models.coef4Models, class4(mode >= 0 && mode < kIntraModeCount ? mode : Dc), levels.data());
}

template <typename Direction>
void codeCoef4Ls(Direction d, Levels<Direction, 16> levels) {
    codeBlock(d, d.models.coef4LsModels, class4Ls(), levels.data());
}

template <typename Direction>
void codeCoefChroma(Direction d, Levels<Direction, 64> levels) {
    codeBlock(d, d.models.coefChromaModels, classChroma(), levels.data());
}

// Both directions of every class.
template void codeCoef16<Writing>(Writing, Levels<Writing, 256>);
template void codeCoef16<Reading>(Reading, Levels<Reading, 256>);
template void codeCoef8<Writing>(Writing, Levels<Writing, 64>, int);
template void codeCoef8<Reading>(Reading, Levels<Reading, 64>, int);
template void codeCoef4<Writing>(Writing, int, Levels<Writing, 16>);
template void codeCoef4<Reading>(Reading, int, Levels<Reading, 16>);
template void codeCoef4Ls<Writing>(Writing, Levels<Writing, 16>);
template void codeCoef4Ls<Reading>(Reading, Levels<Reading, 16>);
template void codeCoefChroma<Writing>(Writing, Levels<Writing, 64>);
template void codeCoefChroma<Reading>(Reading, Levels<Reading, 64>);

}  // namespace zavro
