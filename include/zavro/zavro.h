/* ZAVRO: a lossy still-image codec.
 *
 * The public interface of the codec library. Plain C (C99), usable from C
 * and C++. The library never prints and never exits: every call reports its
 * outcome as a zavro_status, and zavro_status_message names it.
 *
 * A simple use:
 *
 *     zavro_image image = {0};
 *     zavro_decode_settings settings;
 *     zavro_decode_settings_init(&settings);
 *     if (zavro_decode(bytes, size, &settings, &image) == ZAVRO_OK) {
 *         ... image.planes[0], image.strides[0] ...
 *         zavro_image_free(&image);
 *     }
 *
 * Memory handed out by the library (streams, decoded planes) is released
 * with zavro_free and zavro_image_free; the caller's own buffers are only
 * read.
 */
#ifndef ZAVRO_ZAVRO_H
#define ZAVRO_ZAVRO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZAVRO_BUILDING_SHARED) && defined(__GNUC__)
#define ZAVRO_API __attribute__((visibility("default")))
#else
#define ZAVRO_API
#endif

#define ZAVRO_VERSION_MAJOR 0
#define ZAVRO_VERSION_MINOR 2
#define ZAVRO_VERSION_PATCH 0

/* "MAJOR.MINOR.PATCH" of the library actually linked. */
ZAVRO_API const char* zavro_version(void);

/* ---- statuses ---------------------------------------------------------- */

typedef enum zavro_status {
    ZAVRO_OK = 0,
    ZAVRO_INVALID_ARGUMENT = 1,        /* a NULL pointer, a bad field, a stride below the row */
    ZAVRO_CORRUPT_STREAM = 2,          /* the stream header is corrupt or of an unknown kind */
    ZAVRO_FULL_CHROMA_OUTPUT = 3,      /* a full-chroma stream asked for 4:2:0 planes */
    ZAVRO_FULL_CHROMA_NEEDS_COLOUR = 4,/* full chroma asked for a grey or 4:2:0 input */
    ZAVRO_IMAGE_TOO_LARGE = 5,         /* wider or taller than 65535, or too large to address */
    ZAVRO_INVALID_SIZE = 6,            /* a negative width or height */
    ZAVRO_OUT_OF_MEMORY = 7,           /* more memory than the limit allows, or an allocation failed */
    ZAVRO_CANCELLED = 8,               /* the progress callback asked to stop */
    ZAVRO_INTERNAL_ERROR = 9,          /* a fault of the library itself */
    ZAVRO_TOO_MANY_PIXELS = 10,        /* more pixels than the decode settings' max_pixels */
    ZAVRO_NOT_OPAQUE = 11              /* RGBA input with an alpha below 255 somewhere */
} zavro_status;

/* A one-line text for the status: the zavro program's own message where it
 * has one ("Corrupt or unsupported ZAVRO", "Failed to allocate memory.",
 * ...). Never NULL; unknown values give "Unknown status.". */
ZAVRO_API const char* zavro_status_message(zavro_status status);

/* ---- images ------------------------------------------------------------ */

typedef enum zavro_pixel_format {
    ZAVRO_GREY = 0,   /* one plane of luma */
    ZAVRO_RGB = 1,    /* interleaved R, G, B: 3 bytes a pixel in planes[0] */
    ZAVRO_YUV420 = 2, /* Y, Cb, Cr planes; chroma (width+1)/2 x (height+1)/2 */
    ZAVRO_YUV444 = 3, /* Y, Cb, Cr planes, all width x height */
    ZAVRO_RGBA = 4    /* interleaved R, G, B, A: 4 bytes a pixel in planes[0]. As input
                         every alpha must be 255 (it is dropped: the format has no
                         alpha), else ZAVRO_NOT_OPAQUE; as output alpha is 255 */
} zavro_pixel_format;

/* Flags of a decoded image. */
#define ZAVRO_IMAGE_TRUNCATED 1u /* the stream ended before the image was complete */

/* An image: 8-bit samples, rows of planes[i] strides[i] bytes apart.
 * For input the caller fills width, height, format, planes and strides
 * (unused planes may be NULL); for output the library fills every field and
 * owns the planes until zavro_image_free. */
typedef struct zavro_image {
    int width;
    int height;
    zavro_pixel_format format;
    uint8_t* planes[3];
    size_t strides[3];
    uint32_t flags;        /* ZAVRO_IMAGE_* on output; ignored on input */
    void* internal;        /* the library's, on output; NULL on input */
    uint8_t reserved[16];  /* zero */
} zavro_image;

/* Non-zero when a width x height image can be coded: both sizes 0..65535
 * and its padded planes addressable (ZAVRO_IMAGE_TOO_LARGE otherwise). */
ZAVRO_API int zavro_size_supported(int64_t width, int64_t height);

/* Releases the planes of an image that zavro_decode filled and zeroes it.
 * A zeroed image (or NULL) is left as it is. */
ZAVRO_API void zavro_image_free(zavro_image* image);

/* Releases a stream made by zavro_encode (NULL is allowed). */
ZAVRO_API void zavro_free(void* pointer);

/* ---- progress ---------------------------------------------------------- */

/* Called from time to time during a long run: `step` names what is being
 * done ("coding luma", "orientation trial 2 of 8", ...), `done` of `total`
 * units of the whole run are finished: an encode's `total` stays the same
 * from its first call to its last and `done` never goes back, so one
 * fraction (and one estimate of the time left) covers every step, with a
 * rate target's probes counted at their most (7). A decode reports its
 * post-filter, the one long step of its run. A non-zero return cancels the
 * run, which then ends with ZAVRO_CANCELLED. Called on the thread that made
 * the call into the library. */
typedef int (*zavro_progress_callback)(void* user, const char* step, int done, int total);

/* ---- encoding ---------------------------------------------------------- */

typedef enum zavro_optimise {
    ZAVRO_OPTIMISE_NONE = 0,   /* one pass (the program's default) */
    ZAVRO_OPTIMISE_VISUAL = 1, /* -ov: orientation search and level refinement */
    ZAVRO_OPTIMISE_MSE = 2     /* -or: the same for minimum squared error */
} zavro_optimise;

/* What an effort level's decisions minimise (-t). */
typedef enum zavro_tuning {
    ZAVRO_TUNING_DEFAULT = 0, /* as `optimise` says: minimum MSE with ZAVRO_OPTIMISE_MSE, else visual */
    ZAVRO_TUNING_VISUAL = 1,  /* -t visual: the low-contrast detail test, the ordinary chroma table */
    ZAVRO_TUNING_PSNR = 2     /* -t psnr: -or's minimum-MSE header, weights and chroma tables */
} zavro_tuning;

/* Settings of one encode. Fields take the values of the program's options;
 * they are final values: the order of the program's options is resolved by
 * the program before it fills them.
 *
 * What -ov and -or imply is applied by the library from `optimise`, so a
 * caller sets the mode and leaves the rest at the defaults:
 *   - ZAVRO_OPTIMISE_MSE turns the low-contrast detail test off (the weight
 *     is 0 whatever `low_contrast` says) and takes the default chroma QP
 *     from the minimum-error tables (one for 4:2:0, one for full chroma);
 *   - ZAVRO_OPTIMISE_NONE and ZAVRO_OPTIMISE_VISUAL take it from the
 *     ordinary chroma table.
 * zavro_encode_settings_init gives exactly the program's defaults. */
typedef struct zavro_encode_settings {
    int quality;            /* -q: 0 (worst) .. 100 (best); default 40 */
    int chroma_override;    /* -qc: -1 none (default), else 0..80; chroma QP = 80 - value */
    int full_chroma;        /* -ac: non-zero keeps full-resolution chroma for RGB input */
    int low_contrast;       /* -plc: weight of low-contrast details, default 500; 0 or
                               below gives the smallest weight */
    int edge_priority;      /* -peq: 0..100, default 57 */
    zavro_optimise optimise;
    int threads;            /* 0 (default): the processors the process may use; never changes a result */
    uint64_t memory_limit;  /* bytes a run may hold; 0 (default): what the machine can give */
    zavro_progress_callback progress; /* NULL: none */
    void* progress_user;
    /* A rate target (as the program's -size and -bpp): the stream of the best
     * quality 0..100 whose stream has at most target_size bytes and at most
     * target_bpp bits per pixel, found by bisection (at most 7 encodes, each
     * with every other field as given; `quality` is not used). 0 for none,
     * the default; with both, the stream meets both. When even quality 0 is
     * larger, its stream is the result (zavro_encode_outcome says so). */
    uint64_t target_size;   /* bytes */
    double target_bpp;      /* bits per pixel: finite and 0 or more */
    /* An effort level (-e): 1 (fastest) .. 9 (slowest, smallest streams),
     * new streams every decoder reads; `optimise` then only chooses the
     * default tuning. 0 (the default): the format's own encoder as
     * `optimise` says, the same bytes as ever. The README's table gives each
     * level's size and speed. */
    int effort;
    zavro_tuning tuning;    /* -t: with an effort level only (else ZAVRO_INVALID_ARGUMENT) */
    /* Bytes of address space a run may still reserve (what RLIMIT_AS, as
     * `ulimit -v` sets it, leaves the process); 0 (default): no such limit.
     * Counted at their whole size, written or not: every buffer of the run,
     * the stacks of the threads it starts and, for an encode, an allowance
     * for the stream of 2 bytes a coded sample, reserved up front. Not
     * counted: what the C library's allocator reserves for itself (glibc
     * keeps an arena of 64 MiB of address space for each thread that
     * allocates; mallopt(M_ARENA_MAX, 1) shares one). */
    uint64_t address_space_limit;
    uint8_t reserved[32];   /* zero; room for later fields */
} zavro_encode_settings;

ZAVRO_API void zavro_encode_settings_init(zavro_encode_settings* settings);

/* Encodes an image into a stream allocated by the library (release it with
 * zavro_free). GREY input gives a grey stream; RGB gives 4:2:0, or 4:4:4 with
 * full_chroma (as -ac); YUV420 gives 4:2:0 and YUV444 gives 4:4:4 from the
 * planes as they are (as -yuv does for 4:2:0). The bytes are exactly those
 * the program writes for the same pixels and options. On failure *stream is
 * NULL and *stream_size 0. */
ZAVRO_API zavro_status zavro_encode(const zavro_image* image, const zavro_encode_settings* settings,
                                    uint8_t** stream, size_t* stream_size);

/* What an encode chose. */
typedef struct zavro_encode_outcome {
    int quality;          /* the quality (0..100) of the stream */
    int encodes;          /* encodes run: 1, or at most 7 with a rate target */
    int target_missed;    /* non-zero: even quality 0 is above the rate target,
                             and the stream is quality 0's */
    uint8_t reserved[36]; /* zero */
} zavro_encode_outcome;

/* zavro_encode, and what it chose in *outcome (NULL is allowed; it is
 * zeroed on failure). */
ZAVRO_API zavro_status zavro_encode_with_outcome(const zavro_image* image,
                                                 const zavro_encode_settings* settings,
                                                 uint8_t** stream, size_t* stream_size,
                                                 zavro_encode_outcome* outcome);

/* Whether an encode of a width x height image in this format can run within
 * the settings' memory limit, the caller's own image buffer counted in:
 * ZAVRO_OK, ZAVRO_OUT_OF_MEMORY, ZAVRO_IMAGE_TOO_LARGE, ZAVRO_INVALID_SIZE or
 * ZAVRO_INVALID_ARGUMENT. Lets a caller refuse an image before it reads
 * its pixels. */
ZAVRO_API zavro_status zavro_encode_check(int width, int height, zavro_pixel_format format,
                                          const zavro_encode_settings* settings);

/* ---- stream information ------------------------------------------------ */

typedef enum zavro_chroma {
    ZAVRO_CHROMA_GREY = 0,
    ZAVRO_CHROMA_420 = 1,
    ZAVRO_CHROMA_FULL = 2
} zavro_chroma;

typedef struct zavro_info {
    int width;
    int height;
    zavro_chroma chroma;
    int optimised;      /* made with -ov or -or */
    int mse;            /* made with -or */
    int hundred_minus_quality; /* 100 minus `quality`, as the header stores it */
    int chroma_qp;      /* 0..80 */
    int orientation;    /* 0..15: the mirror flips the decoder undoes */
    int quality;        /* 0..100: the quality (-q) the stream was made with */
    uint8_t reserved[28];
} zavro_info;

/* Reads the stream header only (the first 9 bytes). */
ZAVRO_API zavro_status zavro_get_info(const uint8_t* stream, size_t size, zavro_info* info);

/* ---- decoding ---------------------------------------------------------- */

#define ZAVRO_FORMAT_NATURAL (-1) /* GREY for grey streams, RGB for colour ones */

typedef struct zavro_decode_settings {
    int alternate_filter;   /* -ad: the alternate denoising post-filter */
    int output_format;      /* ZAVRO_FORMAT_NATURAL (default) or a zavro_pixel_format:
                               GREY gives the luma plane of any stream; RGB (and
                               RGBA) of a grey stream repeats the grey sample; YUV420 of a grey stream
                               gives GREY (as -yuv writes only Y); YUV420 of a
                               full-chroma stream is ZAVRO_FULL_CHROMA_OUTPUT; YUV444
                               is for full-chroma streams only (else
                               ZAVRO_INVALID_ARGUMENT) */
    int threads;            /* 0 (default): the processors the process may use; never changes a result */
    uint64_t memory_limit;  /* bytes a run may hold; 0 (default): what the machine can give */
    zavro_progress_callback progress; /* NULL: none */
    void* progress_user;
    uint64_t max_pixels;    /* streams of more than width x height = max_pixels pixels are
                               refused with ZAVRO_TOO_MANY_PIXELS before any work;
                               0 (default): no limit. A viewer of untrusted streams
                               sets one: decoding costs time per pixel whatever the
                               stream's length */
    /* Bytes of address space a run may still reserve (what RLIMIT_AS, as
     * `ulimit -v` sets it, leaves the process); 0 (default): no such limit.
     * Counted at their whole size, written or not: every buffer of the run
     * and the stacks of the threads it starts. Not counted: what the C
     * library's allocator reserves for itself (glibc
     * keeps an arena of 64 MiB of address space for each thread that
     * allocates; mallopt(M_ARENA_MAX, 1) shares one). */
    uint64_t address_space_limit;
    uint8_t reserved[48];   /* zero; room for later fields */
} zavro_decode_settings;

ZAVRO_API void zavro_decode_settings_init(zavro_decode_settings* settings);

/* Decodes a stream into an image whose planes the library allocates
 * (release with zavro_image_free). The pixels are exactly those the program
 * writes: RGB is its PPM, GREY its PGM, YUV420 its -yuv planes.
 *
 * A damaged or truncated payload is not an error: as the format intends it
 * decodes, in time bounded by the stream's length and the image's area, into
 * a complete image with status ZAVRO_OK. A caller can rely on the size,
 * format and planes of such an image, and on the same bytes for the same
 * input; not on what it shows. A stream that ended before the image was
 * complete sets ZAVRO_IMAGE_TRUNCATED in out->flags. Only a bad header (or a
 * bad argument, or the memory limit) fails. */
ZAVRO_API zavro_status zavro_decode(const uint8_t* stream, size_t size,
                                    const zavro_decode_settings* settings, zavro_image* out);

/* Decodes a stream into planes the caller owns. The caller fills `image`:
 * width and height as zavro_get_info gives them, format (any
 * zavro_pixel_format; YUV420 of a full-chroma stream is
 * ZAVRO_FULL_CHROMA_OUTPUT, YUV444 of any other ZAVRO_INVALID_ARGUMENT, and
 * GREY gives the luma plane of any stream), planes and strides (each at
 * least its row's bytes); settings->output_format is not used. The pixels
 * are those zavro_decode gives for that format. On success flags is set;
 * planes and strides are left as they were, internal stays NULL, and nothing
 * needs releasing. On failure the planes may hold part of an image. A size
 * other than the stream's is ZAVRO_INVALID_ARGUMENT. */
ZAVRO_API zavro_status zavro_decode_into(const uint8_t* stream, size_t size,
                                         const zavro_decode_settings* settings, zavro_image* image);

/* Receives the rows of zavro_decode_rows: rows->height rows of the image
 * from row `first_row` on (rows->width, rows->format, rows->planes[0] and
 * rows->strides[0] as a zavro_image of those rows; flags 0, internal NULL).
 * The rows are the library's until the call returns. A non-zero return
 * cancels the run, which then ends with ZAVRO_CANCELLED. */
typedef int (*zavro_rows_callback)(void* user, const zavro_image* rows, int first_row);

/* Decodes a stream as zavro_decode does, but hands the image out as bands
 * of rows, top to bottom, each row once, and never holds the whole image in
 * the output format: a caller that writes a file needs no buffer of its
 * own. The calls are made on the caller's thread, one at a time; the bands
 * together hold exactly the pixels zavro_decode gives. For
 * settings->output_format ZAVRO_FORMAT_NATURAL, GREY, RGB and RGBA (the
 * planar formats are ZAVRO_INVALID_ARGUMENT). *flags (when flags is not
 * NULL) receives the flags zavro_decode would set, or 0 on failure. A
 * failure can come after some bands were handed out. */
ZAVRO_API zavro_status zavro_decode_rows(const uint8_t* stream, size_t size,
                                         const zavro_decode_settings* settings, zavro_rows_callback rows,
                                         void* user, uint32_t* flags);

#ifdef __cplusplus
}
#endif

#endif /* ZAVRO_ZAVRO_H */
