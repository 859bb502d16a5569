#include "api/codec_run.h"

#include "bitstream/qp_tables.h"
#include "image/codec_error.h"
#include "image/planes.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

// The variant of the stream an encode writes: the detail variant exactly
// when its final pass codes low-contrast detail, so that hasSplitFlag holds
// in every pass exactly when the pass has no low-contrast weight.
int32_t streamVariantOf(const EncoderSettings& settings) {
    return settings.lowContrastWeight != 0 ? kVariantZE : kVariantZA;
}

void compressPlain(CodecState& state, const EncoderSettings& settings, const PlanarImage& image,
                   const RunControl& control, ThreadPool* pool, ByteSink& out) {
    const auto sources = prepareSources(state, image, false);
    setFinalPassParameters(state, settings);
    writeStreamHeader(streamHeaderOf(state.params, state.geometry, 0), out);
    runEncodePass(state, settings.search, sources[0].data(), sources[0].data(), out, control.progress, pool);
}

void compressOptimised(CodecState& state, const EncoderSettings& settings,
                       const PlanarImage& image, const RunControl& control, ThreadPool& pool,
                       ByteSink& out) {
    const auto sources = prepareSources(state, image, true);
    setTrialParameters(state, settings);
    const std::array<const uint8_t*, 4> variants = {sources[0].data(), sources[1].data(),
                                                    sources[2].data(), sources[3].data()};
    const OrientationChoice best = runOrientationSearch(state, variants, pool, control.progress,
                                                        control.trialsSideBySide);
    setFinalPassParameters(state, settings);
    state.params.orientation = 4 * best.bestLuma + best.bestChroma;
    clearReconMap(state);
    writeStreamHeader(streamHeaderOf(state.params, state.geometry, state.params.orientation), out);
    runEncodePass(state, settings.search, variants[size_t(best.bestLuma)], variants[size_t(best.bestChroma)], out,
                  control.progress, &pool);
}

}  // namespace

bool convertsToRgb(DecodedForm form, bool grayscale) {
    return form == DecodedForm::Rgb || form == DecodedForm::Rgba ||
           (form == DecodedForm::Natural && !grayscale);
}

CodecState compressStateFor(const EncoderSettings& settings, const PlanarImage& image) {
    CodecState state;
    state.params.streamVariant = streamVariantOf(settings);
    state.geometry.width = image.width;
    state.geometry.height = image.height;
    state.params.grayscale = image.grayscale ? 1 : 0;
    state.params.fullChroma = settings.fullChroma ? 1 : 0;
    computeGeometry(state);
    return state;
}

void setTrialParameters(CodecState& state, const EncoderSettings& settings) {
    // A trial codes the base variant's luma syntax (split flags, no
    // low-contrast kind) whatever variant its run writes.
    state.params.streamVariant = kVariantZA;
    state.params.optimized = 0;
    state.params.mseMode = 0;
    state.params.qualityIndex = settings.qualityIndex;
    state.params.lumaQp = settings.qualityIndex;
    state.params.chromaQp = settings.chromaQp;
    state.params.lowContrastWeight = 0;
    state.params.edgePriority = settings.edgePriority;
}

void setFinalPassParameters(CodecState& state, const EncoderSettings& settings) {
    state.params.streamVariant = streamVariantOf(settings);
    state.params.optimized = settings.optimisedStream ? 1 : 0;
    state.params.mseMode = settings.mseMode ? 1 : 0;
    state.params.qualityIndex = settings.qualityIndex;
    state.params.lumaQp = settings.mseMode ? settings.qualityIndex : lumaQpTable[size_t(settings.qualityIndex)];
    state.params.chromaQp = settings.chromaQp;
    state.params.lowContrastWeight = settings.lowContrastWeight;
    state.params.edgePriority = settings.edgePriority;
}

std::vector<ZeroedVector<uint8_t>> prepareSources(const CodecState& state, const PlanarImage& image,
                                                  bool makeVariants) {
    const size_t count = makeVariants ? kOrientationVariants : 1;
    // Each buffer made in place (copies of one zeroed buffer would hold one
    // more source buffer at the peak) of zero pages: the chroma area a
    // 4:2:0 picture does not use is never touched.
    std::vector<ZeroedVector<uint8_t>> sources(count);
    for (auto& source : sources) source = ZeroedVector<uint8_t>(3 * state.geometry.planeSize());
    std::array<uint8_t*, kOrientationVariants> buffers{};
    for (size_t k = 0; k < count; ++k) buffers[k] = sources[k].data();
    preparePlanes(image.samples.data(), image.width, image.height, std::span<uint8_t* const>(buffers.data(), count),
                  state.geometry.paddedWidth, state.geometry.paddedHeight, makeVariants, state.params.fullChroma != 0);
    return sources;
}

void allocateCodecPlanes(CodecState& state) {
    if (!allocatePlanes(state)) fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
}

CodecState compressPicture(const PlanarImage& image, const EncoderSettings& settings,
                     const RunControl& control, ByteSink& out) {
    CodecState state = compressStateFor(settings, image);
    allocateCodecPlanes(state);
    if (settings.orientationSearch) {
        ThreadPool pool(resolveThreadCount(control.threads));
        compressOptimised(state, settings, image, control, pool, out);
    } else if (settings.search.measuredRates) {
        ThreadPool pool(resolveThreadCount(control.threads));
        compressPlain(state, settings, image, control, &pool, out);
    } else {
        compressPlain(state, settings, image, control, nullptr, out);
    }
    return state;
}

CodecState decompressPicture(ByteSource& in, const DecodeRequest& request,
                             const RunControl& control, DecodeOutcome* outcome) {
    StreamHeader header;
    if (!readStreamHeader(in, header))
        fatalError(ErrorCode::CorruptStream, messages::kCorruptStream);
    CodecState state;
    applyStreamHeader(header, state.params, state.geometry);
    if (state.params.fullChroma && request.form == DecodedForm::Planar420)
        fatalError(ErrorCode::FullChromaOutput, messages::kFullChromaOutput);
    if (!state.params.fullChroma && request.form == DecodedForm::Planar444)
        fatalError(ErrorCode::InvalidArgument, messages::kInvalidArgument);
    if (!imageSizeFits(state.geometry.width, state.geometry.height))
        fatalError(ErrorCode::ImageTooLarge, messages::kImageTooLarge);
    if (control.maxPixels != 0 &&
        uint64_t(state.geometry.width) * uint64_t(state.geometry.height) > control.maxPixels)
        fatalError(ErrorCode::TooManyPixels, messages::kTooManyPixels);
    // RGBA is widened in place from the RGB pixels: one byte a pixel more.
    const uint64_t alpha = request.form == DecodedForm::Rgba
                               ? uint64_t(state.geometry.width) * uint64_t(state.geometry.height)
                               : 0;
    requireMemory(
        decompressMemoryNeed(convertsToRgb(request.form, state.params.grayscale != 0), state,
                             resolveThreadCount(control.threads)) + alpha,
        control.memoryAvailable);
    computeGeometry(state);
    allocateCodecPlanes(state);

    ThreadPool pool(resolveThreadCount(control.threads));
    const DecodeOutcome decoded = runDecodePass(state, in, &pool);
    if (outcome) *outcome = decoded;
    runPostFilter(state, request.alternateFilter, &pool, control.progress);
    undoLumaFlips(state.picture, state.geometry, state.params);
    undoChromaFlips(state.picture, state.geometry, state.params);
    return state;
}

}  // namespace zavro
