/*
 * Turns block modes and flags into binary decisions for the adaptive coder, and reads them back,
 * with one template serving both directions. An element usually derives a context or a predicted
 * mode from the records above and to the left, codes its decisions through d.bit, and stores the
 * result in the block's own record in BlockMaps. Those records are the state that links the
 * elements, so writer and reader must visit blocks in the same order, with the neighbours above
 * and to the left already recorded. codeChromaCodedFlags alone codes decisions without touching
 * the records.
 */
#include "syntax/syntax_elements.h"

#include <algorithm>
#include <cassert>

namespace zavro {

// --- record lookups --------------------------------------------------------

namespace {

// A luma neighbour: the macroblock record and the 8x8 / 4x4 block holding the
// pixel, or unavailable outside the plane (above the top row, left of the
// first column).
struct Neighbour {
    // Null marks an unavailable neighbour; block8 and block4 have a meaning only when this is set.
    const MacroblockInfo* mb = nullptr;
    int block8 = 0;
    int block4 = 0;

    bool available() const { return mb != nullptr; }
    // False for an unavailable neighbour as well as for an unsplit one. A context that gives the
    // two different values has to test available() first.
    bool split() const { return mb != nullptr && mb->split == 1; }
    // Dereferences mb unchecked, so callers establish available() or split() beforehand.
    int kind() const { return mb->blockKind[block8]; }
    int bit8(uint8_t mask) const { return (mask >> block8) & 1; }
    int bit4(uint16_t mask) const { return (mask >> block4) & 1; }
};

// Only negative coordinates are tested. Callers step up or left from a block inside the plane, so
// the right and bottom edges can't be crossed.
Neighbour lumaAt(const BlockMaps& maps, int px, int py) {
    Neighbour n;
    if (px < 0 || py < 0) return n;
    n.mb = &macroblockAt(maps, px, py);
    n.block8 = block8Index(px, py);
    n.block4 = block4Index(px, py);
    return n;
}

// Neighbours above and to the left at a granularity of d pixels.
inline Neighbour above(const BlockMaps& maps, int x, int y, int d) { return lumaAt(maps, x, y - d); }
// For a block at (16, 8) and d = 8 this looks up pixel (8, 8): the previous macroblock, block8 = 2
// * 1 + 1 = 3. The neighbour above is pixel (16, 0), which lies in the same macroblock, block8 =
// 0.
inline Neighbour left(const BlockMaps& maps, int x, int y, int d) { return lumaAt(maps, x - d, y); }

// Null plays the part of an unavailable neighbour here; chromaBlockAt itself asserts non-negative
// coordinates.
inline const ChromaBlockInfo* chromaAt(const BlockMaps& maps, int px, int py) {
    if (px < 0 || py < 0) return nullptr;
    return &chromaBlockAt(maps, px, py);
}

// Writes the bit in both cases, so coding a block again replaces its earlier flag instead of
// merging with it.
inline void setBit8(uint8_t& mask, int i, int value) {
    mask = uint8_t(value ? (mask | (1u << i)) : (mask & ~(1u << i)));
}
inline void setBit16(uint16_t& mask, int k, int value) {
    mask = uint16_t(value ? (mask | (1u << k)) : (mask & ~(1u << k)));
}

// Luma mode candidate of one neighbour pixel for the predicted mode.
int lumaModeCandidate(const Neighbour& n) {
    // An unsplit macroblock has one mode for all its pixels. The test also lets a null mb through
    // to this dereference, so the neighbour must be available; predictLumaMode ensures that by
    // returning early at the plane's edges.
    if (!n.split()) return n.mb->mode16;
    const int kind = n.kind();
    if (kind == Kind4x4) return n.mb->mode4[n.block4];
    if (kind == KindIntra8 || kind == KindLowContrast8) return n.mb->mode8[n.block8];
    // KindLs8 and KindFlat8 blocks have no coded intra mode to offer.
    return kNoModeCandidate;
}

// The value a writer is given; a reader, given nothing, starts from T{}.
template <typename T>
T valueOf(T given) {
    return given;
}
// Overload picked when given is Reading::Nothing. The zero merely gives the expressions for the
// bit to code a defined operand; a reader's result comes from what d.bit returns.
template <typename T>
T valueOf(Reading::Nothing) {
    return T{};
}

// Mode binarisation: a flag "equals the predicted mode" p, else the
// remainder r (mode with p skipped) in kModeRemainderBits decisions, low bit
// first, bit b in the model modeBitModel(b, bitSet). The mode coded equals p
// exactly when the flag was set.
template <typename Direction>
int codeMode(Direction d, BitModel* group, int flagContext, int bitSet, int mode, int p) {
    // A reader's mode is still the T{} placeholder at this point, so the check is compiled for
    // writers only.
    if constexpr (Direction::kWrites)
        assert(mode >= 0 && mode < kIntraModeCount && p >= 0 && p < kIntraModeCount);
    if (d.bit(group[flagContext], mode == p ? 1 : 0)) return p;
    // Skipping p leaves eight of the nine modes, which is what fits three bits. With p = 3, mode 5
    // gives r = 4 (bits 0, 0, 1) and mode 2 stays r = 2. In a reader r comes from the placeholder
    // and means nothing.
    const int r = mode < p ? mode : mode - 1;
    static_assert(kModeRemainderBits == 3, "three remainder decisions");
    // One statement per decision fixes their order in the stream; operands of a single sum could
    // be evaluated in any order.
    int coded = d.bit(group[modeBitModel(0, bitSet)], r & 1);
    coded += 2 * d.bit(group[modeBitModel(1, bitSet)], (r >> 1) & 1);
    coded += 4 * d.bit(group[modeBitModel(2, bitSet)], (r >> 2) & 1);
    // Inverse of the skip: with p = 3, coded 4 becomes mode 5 and coded 2 stays 2. The result can
    // never be p, so callers may compare mode == p to recover the flag.
    return coded < p ? coded : coded + 1;
}

// Flat choice binarisation: 1 gives 0 (DC); else 0 gives 1, 1 gives 2.
template <typename Direction>
int codeFlatChoice(Direction d, BitModel& first, BitModel& second, int choice) {
    if constexpr (Direction::kWrites) assert(choice >= 0 && choice <= 2);
    // The second model is touched only for a non-zero choice: choice 2 codes 0 then 1, choice 1
    // codes 0 then 0.
    if (d.bit(first, choice == 0 ? 1 : 0)) return 0;
    return d.bit(second, choice == 2 ? 1 : 0) ? 2 : 1;
}

}  // namespace

// --- predicted modes -------------------------------------------------------

int predictLumaMode(const BlockMaps& maps, int x, int y) {
    // One missing neighbour is enough to give Dc, even if the other exists. Returning here also
    // keeps the two lookups below inside the plane.
    if (x == 0 || y == 0) return Dc;
    // A step of 4 pixels reaches the adjacent 4x4 block whatever the size of the current block.
    // For a macroblock at (16, 16), pixel (16, 12) is in block4 12 of the macroblock above, its
    // bottom-left one.
    const int a = lumaModeCandidate(lumaAt(maps, x, y - 4));
    const int l = lumaModeCandidate(lumaAt(maps, x - 4, y));
    const int m = std::min(a, l);
    return m == kNoModeCandidate ? Dc : m;
}

// Same rule as for luma on the 8x8 chroma grid, except that only KindIntra8 positions offer a
// mode.
int predictChromaMode(const BlockMaps& maps, int x, int y) {
    if (x == 0 || y == 0) return Dc;
    auto candidate = [](const ChromaBlockInfo& b) { return b.kind == KindIntra8 ? int(b.mode) : kNoModeCandidate; };
    const int m = std::min(candidate(chromaBlockAt(maps, x, y - 8)), candidate(chromaBlockAt(maps, x - 8, y)));
    return m == kNoModeCandidate ? Dc : m;
}

// --- contexts --------------------------------------------------------------

int splitFlagContext(const BlockMaps& maps, int x, int y) {
    // A neighbour outside the plane counts as split, so the top-left macroblock gets context 2.
    auto v = [](const Neighbour& n) { return !n.available() || n.split() ? 1 : 0; };
    return v(above(maps, x, y, 16)) + v(left(maps, x, y, 16));
}

int mb16ModeFlagContext(const BlockMaps& maps, int x, int y) {
    // Outside and split neighbours both give 0, since mpm16 describes an unsplit macroblock only.
    // The left one weighs 1 and the one above 2.
    auto v = [](const Neighbour& n) { return n.available() && !n.split() ? int(n.mb->mpm16) : 0; };
    return v(left(maps, x, y, 16)) + 2 * v(above(maps, x, y, 16));
}

int mb16CodedContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        // Tested before split(), which would report an outside neighbour as unsplit and lead to a
        // null mb. A split neighbour counts as coded without looking at its block masks.
        if (!n.available()) return 0;
        return n.split() ? 1 : int(n.mb->coded16);
    };
    return v(left(maps, x, y, 16)) + 2 * v(above(maps, x, y, 16));
}

// Contexts of each decision of the ZA 8x8 block type: three kinds above by
// three to the left.
constexpr int kBlock8TypeV0Contexts = 9;

int block8TypeContextV0(const BlockMaps& maps, int x, int y) {
    auto t = [](const Neighbour& n) {
        if (!n.split()) return 0;
        const int kind = n.kind();
        // Three classes: 0 for KindLs8, outside and unsplit; 1 for KindIntra8; 2 for the remaining
        // kinds. Kind4x4 above and KindIntra8 to the left give 3 * 2 + 1 = 7.
        return kind == KindLs8 ? 0 : kind == KindIntra8 ? 1 : 2;
    };
    return 3 * t(above(maps, x, y, 8)) + t(left(maps, x, y, 8));
}

int block8TypeContextV4First(const BlockMaps& maps, int x, int y) {
    auto f = [](const Neighbour& n) {
        // Outside the plane counts as a low-contrast or flat block. Unlike block8TypeContextV0,
        // this reads blockKind without consulting the split flag.
        if (!n.available()) return 1;
        const int kind = n.kind();
        return kind == KindLowContrast8 || kind == KindFlat8 ? 1 : 0;
    };
    return f(left(maps, x, y, 8)) + 2 * f(above(maps, x, y, 8));
}

int block8TypeContextV4Second(const BlockMaps& maps, int x, int y) {
    auto t = [](const Neighbour& n) {
        if (!n.available()) return 0;
        const int kind = n.kind();
        // Intra8 and 4x4 are told apart; other kinds share 0 with the outside of the plane.
        return kind == KindIntra8 ? 1 : kind == Kind4x4 ? 2 : 0;
    };
    return 3 * t(above(maps, x, y, 8)) + t(left(maps, x, y, 8));
}

int dcOffsetContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        // 3 means "no flat choice here": outside, unsplit or not a flat block. The range test
        // below folds a stored value beyond 0..2 into it too, which keeps the context within
        // 0..15.
        if (!n.split() || n.kind() != KindFlat8) return 3;
        const int choice = n.mb->dcOffset[n.block8];
        return choice >= 0 && choice <= 2 ? choice : 3;
    };
    return v(left(maps, x, y, 8)) + 4 * v(above(maps, x, y, 8));
}

int block8ModeFlagContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.split()) return 0;
        const int kind = n.kind();
        // Only these two kinds take part; others give 0. A low-contrast block coded with its
        // least-squares flag also gives 0, because recordBlock8LsFlag clears its bit.
        return kind == KindIntra8 || kind == KindLowContrast8 ? n.bit8(n.mb->mpmMask8) : 0;
    };
    return v(left(maps, x, y, 8)) + 2 * v(above(maps, x, y, 8));
}

int block8CodedContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        // The order of the tests matters: outside gives 1 but unsplit gives 0, and split() is
        // false for both.
        if (!n.available()) return 1;
        if (!n.split()) return 0;
        // A 4x4 neighbour counts as coded as a whole; its codedMask4 isn't examined.
        if (n.kind() == Kind4x4) return 1;
        return n.bit8(n.mb->codedMask8);
    };
    return 2 * v(above(maps, x, y, 8)) + v(left(maps, x, y, 8));
}

int block4LsFlagContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        // Neighbours without 4x4 blocks, and those outside, count as flag 1. The sum is
        // unweighted, so the context says how many neighbours are set, not which.
        return n.split() && n.kind() == Kind4x4 ? n.bit4(n.mb->lsMask4) : 1;
    };
    return v(above(maps, x, y, 4)) + v(left(maps, x, y, 4));
}

int block4ModeFlagContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        // Here the fallback is 0, the opposite of the least-squares flag context.
        return n.split() && n.kind() == Kind4x4 ? n.bit4(n.mb->mpmMask4) : 0;
    };
    return v(left(maps, x, y, 4)) + 2 * v(above(maps, x, y, 4));
}

int block4CodedContext(const BlockMaps& maps, int x, int y) {
    auto v = [](const Neighbour& n) {
        if (!n.available()) return 1;
        // In-plane neighbours of another kind give 0, whereas outside gives 1. The one above
        // carries the weight 2 here, as in block8CodedContext; the mode flag contexts weigh it the
        // same.
        return n.split() && n.kind() == Kind4x4 ? n.bit4(n.mb->codedMask4) : 0;
    };
    return 2 * v(above(maps, x, y, 4)) + v(left(maps, x, y, 4));
}

int chromaModeFlagContext(const BlockMaps& maps, int x, int y) {
    // Outside counts as 1, unlike luma, where it is 0. The kind isn't checked: a flat position
    // reads as 0 because codeChromaDcOffsets clears its mpm.
    auto v = [](const ChromaBlockInfo* b) { return b ? int(b->mpm & 1) : 1; };
    return v(chromaAt(maps, x - 8, y)) + 2 * v(chromaAt(maps, x, y - 8));
}

int chromaDcOffsetContext(const BlockMaps& maps, int x, int y, bool cb) {
    auto v = [cb](const ChromaBlockInfo* b) {
        // As for luma, 3 stands for a neighbour without a flat choice. The left value takes the
        // low two bits of the context and the one above the next two.
        if (!b || b->kind != KindFlat8) return 3;
        const int choice = cb ? b->dcOffsetCb : b->dcOffsetCr;
        return choice <= 2 ? choice : 3;
    };
    return v(chromaAt(maps, x - 8, y)) + 4 * v(chromaAt(maps, x, y - 8));
}

int chromaCodedCrContext(const BlockMaps& maps, int x, int y) {
    // An outside neighbour counts as not coded.
    auto v = [](const ChromaBlockInfo* b) { return b ? int(b->codedCr & 1) : 0; };
    return v(chromaAt(maps, x - 8, y)) + 2 * v(chromaAt(maps, x, y - 8));
}

// --- luma elements ---------------------------------------------------------
//
// Each element is one template over the direction, instantiated below for
// both; it records the value coded. Each is compiled as one piece with its
// own copy of the coder (LocalCoder): a reader's decisions and contexts are
// inlined, with the decoder in machine registers from the element's first
// decision to its last.

template <typename Direction>
[[gnu::flatten]] int codeSplitFlag(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    // From here on decisions must go through d, which refers to the local copy of the coder; using
    // pass would bypass that copy. The other elements open the same way.
    const Direction d = local.direction();
    int split = valueOf<int>(given);
    // The context has to be computed from finished neighbours, and any non-zero input is reduced
    // to 1 before it is coded and recorded.
    split = d.bit(d.models.splitFlagModels[splitFlagContext(maps, x, y)], split ? 1 : 0);
    macroblockAt(maps, x, y).split = uint8_t(split);
    return split;
}

// The 16x16 remainder bits use the models of predicted mode 0 whatever the
// prediction.
template <typename Direction>
[[gnu::flatten]] int codeMb16Mode(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int mode = valueOf<int>(given);
    const int p = predictLumaMode(maps, x, y);
    mode = codeMode(d, d.models.mb16ModeModels.data(), mb16ModeFlagContext(maps, x, y), 0, mode, p);
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    mb.mode16 = int8_t(mode);
    // Equals the flag that codeMode coded, since its remainder path can't return p. The
    // macroblocks to the right and below read it in mb16ModeFlagContext.
    mb.mpm16 = mode == p ? 1 : 0;
    return mode;
}

template <typename Direction>
[[gnu::flatten]] int codeMb16Coded(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int coded = valueOf<int>(given);
    coded = d.bit(d.models.mb16CodedModels[mb16CodedContext(maps, x, y)], coded ? 1 : 0);
    // Read later by mb16CodedContext for the macroblocks to the right and below.
    macroblockAt(maps, x, y).coded16 = uint8_t(coded);
    return coded;
}

template <typename Direction>
[[gnu::flatten]] int codeBlock8Type(BlockMaps& maps, Direction pass, int x, int y, int variant, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int kind = valueOf<int>(given);
    ModelSet& m = d.models;
    // Built from the decision results rather than from kind, so that a reader, whose kind is a
    // placeholder, follows the same path as a writer.
    int coded;
    if (variant == kVariantZE) {
        // KindFlat8 lies outside the range: this element has no decision that could express it.
        if constexpr (Direction::kWrites) assert(kind >= Kind4x4 && kind <= KindLowContrast8);
        // Code words of this form: 1 is KindLowContrast8, 01 is KindLs8, 001 is KindIntra8 and 000
        // is Kind4x4.
        if (d.bit(m.block8TypeModelsV4[block8TypeContextV4First(maps, x, y)], kind == KindLowContrast8)) {
            coded = KindLowContrast8;
        } else {
            // One context serves the two remaining decisions in separate model ranges: 0..3 belong
            // to the first decision, 4..12 to the second and 20..28 to the third.
            const int c1 = block8TypeContextV4Second(maps, x, y);
            if (d.bit(m.block8TypeModelsV4[4 + c1], kind == KindLs8))
                coded = KindLs8;
            else
                coded = d.bit(m.block8TypeModelsV4[20 + c1], kind == KindIntra8) ? KindIntra8 : Kind4x4;
        }
    } else {
        // This form has no code word for KindLowContrast8, so a writer must not pass it.
        if constexpr (Direction::kWrites) assert(kind >= Kind4x4 && kind <= KindLs8);
        const int c = block8TypeContextV0(maps, x, y);
        // Code words: 1 is KindLs8, 01 is KindIntra8 and 00 is Kind4x4. The first decision uses
        // models 0..8, the second 9..17.
        if (d.bit(m.block8TypeModelsV0[c], kind == KindLs8))
            coded = KindLs8;
        else
            coded = d.bit(m.block8TypeModelsV0[kBlock8TypeV0Contexts + c], kind == KindIntra8) ? KindIntra8 : Kind4x4;
    }
    // The kind steers most later 8x8 and 4x4 contexts and the mode prediction, so it must be
    // stored before a neighbouring block is coded.
    macroblockAt(maps, x, y).blockKind[block8Index(x, y)] = uint8_t(coded);
    return coded;
}

template <typename Direction>
[[gnu::flatten]] int codeDcOffset(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int choice = valueOf<int>(given);
    const int c = dcOffsetContext(maps, x, y);
    BitModel* m = d.models.lumaDcOffsetModels.data();
    // The two decisions have 16 models each. With choice 2 to the left and nothing above, c = 2 +
    // 4 * 3 = 14, so models 14 and 30 are used.
    choice = codeFlatChoice(d, m[c], m[16 + c], choice);
    macroblockAt(maps, x, y).dcOffset[block8Index(x, y)] = int8_t(choice);
    return choice;
}

namespace {

void recordBlock8LsFlag(BlockMaps& maps, int x, int y, int flag) {
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    const int i = block8Index(x, y);
    setBit8(mb.lsMask8, i, flag);
    // A set flag stands in for the mode, so the mode fields that neighbours read are filled in
    // here. With flag 0 they keep their old contents until codeBlock8Mode stores a mode.
    if (flag) {
        mb.mode8[i] = LeastSquares;
        setBit8(mb.mpmMask8, i, 0);
    }
}

}  // namespace

template <typename Direction>
[[gnu::flatten]] int codeBlock8LsFlag(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int flag = valueOf<int>(given);
    // A single model without context; neighbours have no influence on this flag.
    flag = d.bit(d.models.block8LsFlagModels[0], flag ? 1 : 0);
    recordBlock8LsFlag(maps, x, y, flag);
    return flag;
}

template <typename Direction>
[[gnu::flatten]] int codeBlock8Mode(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int mode = valueOf<int>(given);
    const int p = predictLumaMode(maps, x, y);
    // p is passed twice: as the bit set, so the remainder models are chosen by the predicted mode,
    // and as the prediction itself. The 16x16 mode uses set 0 instead.
    mode = codeMode(d, d.models.block8ModeModels.data(), block8ModeFlagContext(maps, x, y), p, mode, p);
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    const int i = block8Index(x, y);
    mb.mode8[i] = int8_t(mode);
    // Must follow the actual mode, because block8ModeFlagContext reads this bit for the blocks to
    // the right and below.
    setBit8(mb.mpmMask8, i, mode == p);
    return mode;
}

template <typename Direction>
[[gnu::flatten]] int codeBlock8Coded(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int coded = valueOf<int>(given);
    coded = d.bit(d.models.block8CodedModels[block8CodedContext(maps, x, y)], coded ? 1 : 0);
    // Changes just this block's bit; the other three 8x8 blocks of the macroblock keep theirs.
    setBit8(macroblockAt(maps, x, y).codedMask8, block8Index(x, y), coded);
    return coded;
}

namespace {

void recordBlock4LsFlag(BlockMaps& maps, int x, int y, int flag) {
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    const int k = block4Index(x, y);
    setBit16(mb.lsMask4, k, flag);
    // Same scheme as recordBlock8LsFlag: the mode and its flag bit are settled here when no mode
    // is to be coded, and left alone otherwise.
    if (flag) {
        mb.mode4[k] = LeastSquares;
        setBit16(mb.mpmMask4, k, 0);
    }
}

}  // namespace

template <typename Direction>
[[gnu::flatten]] int codeBlock4LsFlag(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int flag = valueOf<int>(given);
    flag = d.bit(d.models.block4LsFlagModels[block4LsFlagContext(maps, x, y)], flag ? 1 : 0);
    // Stored at once because the next 4x4 block in the same macroblock may use this one as its
    // neighbour.
    recordBlock4LsFlag(maps, x, y, flag);
    return flag;
}

template <typename Direction>
[[gnu::flatten]] int codeBlock4Mode(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int mode = valueOf<int>(given);
    const int p = predictLumaMode(maps, x, y);
    // The prediction may come from a 4x4 block of the same macroblock, so the blocks inside it
    // can't be reordered on one side only.
    mode = codeMode(d, d.models.block4ModeModels.data(), block4ModeFlagContext(maps, x, y), p, mode, p);
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    const int k = block4Index(x, y);
    mb.mode4[k] = int8_t(mode);
    setBit16(mb.mpmMask4, k, mode == p);
    return mode;
}

template <typename Direction>
[[gnu::flatten]] int codeBlock4Coded(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int coded = valueOf<int>(given);
    coded = d.bit(d.models.block4CodedModels[block4CodedContext(maps, x, y)], coded ? 1 : 0);
    // Blocks of other kinds never consult this mask; block4CodedContext reads it for Kind4x4
    // neighbours only.
    setBit16(macroblockAt(maps, x, y).codedMask4, block4Index(x, y), coded);
    return coded;
}

// --- chroma elements -------------------------------------------------------

template <typename Direction>
[[gnu::flatten]] int codeChromaMode(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, int> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    int mode = valueOf<int>(given);
    const int p = predictChromaMode(maps, x, y);
    // The flag context comes from the neighbours' mpm and the remainder models from p, as for the
    // 8x8 and 4x4 luma modes.
    mode = codeMode(d, d.models.chromaModeModels.data(), chromaModeFlagContext(maps, x, y), p, mode, p);
    ChromaBlockInfo& b = chromaBlockAt(maps, x, y);
    b.mode = uint8_t(mode);
    b.mpm = mode == p ? 1 : 0;
    return mode;
}

// Cr uses models 0..31 of the group, Cb 32..63. The Cb context is formed
// after the Cr choice has been recorded (it reads neighbours only).
template <typename Direction>
[[gnu::flatten]] ChromaPair codeChromaDcOffsets(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, ChromaPair> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    ChromaPair choice = valueOf<ChromaPair>(given);
    BitModel* m = d.models.chromaDcOffsetModels.data();
    ChromaBlockInfo& b = chromaBlockAt(maps, x, y);
    const int cr = chromaDcOffsetContext(maps, x, y, false);
    // Each plane has two banks of 16 models: Cr uses 0..15 and 16..31 for its two decisions, Cb
    // 32..47 and 48..63.
    choice.cr = codeFlatChoice(d, m[cr], m[16 + cr], choice.cr);
    b.dcOffsetCr = uint8_t(choice.cr);
    const int cb = chromaDcOffsetContext(maps, x, y, true);
    choice.cb = codeFlatChoice(d, m[32 + cb], m[48 + cb], choice.cb);
    b.dcOffsetCb = uint8_t(choice.cb);
    // No mode is coded for a flat position, yet chromaModeFlagContext reads mpm whatever the kind;
    // without this a stale 1 could select the wrong model.
    b.mpm = 0;
    return choice;
}

namespace {

// The two coded flags without recording them; the Cb model follows the Cr
// flag.
template <typename Direction>
ChromaPair codeChromaCodedBits(const BlockMaps& maps, Direction d, int x, int y, ChromaPair coded) {
    ModelSet& m = d.models;
    // Must come first and overwrite coded.cr: in a reader the field holds the placeholder 0 until
    // then, and the next line uses it as a model index.
    coded.cr = d.bit(m.chromaCodedModelsCr[chromaCodedCrContext(maps, x, y)], coded.cr ? 1 : 0);
    coded.cb = d.bit(m.chromaCodedModelsCb[coded.cr], coded.cb ? 1 : 0);
    return coded;
}

}  // namespace

template <typename Direction>
[[gnu::flatten]] ChromaPair codeChromaCoded(BlockMaps& maps, Direction pass, int x, int y, Given<Direction, ChromaPair> given) {
    LocalCoder<Direction> local(pass);
    const Direction d = local.direction();
    ChromaPair coded = valueOf<ChromaPair>(given);
    coded = codeChromaCodedBits(maps, d, x, y, coded);
    // Recording is kept apart from the coding so that codeChromaCodedFlags can share the decisions
    // and leave the maps alone.
    ChromaBlockInfo& b = chromaBlockAt(maps, x, y);
    b.codedCr = uint8_t(coded.cr);
    b.codedCb = uint8_t(coded.cb);
    return coded;
}

// Both directions of every element.
template int codeSplitFlag<Writing>(BlockMaps&, Writing, int, int, int);
// The template bodies exist in this source file only, so other translation units link against
// these instantiations. A new element needs a line for each direction.
template int codeSplitFlag<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeMb16Mode<Writing>(BlockMaps&, Writing, int, int, int);
template int codeMb16Mode<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeMb16Coded<Writing>(BlockMaps&, Writing, int, int, int);
template int codeMb16Coded<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock8Type<Writing>(BlockMaps&, Writing, int, int, int, int);
template int codeBlock8Type<Reading>(BlockMaps&, Reading, int, int, int, Reading::Nothing);
template int codeDcOffset<Writing>(BlockMaps&, Writing, int, int, int);
template int codeDcOffset<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock8LsFlag<Writing>(BlockMaps&, Writing, int, int, int);
template int codeBlock8LsFlag<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock8Mode<Writing>(BlockMaps&, Writing, int, int, int);
template int codeBlock8Mode<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock8Coded<Writing>(BlockMaps&, Writing, int, int, int);
template int codeBlock8Coded<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock4LsFlag<Writing>(BlockMaps&, Writing, int, int, int);
template int codeBlock4LsFlag<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock4Mode<Writing>(BlockMaps&, Writing, int, int, int);
template int codeBlock4Mode<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeBlock4Coded<Writing>(BlockMaps&, Writing, int, int, int);
template int codeBlock4Coded<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template int codeChromaMode<Writing>(BlockMaps&, Writing, int, int, int);
template int codeChromaMode<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template ChromaPair codeChromaDcOffsets<Writing>(BlockMaps&, Writing, int, int, ChromaPair);
template ChromaPair codeChromaDcOffsets<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);
template ChromaPair codeChromaCoded<Writing>(BlockMaps&, Writing, int, int, ChromaPair);
template ChromaPair codeChromaCoded<Reading>(BlockMaps&, Reading, int, int, Reading::Nothing);

// The const maps rule out recording, so contexts of later blocks still see the previous flags. The
// coder behind out does advance, and rewinding it is up to the caller.
void codeChromaCodedFlags(const BlockMaps& maps, Writing out, int x, int y, int codedCr, int codedCb) {
    codeChromaCodedBits(maps, out, x, y, ChromaPair{codedCr, codedCb});
}

}  // namespace zavro
