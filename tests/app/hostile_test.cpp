// Hostile input: damaged streams of every kind decode to an image, refused
// files and paths give one "Error: ..." line and status 1, the memory check
// refuses what cannot fit before allocating it, and no run ever loses or
// changes its input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "app/compress_options.h"
#include "app/driver.h"
#include "api/codec_run.h"
#include "api/memory_budget.h"
#include "image/codec_error.h"
#include "image/colour.h"
#include "app/image_files.h"
#include "image/sanitizers.h"
#include "image/test_files.h"
#include "predict/least_squares.h"
#include "syntax/coding_pass.h"
#include "syntax/crafted_stream.h"
#include "syntax/luma_layer.h"
#include "zavro/zavro.h"

namespace zavro {
namespace {

namespace fs = std::filesystem;

constexpr bool kSanitized = kAddressSanitizer;

using testing::readFile;
using testing::writeFile;

using RunResult = testing::ProgramRun;

// A crop of a sample image, as a PGM/PPM file.
std::string sampleCrop(const std::string& sample, int x, int y, int width, int height) {
    auto in = testing::fileWith(readFile(std::string(ZAVRO_SOURCE_DIR) + "/samples/" + sample));
    const PnmImage image = readPnm(in.get());
    const size_t channels = image.colour ? 3 : 1;
    std::string file = std::string(image.colour ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                       std::to_string(height) + "\n255\n";
    for (int r = 0; r < height; ++r) {
        const size_t start = (size_t(y + r) * size_t(image.width) + size_t(x)) * channels;
        file.append(reinterpret_cast<const char*>(image.samples.data()) + start, size_t(width) * channels);
    }
    return file;
}

// Bytes of the file a decode writes for a stream header: a PGM or PPM, or
// raw planes (greyscale: luma only; else 4:2:0).
size_t decodedSize(const std::string& stream, bool rawOutput) {
    const size_t w = 256 * uint8_t(stream[5]) + uint8_t(stream[6]);
    const size_t h = 256 * uint8_t(stream[7]) + uint8_t(stream[8]);
    const bool grey = (uint8_t(stream[3]) & 0x80) != 0;
    if (rawOutput) return w * h + (grey ? 0 : 2 * ((w + 1) / 2) * ((h + 1) / 2));
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    return header.size() + w * h * (grey ? 1 : 3);
}

// One stream of each kind, made by the program from small crops.
struct StreamKind {
    const char* name;
    const char* sample;
    std::vector<std::string> options;
};

// Only one optimised kind has a quality low enough for the optimised-stream
// filter's 16x16 DCT denoiser, which is slow under the sanitizers.
const StreamKind kKinds[] = {
    {"grey", "camera.pgm", {}},
    {"grey-ov", "camera.pgm", {"-ov", "-q", "75"}},
    {"colour", "coffee.ppm", {}},
    {"colour-or", "coffee.ppm", {"-or"}},
    {"colour-ov", "coffee.ppm", {"-ov", "-q", "90"}},
    {"full", "coffee.ppm", {"-ac", "-q", "20"}},
    {"full-or", "coffee.ppm", {"-or", "-ac", "-q", "80"}},
};

// The stream the encoder makes of a small crop (by default two macroblocks
// side by side, the right one padded) with the options of a kind.
std::string makeStream(const StreamKind& kind, const testing::ScratchDir& dir, int width = 24,
                       int height = 16) {
    writeFile(dir / "crop", sampleCrop(kind.sample, 200, 120, width, height));
    const auto settings = testing::compressSettingsFor(kind.options);
    if (!settings) return {};
    InputFile in((dir / "crop").string());
    OutputFile out((dir / "stream").string());
    compressStream(*settings, in.get(), out.get());
    out.finish();
    return readFile(dir / "stream");
}

class Hostile : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        testing::ProgramSetup setup;
        setup.environment = environment;
        return testing::runProgram(args, setup);
    }
    std::string path(const std::string& name) const { return (local_ / name).string(); }
    void put(const std::string& name, const std::string& bytes) const { writeFile(local_ / name, bytes); }
    std::string file(const std::string& name) const { return readFile(local_ / name); }
    std::string stream(const std::string& name) const {
        for (const StreamKind& kind : kKinds)
            if (name == kind.name) return makeStream(kind, local_);
        return {};
    }

    testing::ScratchDir local_;
};

// The damaged forms of a stream: truncations, single bit flips in the
// payload, and the header followed by random, zero or 0xFF bytes.
std::vector<std::pair<std::string, std::string>> damagedForms(const std::string& stream,
                                                              uint32_t seed) {
    std::vector<std::pair<std::string, std::string>> forms;
    for (size_t length : {size_t{9}, std::max<size_t>(10, stream.size() / 2), stream.size() - 1})
        forms.emplace_back("truncated to " + std::to_string(length), stream.substr(0, length));
    std::mt19937 random(seed);
    for (int i = 0; i < 3; ++i) {
        std::string flipped = stream;
        const size_t at = 9 + random() % (stream.size() - 9);
        const int bit = int(random() % 8);
        flipped[at] = char(uint8_t(flipped[at]) ^ (1u << bit));
        forms.emplace_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at), flipped);
    }
    std::string noise = stream.substr(0, 9);
    for (int i = 0; i < 300; ++i) noise.push_back(char(random()));
    forms.emplace_back("random payload", noise);
    forms.emplace_back("zero payload", stream.substr(0, 9) + std::string(40, '\0'));
    forms.emplace_back("0xFF payload", stream.substr(0, 9) + std::string(40, '\xff'));
    return forms;
}

TEST_F(Hostile, DamagedStreamsOfEveryKindDecodeToAnImage) {
    uint32_t seed = 1;
    for (const StreamKind& kind : kKinds) {
        const std::string stream = makeStream(kind, local_);
        const bool full = (uint8_t(stream[4]) & 0x80) != 0;
        int variant = 0;
        for (const auto& [what, damaged] : damagedForms(stream, seed++)) {
            SCOPED_TRACE(std::string(kind.name) + ", " + what);
            // Each form with one of the decode options in turn.
            DecompressSettings settings;
            settings.alternateFilter = variant % 3 == 1;
            settings.rawOutput = variant % 3 == 2 && !full;
            ++variant;
            auto in = testing::fileWith(damaged);
            auto out = testing::emptyFile();
            try {
                decodeStream(settings, in.get(), out.get());
            } catch (const ProgramError& e) {
                ADD_FAILURE() << "refused: " << e.message;
                continue;
            }
            EXPECT_EQ(testing::contentsOf(out.get()).size(), decodedSize(damaged, settings.rawOutput));
        }
    }
}

TEST_F(Hostile, DamagedStreamsThroughTheProgram) {
    // A truncated or flipped stream of each kind: status 0, nothing on
    // standard output, the whole image in the output file.
    int k = 0;
    for (const StreamKind& kind : kKinds) {
        const auto forms = damagedForms(makeStream(kind, local_), 99);
        const auto& [what, damaged] = forms[k++ % 2 ? 1 : 4];
        SCOPED_TRACE(std::string(kind.name) + ", " + what);
        put("in.zavro", damaged);
        const RunResult r = run({"d", path("in.zavro"), path("out.pnm")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(file("out.pnm").size(), decodedSize(damaged, false));
        EXPECT_EQ(file("in.zavro"), damaged);
    }
}

// What the payload of a stream held, from the library's decompression.
DecodeOutcome decodeOutcomeOf(const std::string& stream) {
    ByteSource in(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    DecodeOutcome outcome;
    BlockMaps maps;
    (void)decompressPicture(in, DecodeRequest{}, RunControl{}, maps, &outcome);
    return outcome;
}

// Streams that end early, of each kind: the blocks the data holds are
// decoded, the rest is concealed, and the decode says so. A complete stream
// is never taken for a cut one; one missing three bytes or more always is.
TEST_F(Hostile, CutStreamsOfEveryKindDecodeWhatTheyHold) {
    for (const char* name : {"grey", "colour", "full", "colour-ov"}) {
        const StreamKind* kind = nullptr;
        for (const StreamKind& k : kKinds)
            if (std::string(k.name) == name) kind = &k;
        ASSERT_NE(kind, nullptr);
        SCOPED_TRACE(name);
        const std::string stream = makeStream(*kind, local_, 64, 48);  // 4 x 3 macroblocks
        const size_t payload = stream.size() - 9;
        const bool grey = (uint8_t(stream[3]) & 0x80) != 0;
        const bool full = (uint8_t(stream[4]) & 0x80) != 0;
        const size_t chromaBlocks = grey ? 0 : full ? 4 * 12 : 12;
        auto decode = [&](size_t length) { return decodeOutcomeOf(stream.substr(0, length)); };
        const DecodeOutcome complete = decode(stream.size());
        EXPECT_FALSE(complete.truncated);
        EXPECT_EQ(complete.macroblocksDecoded, 12u);
        EXPECT_EQ(complete.chromaBlocksDecoded, chromaBlocks);

        const DecodeOutcome headerOnly = decode(9);
        EXPECT_TRUE(headerOnly.truncated);
        EXPECT_EQ(headerOnly.macroblocksDecoded, 0u);
        EXPECT_EQ(headerOnly.chromaBlocksDecoded, 0u);

        // The luma plane comes first: a third of the payload ends inside it.
        const DecodeOutcome third = decode(9 + payload / 3);
        EXPECT_TRUE(third.truncated);
        EXPECT_GT(third.macroblocksDecoded, 0u);
        EXPECT_LT(third.macroblocksDecoded, 12u);
        EXPECT_EQ(third.chromaBlocksDecoded, 0u);

        // More data never decodes fewer blocks.
        size_t before = 0;
        for (size_t length = 9; length + 3 <= stream.size(); length += 1 + payload / 16) {
            const DecodeOutcome cut = decode(length);
            EXPECT_TRUE(cut.truncated) << length;
            const size_t blocks = cut.macroblocksDecoded + cut.chromaBlocksDecoded;
            EXPECT_GE(blocks, before) << length;
            EXPECT_LT(blocks, 12u + chromaBlocks) << length;
            before = blocks;
        }
        EXPECT_TRUE(decode(stream.size() - 3).truncated);

        // One thread or several: the same pixels, cut or not.
        for (size_t length : {size_t{9}, 9 + payload / 3, stream.size()}) {
            std::string pixels[2];
            for (int t = 0; t < 2; ++t) {
                zavro_decode_settings settings;
                zavro_decode_settings_init(&settings);
                settings.threads = t == 0 ? 1 : 3;
                zavro_image image{};
                ASSERT_EQ(zavro_decode(reinterpret_cast<const uint8_t*>(stream.data()), length, &settings, &image),
                          ZAVRO_OK);
                EXPECT_EQ(image.flags, length == stream.size() ? 0u : ZAVRO_IMAGE_TRUNCATED);
                const size_t rowBytes = size_t(image.width) * (image.format == ZAVRO_RGB ? 3 : 1);
                for (int r = 0; r < image.height; ++r)
                    pixels[t].append(reinterpret_cast<const char*>(image.planes[0]) + size_t(r) * image.strides[0],
                                     rowBytes);
                zavro_image_free(&image);
            }
            EXPECT_EQ(pixels[0], pixels[1]) << length;
        }
    }
}

// The costliest payload per byte that exists (every level of every
// macroblock at the largest magnitude below the bound, about 400 decisions a
// byte) under a header that claims far more macroblocks than it carries:
// the three it holds are decoded, the 1021 after them concealed at once. A
// decoder that went on decoding syntax would run 4 million decisions for
// each of them.
TEST_F(Hostile, CraftedPayloadAtTheWorkBound) {
    const testing::CraftedStream crafted = testing::craftMaximalMagnitudes(512, 512, 3);
    const DecodeOutcome outcome = decodeOutcomeOf(crafted.header + crafted.payload);
    EXPECT_TRUE(outcome.truncated);
    EXPECT_EQ(outcome.macroblocksDecoded, 3u);
    // The library says so to its caller.
    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    const std::string whole = crafted.header + crafted.payload;
    for (const auto& [bytes, flags] : {std::pair{whole, ZAVRO_IMAGE_TRUNCATED}, std::pair{whole.substr(0, 9), ZAVRO_IMAGE_TRUNCATED},
                                       std::pair{stream("grey"), 0u}}) {
        zavro_image image{};
        ASSERT_EQ(zavro_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &settings, &image),
                  ZAVRO_OK);
        EXPECT_EQ(image.flags, flags);
        zavro_image_free(&image);
    }
}

TEST_F(Hostile, ProgramSaysWhenTheStreamIsCut) {
    const std::string stream = this->stream("colour");
    for (const auto& [length, message] :
         {std::pair{stream.size(), std::string()}, std::pair{size_t{9}, std::string("stream is truncated: the image is incomplete\n")},
          std::pair{stream.size() / 2, std::string("stream is truncated: the image is incomplete\n")}}) {
        SCOPED_TRACE(length);
        put("in.zavro", stream.substr(0, length));
        const RunResult r = run({"d", path("in.zavro"), path("out.ppm")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.error, message);
        EXPECT_EQ(file("out.ppm").size(), decodedSize(stream, false));
    }
}

TEST_F(Hostile, ExtremeGeometriesDecode) {
    // Whatever the header's size, the payload decodes to an image of it.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{0, 9}, std::pair{300, 1},
                               std::pair{1, 300}, std::pair{17, 33}}) {
        // Plain colour, optimised (at a quality whose filter skips the slow
        // denoisers), greyscale, full chroma.
        for (const char* signature : {"ZE\x00\x3c\x36", "ZA\x30\x14\x20", "ZE\x00\xbc\x36", "ZE\x00\x3c\xb6"}) {
            std::string stream(signature, 5);
            stream += {char(w >> 8), char(w), char(h >> 8), char(h)};
            std::mt19937 random(uint32_t(w * 31 + h));
            for (int i = 0; i < 64; ++i) stream.push_back(char(random()));
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + signature);
            auto in = testing::fileWith(stream);
            auto out = testing::emptyFile();
            decodeStream(DecompressSettings{}, in.get(), out.get());
            EXPECT_EQ(testing::contentsOf(out.get()).size(), decodedSize(stream, false));
        }
    }
}

TEST_F(Hostile, RefusedStreamsGiveOneErrorLine) {
    struct Case {
        std::string stream, message;
    };
    const std::string valid = stream("colour");
    const Case cases[] = {
        {"", "Corrupt or unsupported ZAVRO"},
        {"Z", "Corrupt or unsupported ZAVRO"},
        {"ZB" + valid.substr(2), "Corrupt or unsupported ZAVRO"},
        {valid.substr(0, 2) + "\x40" + valid.substr(3), "Corrupt or unsupported ZAVRO"},
        {valid.substr(0, 3) + "\x65" + valid.substr(4), "Corrupt or unsupported ZAVRO"},   // quality 101
        {valid.substr(0, 4) + "\x51" + valid.substr(5), "Corrupt or unsupported ZAVRO"},   // chroma QP 81
        {valid.substr(0, 8), "Corrupt or unsupported ZAVRO"},
        {valid.substr(0, 5) + "\xff\xff\xff\xff" + valid.substr(9), "Image too large."},
        {valid.substr(0, 5) + std::string("\x80\x00\x80\x00", 4), "Image too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + std::to_string(c.stream.size()));
        put("in.zavro", c.stream);
        put("out.ppm", "old contents");
        const RunResult r = run({"d", path("in.zavro"), path("out.ppm")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Error: " + c.message + "\n");
        // A failed run never touches an existing output.
        EXPECT_EQ(file("out.ppm"), "old contents");
        EXPECT_EQ(file("in.zavro"), c.stream);
    }
    // -max-pixels: the 24 x 16 picture is refused below its 384 pixels, as
    // is a 9-byte header of a huge one, before the memory check (a limit far
    // below that picture's need) could speak.
    put("in.zavro", valid);
    for (const auto& [limit, status] : {std::pair{"383", 1}, {"384", 0}, {"0", 0}}) {
        const RunResult r = run({"d", "-max-pixels", limit, path("in.zavro"), path("out.ppm")});
        EXPECT_EQ(r.status, status) << limit;
        EXPECT_EQ(r.output, status ? "Error: Image has more pixels than allowed.\n" : "") << limit;
    }
    put("huge.zavro", valid.substr(0, 5) + std::string("\x65\x90\x65\x90", 4));
    const RunResult huge = run({"d", "-max-pixels", "1000000", path("huge.zavro"), path("new.ppm")},
                               {"ZAVRO_MEMORY_LIMIT=1M"});
    EXPECT_EQ(huge.output, "Error: Image has more pixels than allowed.\n");
    EXPECT_EQ(huge.error, path("huge.zavro") + ": the image has more pixels than -max-pixels allows\n");
    EXPECT_FALSE(fs::exists(local_.path() / "new.ppm"));
}

// A PNG chunk of the file's image data and its CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    for (int shift : {24, 16, 8, 0}) chunk.push_back(char(data.size() >> shift));
    const std::string body = type + data;
    chunk += body;
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int shift : {24, 16, 8, 0}) chunk.push_back(char(crc >> shift));
    return chunk;
}

// `bytes` zero bytes after `prefix`, deflated: about a thousandth of their size.
std::string deflated(const std::string& prefix, size_t bytes) {
    z_stream z{};
    deflateInit(&z, 9);
    std::string out, zeros(1 << 20, '\0');
    std::string block(1 << 16, '\0');
    const auto feed = [&](const std::string& in, size_t size, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = uInt(size);
        do {
            z.next_out = reinterpret_cast<Bytef*>(block.data());
            z.avail_out = uInt(block.size());
            deflate(&z, flush);
            out.append(block.data(), block.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(prefix, prefix.size(), Z_NO_FLUSH);
    for (size_t done = 0; done < bytes; done += zeros.size())
        feed(zeros, std::min(zeros.size(), bytes - done), Z_NO_FLUSH);
    feed(zeros, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// PNG files that ask libpng for memory or inflating work far past the image:
// refused at once, or read without that work, in little memory.
TEST_F(Hostile, PngFilesThatClaimMoreThanTheyHold) {
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string header = pngChunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\0\0\0\0", 13));
    std::string rows;  // 16 x 16 grey, filter 0
    for (int r = 0; r < 16; ++r) rows += std::string(1, '\0') + std::string(16, '\x80');
    const std::string image = pngChunk("IDAT", deflated(rows, 0));
    const std::string end = pngChunk("IEND", "");
    const uint64_t big = uint64_t{256} << 20;
    struct Case {
        const char* what;
        std::string file;
        int status;
    };
    const Case cases[] = {
        // 44 bytes whose text chunk claims 2^31 - 1 bytes.
        {"text chunk of 2 GiB", signature + header + std::string("\x7f\xff\xff\xfftEXtabc", 11), 1},
        {"compressed text of 256 MiB", signature + header +
                                          pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated("", big)) +
                                          image + end, 0},
        {"colour profile of 256 MiB", signature + header +
                                        pngChunk("iCCP", std::string("icc\0\0", 5) + deflated("", big)) +
                                        image + end, 0},
        {"image data of 256 MiB", signature + header + pngChunk("IDAT", deflated(rows, big)) + end, 1},
        {"the image itself", signature + header + image + end, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("in.png", c.file);
        const RunResult r = run({"c", path("in.png"), path("out.zavro")}, {"ZAVRO_MEMORY_LIMIT=100M"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.status ? "Error: Corrupt input file.\n" : "");
        EXPECT_LT(r.maxRssKb, kSanitized ? 1 << 20 : 64 << 10);
    }
}

TEST_F(Hostile, AbsurdImageHeaders) {
    // Status 0 with a stream, or status 1 with exactly one error line; the
    // input is never changed.
    struct Case {
        std::string image, message;  // no message: compressed
    };
    const Case cases[] = {
        {"P5 1 1 0\nx", "Corrupt input file."},  // nothing scales to a maximum of 0
        {"P5 2 1 65535\nxxxx", ""},          // two 16-bit samples
        {"P5#a comment\n1#another\n1 255\nx", ""},
        {"P6 0 0 255\n", ""},
        {"P5 3 2 255\n", ""},                // no samples at all
        {"P5 1 1", "Corrupt input file."},
        {"P5 -1 1 255\n", "Corrupt input file."},
        {"P5 1 1 +255\n", "Corrupt input file."},
        {"P6 65535 65535 255\n", "Image too large."},
        {"P5 65536 1 255\n", "Image too large."},
        {"P5 4294967297 1 255\n", "Image too large."},
        {"P7 1 1 255\nx", "Input not PGM/PPM image."},
        {std::string("\0\0\0\0", 4), "Input not PGM/PPM image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        put("in.pnm", c.image);
        const RunResult r = run({"c", path("in.pnm"), path("out.zavro")});
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.output, "");
            EXPECT_EQ(file("out.zavro").substr(0, 2), "ZE");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, "Error: " + c.message + "\n");
        }
        EXPECT_EQ(file("in.pnm"), c.image);
    }
}

TEST_F(Hostile, ShortImageBodiesAreCodedWithZerosAndSaidSo) {
    struct Case {
        std::vector<std::string> options;
        std::string image, error;
    };
    const Case cases[] = {
        {{}, "P5 3 2 255\n", "input ends early: 0 of 6 samples read\n"},
        {{}, "P5 3 2 255\nabcd", "input ends early: 4 of 6 samples read\n"},
        {{}, "P5 3 2 255\nabcdef", ""},
        {{}, "P6 2 2 255\nabcdefghij", "input ends early: 10 of 12 samples read\n"},
        {{}, "P6 2 1 65535\nabcdefghi", "input ends early: 4 of 6 samples read\n"},  // half a sample
        {{"-y", "4", "2"}, "abcde", "input ends early: 5 of 8 samples read\n"},
        {{"-yuv", "4", "2"}, "abcdefghij", "input ends early: 10 of 12 samples read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        put("in", c.image);
        std::vector<std::string> args = {"c"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path("in"));
        args.push_back(path("out.zavro"));
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.error, c.error);
    }
    // The missing samples are zeros: the same stream as the padded file.
    put("in", "P5 3 2 255\nabcd");
    ASSERT_EQ(run({"c", path("in"), path("short.zavro")}).status, 0);
    put("in", std::string("P5 3 2 255\nabcd\0\0", 17));
    ASSERT_EQ(run({"c", path("in"), path("padded.zavro")}).status, 0);
    EXPECT_EQ(file("short.zavro"), file("padded.zavro"));
}

TEST_F(Hostile, UnusablePathsGiveOneErrorLine) {
    put("image.pgm", sampleCrop("camera.pgm", 0, 0, 8, 8));
    const std::string grey = stream("grey");
    put("stream.zavro", grey);
    fs::create_directory(local_.path() / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"c", path("folder"), path("out")}, "Failed to open file."},
        {{"d", path("folder"), path("out")}, "Failed to open file."},
        {{"c", path("image.pgm"), path("folder")}, "Failed to open file."},
        {{"d", path("stream.zavro"), path("folder")}, "Failed to open file."},
        {{"c", path("image.pgm"), path("image.pgm") + "/out"}, "Failed to open file."},
        {{"c", path("missing.pgm"), path("out")}, "Failed to open file."},
        {{"d", path("stream.zavro"), ""}, "Failed to open file."},
    };
    if (fs::exists("/dev/full")) {
        cases.push_back({{"c", path("image.pgm"), "/dev/full"}, "Failed to write file."});
        cases.push_back({{"d", path("stream.zavro"), "/dev/full"}, "Failed to write file."});
    }
    if (geteuid() != 0) {  // permissions do not stop the superuser
        put("locked.pgm", "P5 1 1 255\nx");
        fs::permissions(local_.path() / "locked.pgm", fs::perms::none);
        cases.push_back({{"c", path("locked.pgm"), path("out")}, "Failed to open file."});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Error: " + c.message + "\n");
    }
    EXPECT_EQ(file("image.pgm"), sampleCrop("camera.pgm", 0, 0, 8, 8));
    EXPECT_EQ(file("stream.zavro"), grey);
}

TEST_F(Hostile, NothingThatWasThereIsLost) {
    const std::string image = sampleCrop("coffee.ppm", 10, 10, 8, 8);
    const std::string colour = stream("colour");
    put("image.ppm", image);
    put("stream.zavro", colour);
    fs::create_directory(local_.path() / "sub");
    fs::create_hard_link(local_.path() / "image.ppm", local_.path() / "hard.ppm");
    fs::create_symlink(local_.path() / "image.ppm", local_.path() / "soft.ppm");
    fs::create_symlink("soft.ppm", local_.path() / "chain.ppm");
    fs::create_symlink(local_.path() / "stream.zavro", local_.path() / "stream-link");
    // Every other name of the input as the output: refused before anything
    // is opened, so both files stay as they were.
    const std::vector<std::vector<std::string>> sameFile = {
        {"c", path("image.ppm"), path("image.ppm")},
        {"c", path("image.ppm"), path("hard.ppm")},
        {"c", path("image.ppm"), path("soft.ppm")},
        {"c", path("chain.ppm"), path("hard.ppm")},
        {"c", path("image.ppm"), path("sub/../image.ppm")},
        {"c", "-ov", path("image.ppm"), path("./soft.ppm")},
        {"d", path("stream.zavro"), path("stream.zavro")},
        {"d", "-yuv", path("stream-link"), path("sub/../stream.zavro")},
    };
    for (const auto& args : sameFile) {
        SCOPED_TRACE(args[args.size() - 2] + " -> " + args.back());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Error: Input and output are the same file.\n");
        EXPECT_EQ(file("image.ppm"), image);
        EXPECT_EQ(file("stream.zavro"), colour);
    }

    // A usage error touches no file.
    put("out", "old contents");
    EXPECT_EQ(run({"c", "-q", "101", path("image.ppm"), path("out")}).status, 1);
    EXPECT_EQ(file("out"), "old contents");
    // Nor does a run refused after the input is read.
    EXPECT_EQ(run({"c", "-ac", path("stream.zavro"), path("out")}).status, 1);
    EXPECT_EQ(file("out"), "old contents");
    // Successful runs leave their inputs as they were.
    EXPECT_EQ(run({"c", "-ov", path("soft.ppm"), path("out")}).status, 0);
    EXPECT_EQ(run({"d", path("stream-link"), path("out")}).status, 0);
    EXPECT_EQ(file("image.ppm"), image);
    EXPECT_EQ(file("stream.zavro"), colour);
}

TEST_F(Hostile, MemoryLimitFromTheEnvironment) {
    // Both commands: refused below the need, run above it; a value that is
    // not a size is an error of its own.
    put("image.ppm", sampleCrop("coffee.ppm", 0, 0, 64, 48));
    put("stream.zavro", stream("colour"));
    EncoderSettings plain, optimised;
    optimised.orientationSearch = true;
    const CodingParams header;
    // The program writes a PPM as the rows are handed out.
    const uint64_t decodeNeed = decompressMemoryNeed(DecodeOutput::RgbRows, header, FrameGeometry::of(24, 16, false));
    struct Case {
        std::vector<std::string> args;
        uint64_t need;
    };
    const Case cases[] = {
        {{"c", path("image.ppm"), path("out")}, compressMemoryNeed(plain, 64, 48, InputLayout::Rgb)},
        {{"c", "-or", path("image.ppm"), path("out")}, compressMemoryNeed(optimised, 64, 48, InputLayout::Rgb)},
        {{"d", path("stream.zavro"), path("out")}, decodeNeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const std::string below = "ZAVRO_MEMORY_LIMIT=" + std::to_string(c.need - 1);
        RunResult r = run(c.args, {below});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Error: Failed to allocate memory.\n");
        r = run(c.args, {"ZAVRO_MEMORY_LIMIT=" + std::to_string((c.need + 1023) / 1024 + 4096) + "K"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        r = run(c.args, {"ZAVRO_MEMORY_LIMIT=64MB"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "Error: Invalid ZAVRO_MEMORY_LIMIT.\n");
    }
    // Unset or empty: the system's readings alone.
    EXPECT_EQ(run(cases[0].args, {"ZAVRO_MEMORY_LIMIT="}).status, 0);
}

TEST(MemoryBudget, RefusesWhatCannotFit) {
    EXPECT_NO_THROW(requireMemory(4, 4));
    EXPECT_NO_THROW(requireMemory(uint64_t{1} << 60, 0));  // unknown: nothing refused
    try {
        requireMemory(5, 4);
        ADD_FAILURE() << "not refused";
    } catch (const CodecError& e) {
        EXPECT_EQ(e.message, messages::kOutOfMemory);
    }
    EXPECT_GT(physicalMemoryBytes(), uint64_t{16} << 20);
}

// The largest image the reconstruction can address: about 2 GiB of planes.
constexpr int kLargeSide = 26000;
constexpr uint64_t kOneGiB = uint64_t{1} << 30;

TEST(MemoryBudget, SequencesRefuseBeforeAllocating) {
    ASSERT_TRUE(imageSizeFits(kLargeSide, kLargeSide));
    // Were the buffers allocated first, these would touch gigabytes.
    const std::string side = {char(kLargeSide >> 8), char(kLargeSide & 0xFF)};
    const std::string stream = std::string("ZE\x00\x3c\x36", 5) + side + side;
    for (bool raw : {false, true}) {
        auto in = testing::fileWith(stream);
        auto out = testing::emptyFile();
        DecompressSettings settings;
        settings.rawOutput = raw;
        try {
            decodeStream(settings, in.get(), out.get(), kOneGiB);
            ADD_FAILURE() << "decode not refused";
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.message, messages::kOutOfMemory);
        }
        EXPECT_EQ(testing::contentsOf(out.get()), "");
    }

    const std::string size = std::to_string(kLargeSide) + " " + std::to_string(kLargeSide);
    for (const std::string& image : {"P6 " + size + " 255\n", "P5 " + size + " 255\n"}) {
        auto in = testing::fileWith(image);
        try {
            (void)readCompressInput(CompressSettings{}, in.get(), kOneGiB);
            ADD_FAILURE() << "compress not refused: " << image;
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.message, messages::kOutOfMemory);
        }
    }
    CompressSettings raw;
    raw.rawInput = true;
    raw.rawWidth = raw.rawHeight = kLargeSide;
    auto in = testing::emptyFile();
    EXPECT_THROW((void)readCompressInput(raw, in.get(), kOneGiB), ProgramError);
}

TEST(MemoryBudget, NeedsGrowWithTheBuffers) {
    EncoderSettings plain, optimised, full;
    optimised.orientationSearch = true;
    full.fullChroma = true;
    const InputLayout rgb = InputLayout::Rgb, grey = InputLayout::Grey;
    // Three more padded source buffers for the orientation variants, each
    // written in its luma plane and two 4:2:0 chroma planes (1.5P of 3P),
    // but one of them made as a copy of all 3P of the first.
    const uint64_t p = 640 * 480;
    EXPECT_EQ(compressMemoryNeed(optimised, 640, 480, rgb) - compressMemoryNeed(plain, 640, 480, rgb),
              3 * (p + p / 2) + (3 * p - (p + p / 2)));
    EXPECT_GT(compressMemoryNeed(full, 640, 480, rgb), compressMemoryNeed(plain, 640, 480, rgb));
    EXPECT_GT(compressMemoryNeed(plain, 641, 480, grey), compressMemoryNeed(plain, 640, 480, grey));
    // The caller's image counts: interleaved RGB holds three bytes a pixel.
    EXPECT_EQ(compressMemoryNeed(plain, 640, 480, rgb) - compressMemoryNeed(plain, 640, 480,
                                                                            InputLayout::Planar420),
              3 * p - p * 3 / 2);

    CodingParams header;
    FrameGeometry geometry = FrameGeometry::of(640, 480, false);
    // The RGB buffer (3P, the chroma upsampled a row at a time) is smaller
    // than the denoisers' work planes, which the need also counts.
    EXPECT_GE(decompressMemoryNeed(DecodeOutput::Rgb, header, geometry), decompressMemoryNeed(DecodeOutput::Planes, header, geometry));
    header.grayscale = 1;
    EXPECT_GE(decompressMemoryNeed(DecodeOutput::Rgb, header, geometry), decompressMemoryNeed(DecodeOutput::Planes, header, geometry));
    // An optimised stream decoded on several threads holds a pass for each
    // row lane.
    header.grayscale = 0;
    header.optimized = 1;
    EXPECT_EQ(decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 4) - decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 1),
              4 * kPassWorkBytes);
    EXPECT_EQ(decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 1000) - decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 1),
              (640 * 480 / kDecodePixelsPerLane) * kPassWorkBytes);
    // So does a plain one: its least-squares blocks, which the header does
    // not tell of, go to the lanes too.
    header.optimized = 0;
    EXPECT_EQ(decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 4) -
                  decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 1),
              4 * kPassWorkBytes);
    // A lane's pass with its least-squares workspace fits its allowance.
    EXPECT_LE(sizeof(CodingPass) + lsWorkspaceBytes(), kPassWorkBytes);
    // Every need stays within what 64 bits count, whatever the header says.
    geometry = FrameGeometry::of(kMaxDimension, kMaxDimension, false);
    EXPECT_LT(decompressMemoryNeed(DecodeOutput::Rgb, header, geometry), uint64_t{1} << 40);
}

TEST_F(Hostile, MeasuredPeakStaysWithinTheNeed) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory counts in the resident size";
    // A 1536 x 1024 colour image with detail everywhere. The peak resident
    // size of a child counts what the test process held when it forked, so
    // the image leaves this process before the runs.
    const int w = 1536, h = 1024;
    {
        std::string image = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        std::mt19937 random(5);
        for (int i = 0; i < 3 * w * h; ++i)
            image.push_back(char((i / 3 % w) ^ (i / (3 * w)) ^ (random() & 15)));
        put("big.ppm", image);
    }

    const CodingParams header;
    CodingParams fullHeader;
    fullHeader.fullChroma = 1;
    const FrameGeometry geometry = FrameGeometry::of(w, h, false);
    EncoderSettings plain, ac;
    ac.fullChroma = true;
    // The colour conversion's bands are converted side by side, as many at
    // once as the pool's threads are scheduled to take: all but one may stay
    // untouched on a loaded machine, or on one processor.
    const uint64_t idleBands =
        (std::min<uint64_t>(kMaxColourTasks, (h + kColourBandRows - 1) / kColourBandRows) - 1) * kColourBandRows * 4 *
        uint64_t(w);
    struct Case {
        std::vector<std::string> args;
        uint64_t need;
        uint64_t untouchedAtMost = 0;
    };
    const Case cases[] = {
        {{"c", path("big.ppm"), path("big.zavro")}, compressMemoryNeed(plain, w, h, InputLayout::Rgb)},
        {{"c", "-ac", path("big.ppm"), path("full.zavro")}, compressMemoryNeed(ac, w, h, InputLayout::Rgb)},
        {{"d", path("big.zavro"), path("out")}, decompressMemoryNeed(DecodeOutput::RgbRows, header, geometry), idleBands},
        {{"d", path("big.zavro"), path("out.png")}, decompressMemoryNeed(DecodeOutput::Rgb, header, geometry)},
        {{"d", "-ad", "-yuv", path("big.zavro"), path("out")},
         decompressMemoryNeed(DecodeOutput::Planes, header, geometry, 1, Counting::Written, true)},
        {{"d", "-ad", path("full.zavro"), path("out")},
         decompressMemoryNeed(DecodeOutput::RgbRows, fullHeader, geometry, 1, Counting::Written, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0);
        const double measured = double(r.maxRssKb) * 1024.0;
        const double need = double(c.need);
        // The need covers the whole process at its peak and is not far above
        // it, less what the scheduling may leave untouched (0.7 of the whole
        // need failed on a loaded machine once by 1%, 0.6 of it 2 runs in 12).
        EXPECT_LE(measured, need) << measured / 1048576 << " MiB measured";
        EXPECT_GE(measured, 0.6 * double(c.need - c.untouchedAtMost)) << need / 1048576 << " MiB needed";
    }

    // An optimised compression on four threads runs its orientation trials
    // side by side, three of them on copies of the whole state: the need
    // counts them (a 768 x 768 grey picture at a low quality, to be quick).
    const int side = 768;
    {
        std::string image = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
        std::mt19937 random(7);
        for (int i = 0; i < side * side; ++i) image.push_back(char((i % side) ^ (i / side) ^ (random() & 31)));
        put("grey.pgm", image);
    }
    EncoderSettings optimised;
    optimised.orientationSearch = optimised.optimisedStream = true;
    const RunResult r = run({"c", "-ov", "-q", "5", "-j", "4", path("grey.pgm"), path("grey.zavro")});
    ASSERT_EQ(r.status, 0);
    const uint64_t need = compressMemoryNeed(optimised, side, side, InputLayout::Grey, 4,
                                             orientationTrialsSideBySide(optimised, side, side,
                                                                         InputLayout::Grey, 4, 0));
    EXPECT_LE(uint64_t(r.maxRssKb) * 1024, need) << r.maxRssKb / 1024 << " MiB measured";
}

}  // namespace
}  // namespace zavro
