#include "syntax/coef_coding.h"

#include <cassert>
#include <cstdlib>

#include "syntax/scan_tables.h"

namespace zavro {

namespace {

template <size_t C>
void encodeBlock(ArithEncoder& coder, CoefModelSet<C>& set, const CoefClass& cls, const int32_t* levels) {
    const uint16_t* s = cls.scan;
    const int n = cls.size;
    int remaining = 0;
    for (int i = 0; i < n; ++i) remaining += levels[s[i]] != 0;
    assert(remaining > 0);

    // Significance map; nothing is coded for the final scan position.
    int lastPos = n - 1;
    for (int i = 0; i < n - 1; ++i) {
        BitModel& sig = set.significance[contextOf(cls.sigContext, i)];
        if (levels[s[i]] == 0) {
            encodeBit(coder, 0, sig);
            continue;
        }
        encodeBit(coder, 1, sig);
        BitModel& last = set.last[contextOf(cls.lastContext, i)];
        if (remaining == 1) {
            encodeBit(coder, 1, last);
            lastPos = i;
            break;
        }
        --remaining;
        encodeBit(coder, 0, last);
    }

    // Levels in reverse scan order.
    int c1 = 0;  // levels coded while no magnitude above 1 was seen (stops at 3)
    int g = 0;   // levels coded with magnitude above 1 (stops at 4)
    for (int i = lastPos; i >= 0; --i) {
        const int32_t level = levels[s[i]];
        if (level == 0) continue;
        encodeBypass(coder, level < 0 ? 1 : 0);
        // |level| as unsigned: no overflow for the most negative value.
        const uint32_t m = level < 0 ? 0u - uint32_t(level) : uint32_t(level);
        const int above1 = m >= 2 ? 1 : 0;
        if (g > 0) {
            encodeBit(coder, above1, set.firstMagnitude[4]);
        } else {
            encodeBit(coder, above1, set.firstMagnitude[c1]);
            if (c1 < 3) ++c1;
        }
        if (above1) {
            BitModel& cont = set.continuation[g];
            for (uint32_t k = 2; k < m; ++k) encodeBit(coder, 1, cont);
            encodeBit(coder, 0, cont);
            if (g < 4) ++g;
        }
    }
}

template <size_t C>
void decodeBlock(ArithDecoder& coder, CoefModelSet<C>& set, const CoefClass& cls, int32_t* levels) {
    const uint16_t* s = cls.scan;
    const int n = cls.size;
    // Significant scan positions in increasing order.
    uint16_t positions[256];
    int count = 0;
    bool ended = false;
    for (int i = 0; i < n - 1; ++i) {
        if (!decodeBit(coder, set.significance[contextOf(cls.sigContext, i)])) continue;
        positions[count++] = uint16_t(i);
        if (decodeBit(coder, set.last[contextOf(cls.lastContext, i)])) {
            ended = true;
            break;
        }
    }
    if (!ended) positions[count++] = uint16_t(n - 1);

    int c1 = 0;
    int g = 0;
    for (int j = count - 1; j >= 0; --j) {
        const int negative = decodeBypass(coder);
        int above1;
        if (g > 0) {
            above1 = decodeBit(coder, set.firstMagnitude[4]);
        } else {
            above1 = decodeBit(coder, set.firstMagnitude[c1]);
            if (c1 < 3) ++c1;
        }
        int32_t m = 1;
        if (above1) {
            BitModel& cont = set.continuation[g];
            m = 2;
            // Past the end of the data the run would go on to the bound on
            // repeated bits; the block is concealed then, so stop at once.
            while (m < kMaxDecodedMagnitude && !pastEndOfData(coder) && decodeBit(coder, cont)) ++m;
            if (g < 4) ++g;
        }
        levels[s[positions[j]]] = negative ? -m : m;
    }
}

}  // namespace

CoefClass class16() { return {kZigzag16.data(), 256, nullptr, nullptr}; }
CoefClass class8(int lumaQp) { return {kZigzag8.data(), 64, lumaQp > kSigMapMaxQp ? nullptr : kSigMap8, kLastMap8}; }
CoefClass class4(int mode) {
    assert(mode >= 0 && mode < kIntraModeCount);
    return {kScan4ByMode[mode], 16, nullptr, nullptr};
}
CoefClass class4Ls() { return {kZigzag4.data(), 16, nullptr, nullptr}; }
CoefClass classChroma() { return {kZigzag8.data(), 64, nullptr, kLastMap8}; }

void encodeCoef16(Writing out, std::span<const int32_t, 256> levels) {
    encodeBlock(out.coder, out.models.coef16Models, class16(), levels.data());
}
void decodeCoef16(Reading in, std::span<int32_t, 256> levels) {
    decodeBlock(in.coder, in.models.coef16Models, class16(), levels.data());
}

void encodeCoef8(Writing out, std::span<const int32_t, 64> levels, int lumaQp) {
    encodeBlock(out.coder, out.models.coef8Models, class8(lumaQp), levels.data());
}
void decodeCoef8(Reading in, std::span<int32_t, 64> levels, int lumaQp) {
    decodeBlock(in.coder, in.models.coef8Models, class8(lumaQp), levels.data());
}

void encodeCoef4(Writing out, int mode, std::span<const int32_t, 16> levels) {
    encodeBlock(out.coder, out.models.coef4Models, class4(mode), levels.data());
}
void decodeCoef4(Reading in, int mode, std::span<int32_t, 16> levels) {
    // The mode comes from the syntax (an intra mode); anything else reads as DC.
    decodeBlock(in.coder, in.models.coef4Models, class4(mode >= 0 && mode < kIntraModeCount ? mode : Dc),
                levels.data());
}

void encodeCoef4Ls(Writing out, std::span<const int32_t, 16> levels) {
    encodeBlock(out.coder, out.models.coef4LsModels, class4Ls(), levels.data());
}
void decodeCoef4Ls(Reading in, std::span<int32_t, 16> levels) {
    decodeBlock(in.coder, in.models.coef4LsModels, class4Ls(), levels.data());
}

void encodeCoefChroma(Writing out, std::span<const int32_t, 64> levels) {
    encodeBlock(out.coder, out.models.coefChromaModels, classChroma(), levels.data());
}
void decodeCoefChroma(Reading in, std::span<int32_t, 64> levels) {
    decodeBlock(in.coder, in.models.coefChromaModels, classChroma(), levels.data());
}

}  // namespace zavro
