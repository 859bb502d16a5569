/*
 * Runs a whole compression or decompression by sequencing stages that do the actual coding.
 * Compression settles its parameters step by step in one CodingParams, orientation first and
 * chroma QP second, and only then writes the header and the final pass. The trials and that pass
 * share one Frame as working storage. Decompression fills its parameters and geometry from the
 * header, makes its refusals before allocating any plane, then decodes, filters and restores the
 * orientation. Failures leave through fatalError.
 */
#include "api/codec_run.h"

#include <new>
#include <optional>
#include <stdexcept>

#include "api/picture_choice.h"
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

}  // namespace

// Only a Natural request depends on the stream: grey gives false and colour gives true. Luma and
// both planar forms give false whatever the stream holds.
bool convertsToRgb(DecodedForm form, bool grayscale) {
    return form == DecodedForm::Rgb || form == DecodedForm::Rgba ||
           (form == DecodedForm::Natural && !grayscale);
}

CodingParams codingParamsOf(const EncoderSettings& settings, bool grayscale, bool fullChroma) {
    CodingParams params;
    params.streamVariant = streamVariantOf(settings);
    params.grayscale = grayscale ? 1 : 0;
    params.fullChroma = fullChroma ? 1 : 0;
    params.qualityIndex = settings.qualityIndex;
    params.chromaQp = settings.chromaQp;
    params.optimized = settings.optimisedStream ? 1 : 0;
    params.mseMode = settings.mseMode ? 1 : 0;
    // MSE mode takes the quality index itself as luma QP, other modes look it up. The index is not
    // checked here, so it must already lie inside the table.
    params.lumaQp = settings.mseMode ? settings.qualityIndex : lumaQpTable[size_t(settings.qualityIndex)];
    params.lowContrastWeight = settings.lowContrastWeight;
    params.edgePriority = settings.edgePriority;
    return params;
}

CodingParams trialParamsOf(const CodingParams& final) {
    // Whatever is not overridden below carries over, so the chroma trials run with the chroma QP
    // of the settings, before any search by passes changes it.
    CodingParams trial = final;
    // A trial codes the base variant's luma syntax (split flags, no
    // low-contrast kind) whatever variant its run writes, and no flat chroma.
    trial.streamVariant = kVariantZA;
    trial.orientationTrial = 1;
    trial.optimized = 0;
    trial.mseMode = 0;
    trial.lumaQp = final.qualityIndex;
    trial.lowContrastWeight = 0;
    return trial;
}

std::vector<ZeroedVector<uint8_t>> prepareSources(const FrameGeometry& geometry, const PlanarImage& image,
                                                  bool makeVariants) {
    const size_t count = makeVariants ? kOrientationVariants : 1;
    // Each buffer made in place (copies of one zeroed buffer would hold one
    // more source buffer at the peak) of zero pages: the chroma area a
    // 4:2:0 picture does not use is never touched.
    std::vector<ZeroedVector<uint8_t>> sources(count);
    // Three full planes fit either chroma layout. With a padded 16x16 picture each buffer has 768
    // bytes, of which 4:2:0 uses 256 + 64 + 64 = 384.
    for (auto& source : sources) source = ZeroedVector<uint8_t>(3 * geometry.planeSize());
    std::array<uint8_t*, kOrientationVariants> buffers{};
    // Entries past `count` stay null; the span passed below is cut to `count`, so they are not
    // visible to preparePlanes.
    for (size_t k = 0; k < count; ++k) buffers[k] = sources[k].data();
    preparePlanes(image.samples.data(), image.width, image.height, std::span<uint8_t* const>(buffers.data(), count),
                  geometry.paddedWidth, geometry.paddedHeight, makeVariants, image.fullChroma);
    return sources;
}

void allocateFrame(const FrameGeometry& geometry, Picture& picture, BlockMaps& maps) {
    // A size beyond what a vector can hold throws length_error rather than bad_alloc; both become
    // the same out-of-memory failure.
    try {
        // Fresh vectors at their full size: zero pages, none written yet.
        picture.allocate(geometry);
        maps.allocate(geometry);
    } catch (const std::bad_alloc&) {
        fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
    } catch (const std::length_error&) {
        fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
    }
}

Frame compressPicture(const PlanarImage& image, const EncoderSettings& settings, const RunControl& control,
                      ByteSink& out) {
    CodingParams params = codingParamsOf(settings, image.grayscale, image.fullChroma);
    const FrameGeometry geometry = FrameGeometry::of(image.width, image.height, image.fullChroma);
    Frame frame;
    allocateFrame(geometry, frame.picture, frame.maps);
    const auto sources = prepareSources(geometry, image, settings.orientationSearch);
    // A pool for the orientation trials and for the mode trials of a pass
    // that measures rates.
    std::optional<ThreadPool> pool;
    // Without either setting the pool stays empty and later stages get a null pointer, which makes
    // the chroma QP candidates run one after another. The orientation search dereferences the
    // pool, so its setting must remain part of this condition.
    if (settings.orientationSearch || settings.search.measuredRates) pool.emplace(resolveThreadCount(control.threads));
    // Both pointers address the start of a whole source buffer, luma first. Chroma stages find
    // their planes by offset and also read the luma in front of them, so chromaSource must not be
    // advanced to the chroma.
    const uint8_t* lumaSource = sources[0].data();
    const uint8_t* chromaSource = sources[0].data();
    if (settings.orientationSearch) {
        const std::array<const uint8_t*, 4> variants = {sources[0].data(), sources[1].data(), sources[2].data(),
                                                        sources[3].data()};
        const OrientationChoice best = runOrientationSearch(frame.picture, frame.maps, trialParamsOf(params), variants,
                                                            *pool, control.progress, control.trialsSideBySide);
        // Luma and chroma choose independently among four variants, packed into one number from 0
        // to 15: luma 2 with chroma 3 gives 11.
        params.orientation = 4 * best.bestLuma + best.bestChroma;
        lumaSource = variants[size_t(best.bestLuma)];
        chromaSource = variants[size_t(best.bestChroma)];
        // The trials were handed these same maps, so reconMap is emptied before the passes that
        // follow.
        frame.maps.reconMap.clear();
    }
    // Needs the chosen orientation, because the candidates code chromaSource. The result stays
    // within 16 of the starting QP and within 0 to 80: from 30 the search first tries 26, then 34
    // if 26 is no cheaper, and later refines in steps of 2. Quick choices simplify only these
    // trial passes; the final pass keeps settings.search.
    if (settings.chromaQpPasses && !params.grayscale) {
        params.chromaQp = chooseChromaQpByPasses(frame.picture, frame.maps, params,
                                                 settings.quickChoices ? kNoSearch : settings.search, chromaSource,
                                                 pictureRateWeight(params.qualityIndex), pool ? &*pool : nullptr);
    }
    // Orientation and chroma QP must be final here, since the header is built from them and the
    // payload is appended behind it.
    writeStreamHeader(streamHeaderOf(params, geometry, params.orientation), out);
    runEncodePass(frame.picture, frame.maps, params, settings.search, lumaSource, chromaSource, out, control.progress,
                  pool ? &*pool : nullptr);
    return frame;
}

DecodedPicture decompressPicture(ByteSource& in, const DecodeRequest& request, const RunControl& control,
                                 BlockMaps& maps, DecodeOutcome* outcome) {
    StreamHeader header;
    if (!readStreamHeader(in, header))
        fatalError(ErrorCode::CorruptStream, messages::kCorruptStream);
    DecodedPicture decoded;
    CodingParams& params = decoded.params;
    // Fills `decoded` through references, so the checks below judge the dimensions and chroma
    // layout the stream declares.
    applyStreamHeader(header, params, decoded.geometry);
    const FrameGeometry& geometry = decoded.geometry;
    if (params.fullChroma && request.form == DecodedForm::Planar420)
        fatalError(ErrorCode::FullChromaOutput, messages::kFullChromaOutput);
    if (!params.fullChroma && request.form == DecodedForm::Planar444)
        fatalError(ErrorCode::InvalidArgument, messages::kInvalidArgument);
    if (!imageSizeFits(geometry.width, geometry.height))
        fatalError(ErrorCode::ImageTooLarge, messages::kImageTooLarge);
    // The factors are widened before multiplying, as 65536 x 65536 already exceeds 32 bits. A
    // picture of exactly maxPixels is accepted.
    if (control.maxPixels != 0 &&
        uint64_t(geometry.width) * uint64_t(geometry.height) > control.maxPixels)
        fatalError(ErrorCode::TooManyPixels, messages::kTooManyPixels);
    // RGBA is widened in place from the RGB pixels: one byte a pixel more
    // (the bands of rows count four bytes a pixel already).
    const uint64_t alpha = request.form == DecodedForm::Rgba && !request.rows
                               ? uint64_t(geometry.width) * uint64_t(geometry.height)
                               : 0;
    // `rows` matters only when the form converts to RGB; for plane output it is ignored.
    const DecodeOutput output = !convertsToRgb(request.form, params.grayscale != 0) ? DecodeOutput::Planes
                                : request.rows                                      ? DecodeOutput::RgbRows
                                                                                    : DecodeOutput::Rgb;
    // The memory estimates and the pool must use the same resolved count, because the estimate
    // depends on the number of threads.
    const int threads = resolveThreadCount(control.threads);
    const bool alternate = request.alternateFilter;
    requireMemory(decompressMemoryNeed(output, params, geometry, threads, Counting::Written, alternate) + alpha,
                  control.memoryAvailable);
    // Zero-filled buffers can reserve more address space than they ever write, so the two limits
    // are checked with separate counts.
    if (control.addressSpaceAvailable != 0)
        requireMemory(decompressMemoryNeed(output, params, geometry, threads, Counting::Reserved, alternate) + alpha,
                      control.addressSpaceAvailable);
    allocateFrame(geometry, decoded.picture, maps);

    ThreadPool pool(threads);
    // A payload that ends early does not throw at this level: the planes are still returned, and
    // `truncated` in the outcome records it.
    const DecodeOutcome read =
        runDecodeAndFilter(decoded.picture, maps, params, in, &pool, request.alternateFilter, control.progress);
    if (outcome) *outcome = read;
    // Flips are undone only after filtering, because deblocking pairs the planes with macroblock
    // maps in the coded orientation. The maps are not flipped and keep that orientation for the
    // caller.
    undoLumaFlips(decoded.picture, geometry, params);
    undoChromaFlips(decoded.picture, geometry, params);
    return decoded;
}

}  // namespace zavro
