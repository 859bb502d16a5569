// The intra modes of a block and the counts that follow from them: the
// prediction slots, the scans and the mode models are sized by these names.
#pragma once

namespace zavro {

enum IntraMode : int {
    Vertical = 0,
    Horizontal = 1,
    Dc = 2,
    DiagonalDownLeft = 3,
    DiagonalDownRight = 4,
    VerticalRight = 5,
    HorizontalDown = 6,
    VerticalLeft = 7,
    HorizontalUp = 8,
    LeastSquares = 9,  // luma 8x8 and 4x4 only, see least_squares.h
    AllModes = 10,     // a request, never stored in a record
};

// Directional and DC modes, Vertical..HorizontalUp: the modes a luma block of
// any size and a chroma block may take, and the modes the mode element codes.
constexpr int kIntraModeCount = HorizontalUp + 1;
// Luma prediction slots of an 8x8 or 4x4 block: the intra modes, then the
// least-squares slot.
constexpr int kLumaSlotCount = LeastSquares + 1;
static_assert(LeastSquares == kIntraModeCount, "the least-squares slot follows the intra modes");

// The mode a neighbour offers to the predicted mode when it has no intra mode
// (least squares, a flat block, another chroma kind): larger than every
// mode, and read as Dc when both neighbours offer it.
constexpr int kNoModeCandidate = kIntraModeCount;

// The mode element: a flag "equals the predicted mode" in one of
// kModeFlagContexts models, then the remainder's three bits, bit b in the
// model kModeFlagContexts + b * kIntraModeCount + p for predicted mode p.
constexpr int kModeFlagContexts = 4;
constexpr int kModeRemainderBits = 3;
static_assert((1 << kModeRemainderBits) >= kIntraModeCount - 1, "the remainder fits its bits");
constexpr int modeBitModel(int bit, int predicted) { return kModeFlagContexts + bit * kIntraModeCount + predicted; }
// Models of one mode element's group (the last one is never used).
constexpr int kModeModelCount = 32;
static_assert(kModeModelCount >= modeBitModel(kModeRemainderBits, 0), "a mode group holds every model");

}  // namespace zavro
