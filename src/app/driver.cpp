#include "app/driver.h"

#include <array>

#include "app/coding_stages.h"
#include "app/progress.h"
#include "app/files.h"
#include "bitstream/qp_tables.h"
#include "image/codec_error.h"
#include "image/colour.h"
#include "image/planes.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

void openBoth(const InputFile& input, const OutputFile& output) {
    // Both files are opened before either is checked.
    if (!input.isOpen() || !output.isOpen()) fatalError(messages::kFailedToOpen);
}

void compressPlain(CodecState& state, const CompressSettings& settings, const PlanarImage& image,
                   OutputFile& output) {
    const auto sources = prepareSources(state, image, false);
    setPlainPassParameters(state, settings);
    writeStreamHeaderFor(state, 0, output.get());
    ProgressReport progress = ProgressReport::forStandardError();
    runEncodePass(state, sources[0].data(), sources[0].data(), output.get(), &progress);
}

void compressOptimised(CodecState& state, const CompressSettings& settings,
                       const PlanarImage& image, OutputFile& output) {
    const auto sources = prepareSources(state, image, true);
    setTrialParameters(state, settings);
    const std::array<const uint8_t*, 4> variants = {sources[0].data(), sources[1].data(),
                                                    sources[2].data(), sources[3].data()};
    ProgressReport progress = ProgressReport::forStandardError();
    const OrientationChoice best = runOrientationSearch(state, variants, output.get(), &progress);

    // Reopening discards the trial streams.
    output.reopen();
    setFinalPassParameters(state, settings);
    clearReconMap(state);
    writeStreamHeaderFor(state, 4 * best.bestLuma + best.bestChroma, output.get());
    runEncodePass(state, variants[best.bestLuma], variants[best.bestChroma], output.get(), &progress);
}

}  // namespace

PlanarImage readCompressInput(const CompressSettings& settings, std::FILE* in,
                              uint64_t memoryAvailable) {
    PlanarImage image;
    if (settings.rawInput) {
        // readRawImage refuses the sizes it cannot take itself.
        if (settings.rawWidth > 0 && settings.rawHeight > 0 &&
            imageSizeFits(settings.rawWidth, settings.rawHeight))
            requireMemory(compressMemoryNeed(settings, settings.rawWidth, settings.rawHeight, false),
                          memoryAvailable);
        image = readRawImage(in, settings.rawWidth, settings.rawHeight, settings.grayscale);
    } else {
        const PnmHeader header = readPnmHeader(in);
        requireMemory(compressMemoryNeed(settings, header.width, header.height, header.colour),
                      memoryAvailable);
        image = pnmToPlanar(readPnmBody(in, header), settings.fullChroma);
    }
    if (settings.fullChroma && (settings.rawInput || image.grayscale))
        fatalError(messages::kFullChromaNeedsPpm);
    return image;
}

CodecState compressStateFor(const CompressSettings& settings, const PlanarImage& image) {
    CodecState state;
    state.streamVariant = settings.lowContrastWeight != 0 ? 4 : 0;
    state.width = image.width;
    state.height = image.height;
    state.grayscale = image.grayscale ? 1 : 0;
    state.fullChroma = settings.fullChroma ? 1 : 0;
    computeGeometry(state);
    return state;
}

void setPlainPassParameters(CodecState& state, const CompressSettings& settings) {
    state.optimized = 0;
    state.mseMode = 0;
    state.qualityIndex = settings.qualityIndex;
    state.lumaQp = lumaQpTable[settings.qualityIndex];
    state.chromaQp = settings.chromaQp;
    state.lowContrastWeight = settings.lowContrastWeight;
    state.edgePriority = settings.edgePriority;
}

void setTrialParameters(CodecState& state, const CompressSettings& settings) {
    state.optimized = 0;
    state.mseMode = 0;
    state.qualityIndex = settings.qualityIndex;
    state.lumaQp = settings.qualityIndex;
    state.chromaQp = settings.chromaQp;
    state.lowContrastWeight = 0;
    state.edgePriority = settings.edgePriority;
}

void setFinalPassParameters(CodecState& state, const CompressSettings& settings) {
    state.optimized = 1;
    state.mseMode = settings.mseMode ? 1 : 0;
    state.qualityIndex = settings.qualityIndex;
    state.lumaQp = settings.mseMode ? settings.qualityIndex : lumaQpTable[settings.qualityIndex];
    state.chromaQp = settings.chromaQp;
    state.lowContrastWeight = settings.lowContrastWeight;
    state.edgePriority = settings.edgePriority;
}

StreamHeader streamHeaderFor(const CodecState& state, int orientation) {
    return makeStreamHeader(state.streamVariant, state.optimized, state.mseMode, orientation,
                            state.grayscale, state.qualityIndex, state.fullChroma, state.chromaQp,
                            state.width, state.height);
}

void writeStreamHeaderFor(const CodecState& state, int orientation, std::FILE* out) {
    writeStreamHeader(state.streamVariant, state.optimized, state.mseMode, orientation,
                      state.grayscale, state.qualityIndex, state.fullChroma, state.chromaQp,
                      state.width, state.height, out);
}

std::vector<std::vector<uint8_t>> prepareSources(const CodecState& state, const PlanarImage& image,
                                                 bool makeVariants) {
    const size_t count = makeVariants ? kOrientationVariants : 1;
    // Each buffer made in place: copies of one zeroed buffer would hold one
    // more source buffer at the peak.
    std::vector<std::vector<uint8_t>> sources(count);
    for (auto& source : sources) source.assign(3 * state.planeSize(), 0);
    std::array<uint8_t*, kOrientationVariants> buffers{};
    for (size_t k = 0; k < count; ++k) buffers[k] = sources[k].data();
    preparePlanes(image.samples.data(), image.width, image.height,
                  std::span<uint8_t* const>(buffers.data(), count), state.paddedWidth,
                  state.paddedHeight, makeVariants, state.fullChroma != 0);
    return sources;
}

void allocateCodecPlanes(CodecState& state) {
    if (!allocatePlanes(state)) fatalError(messages::kOutOfMemory);
}

void writeDecodedImage(const CodecState& state, bool rawOutput, std::FILE* out) {
    if (rawOutput) {
        writePlanes(state, out);
        return;
    }
    if (state.grayscale) {
        writePnmHeader(out, true, state.width, state.height);
        writePlanes(state, out);
        return;
    }
    std::vector<uint8_t> rgb(3 * state.planeSize(), 0);
    const size_t pw = size_t(state.paddedWidth), ph = size_t(state.paddedHeight);
    const size_t w = size_t(state.width), h = size_t(state.height);
    if (state.fullChroma)
        yccToRgb444(state.lumaPlane, rgb.data(), pw, ph, w, h);
    else
        yccToRgb420(state.lumaPlane, rgb.data(), pw, ph, w, h);
    writePnmHeader(out, false, state.width, state.height);
    writeRgb(rgb.data(), state.width, state.height, out);
}

void compressStream(const CompressSettings& settings, std::FILE* in, OutputFile& output,
                    uint64_t memoryAvailable) {
    const PlanarImage image = readCompressInput(settings, in, memoryAvailable);
    CodecState state = compressStateFor(settings, image);
    allocateCodecPlanes(state);
    if (settings.optimise)
        compressOptimised(state, settings, image, output);
    else
        compressPlain(state, settings, image, output);
}

void compressImage(const CompressSettings& settings, const std::string& inputPath,
                   const std::string& outputPath) {
    refuseSameFile(inputPath, outputPath);
    InputFile input(inputPath);
    OutputFile output(outputPath);
    openBoth(input, output);
    compressStream(settings, input.get(), output, physicalMemoryBytes());
    output.finish();
}

void decodeStream(const DecompressSettings& settings, std::FILE* in, std::FILE* out,
                  uint64_t memoryAvailable) {
    CodecState state;
    if (readStreamHeader(state, in) != 0) fatalError(messages::kCorruptStream);
    if (state.fullChroma && settings.rawOutput) fatalError(messages::kFullChromaOutput);
    if (!imageSizeFits(state.width, state.height)) fatalError(messages::kImageTooLarge);
    requireMemory(decompressMemoryNeed(settings, state), memoryAvailable);
    computeGeometry(state);
    allocateCodecPlanes(state);

    ThreadPool pool(resolveThreadCount(settings.threads));
    runDecodePass(state, in);
    // The post-filters see qualityIndex as the luma QP, not the table value.
    state.lumaQp = state.qualityIndex;
    runPostFilter(state, settings.alternateFilter, &pool);
    undoLumaFlips(state);
    undoChromaFlips(state);
    writeDecodedImage(state, settings.rawOutput, out);
}

void decompressImage(const DecompressSettings& settings, const std::string& inputPath,
                     const std::string& outputPath) {
    refuseSameFile(inputPath, outputPath);
    InputFile input(inputPath);
    OutputFile output(outputPath);
    openBoth(input, output);
    decodeStream(settings, input.get(), output.get(), physicalMemoryBytes());
    output.finish();
}

}  // namespace zavro
