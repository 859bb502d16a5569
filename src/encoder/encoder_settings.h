// The encoder's tuning for one compression, as final values: what the
// options of the program (or the fields of the library's settings) come to
// once their order and their implications are resolved.
#pragma once

#include <cstdint>

namespace zavro {

// How far the levels of a block kind are refined by trials: not at all,
// only those of the candidate that won the mode choice, those of the
// kLeadingCandidates candidates that cost least unrefined (the mode choice
// then weighs them refined), or those of every candidate the mode choice
// weighs. Leading is for 4x4 blocks and chroma.
enum class Refinement : uint8_t { None, Winner, Leading, All };
constexpr int kLeadingCandidates = 2;

// How hard the decisions of one pass search. Every combination writes a
// stream any decoder reads: the encoder reconstructs through the decoder's
// own code for the header it writes.
struct EncoderSearch {
    // Candidates' bits measured by coding them (else the table estimates),
    // weighed with the rate weights made for measured bits.
    bool measuredRates = false;
    Refinement refine16 = Refinement::None;  // 16x16 blocks (MSE streams)
    Refinement refine8 = Refinement::None;   // directional and least-squares 8x8 blocks
    Refinement refine4 = Refinement::None;   // 4x4 blocks and chroma
    bool leastSquares8 = false;              // least-squares 8x8 candidates
    bool leastSquares4 = false;              // least-squares 4x4 candidates
    bool modes16 = true;                     // MSE streams: the 16x16 block tries every mode (else DC)
    // Decisions past the format's own encoder:
    uint8_t finalSweeps = 1;  // sweeps of the level trials over the candidate a choice keeps
    double rateScale = 1.0;   // every rate weight of the level trials times this
    double modeScale4 = 1.0;  // the rate weight of the 4x4 mode choice times this
};

// The search of the format's optimised encoder (-ov, -or): everything on.
constexpr EncoderSearch kFullSearch{true, Refinement::All, Refinement::All, Refinement::All, true, true};

// An effort level: the orientation search, the header's optimised flag and
// the final pass's search, and the choices made for the whole picture by
// trial encodes before it (see PictureChoice).
struct EffortLevel {
    bool orientationSearch;
    bool optimisedStream;
    EncoderSearch search;
    bool chooseLayout = false;    // 4:2:0 or 4:4:4 for a colour picture
    bool chooseChromaQp = false;  // the chroma QP (squared-error tuning)
    bool quickChoices = false;       // the choices with plain decisions (see EncoderSettings)
    bool chromaQpPasses = false;     // the chroma QP by chroma-only passes (of the final search unless quickChoices)
};

// The effort levels 1 to 9 (index 0 unused). Up to 4 the streams have the
// plain header: no optimised post-filter and no least-squares blocks, so
// they decode as fast as a plain stream; 5 to 9 write optimised streams with
// least-squares candidates. From 3 on a level chooses the chroma layout of
// an RGB picture, from 4 on (squared-error tuning) its chroma QP too. Level 4
// is the fast-decode level: of the refinements it keeps those that gain most
// for their time (the 16x16 and 8x8 winners, the leading 4x4 and chroma
// candidates); it chooses the chroma QP by chroma-only passes, and makes its
// choices with the plain encoder's decisions (quickChoices).
// Levels 8 and 9 refine every 8x8, 4x4 and chroma candidate and the 16x16
// winner, and go past the format's own encoder: three sweeps of level trials
// for each kept candidate, lighter rate weights in the level trials (0.85)
// and the 4x4 mode choice (0.8); 9 chooses its chroma QP by chroma-only
// passes with its own search in place of trial encodes.
constexpr EncoderSearch kNoSearch{};
constexpr Refinement kNone = Refinement::None, kWinner = Refinement::Winner, kAll = Refinement::All;
constexpr Refinement kLeading = Refinement::Leading;
constexpr EncoderSearch kTopSearch{true, kWinner, kAll, kAll, true, true, true, 3, 0.85, 0.8};
constexpr EffortLevel kEffortLevels[10] = {
    {false, false, kNoSearch},
    {false, false, {false, kNone, kNone, kNone, false, false, false}},
    {false, false, {true, kNone, kNone, kNone, false, false}},
    {true, false, {true, kNone, kWinner, kWinner, false, false}, true},
    {true, false, {true, kWinner, kWinner, kLeading, false, false}, true, false, true, true},
    {true, true, {true, kNone, kWinner, kAll, true, true}, true, true},
    {true, true, {true, kWinner, kWinner, kAll, true, true}, true, true},
    {true, true, {true, kWinner, kAll, kAll, true, true}, true, true},
    {true, true, kTopSearch, true, true},
    {true, true, kTopSearch, true, false, false, true},
};
constexpr int kMaxEffort = 9;

// The search a stream with the header's optimised flag gets from the
// format's own options: the full one; a plain stream none.
constexpr EncoderSearch formatSearch(bool optimised) { return optimised ? kFullSearch : EncoderSearch{}; }

struct EncoderSettings {
    int32_t qualityIndex = 60;          // 100 minus the quality
    int32_t chromaQp = 54;              // chromaQpTable at 60
    int32_t lowContrastWeight = 32000;  // 500 x 64; 0 exactly in MSE mode
    int32_t edgePriority = 43;          // 100 - 57
    bool orientationSearch = false;     // the orientation trials before the final pass
    bool optimisedStream = false;       // the header's optimised flag: its post-filter, the float 8x8
    bool mseMode = false;               // the header's MSE flag: optimise for minimum squared error
    bool fullChroma = false;            // 4:4:4 chroma
    EncoderSearch search;               // the final pass's decisions
    // Choices left to trial encodes of the whole picture (the library's
    // run makes them and sets fullChroma and chromaQp): where the caller
    // fixed neither the layout nor the chroma QP and the input is RGB.
    bool chooseLayout = false;
    bool chooseChromaQp = false;
    bool chromaQpGiven = false;  // chromaQp is the caller's, whatever the layout
    // After the orientation search, the chroma QP by chroma-only passes
    // with the final search (chooseChromaQpByPasses; with quickChoices no
    // search), from chromaQp on.
    bool chromaQpPasses = false;
    // The choices by the plain encoder's decisions: the trials code 16x16
    // blocks with DC only, and the chroma QP passes search nothing.
    bool quickChoices = false;
};

}  // namespace zavro
