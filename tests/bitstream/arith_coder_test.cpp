#include "bitstream/arith_coder.h"
#include "bitstream/models.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace zavro {
namespace {

// Everything written to a sink.
std::vector<uint8_t> contents(const ByteSink& sink) { return sink.bytes; }

TEST(ArithCoder, EmptyStreamIsOneByte) {
    ArithEncoder coder;
    resetEncoder(coder);
    ByteSink out;
    EXPECT_EQ(finishEncoder(coder, &out), 1);
    EXPECT_EQ(contents(out), std::vector<uint8_t>{0x40});
}

TEST(ArithCoder, OneBypassBitEmitsItsComplement) {
    for (int bit = 0; bit <= 1; ++bit) {
        ArithEncoder coder;
        resetEncoder(coder);
        encodeBypass(coder, bit);
        EXPECT_EQ(bitsWritten(coder), 1);
        EXPECT_EQ(coder.bitBuffer & 1u, uint32_t(1 - bit));
        EXPECT_EQ(coder.low, 0u);
        EXPECT_EQ(coder.high, 0xFFFFu);
    }
}

TEST(ArithCoder, ModelHalvesAtOneHundred) {
    ArithEncoder coder;
    resetEncoder(coder);
    BitModel model;
    for (int i = 0; i < 97; ++i) encodeBit(coder, 1, model);
    EXPECT_EQ(model.total, 99u);
    EXPECT_EQ(model.ones, 98u);
    encodeBit(coder, 1, model);
    EXPECT_EQ(model.total, 51u);
    EXPECT_EQ(model.ones, 50u);
}

TEST(ArithCoder, DecoderRepeatsFirstByteAfterTheEnd) {
    // Header (9 bytes) followed by the empty payload 0x40.
    uint8_t stream[10] = {0x5A, 0x41, 0, 0x3C, 0x36, 0, 16, 0, 16, 0x40};
    ByteSource in(stream, sizeof stream);
    in.position = 9;
    ArithDecoder coder;
    startDecoder(coder, &in);
    EXPECT_EQ(codeValue(coder), 0x4040u);
}

TEST(ArithCoder, ReadBitAfterEndOfInputRepeatsBlockStart) {
    uint8_t stream[3] = {0xA5, 0x00, 0xFF};
    ByteSource in(stream, sizeof stream);
    ArithDecoder coder;
    startDecoder(coder, &in);
    EXPECT_EQ(codeValue(coder), 0xA500u);
    uint32_t third = 0;
    for (int i = 0; i < 8; ++i) third = 2 * third + readBit(coder);
    EXPECT_EQ(third, 0xFFu);
    for (int rep = 0; rep < 3; ++rep) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) v = 2 * v + readBit(coder);
        EXPECT_EQ(v, 0xA5u);
    }

    // Longer than one block: the repeats are the first byte of the last
    // block, read in place.
    std::vector<uint8_t> longer(kCoderBlockSize + 2, 0x11);
    longer[kCoderBlockSize] = 0xC3;
    longer[kCoderBlockSize + 1] = 0x5A;
    ByteSource all(longer);
    ArithDecoder two;
    startDecoder(two, &all);
    for (size_t i = 16; i < 8 * longer.size(); ++i) readBit(two);
    EXPECT_EQ(all.position, longer.size());
    for (int rep = 0; rep < 3; ++rep) {
        uint32_t v = 0;
        for (int i = 0; i < 8; ++i) v = 2 * v + readBit(two);
        EXPECT_EQ(v, 0xC3u);
    }

    // Nothing ever read: zeros forever.
    ArithDecoder empty;
    startDecoder(empty, nullptr);
    EXPECT_EQ(codeValue(empty), 0u);
    EXPECT_EQ(decodeBypass(empty), 1);
}

// One decision of a random script: a model decision or a bypass bit.
struct Decision {
    int model;  // -1: bypass
    int bit;
};

std::vector<Decision> randomScript(std::mt19937& rng, size_t count, int models) {
    std::vector<Decision> script(count);
    std::uniform_int_distribution<int> pick(-1, models - 1);
    for (auto& d : script) {
        d.model = pick(rng);
        // Skewed bits per model so that the models adapt to extreme counts.
        const int bias = d.model < 0 ? 50 : (d.model * 37) % 100;
        d.bit = int(rng() % 100) < bias ? 1 : 0;
    }
    return script;
}

void encodeScript(ArithEncoder& coder, std::vector<BitModel>& models, const std::vector<Decision>& script, size_t from,
                  size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (script[i].model < 0)
            encodeBypass(coder, script[i].bit);
        else
            encodeBit(coder, script[i].bit, models[script[i].model]);
    }
}

TEST(ArithCoder, SaveCodeRestoreLeavesNoTrace) {
    std::mt19937 rng(7);
    const auto prefix = randomScript(rng, 5000, 8);
    const auto trial = randomScript(rng, 3000, 8);
    const auto suffix = randomScript(rng, 5000, 8);

    auto run = [&](bool withTrial, int64_t* savedBits, int64_t* restoredBits) {
        ArithEncoder coder;
        resetEncoder(coder);
        std::vector<BitModel> models(8);
        encodeScript(coder, models, prefix, 0, prefix.size());
        if (withTrial) {
            CoderSnapshot snap;
            saveCoder(coder, snap);
            *savedBits = bitsWritten(coder);
            std::vector<BitModel> saved = models;
            encodeScript(coder, models, trial, 0, trial.size());
            EXPECT_GT(bitsWritten(coder), *savedBits);
            restoreCoder(coder, snap);
            models = saved;
            *restoredBits = bitsWritten(coder);
        }
        encodeScript(coder, models, suffix, 0, suffix.size());
        ByteSink out;
        finishEncoder(coder, &out);
        return contents(out);
    };
    int64_t saved = 0, restored = -1, unused = 0;
    const auto plain = run(false, &unused, &unused);
    const auto tried = run(true, &saved, &restored);
    EXPECT_EQ(saved, restored);
    EXPECT_EQ(plain, tried);
}

// Long random scripts, coded in "blocks" with flushes between them and
// rewound trials inside them, decode back identically; the stream spans
// several input blocks.
TEST(ArithCoder, RandomScriptsRoundTrip) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        const auto script = randomScript(rng, 400000, 24);
        ByteSink out;
        ArithEncoder coder;
        resetEncoder(coder);
        std::vector<BitModel> models(24);
        size_t pos = 0;
        while (pos < script.size()) {
            const size_t end = std::min(script.size(), pos + 1 + rng() % 700);
            // A rewound candidate inside the block.
            CoderSnapshot snap;
            saveCoder(coder, snap);
            const auto savedModels = models;
            const auto junk = randomScript(rng, rng() % 900, 24);
            encodeScript(coder, models, junk, 0, junk.size());
            restoreCoder(coder, snap);
            models = savedModels;
            encodeScript(coder, models, script, pos, end);
            pos = end;
            ASSERT_LT(coder.byteCount, kFlushThreshold + 1024);
            flushIfFull(coder, &out);
        }
        ASSERT_EQ(finishEncoder(coder, &out), 1);
        const auto bytes = contents(out);
        ASSERT_GT(bytes.size(), 3 * kCoderBlockSize);

        ByteSource in(out.bytes);
        ArithDecoder dec;
        startDecoder(dec, &in);
        std::vector<BitModel> dmodels(24);
        for (size_t i = 0; i < script.size(); ++i) {
            const int bit = script[i].model < 0 ? decodeBypass(dec) : decodeBit(dec, dmodels[script[i].model]);
            ASSERT_EQ(bit, script[i].bit) << "decision " << i << " seed " << seed;
        }
        for (int m = 0; m < 24; ++m) {
            EXPECT_EQ(dmodels[m].total, models[m].total);
            EXPECT_EQ(dmodels[m].ones, models[m].ones);
        }
    }
}

// The end of the data as the decoder sees it: a complete stream of any length
// is never read more than its look-ahead past its end, and a stream missing
// three bytes or more always is, by its last decision at the latest.
TEST(ArithCoder, PastEndOfDataOnlyWhenBytesAreMissing) {
    std::mt19937 rng(21);
    for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{60}, size_t{500}, size_t{4000}}) {
        for (int rep = 0; rep < (count < 4000 ? 12 : 2); ++rep) {
            const auto script = randomScript(rng, count, 6);
            ArithEncoder coder;
            resetEncoder(coder);
            std::vector<BitModel> models(6);
            encodeScript(coder, models, script, 0, script.size());
            ByteSink out;
            ASSERT_EQ(finishEncoder(coder, &out), 1);
            const auto bytes = contents(out);
            for (size_t cut = 0; cut <= bytes.size(); ++cut) {
                if (cut + 3 > bytes.size() && cut != bytes.size()) continue;
                ByteSource in(bytes.data(), cut);
                ArithDecoder dec;
                startDecoder(dec, &in);
                std::vector<BitModel> dmodels(6);
                bool past = pastEndOfData(dec);
                for (const Decision& d : script) {
                    if (d.model < 0)
                        decodeBypass(dec);
                    else
                        decodeBit(dec, dmodels[d.model]);
                    past = past || pastEndOfData(dec);
                }
                EXPECT_EQ(past, cut != bytes.size()) << count << " decisions, " << cut << " of " << bytes.size();
            }
        }
    }
}

TEST(ArithCoder, PastEndOfDataAfterMoreThanTheLookAhead) {
    // With no data at all the 16 bits of the first window are the look-ahead;
    // the 17th bit is past it.
    ArithDecoder coder;
    startDecoder(coder, nullptr);
    EXPECT_FALSE(pastEndOfData(coder));
    readBit(coder);
    EXPECT_TRUE(pastEndOfData(coder));
    // A decoder started again forgets the end of the last input.
    const uint8_t byte = 0x40;
    ByteSource in(&byte, 1);
    startDecoder(coder, &in);
    EXPECT_FALSE(pastEndOfData(coder));
    for (int i = 0; i < 8; ++i) readBit(coder);
    EXPECT_FALSE(pastEndOfData(coder));
    readBit(coder);
    EXPECT_TRUE(pastEndOfData(coder));
}

// Without any flush the buffer grows instead of overflowing.
TEST(ArithCoder, BufferGrowsWithoutFlush) {
    std::mt19937 rng(11);
    const auto script = randomScript(rng, 300000, 4);
    ArithEncoder coder;
    resetEncoder(coder);
    std::vector<BitModel> models(4);
    encodeScript(coder, models, script, 0, script.size());
    EXPECT_GT(coder.byteCount, 2 * kCoderBlockSize);
    EXPECT_LE(coder.byteCount, coder.buffer.size());
    ByteSink out;
    ASSERT_EQ(finishEncoder(coder, &out), 1);
    ByteSource in(out.bytes);
    ArithDecoder dec;
    startDecoder(dec, &in);
    std::vector<BitModel> dmodels(4);
    for (size_t i = 0; i < script.size(); ++i) {
        const int bit = script[i].model < 0 ? decodeBypass(dec) : decodeBit(dec, dmodels[script[i].model]);
        ASSERT_EQ(bit, script[i].bit) << i;
    }
}

TEST(ArithCoder, FlushWaitsForThreshold) {
    ArithEncoder coder;
    resetEncoder(coder);
    ByteSink out;
    coder.byteCount = kFlushThreshold - 1;
    flushIfFull(coder, &out);
    EXPECT_EQ(coder.byteCount, kFlushThreshold - 1);
    coder.byteCount = kFlushThreshold;
    flushIfFull(coder, &out);
    EXPECT_EQ(coder.byteCount, 0u);
    EXPECT_EQ(contents(out).size(), kFlushThreshold);
}

TEST(ModelSet, ResetCoversExactly1196Models) {
    static_assert(kModelCount == 1196);
    ModelSet set;
    // Scribble over everything (arrays and slots), then reset.
    std::memset(static_cast<void*>(&set), 0xAB, sizeof set);
    set.resetAllModels();
    std::vector<BitModel> all(sizeof set / sizeof(BitModel));
    ASSERT_EQ(all.size() * sizeof(BitModel), sizeof set);
    std::memcpy(all.data(), static_cast<const void*>(&set), sizeof set);
    size_t fresh = 0;
    for (const BitModel& m : all) fresh += m.total == 2 && m.ones == 1;
    EXPECT_EQ(fresh, kModelCount);
    // The remaining models are the save slots: the five groups once more.
    EXPECT_EQ(all.size() - kModelCount, size_t(520 + 136 + 40 + 40 + 136 + 8));
    EXPECT_EQ(set.block8TypeModelsV4.size(), 36u);
    EXPECT_EQ(set.chromaDcOffsetModels.size(), 64u);
    EXPECT_EQ(set.coef16Models.significance.size(), 255u);
    EXPECT_EQ(set.coefChromaModels.last.size(), 63u);
}

TEST(ModelSet, ChromaSaveRestoreCoversCodedFlags) {
    ModelSet set;
    set.resetAllModels();
    set.saveChromaModels();
    set.saveCoef16Models();
    set.chromaCodedModelsCr[1] = {7, 3};
    set.chromaCodedModelsCb[0] = {9, 4};
    set.coefChromaModels.continuation[4] = {5, 2};
    set.coef16Models.last[200] = {3, 1};
    set.coef8Models.last[0] = {3, 2};
    set.restoreChromaModels();
    EXPECT_EQ(set.chromaCodedModelsCr[1].total, 2u);
    EXPECT_EQ(set.chromaCodedModelsCb[0].total, 2u);
    EXPECT_EQ(set.coefChromaModels.continuation[4].total, 2u);
    EXPECT_EQ(set.coef16Models.last[200].total, 3u);  // other groups untouched
    EXPECT_EQ(set.coef8Models.last[0].total, 3u);
    // A slot serves several restores.
    set.coefChromaModels.continuation[4] = {5, 2};
    set.restoreChromaModels();
    EXPECT_EQ(set.coefChromaModels.continuation[4].total, 2u);
    set.restoreCoef16Models();
    EXPECT_EQ(set.coef16Models.last[200].total, 2u);
}

}  // namespace
}  // namespace zavro

namespace zavro {
namespace {

// The split by reciprocal equals the division for every pair of model counts
// with the smallest and largest intervals and a spread of others between
// them. (The whole space, every count pair with every interval 1..65536,
// 318 million cases, was checked once the same way and agrees too.)
TEST(ArithCoder, ModelSplitIsTheQuotient) {
    std::mt19937 rng(7);
    for (uint32_t total = 2; total < 100; ++total) {
        for (uint32_t ones = 1; ones < total; ++ones) {
            const BitModel m{total, ones};
            auto check = [&](uint32_t range) {
                ASSERT_EQ(modelSplit(range, m), (range * ones) / total) << range << " " << ones << "/" << total;
            };
            for (uint32_t range = 1; range <= 256; ++range) check(range);
            for (uint32_t range = 65536 - 255; range <= 65536; ++range) check(range);
            for (int i = 0; i < 256; ++i) check(1 + rng() % 65536);
        }
    }
    // Counts outside the table divide.
    EXPECT_EQ(modelSplit(65536, BitModel{200, 150}), 65536u * 150 / 200);
}

}  // namespace
}  // namespace zavro

namespace zavro {
namespace {

// The decoder as it was first written, one bit at a time: the reference the
// decoder is checked against, decision for decision, on any bytes.
struct BitByBitDecoder {
    uint32_t low = 0, high = 0xFFFF, codeValue = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t blockStart = 0, blockSize = 0, readPos = 0;
    uint32_t bitCount = 0, bytesPastEnd = 0;
    bool anyBlock = false;

    uint8_t byteAt() const { return anyBlock ? data[blockStart + readPos] : 0; }
    void readBlock(size_t from) {
        const size_t got = from < size ? std::min(kCoderBlockSize, size - from) : 0;
        if (got > 0) {
            blockStart = from;
            anyBlock = true;
        }
        blockSize = got;
        readPos = 0;
        if (got == 0 && bytesPastEnd <= kDecoderLookaheadBytes) bytesPastEnd += 1;
    }
    size_t consumedBlocks = 0;  // bytes handed out by readBlock so far
    uint32_t readBit() {
        if (bitCount == 0) {
            readPos += 1;
            if (readPos >= blockSize) {
                consumedBlocks += blockSize;
                readBlock(consumedBlocks);
            }
            bitCount = 8;
        }
        bitCount -= 1;
        return (byteAt() >> bitCount) & 1u;
    }
    void start(const uint8_t* bytes, size_t n) {
        data = bytes;
        size = n;
        readBlock(0);
        bitCount = 8;
        for (int i = 0; i < 16; ++i) codeValue = 2 * codeValue + readBit();
    }
    bool pastEnd() const { return bytesPastEnd > kDecoderLookaheadBytes; }
    void renormalise() {
        for (;;) {
            if (high < 0x8000) {
            } else if (low >= 0x8000) {
                low -= 0x8000, high -= 0x8000, codeValue -= 0x8000;
            } else if (low >= 0x4000 && high < 0xC000) {
                low -= 0x4000, high -= 0x4000, codeValue -= 0x4000;
            } else {
                return;
            }
            low = 2 * low;
            high = 2 * high + 1;
            codeValue = 2 * codeValue + readBit();
        }
    }
    int decide(uint32_t split) {
        split += low;
        const int bit = codeValue < split ? 1 : 0;
        if (bit)
            high = split - 1;
        else
            low = split;
        renormalise();
        return bit;
    }
    int bit(BitModel& model) {
        const int b = decide(uint32_t(uint64_t(high - low + 1) * model.ones / model.total));
        updateModel(model, b);
        return b;
    }
    int bypass() { return decide((high - low + 1) / 2); }
};

// Random bytes (any stream, damaged ones too) of many lengths, read through
// a random script of model decisions and bypass bits far past their end:
// every decision, model, code value and end-of-data state is the reference's.
TEST(ArithCoder, DecodesAnyBytesAsTheBitByBitDecoder) {
    std::mt19937 rng(5);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (size_t n : {size_t{100}, size_t{1000}, kCoderBlockSize - 1, kCoderBlockSize, kCoderBlockSize + 1,
                     kCoderBlockSize + 3, 2 * kCoderBlockSize + 5})
        lengths.push_back(n);
    for (const size_t n : lengths) {
        for (int rep = 0; rep < (n < 100 ? 8 : 2); ++rep) {
            std::vector<uint8_t> bytes(n + 3);
            // Runs of equal bytes as well as noise: long carries and narrow
            // middle-half intervals.
            const int style = rep % 4;
            for (auto& b : bytes)
                b = style == 0 ? uint8_t(rng()) : style == 1 ? uint8_t(rng() % 4 == 0 ? rng() : 0xFF)
                    : style == 2                            ? uint8_t(rng() % 4 == 0 ? rng() : 0x00)
                                                            : uint8_t(rng() % 2 ? 0x7F : 0x80);
            // The source starts 3 bytes in, as a payload follows its header.
            ByteSource in(bytes.data(), bytes.size());
            in.position = 3;
            ArithDecoder dec;
            startDecoder(dec, &in);
            BitByBitDecoder ref;
            ref.start(bytes.data() + 3, n);
            ASSERT_EQ(codeValue(dec), ref.codeValue) << n;
            ASSERT_EQ(pastEndOfData(dec), ref.pastEnd()) << n;
            const auto script = randomScript(rng, 24 * n + 2000, 12);
            std::vector<BitModel> models(12), refModels(12);
            for (size_t i = 0; i < script.size(); ++i) {
                const int m = script[i].model;
                const int got = m < 0 ? decodeBypass(dec) : decodeBit(dec, models[size_t(m)]);
                const int want = m < 0 ? ref.bypass() : ref.bit(refModels[size_t(m)]);
                ASSERT_EQ(got, want) << "length " << n << " decision " << i;
                ASSERT_EQ(dec.low, ref.low) << "length " << n << " decision " << i;
                ASSERT_EQ(dec.range, ref.high - ref.low + 1) << "length " << n << " decision " << i;
                ASSERT_EQ(codeValue(dec), ref.codeValue) << "length " << n << " decision " << i;
                ASSERT_EQ(pastEndOfData(dec), ref.pastEnd()) << "length " << n << " decision " << i;
                if (m >= 0) {
                    ASSERT_EQ(models[size_t(m)].total, refModels[size_t(m)].total);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zavro
