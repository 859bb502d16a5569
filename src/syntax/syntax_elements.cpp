#include "syntax/syntax_elements.h"

#include <algorithm>
#include <cassert>

namespace zavro {

// --- record lookups --------------------------------------------------------

MacroblockInfo& macroblockAt(CodecState& state, int px, int py) {
    assert(px >= 0 && py >= 0 && px < state.paddedWidth && py < state.paddedHeight);
    return state.macroblockInfo[size_t(py >> 4) * size_t(state.paddedWidth >> 4) + size_t(px >> 4)];
}

const MacroblockInfo& macroblockAt(const CodecState& state, int px, int py) {
    assert(px >= 0 && py >= 0 && px < state.paddedWidth && py < state.paddedHeight);
    return state.macroblockInfo[size_t(py >> 4) * size_t(state.paddedWidth >> 4) + size_t(px >> 4)];
}

ChromaBlockInfo& chromaBlockAt(CodecState& state, int px, int py) {
    assert(px >= 0 && py >= 0 && px < state.chromaWidth && py < state.chromaHeight);
    return state.chromaBlockInfo[size_t(py >> 3) * size_t(state.chromaWidth >> 3) + size_t(px >> 3)];
}

const ChromaBlockInfo& chromaBlockAt(const CodecState& state, int px, int py) {
    assert(px >= 0 && py >= 0 && px < state.chromaWidth && py < state.chromaHeight);
    return state.chromaBlockInfo[size_t(py >> 3) * size_t(state.chromaWidth >> 3) + size_t(px >> 3)];
}

namespace {

// A luma neighbour: the macroblock record and the 8x8 / 4x4 block holding the
// pixel, or unavailable outside the plane (above the top row, left of the
// first column).
struct Neighbour {
    const MacroblockInfo* mb = nullptr;
    int block8 = 0;
    int block4 = 0;

    bool available() const { return mb != nullptr; }
    bool split() const { return mb != nullptr && mb->split == 1; }
    int kind() const { return mb->blockKind[block8]; }
    int bit8(uint8_t mask) const { return (mask >> block8) & 1; }
    int bit4(uint16_t mask) const { return (mask >> block4) & 1; }
};

Neighbour lumaAt(const CodecState& state, int px, int py) {
    Neighbour n;
    if (px < 0 || py < 0) return n;
    n.mb = &macroblockAt(state, px, py);
    n.block8 = block8Index(px, py);
    n.block4 = block4Index(px, py);
    return n;
}

// Neighbours above and to the left at a granularity of d pixels.
inline Neighbour above(const CodecState& state, int x, int y, int d) { return lumaAt(state, x, y - d); }
inline Neighbour left(const CodecState& state, int x, int y, int d) { return lumaAt(state, x - d, y); }

inline const ChromaBlockInfo* chromaAt(const CodecState& state, int px, int py) {
    if (px < 0 || py < 0) return nullptr;
    return &chromaBlockAt(state, px, py);
}

inline void setBit8(uint8_t& mask, int i, int value) {
    mask = uint8_t(value ? (mask | (1u << i)) : (mask & ~(1u << i)));
}
inline void setBit16(uint16_t& mask, int k, int value) {
    mask = uint16_t(value ? (mask | (1u << k)) : (mask & ~(1u << k)));
}

// Luma mode candidate of one neighbour pixel for the predicted mode.
int lumaModeCandidate(const Neighbour& n) {
    if (!n.split()) return n.mb->mode16;
    const int kind = n.kind();
    if (kind == Kind4x4) return n.mb->mode4[n.block4];
    if (kind == KindIntra8 || kind == KindLowContrast8) return n.mb->mode8[n.block8];
    return 9;
}

// Mode binarisation: a flag "equals the predicted mode", else the remainder
// r (mode with p skipped) in three decisions, low bit first.
void encodeMode(ArithCoder& coder, BitModel* group, int flagContext, int b0, int b1, int b2, int mode,
                int p) {
    assert(mode >= 0 && mode <= 8 && p >= 0 && p <= 8);
    if (mode == p) {
        encodeBit(coder, 1, group[flagContext]);
        return;
    }
    encodeBit(coder, 0, group[flagContext]);
    const int r = mode < p ? mode : mode - 1;
    encodeBit(coder, r & 1, group[b0]);
    encodeBit(coder, (r >> 1) & 1, group[b1]);
    encodeBit(coder, (r >> 2) & 1, group[b2]);
}

// Returns the mode; sets mpm to the flag.
int decodeMode(ArithCoder& coder, BitModel* group, int flagContext, int b0, int b1, int b2, int p,
               int& mpm) {
    if (decodeBit(coder, group[flagContext])) {
        mpm = 1;
        return p;
    }
    mpm = 0;
    int r = decodeBit(coder, group[b0]);
    r += 2 * decodeBit(coder, group[b1]);
    r += 4 * decodeBit(coder, group[b2]);
    return r < p ? r : r + 1;
}

// Flat choice binarisation: 1 gives 0 (DC); else 0 gives 1, 1 gives 2.
void encodeFlatChoice(ArithCoder& coder, BitModel& first, BitModel& second, int choice) {
    assert(choice >= 0 && choice <= 2);
    if (choice == 0) {
        encodeBit(coder, 1, first);
        return;
    }
    encodeBit(coder, 0, first);
    encodeBit(coder, choice == 2 ? 1 : 0, second);
}

int decodeFlatChoice(ArithCoder& coder, BitModel& first, BitModel& second) {
    if (decodeBit(coder, first)) return 0;
    return decodeBit(coder, second) ? 2 : 1;
}

}  // namespace

// --- predicted modes -------------------------------------------------------

int predictLumaMode(const CodecState& state, int x, int y) {
    if (x == 0 || y == 0) return 2;
    const int a = lumaModeCandidate(lumaAt(state, x, y - 4));
    const int l = lumaModeCandidate(lumaAt(state, x - 4, y));
    const int m = std::min(a, l);
    return m == 9 ? 2 : m;
}

int predictChromaMode(const CodecState& state, int x, int y) {
    if (x == 0 || y == 0) return 2;
    auto candidate = [](const ChromaBlockInfo& b) { return b.kind == KindIntra8 ? int(b.mode) : 9; };
    const int m = std::min(candidate(chromaBlockAt(state, x, y - 8)), candidate(chromaBlockAt(state, x - 8, y)));
    return m == 9 ? 2 : m;
}

// --- contexts --------------------------------------------------------------

int splitFlagContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) { return !n.available() || n.split() ? 1 : 0; };
    return v(above(state, x, y, 16)) + v(left(state, x, y, 16));
}

int mb16ModeFlagContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) { return n.available() && !n.split() ? int(n.mb->mpm16) : 0; };
    return v(left(state, x, y, 16)) + 2 * v(above(state, x, y, 16));
}

int mb16CodedContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.available()) return 0;
        return n.split() ? 1 : int(n.mb->coded16);
    };
    return v(left(state, x, y, 16)) + 2 * v(above(state, x, y, 16));
}

int block8TypeContextV0(const CodecState& state, int x, int y) {
    auto t = [](const Neighbour& n) {
        if (!n.split()) return 0;
        const int kind = n.kind();
        return kind == KindLs8 ? 0 : kind == KindIntra8 ? 1 : 2;
    };
    return 3 * t(above(state, x, y, 8)) + t(left(state, x, y, 8));
}

int block8TypeContextV4First(const CodecState& state, int x, int y) {
    auto f = [](const Neighbour& n) {
        if (!n.available()) return 1;
        const int kind = n.kind();
        return kind == KindLowContrast8 || kind == KindFlat8 ? 1 : 0;
    };
    return f(left(state, x, y, 8)) + 2 * f(above(state, x, y, 8));
}

int block8TypeContextV4Second(const CodecState& state, int x, int y) {
    auto t = [](const Neighbour& n) {
        if (!n.available()) return 0;
        const int kind = n.kind();
        return kind == KindIntra8 ? 1 : kind == Kind4x4 ? 2 : 0;
    };
    return 3 * t(above(state, x, y, 8)) + t(left(state, x, y, 8));
}

int dcOffsetContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.split() || n.kind() != KindFlat8) return 3;
        const int choice = n.mb->dcOffset[n.block8];
        return choice >= 0 && choice <= 2 ? choice : 3;
    };
    return v(left(state, x, y, 8)) + 4 * v(above(state, x, y, 8));
}

int block8ModeFlagContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.split()) return 0;
        const int kind = n.kind();
        return kind == KindIntra8 || kind == KindLowContrast8 ? n.bit8(n.mb->mpmMask8) : 0;
    };
    return v(left(state, x, y, 8)) + 2 * v(above(state, x, y, 8));
}

int block8CodedContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.available()) return 1;
        if (!n.split()) return 0;
        if (n.kind() == Kind4x4) return 1;
        return n.bit8(n.mb->codedMask8);
    };
    return 2 * v(above(state, x, y, 8)) + v(left(state, x, y, 8));
}

int block4LsFlagContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        return n.split() && n.kind() == Kind4x4 ? n.bit4(n.mb->lsMask4) : 1;
    };
    return v(above(state, x, y, 4)) + v(left(state, x, y, 4));
}

int block4ModeFlagContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        return n.split() && n.kind() == Kind4x4 ? n.bit4(n.mb->mpmMask4) : 0;
    };
    return v(left(state, x, y, 4)) + 2 * v(above(state, x, y, 4));
}

int block4CodedContext(const CodecState& state, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.available()) return 1;
        return n.split() && n.kind() == Kind4x4 ? n.bit4(n.mb->codedMask4) : 0;
    };
    return 2 * v(above(state, x, y, 4)) + v(left(state, x, y, 4));
}

int chromaModeFlagContext(const CodecState& state, int x, int y) {
    auto v = [](const ChromaBlockInfo* b) { return b ? int(b->mpm & 1) : 1; };
    return v(chromaAt(state, x - 8, y)) + 2 * v(chromaAt(state, x, y - 8));
}

int chromaDcOffsetContext(const CodecState& state, int x, int y, bool cb) {
    auto v = [cb](const ChromaBlockInfo* b) {
        if (!b || b->kind != KindFlat8) return 3;
        const int choice = cb ? b->dcOffsetCb : b->dcOffsetCr;
        return choice <= 2 ? choice : 3;
    };
    return v(chromaAt(state, x - 8, y)) + 4 * v(chromaAt(state, x, y - 8));
}

int chromaCodedCrContext(const CodecState& state, int x, int y) {
    auto v = [](const ChromaBlockInfo* b) { return b ? int(b->codedCr & 1) : 0; };
    return v(chromaAt(state, x - 8, y)) + 2 * v(chromaAt(state, x, y - 8));
}

// --- luma elements ---------------------------------------------------------

void encodeSplitFlag(CodecState& state, ArithCoder& coder, int x, int y, int split) {
    encodeBit(coder, split ? 1 : 0, coder.models.splitFlagModels[splitFlagContext(state, x, y)]);
    macroblockAt(state, x, y).split = split ? 1 : 0;
}

int decodeSplitFlag(CodecState& state, ArithCoder& coder, int x, int y) {
    const int split = decodeBit(coder, coder.models.splitFlagModels[splitFlagContext(state, x, y)]);
    macroblockAt(state, x, y).split = uint8_t(split);
    return split;
}

// The 16x16 remainder bits use models 4, 13 and 22 whatever the prediction.
void encodeMb16Mode(CodecState& state, ArithCoder& coder, int x, int y, int mode) {
    const int p = predictLumaMode(state, x, y);
    encodeMode(coder, coder.models.mb16ModeModels.data(), mb16ModeFlagContext(state, x, y), 4, 13, 22, mode, p);
    MacroblockInfo& mb = macroblockAt(state, x, y);
    mb.mode16 = int8_t(mode);
    mb.mpm16 = mode == p ? 1 : 0;
}

int decodeMb16Mode(CodecState& state, ArithCoder& coder, int x, int y) {
    const int p = predictLumaMode(state, x, y);
    int mpm = 0;
    const int mode =
        decodeMode(coder, coder.models.mb16ModeModels.data(), mb16ModeFlagContext(state, x, y), 4, 13, 22, p, mpm);
    MacroblockInfo& mb = macroblockAt(state, x, y);
    mb.mode16 = int8_t(mode);
    mb.mpm16 = uint8_t(mpm);
    return mode;
}

void encodeMb16Coded(CodecState& state, ArithCoder& coder, int x, int y, int coded) {
    encodeBit(coder, coded ? 1 : 0, coder.models.mb16CodedModels[mb16CodedContext(state, x, y)]);
    macroblockAt(state, x, y).coded16 = coded ? 1 : 0;
}

int decodeMb16Coded(CodecState& state, ArithCoder& coder, int x, int y) {
    const int coded = decodeBit(coder, coder.models.mb16CodedModels[mb16CodedContext(state, x, y)]);
    macroblockAt(state, x, y).coded16 = uint8_t(coded);
    return coded;
}

void encodeBlock8Type(CodecState& state, ArithCoder& coder, int x, int y, int kind, int variant) {
    ModelSet& m = coder.models;
    if (variant == kVariantZE) {
        assert(kind >= Kind4x4 && kind <= KindLowContrast8);
        encodeBit(coder, kind == KindLowContrast8, m.block8TypeModelsV4[block8TypeContextV4First(state, x, y)]);
        if (kind != KindLowContrast8) {
            const int c1 = block8TypeContextV4Second(state, x, y);
            encodeBit(coder, kind == KindLs8, m.block8TypeModelsV4[4 + c1]);
            if (kind != KindLs8) encodeBit(coder, kind == KindIntra8, m.block8TypeModelsV4[20 + c1]);
        }
    } else {
        assert(kind >= Kind4x4 && kind <= KindLs8);
        const int c = block8TypeContextV0(state, x, y);
        encodeBit(coder, kind == KindLs8, m.block8TypeModelsV0[c]);
        if (kind != KindLs8) encodeBit(coder, kind == KindIntra8, m.block8TypeModelsV0[9 + c]);
    }
    macroblockAt(state, x, y).blockKind[block8Index(x, y)] = uint8_t(kind);
}

int decodeBlock8Type(CodecState& state, ArithCoder& coder, int x, int y, int variant) {
    ModelSet& m = coder.models;
    int kind;
    if (variant == kVariantZE) {
        if (decodeBit(coder, m.block8TypeModelsV4[block8TypeContextV4First(state, x, y)])) {
            kind = KindLowContrast8;
        } else {
            const int c1 = block8TypeContextV4Second(state, x, y);
            if (decodeBit(coder, m.block8TypeModelsV4[4 + c1]))
                kind = KindLs8;
            else
                kind = decodeBit(coder, m.block8TypeModelsV4[20 + c1]) ? KindIntra8 : Kind4x4;
        }
    } else {
        const int c = block8TypeContextV0(state, x, y);
        if (decodeBit(coder, m.block8TypeModelsV0[c]))
            kind = KindLs8;
        else
            kind = decodeBit(coder, m.block8TypeModelsV0[9 + c]) ? KindIntra8 : Kind4x4;
    }
    macroblockAt(state, x, y).blockKind[block8Index(x, y)] = uint8_t(kind);
    return kind;
}

void encodeDcOffset(CodecState& state, ArithCoder& coder, int x, int y, int choice) {
    const int c = dcOffsetContext(state, x, y);
    encodeFlatChoice(coder, coder.models.lumaDcOffsetModels[c], coder.models.lumaDcOffsetModels[16 + c], choice);
    macroblockAt(state, x, y).dcOffset[block8Index(x, y)] = int8_t(choice);
}

int decodeDcOffset(CodecState& state, ArithCoder& coder, int x, int y) {
    const int c = dcOffsetContext(state, x, y);
    const int choice =
        decodeFlatChoice(coder, coder.models.lumaDcOffsetModels[c], coder.models.lumaDcOffsetModels[16 + c]);
    macroblockAt(state, x, y).dcOffset[block8Index(x, y)] = int8_t(choice);
    return choice;
}

namespace {
void recordBlock8LsFlag(CodecState& state, int x, int y, int flag) {
    MacroblockInfo& mb = macroblockAt(state, x, y);
    const int i = block8Index(x, y);
    setBit8(mb.lsMask8, i, flag);
    if (flag) {
        mb.mode8[i] = 9;
        setBit8(mb.mpmMask8, i, 0);
    }
}
}  // namespace

void encodeBlock8LsFlag(CodecState& state, ArithCoder& coder, int x, int y, int flag) {
    encodeBit(coder, flag ? 1 : 0, coder.models.block8LsFlagModels[0]);
    recordBlock8LsFlag(state, x, y, flag ? 1 : 0);
}

int decodeBlock8LsFlag(CodecState& state, ArithCoder& coder, int x, int y) {
    const int flag = decodeBit(coder, coder.models.block8LsFlagModels[0]);
    recordBlock8LsFlag(state, x, y, flag);
    return flag;
}

void encodeBlock8Mode(CodecState& state, ArithCoder& coder, int x, int y, int mode) {
    const int p = predictLumaMode(state, x, y);
    encodeMode(coder, coder.models.block8ModeModels.data(), block8ModeFlagContext(state, x, y), 4 + p, 13 + p,
               22 + p, mode, p);
    MacroblockInfo& mb = macroblockAt(state, x, y);
    const int i = block8Index(x, y);
    mb.mode8[i] = int8_t(mode);
    setBit8(mb.mpmMask8, i, mode == p);
}

int decodeBlock8Mode(CodecState& state, ArithCoder& coder, int x, int y) {
    const int p = predictLumaMode(state, x, y);
    int mpm = 0;
    const int mode = decodeMode(coder, coder.models.block8ModeModels.data(), block8ModeFlagContext(state, x, y),
                                4 + p, 13 + p, 22 + p, p, mpm);
    MacroblockInfo& mb = macroblockAt(state, x, y);
    const int i = block8Index(x, y);
    mb.mode8[i] = int8_t(mode);
    setBit8(mb.mpmMask8, i, mpm);
    return mode;
}

void encodeBlock8Coded(CodecState& state, ArithCoder& coder, int x, int y, int coded) {
    encodeBit(coder, coded ? 1 : 0, coder.models.block8CodedModels[block8CodedContext(state, x, y)]);
    setBit8(macroblockAt(state, x, y).codedMask8, block8Index(x, y), coded);
}

int decodeBlock8Coded(CodecState& state, ArithCoder& coder, int x, int y) {
    const int coded = decodeBit(coder, coder.models.block8CodedModels[block8CodedContext(state, x, y)]);
    setBit8(macroblockAt(state, x, y).codedMask8, block8Index(x, y), coded);
    return coded;
}

namespace {
void recordBlock4LsFlag(CodecState& state, int x, int y, int flag) {
    MacroblockInfo& mb = macroblockAt(state, x, y);
    const int k = block4Index(x, y);
    setBit16(mb.lsMask4, k, flag);
    if (flag) {
        mb.mode4[k] = 9;
        setBit16(mb.mpmMask4, k, 0);
    }
}
}  // namespace

void encodeBlock4LsFlag(CodecState& state, ArithCoder& coder, int x, int y, int flag) {
    encodeBit(coder, flag ? 1 : 0, coder.models.block4LsFlagModels[block4LsFlagContext(state, x, y)]);
    recordBlock4LsFlag(state, x, y, flag ? 1 : 0);
}

int decodeBlock4LsFlag(CodecState& state, ArithCoder& coder, int x, int y) {
    const int flag = decodeBit(coder, coder.models.block4LsFlagModels[block4LsFlagContext(state, x, y)]);
    recordBlock4LsFlag(state, x, y, flag);
    return flag;
}

void encodeBlock4Mode(CodecState& state, ArithCoder& coder, int x, int y, int mode) {
    const int p = predictLumaMode(state, x, y);
    encodeMode(coder, coder.models.block4ModeModels.data(), block4ModeFlagContext(state, x, y), 4 + p, 13 + p,
               22 + p, mode, p);
    MacroblockInfo& mb = macroblockAt(state, x, y);
    const int k = block4Index(x, y);
    mb.mode4[k] = int8_t(mode);
    setBit16(mb.mpmMask4, k, mode == p);
}

int decodeBlock4Mode(CodecState& state, ArithCoder& coder, int x, int y) {
    const int p = predictLumaMode(state, x, y);
    int mpm = 0;
    const int mode = decodeMode(coder, coder.models.block4ModeModels.data(), block4ModeFlagContext(state, x, y),
                                4 + p, 13 + p, 22 + p, p, mpm);
    MacroblockInfo& mb = macroblockAt(state, x, y);
    const int k = block4Index(x, y);
    mb.mode4[k] = int8_t(mode);
    setBit16(mb.mpmMask4, k, mpm);
    return mode;
}

void encodeBlock4Coded(CodecState& state, ArithCoder& coder, int x, int y, int coded) {
    encodeBit(coder, coded ? 1 : 0, coder.models.block4CodedModels[block4CodedContext(state, x, y)]);
    setBit16(macroblockAt(state, x, y).codedMask4, block4Index(x, y), coded);
}

int decodeBlock4Coded(CodecState& state, ArithCoder& coder, int x, int y) {
    const int coded = decodeBit(coder, coder.models.block4CodedModels[block4CodedContext(state, x, y)]);
    setBit16(macroblockAt(state, x, y).codedMask4, block4Index(x, y), coded);
    return coded;
}

// --- chroma elements -------------------------------------------------------

void encodeChromaMode(CodecState& state, ArithCoder& coder, int x, int y, int mode) {
    const int p = predictChromaMode(state, x, y);
    encodeMode(coder, coder.models.chromaModeModels.data(), chromaModeFlagContext(state, x, y), 4 + p, 13 + p,
               22 + p, mode, p);
    ChromaBlockInfo& b = chromaBlockAt(state, x, y);
    b.mode = uint8_t(mode);
    b.mpm = mode == p ? 1 : 0;
}

int decodeChromaMode(CodecState& state, ArithCoder& coder, int x, int y) {
    const int p = predictChromaMode(state, x, y);
    int mpm = 0;
    const int mode = decodeMode(coder, coder.models.chromaModeModels.data(), chromaModeFlagContext(state, x, y),
                                4 + p, 13 + p, 22 + p, p, mpm);
    ChromaBlockInfo& b = chromaBlockAt(state, x, y);
    b.mode = uint8_t(mode);
    b.mpm = uint8_t(mpm);
    return mode;
}

// Cr uses models 0..31 of the group, Cb 32..63. The Cb context is formed
// after the Cr choice has been recorded (it reads neighbours only).
void encodeChromaDcOffsets(CodecState& state, ArithCoder& coder, int x, int y, int choiceCr, int choiceCb) {
    BitModel* m = coder.models.chromaDcOffsetModels.data();
    ChromaBlockInfo& b = chromaBlockAt(state, x, y);
    const int cr = chromaDcOffsetContext(state, x, y, false);
    encodeFlatChoice(coder, m[cr], m[16 + cr], choiceCr);
    b.dcOffsetCr = uint8_t(choiceCr);
    const int cb = chromaDcOffsetContext(state, x, y, true);
    encodeFlatChoice(coder, m[32 + cb], m[48 + cb], choiceCb);
    b.dcOffsetCb = uint8_t(choiceCb);
    b.mpm = 0;
}

ChromaPair decodeChromaDcOffsets(CodecState& state, ArithCoder& coder, int x, int y) {
    BitModel* m = coder.models.chromaDcOffsetModels.data();
    ChromaBlockInfo& b = chromaBlockAt(state, x, y);
    ChromaPair v;
    const int cr = chromaDcOffsetContext(state, x, y, false);
    v.cr = decodeFlatChoice(coder, m[cr], m[16 + cr]);
    b.dcOffsetCr = uint8_t(v.cr);
    const int cb = chromaDcOffsetContext(state, x, y, true);
    v.cb = decodeFlatChoice(coder, m[32 + cb], m[48 + cb]);
    b.dcOffsetCb = uint8_t(v.cb);
    b.mpm = 0;
    return v;
}

void codeChromaCodedFlags(const CodecState& state, ArithCoder& coder, int x, int y, int codedCr, int codedCb) {
    encodeBit(coder, codedCr ? 1 : 0, coder.models.chromaCodedModelsCr[chromaCodedCrContext(state, x, y)]);
    encodeBit(coder, codedCb ? 1 : 0, coder.models.chromaCodedModelsCb[codedCr ? 1 : 0]);
}

void encodeChromaCoded(CodecState& state, ArithCoder& coder, int x, int y, int codedCr, int codedCb) {
    codeChromaCodedFlags(state, coder, x, y, codedCr, codedCb);
    ChromaBlockInfo& b = chromaBlockAt(state, x, y);
    b.codedCr = codedCr ? 1 : 0;
    b.codedCb = codedCb ? 1 : 0;
}

ChromaPair decodeChromaCoded(CodecState& state, ArithCoder& coder, int x, int y) {
    ChromaPair v;
    v.cr = decodeBit(coder, coder.models.chromaCodedModelsCr[chromaCodedCrContext(state, x, y)]);
    v.cb = decodeBit(coder, coder.models.chromaCodedModelsCb[v.cr]);
    ChromaBlockInfo& b = chromaBlockAt(state, x, y);
    b.codedCr = uint8_t(v.cr);
    b.codedCb = uint8_t(v.cb);
    return v;
}

}  // namespace zavro
