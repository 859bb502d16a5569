/* The public interface, used from C as an outside program would: encodes and
 * decodes crops of both samples in every pixel format and mode and compares
 * the bytes with what the zavro program writes for the same input, and
 * reaches every status with a real bad input.
 *
 * Run as: capi_test <zavro program> <samples folder>; prints one line per
 * failure and a closing count. */
#define _POSIX_C_SOURCE 200809L

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zavro/zavro.h"

/* Both counters are changed by CHECK alone. At the end main prints checks - failures as the number
   passed and turns a nonzero failure count into exit status 1. */
static int failures = 0;
static int checks = 0;

/* A failed check is counted and printed but does not stop the run, so code after it must cope with
   the condition having been false. The condition is evaluated once, which lets callers put library
   calls inside it, and the do/while form makes the macro one statement that can follow an if
   without braces. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        ++checks;                                                                \
        if (!(cond)) {                                                           \
            ++failures;                                                          \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                        \
    } while (0)

/* Both are set by main before the first check: run needs the program path, and scratch_path needs
   the folder name that mkdtemp has filled in. */
static const char* program;
static char scratch[256];

/* The data is a heap buffer that belongs to whoever holds the struct and is released with free. */
typedef struct {
    uint8_t* data;
    size_t size;
} bytes;

/* A file that cannot be opened gives NULL and size 0, so a missing output shows up as a mismatch
   against a stream that has bytes. The size is what fread delivered, and an empty file still gets
   a one-byte buffer. */
static bytes read_file(const char* path) {
    bytes b = {NULL, 0};
    FILE* f = fopen(path, "rb");
    if (!f) return b;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    b.data = malloc(n > 0 ? (size_t)n : 1);
    b.size = n > 0 ? fread(b.data, 1, (size_t)n, f) : 0;
    fclose(f);
    return b;
}

/* Hands out eight static buffers in turn, so a returned path lasts until the eighth call after it.
   Callers may hold several names at once without freeing them, but one that is needed for longer
   has to be copied. */
static const char* scratch_path(const char* name) {
    static char paths[8][320];
    static int next = 0;
    char* p = paths[next++ % 8];
    snprintf(p, 320, "%s/%s", scratch, name);
    return p;
}

/* Runs the program with these arguments; its exit status. */
static int run(const char* arguments) {
    /* The arguments go to the shell as they are, so callers quote their paths and can chain a
       second command with &&. In such a chain the redirection applies to the last command. */
    char command[2048];
    snprintf(command, sizeof command, "'%s' %s > /dev/null 2>&1", program, arguments);
    int status = system(command);
    /* WEXITSTATUS has a meaning only if WIFEXITED holds. The -1 used otherwise cannot be mistaken
       for an exit status, which lies between 0 and 255. */
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A P5/P6 image with maximum value 255. */
typedef struct {
    /* Samples are one byte each, interleaved by channel, with no padding between rows: width *
       height * channels bytes on the heap, freed by the holder. */
    int width, height, channels;
    uint8_t* samples;
} pnm;

/* A width of 0 reports failure, both for a file that cannot be opened and for one with fewer
   samples than its header promises; main tests for it before cropping. */
static pnm read_pnm(const char* path) {
    pnm image = {0, 0, 0, NULL};
    FILE* f = fopen(path, "rb");
    if (!f) return image;
    char magic[3] = {0};
    int maxval = 0;
    /* fscanf stops right after the maximum value, so fgetc has to take the one whitespace byte
       that ends the header. Without it every sample would be shifted by one byte. */
    if (fscanf(f, "%2s %d %d %d", magic, &image.width, &image.height, &maxval) == 4 &&
        fgetc(f) != EOF) {
        image.channels = magic[1] == '6' ? 3 : 1;
        size_t n = (size_t)image.width * (size_t)image.height * (size_t)image.channels;
        image.samples = calloc(n ? n : 1, 1);
        if (fread(image.samples, 1, n, f) != n) image.width = 0;
    }
    fclose(f);
    return image;
}

/* The rectangle must lie inside the source. Rows are copied one by one because source rows are
   longer than those of the crop: with x0 200, y0 120 and a one-channel source 512 wide, the first
   row starts at 120 * 512 + 200 = 61640. The result has its own samples. */
static pnm crop(const pnm* from, int x0, int y0, int w, int h) {
    pnm out = {w, h, from->channels, calloc((size_t)(w * h * from->channels), 1)};
    for (int r = 0; r < h; ++r)
        memcpy(out.samples + (size_t)(r * w * out.channels),
               from->samples + ((size_t)(y0 + r) * (size_t)from->width + (size_t)x0) * (size_t)out.channels,
               (size_t)(w * out.channels));
    return out;
}

static void write_pnm(const char* path, const pnm* image) {
    FILE* f = fopen(path, "wb");
    if (!f) return;
    fprintf(f, "P%c\n%d %d\n255\n", image->channels == 3 ? '6' : '5', image->width, image->height);
    fwrite(image->samples, 1, (size_t)(image->width * image->height * image->channels), f);
    fclose(f);
}

/* The image's view as the library takes it, rows `pad` bytes longer than
 * the samples (the copy is the caller's to free). */
static zavro_image view_of(const pnm* image, size_t pad, uint8_t** copy) {
    zavro_image view;
    /* Grey and RGB use plane 0 alone, so the other planes and strides, and the fields not set
       below, have to start as zero. */
    memset(&view, 0, sizeof view);
    size_t row = (size_t)(image->width * image->channels);
    *copy = calloc((row + pad) * (size_t)image->height + 1, 1);
    /* Each row is followed by `pad` zero bytes. For an RGB image 37 wide with pad 5, a row has 111
       sample bytes and the stride is 116, so an encoder that ignored the stride would read every
       row after the first from the wrong place. */
    for (int r = 0; r < image->height; ++r)
        memcpy(*copy + (size_t)r * (row + pad), image->samples + (size_t)r * row, row);
    view.width = image->width;
    view.height = image->height;
    view.format = image->channels == 3 ? ZAVRO_RGB : ZAVRO_GREY;
    view.planes[0] = *copy;
    view.strides[0] = row + pad;
    return view;
}

/* Sizes are compared first, so memcmp stays inside both buffers. Two empty inputs count as equal
   without calling memcmp, which must not be given a null pointer even for zero bytes. */
static int same_bytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
    return na == nb && (na == 0 || memcmp(a, b, na) == 0);
}

/* Bytes of a decoded image as the program writes them: rows packed; with
 * `header`, after the PGM/PPM header. */
static bytes image_bytes(const zavro_image* image, int header) {
    char text[64] = "";
    if (header)
        snprintf(text, sizeof text, "P%c\n%d %d\n255\n", image->format == ZAVRO_RGB ? '6' : '5',
                 image->width, image->height);
    size_t w = (size_t)image->width, h = (size_t)image->height;
    /* Grey and RGB are one plane and anything else is taken as three, so an RGBA image must not be
       passed here. */
    size_t planes = image->format == ZAVRO_GREY || image->format == ZAVRO_RGB ? 1 : 3;
    size_t total = strlen(text);
    size_t rows[3], heights[3];
    for (size_t p = 0; p < 3; ++p) {
        /* 4:2:0 chroma planes round up. A 37 x 21 image has 777 luma bytes and two chroma planes
           of 19 x 11 = 209 bytes, 1195 in all. */
        int sub = p > 0 && image->format == ZAVRO_YUV420;
        rows[p] = image->format == ZAVRO_RGB ? 3 * w : sub ? (w + 1) / 2 : w;
        heights[p] = sub ? (h + 1) / 2 : h;
        if (p < planes) total += rows[p] * heights[p];
    }
    bytes b = {malloc(total + 1), total};
    size_t at = strlen(text);
    memcpy(b.data, text, at);
    for (size_t p = 0; p < planes; ++p)
        for (size_t r = 0; r < heights[p]; ++r) {
            /* Copying row by row leaves out whatever the stride adds after the samples, since the
               program's files have packed rows. */
            memcpy(b.data + at, image->planes[p] + r * image->strides[p], rows[p]);
            at += rows[p];
        }
    return b;
}

/* One encode case: the program's options and the library's settings. */
typedef struct {
    const char* options;
    zavro_optimise optimise;
    int full_chroma;
    int quality;
} mode;

/* Each row states one encoding twice, as program options and as library settings, and the two must
   be changed together. Rows without -q are paired with quality 40, so they also pin the program's
   default quality. */
static const mode kModes[] = {
    {"", ZAVRO_OPTIMISE_NONE, 0, 40},
    {"-q 75", ZAVRO_OPTIMISE_NONE, 0, 75},
    {"-ov", ZAVRO_OPTIMISE_VISUAL, 0, 40},
    {"-or", ZAVRO_OPTIMISE_MSE, 0, 40},
    {"-ac", ZAVRO_OPTIMISE_NONE, 1, 40},
    {"-or -ac -q 20", ZAVRO_OPTIMISE_MSE, 1, 20},
};

/* Encodes the crop through the library and through the program, compares
 * the streams, then decodes the stream in each output form and compares with
 * the program's outputs. */
static void check_image(const pnm* image, const char* name) {
    char in[320];
    /* This path is copied because the loop takes four more names for each mode. The ring of eight
       would come round to its buffer during the second mode, while later modes still read the
       input. */
    snprintf(in, sizeof in, "%s", scratch_path(name));
    write_pnm(in, image);
    for (size_t m = 0; m < sizeof kModes / sizeof kModes[0]; ++m) {
        const mode* md = &kModes[m];
        /* Grey images have no chroma to keep in full; check_statuses covers the refusal that the
           library gives for this combination. */
        if (md->full_chroma && image->channels == 1) continue;
        char args[1024];
        const char* expected_path = scratch_path("expected.zavro");
        snprintf(args, sizeof args, "c -j 1 %s '%s' '%s'", md->options, in, expected_path);
        CHECK(run(args) == 0);
        bytes expected = read_file(expected_path);

        zavro_encode_settings settings;
        zavro_encode_settings_init(&settings);
        settings.quality = md->quality;
        settings.optimise = md->optimise;
        settings.full_chroma = md->full_chroma;
        /* The stream must be the same with packed rows and with five bytes of padding, so padding
           may not leak into the coded picture. */
        for (size_t pad = 0; pad <= 5; pad += 5) {
            uint8_t* copy = NULL;
            zavro_image view = view_of(image, pad, &copy);
            uint8_t* stream = NULL;
            size_t size = 0;
            CHECK(zavro_encode(&view, &settings, &stream, &size) == ZAVRO_OK);
            /* CHECK prints just the failed expression, so the case and both sizes are printed here
               to tell which mode went wrong. */
            if (!same_bytes(stream, size, expected.data, expected.size))
                fprintf(stderr, "%s %s pad %zu: %zu bytes, program %zu\n", name, md->options, pad, size,
                        expected.size);
            CHECK(same_bytes(stream, size, expected.data, expected.size));
            zavro_free(stream);
            free(copy);
        }

        /* The decoded forms: natural (PGM/PPM), -ad, -yuv. */
        struct {
            const char* options;
            int alternate;
            int format;
        } forms[] = {{"", 0, ZAVRO_FORMAT_NATURAL}, {"-ad", 1, ZAVRO_FORMAT_NATURAL},
                     {"-yuv", 0, ZAVRO_YUV420}};
        for (size_t f = 0; f < 3; ++f) {
            int full = md->full_chroma;
            const char* out = scratch_path("expected.pnm");
            snprintf(args, sizeof args, "d -j 1 %s '%s' '%s'", forms[f].options, expected_path, out);
            int status = run(args);
            zavro_decode_settings decode;
            zavro_decode_settings_init(&decode);
            decode.alternate_filter = forms[f].alternate;
            decode.output_format = forms[f].format;
            zavro_image decoded;
            zavro_status got = zavro_decode(expected.data, expected.size, &decode, &decoded);
            /* 4:2:0 planes cannot be had from a full-chroma stream, and both sides must refuse:
               the program with exit status 1, the library with its own status. No plane is handed
               out, so there is nothing to free before going on. */
            if (full && forms[f].format == ZAVRO_YUV420) {
                CHECK(status == 1);
                CHECK(got == ZAVRO_FULL_CHROMA_OUTPUT);
                CHECK(decoded.planes[0] == NULL);
                continue;
            }
            CHECK(status == 0);
            CHECK(got == ZAVRO_OK);
            /* After a failed decode there are no pixels to compare, and the size and plane reads
               below would have nothing valid to work on. */
            if (got != ZAVRO_OK) continue;
            CHECK(decoded.width == image->width && decoded.height == image->height);
            /* The program's PGM and PPM outputs start with a text header, while its -yuv output is
               bare planes, so the header is added for the natural forms alone. */
            bytes mine = image_bytes(&decoded, forms[f].format != ZAVRO_YUV420);
            bytes theirs = read_file(out);
            CHECK(same_bytes(mine.data, mine.size, theirs.data, theirs.size));
            free(mine.data);
            free(theirs.data);
            zavro_image_free(&decoded);
            /* Freeing must also clear the pointers in the caller's struct, so that no stale plane
               address is left in it. */
            CHECK(decoded.planes[0] == NULL && decoded.internal == NULL);
        }

        /* 4:4:4 planes of a full-chroma stream encode back as 4:4:4. */
        if (md->full_chroma) {
            zavro_decode_settings decode;
            zavro_decode_settings_init(&decode);
            decode.output_format = ZAVRO_YUV444;
            zavro_image planes;
            CHECK(zavro_decode(expected.data, expected.size, &decode, &planes) == ZAVRO_OK);
            CHECK(planes.format == ZAVRO_YUV444);
            uint8_t* stream = NULL;
            size_t size = 0;
            /* The decoded image goes straight back in as encoder input, and `settings` still has
               full_chroma set from this mode. The header of the new stream then has to report full
               chroma. */
            CHECK(zavro_encode(&planes, &settings, &stream, &size) == ZAVRO_OK);
            zavro_info info;
            CHECK(zavro_get_info(stream, size, &info) == ZAVRO_OK);
            CHECK(info.chroma == ZAVRO_CHROMA_FULL);
            zavro_free(stream);
            zavro_image_free(&planes);
        }
        free(expected.data);
    }
}

/* 4:2:0 planes in: the same stream as "zavro c -yuv W H". */
static void check_planar_input(const pnm* colour) {
    /* The function takes five names from scratch_path in all, which fits in its ring of eight, so
       these pointers stay valid to the end. */
    const char* in = scratch_path("planes.ppm");
    const char* yuv = scratch_path("planes.yuv");
    const char* from_yuv = scratch_path("from_yuv.zavro");
    write_pnm(in, colour);
    char args[1024];
    /* Two commands go through one call of run. It puts the program name before the first, so the
       second has to name it again after the &&. The first encodes the PPM and the second decodes
       that stream to planes. */
    snprintf(args, sizeof args, "c '%s' '%s' && '%s' d -yuv '%s' '%s'", in, scratch_path("p.zavro"),
             program, scratch_path("p.zavro"), yuv);
    CHECK(run(args) == 0);
    /* Bare planes carry no size, so width and height have to be given on the command line. */
    snprintf(args, sizeof args, "c -q 60 -yuv %d %d '%s' '%s'", colour->width, colour->height, yuv,
             from_yuv);
    CHECK(run(args) == 0);
    bytes planes = read_file(yuv);
    bytes expected = read_file(from_yuv);
    size_t w = (size_t)colour->width, h = (size_t)colour->height;
    size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    CHECK(planes.size == w * h + 2 * cw * ch);
    zavro_image view;
    memset(&view, 0, sizeof view);
    view.width = colour->width;
    view.height = colour->height;
    view.format = ZAVRO_YUV420;
    view.planes[0] = planes.data;
    /* The file holds the three planes one after another. At 37 x 21 the second plane starts at
       byte 777 and the third at 777 + 209 = 986. */
    view.planes[1] = planes.data + w * h;
    view.planes[2] = planes.data + w * h + cw * ch;
    view.strides[0] = w;
    view.strides[1] = view.strides[2] = cw;
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.quality = 60;
    uint8_t* stream = NULL;
    size_t size = 0;
    CHECK(zavro_encode(&view, &settings, &stream, &size) == ZAVRO_OK);
    CHECK(same_bytes(stream, size, expected.data, expected.size));
    zavro_free(stream);
    free(planes.data);
    free(expected.data);
}

/* A nonzero return asks the encoder to stop. The count kept through `user` lets check_statuses see
   that no further call follows the first refusal. */
static int cancel_at_once(void* user, const char* step, int done, int total) {
    (void)step;
    (void)done;
    (void)total;
    ++*(int*)user;
    return 1;
}

/* Returning 0 lets the work go on. `done` counts from 1 and may reach but not pass `total`. */
static int count_calls(void* user, const char* step, int done, int total) {
    CHECK(step != NULL && done >= 1 && done <= total);
    ++*(int*)user;
    return 0;
}

/* The first progress step of a run, kept. */
static int first_step(void* user, const char* step, int done, int total) {
    (void)done;
    (void)total;
    /* `user` must point to 128 bytes that start with a zero. That empty first character means
       nothing has been kept yet; once a step is stored, later ones are ignored. */
    char* kept = (char*)user;
    if (kept[0] == 0) snprintf(kept, 128, "%s", step);
    return 0;
}

/* A rate target in the library: the same stream as the program's -size and
 * -bpp, the quality it chose, and quality 0's stream when nothing fits. */
static void check_rate_target(const pnm* image, const char* name) {
    /* This pointer is kept without a copy because each of the six targets takes one more name,
       seven in all, within the ring of eight. An eighth target would take the ninth name and
       overwrite it, so the path would then have to be copied as in check_image. */
    const char* in = scratch_path(name);
    write_pnm(in, image);
    struct {
        /* A size or bpp of 0 in a row means that this limit is not set. The option string has to
           state the same target as the numbers beside it. */
        const char* options;
        uint64_t size;
        double bpp;
        zavro_optimise optimise;
    } targets[] = {
        {"-size 300", 300, 0, ZAVRO_OPTIMISE_NONE},   {"-size 90", 90, 0, ZAVRO_OPTIMISE_NONE},
        {"-bpp 1.5", 0, 1.5, ZAVRO_OPTIMISE_NONE},     {"-bpp 0.3", 0, 0.3, ZAVRO_OPTIMISE_NONE},
        {"-ov -size 200", 200, 0, ZAVRO_OPTIMISE_VISUAL}, {"-size 1", 1, 0, ZAVRO_OPTIMISE_NONE},
    };
    for (size_t t = 0; t < sizeof targets / sizeof targets[0]; ++t) {
        char args[1024];
        const char* expected_path = scratch_path("target.zavro");
        snprintf(args, sizeof args, "c -j 1 %s '%s' '%s'", targets[t].options, in, expected_path);
        CHECK(run(args) == 0);
        bytes expected = read_file(expected_path);
        zavro_encode_settings settings;
        zavro_encode_settings_init(&settings);
        settings.target_size = targets[t].size;
        settings.target_bpp = targets[t].bpp;
        settings.optimise = targets[t].optimise;
        char step[128] = "";
        settings.progress = first_step;
        settings.progress_user = step;
        uint8_t* copy = NULL;
        zavro_image view = view_of(image, 3, &copy);
        uint8_t* stream = NULL;
        size_t size = 0;
        zavro_encode_outcome outcome;
        CHECK(zavro_encode_with_outcome(&view, &settings, &stream, &size, &outcome) == ZAVRO_OK);
        if (!same_bytes(stream, size, expected.data, expected.size))
            fprintf(stderr, "%s %s: %zu bytes, program %zu\n", name, targets[t].options, size, expected.size);
        CHECK(same_bytes(stream, size, expected.data, expected.size));
        zavro_info info;
        CHECK(zavro_get_info(stream, size, &info) == ZAVRO_OK && info.quality == outcome.quality);
        /* Seven is the bound for a halving search over the 101 qualities 0 to 100, since 2^7 =
           128. */
        CHECK(outcome.encodes >= 1 && outcome.encodes <= 7);
        /* The search must begin in the middle of the quality range. 21 is the length of the
           prefix, so the rest of the step text is left open. */
        CHECK(strncmp(step, "quality 50, probe 1: ", 21) == 0);
        /* Bits per pixel of the whole stream, header included. The grey crop has 40 * 24 = 960
           pixels, so 1.5 bpp allows 1440 bits or 180 bytes, and 0.3 bpp allows 36 bytes. */
        double bits = 8.0 * (double)size / (double)(image->width * image->height);
        int fits = (targets[t].size == 0 || size <= targets[t].size) &&
                   (targets[t].bpp == 0 || bits <= targets[t].bpp);
        /* The comparison is with !fits, so the flag must be exactly 0 or 1 and must be set
           precisely when a limit is broken. */
        CHECK(outcome.target_missed == !fits);
        if (outcome.target_missed) CHECK(outcome.quality == 0);
        zavro_free(stream);
        free(copy);
        free(expected.data);
    }
    /* Both targets: the stream meets both; a bad bpp is refused. */
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    /* The limits differ in strength: for the 960 pixels of the grey crop, 1.0 bpp allows 120
       bytes, well below 400. Code that looked at the size target alone could therefore fail here. */
    settings.target_size = 400;
    settings.target_bpp = 1.0;
    uint8_t* copy = NULL;
    zavro_image view = view_of(image, 0, &copy);
    uint8_t* stream = NULL;
    size_t size = 0;
    zavro_encode_outcome outcome;
    CHECK(zavro_encode_with_outcome(&view, &settings, &stream, &size, &outcome) == ZAVRO_OK);
    CHECK(outcome.target_missed || (size <= 400 && 8.0 * (double)size <= 1.0 * image->width * image->height));
    zavro_free(stream);
    settings.target_bpp = -1;
    CHECK(zavro_encode_with_outcome(&view, &settings, &stream, &size, &outcome) == ZAVRO_INVALID_ARGUMENT);
    /* `stream` still held the address freed above, so finding NULL shows that the refused call
       cleared its outputs, including the outcome. */
    CHECK(stream == NULL && outcome.encodes == 0);
    free(copy);
}

/* RGBA input: an opaque alpha is dropped (the RGB stream), any other
 * alpha refused with the program's message. */
static void check_rgba(const pnm* colour) {
    /* The seven extra bytes make the stride differ from the row length, 155 against 148 for a
       width of 37. */
    size_t w = (size_t)colour->width, h = (size_t)colour->height, stride = 4 * w + 7;
    uint8_t* rgba = calloc(stride * h, 1);
    for (size_t r = 0; r < h; ++r)
        for (size_t c = 0; c < w; ++c) {
            memcpy(rgba + r * stride + 4 * c, colour->samples + 3 * (r * w + c), 3);
            rgba[r * stride + 4 * c + 3] = 255;
        }
    zavro_image view;
    memset(&view, 0, sizeof view);
    view.width = colour->width;
    view.height = colour->height;
    view.format = ZAVRO_RGBA;
    view.planes[0] = rgba;
    view.strides[0] = stride;
    uint8_t* rgb_copy = NULL;
    zavro_image rgb = view_of(colour, 0, &rgb_copy);
    /* Dropping the alpha must give the RGB stream both with reduced chroma and with full chroma. */
    for (int full = 0; full <= 1; ++full) {
        zavro_encode_settings settings;
        zavro_encode_settings_init(&settings);
        settings.full_chroma = full;
        uint8_t *a = NULL, *b = NULL;
        size_t na = 0, nb = 0;
        CHECK(zavro_encode(&view, &settings, &a, &na) == ZAVRO_OK);
        CHECK(zavro_encode(&rgb, &settings, &b, &nb) == ZAVRO_OK);
        CHECK(same_bytes(a, na, b, nb));
        zavro_free(a);
        zavro_free(b);
    }
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    /* A scan that stopped early, or that stepped by 4 * w instead of the stride, would miss this
       pixel. */
    rgba[(h - 1) * stride + 4 * (w - 1) + 3] = 254; /* the last pixel only */
    /* The odd starting values are there to be overwritten: they let the check after the call tell
       cleared outputs from untouched ones. */
    uint8_t* stream = (uint8_t*)1;
    size_t size = 9;
    CHECK(zavro_encode(&view, &settings, &stream, &size) == ZAVRO_NOT_OPAQUE);
    CHECK(stream == NULL && size == 0);
    CHECK(strcmp(zavro_status_message(ZAVRO_NOT_OPAQUE),
                 "Image has transparent pixels; ZAVRO has no alpha channel.") == 0);
    view.strides[0] = 4 * w - 1;
    /* The picture still has its pixel with alpha 254, so this status rather than ZAVRO_NOT_OPAQUE
       shows that the stride is looked at before the alpha. */
    CHECK(zavro_encode(&view, &settings, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    free(rgb_copy);
    free(rgba);
}

/* Decoding into the caller's planes: the pixels of zavro_decode for every
 * format, padding between rows untouched. */
static void check_decode_into(const pnm* image, int full_chroma) {
    uint8_t* copy = NULL;
    zavro_image view = view_of(image, 0, &copy);
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.full_chroma = full_chroma;
    uint8_t* stream = NULL;
    size_t size = 0;
    CHECK(zavro_encode(&view, &settings, &stream, &size) == ZAVRO_OK);
    free(copy);
    const int formats[] = {ZAVRO_GREY, ZAVRO_RGB, ZAVRO_RGBA, ZAVRO_YUV420, ZAVRO_YUV444};
    size_t w = (size_t)image->width, h = (size_t)image->height;
    for (size_t f = 0; f < sizeof formats / sizeof formats[0]; ++f) {
        zavro_decode_settings decode;
        zavro_decode_settings_init(&decode);
        decode.output_format = formats[f];
        zavro_image own;
        /* The library's own allocation is the reference for status as well as pixels. Formats that
           the stream cannot give, such as 4:4:4 from a 4:2:0 stream, are thus covered too:
           zavro_decode_into must refuse them with the same status. */
        zavro_status expected = zavro_decode(stream, size, &decode, &own);
        zavro_image mine;
        memset(&mine, 0, sizeof mine);
        mine.width = image->width;
        mine.height = image->height;
        mine.format = (zavro_pixel_format)formats[f];
        uint8_t* buffers[3];
        size_t rows[3];
        for (int p = 0; p < 3; ++p) {
            int sub = p > 0 && formats[f] == ZAVRO_YUV420;
            rows[p] = formats[f] == ZAVRO_RGB ? 3 * w : formats[f] == ZAVRO_RGBA ? 4 * w : sub ? (w + 1) / 2 : w;
            mine.strides[p] = rows[p] + 11;
            /* Chroma planes get room for h rows too, more than the (h + 1) / 2 that 4:2:0 needs,
               which keeps one size rule for all formats. */
            buffers[p] = malloc(mine.strides[p] * h);
            /* The fill value makes writes into the padding visible: the byte right after each row
               must still be 0xAB after decoding. */
            memset(buffers[p], 0xAB, mine.strides[p] * h);
            mine.planes[p] = buffers[p];
        }
        zavro_decode_settings other = decode;
        other.output_format = ZAVRO_FORMAT_NATURAL; /* not used: the image's format counts */
        CHECK(zavro_decode_into(stream, size, &other, &mine) == expected);
        if (expected == ZAVRO_OK) {
            /* A null `internal` means the library kept no memory of its own for this image, so the
               buffers are released with free below and not with zavro_image_free. */
            CHECK(mine.internal == NULL && mine.flags == own.flags);
            size_t planes = own.format == ZAVRO_GREY || own.format == ZAVRO_RGB || own.format == ZAVRO_RGBA ? 1 : 3;
            for (size_t p = 0; p < planes; ++p) {
                size_t prows = p > 0 && own.format == ZAVRO_YUV420 ? (h + 1) / 2 : h;
                for (size_t r = 0; r < prows; ++r) {
                    CHECK(memcmp(buffers[p] + r * mine.strides[p], own.planes[p] + r * own.strides[p], rows[p]) == 0);
                    CHECK(buffers[p][r * mine.strides[p] + rows[p]] == 0xAB);
                }
            }
            /* Checks the alpha of the first and last pixels of the top row: for a width of 40,
               bytes 3 and 159. */
            if (formats[f] == ZAVRO_RGBA) CHECK(buffers[0][3] == 255 && buffers[0][4 * w - 1] == 255);
            zavro_image_free(&own);
        }
        /* A size other than the stream's. */
        mine.width = image->width - 1;
        /* This also runs for formats that the stream cannot give. 4:2:0 from a full-chroma stream
           is otherwise refused as ZAVRO_FULL_CHROMA_OUTPUT, so getting the argument status here
           means that the size is checked first. */
        CHECK(zavro_decode_into(stream, size, &decode, &mine) == ZAVRO_INVALID_ARGUMENT);
        /* The right width is put back before the stride is made too short, so that each refusal
           has a single cause. */
        mine.width = image->width;
        mine.strides[0] = rows[0] - 1;
        CHECK(zavro_decode_into(stream, size, &decode, &mine) == ZAVRO_INVALID_ARGUMENT);
        for (int p = 0; p < 3; ++p) free(buffers[p]);
    }
    /* RGBA output is the RGB output with an opaque alpha. */
    zavro_decode_settings decode;
    zavro_decode_settings_init(&decode);
    decode.output_format = ZAVRO_RGB;
    zavro_image rgb, rgba;
    CHECK(zavro_decode(stream, size, &decode, &rgb) == ZAVRO_OK);
    decode.output_format = ZAVRO_RGBA;
    CHECK(zavro_decode(stream, size, &decode, &rgba) == ZAVRO_OK);
    CHECK(rgba.format == ZAVRO_RGBA && rgba.strides[0] == 4 * w);
    /* One running index over all pixels works because the rows are packed. The RGBA stride was
       checked just above, and the RGB side relies on rows of 3 * w bytes in the same way. */
    for (size_t i = 0; i < w * h; ++i)
        CHECK(memcmp(rgba.planes[0] + 4 * i, rgb.planes[0] + 3 * i, 3) == 0 && rgba.planes[0][4 * i + 3] == 255);
    zavro_image_free(&rgb);
    zavro_image_free(&rgba);
    zavro_free(stream);
}

/* Every status from a real bad input, and its message. */
static void check_statuses(const pnm* grey, const pnm* colour) {
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    zavro_decode_settings decode;
    zavro_decode_settings_init(&decode);
    uint8_t* copy = NULL;
    zavro_image view = view_of(grey, 0, &copy);
    uint8_t* stream = (uint8_t*)1;
    size_t size = 7;

    /* NULL pointers. */
    CHECK(zavro_encode(NULL, &settings, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    CHECK(stream == NULL && size == 0);
    CHECK(zavro_encode(&view, NULL, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    CHECK(zavro_encode(&view, &settings, NULL, &size) == ZAVRO_INVALID_ARGUMENT);
    CHECK(zavro_encode(&view, &settings, &stream, NULL) == ZAVRO_INVALID_ARGUMENT);
    /* Each bad image is a copy of the valid view with one field changed, so the status can be put
       down to that field, and `view` stays usable for later checks. */
    zavro_image no_plane = view;
    no_plane.planes[0] = NULL;
    CHECK(zavro_encode(&no_plane, &settings, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    zavro_info info;
    CHECK(zavro_get_info(NULL, 9, &info) == ZAVRO_INVALID_ARGUMENT);
    /* `copy` holds pixels and serves just as a non-null pointer. The argument status, and not the
       corrupt-stream one, shows that pointers are checked before any stream bytes are judged. */
    CHECK(zavro_get_info(copy, 9, NULL) == ZAVRO_INVALID_ARGUMENT);
    zavro_image out;
    CHECK(zavro_decode(NULL, 9, &decode, &out) == ZAVRO_INVALID_ARGUMENT);
    CHECK(zavro_decode(copy, 9, NULL, &out) == ZAVRO_INVALID_ARGUMENT);
    CHECK(zavro_decode(copy, 9, &decode, NULL) == ZAVRO_INVALID_ARGUMENT);
    /* Freeing NULL has no result to compare; the calls pass by returning. */
    zavro_image_free(NULL);
    zavro_free(NULL);

    /* Sizes and strides. */
    zavro_image bad = view;
    bad.width = -1;
    CHECK(zavro_encode(&bad, &settings, &stream, &size) == ZAVRO_INVALID_SIZE);
    bad = view;
    bad.height = -5;
    CHECK(zavro_encode(&bad, &settings, &stream, &size) == ZAVRO_INVALID_SIZE);
    bad = view;
    bad.strides[0] = (size_t)view.width - 1;
    CHECK(zavro_encode(&bad, &settings, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    bad = view;
    /* The header stores each size in two bytes, so 65535 is the largest width it can hold. The
       stride is still that of the small image, so the size limit has to be reported before the
       short stride. */
    bad.width = 70000;
    CHECK(zavro_encode(&bad, &settings, &stream, &size) == ZAVRO_IMAGE_TOO_LARGE);
    bad = view;
    bad.format = (zavro_pixel_format)7;
    CHECK(zavro_encode(&bad, &settings, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    /* zavro_encode_check takes no pixels, so a caller can learn the outcome from size, format and
       settings alone. It must agree with the statuses that zavro_encode gives above. */
    CHECK(zavro_encode_check(70000, 10, ZAVRO_GREY, &settings) == ZAVRO_IMAGE_TOO_LARGE);
    CHECK(zavro_encode_check(-1, 10, ZAVRO_GREY, &settings) == ZAVRO_INVALID_SIZE);
    CHECK(zavro_encode_check(100, 10, ZAVRO_GREY, &settings) == ZAVRO_OK);

    /* Zero-sized images are images. */
    bad = view;
    bad.width = 0;
    CHECK(zavro_encode(&bad, &settings, &stream, &size) == ZAVRO_OK);
    /* An empty picture is the nine header bytes and one byte of payload, the least that the
       arithmetic coder writes when it is finished. */
    CHECK(size == 10);
    CHECK(zavro_decode(stream, size, &decode, &out) == ZAVRO_OK);
    CHECK(out.width == 0 && out.height == grey->height);
    zavro_image_free(&out);
    zavro_free(stream);

    /* Settings out of range. */
    zavro_encode_settings wrong = settings;
    /* Every case below starts again from the valid settings, so one field at a time is out of
       range. */
    wrong.quality = 101;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    wrong = settings;
    wrong.chroma_override = 81;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    wrong = settings;
    wrong.edge_priority = -1;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_INVALID_ARGUMENT);
    wrong = settings;
    wrong.optimise = (zavro_optimise)3;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_INVALID_ARGUMENT);

    /* Full chroma needs colour. */
    wrong = settings;
    wrong.full_chroma = 1;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_FULL_CHROMA_NEEDS_COLOUR);

    /* The memory limit, before anything of the image's size is allocated. */
    wrong = settings;
    wrong.memory_limit = 1024;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_OUT_OF_MEMORY);
    CHECK(zavro_encode_check(grey->width, grey->height, ZAVRO_GREY, &wrong) == ZAVRO_OUT_OF_MEMORY);

    /* A progress callback that asks to stop. */
    wrong = settings;
    int calls = 0;
    wrong.progress = cancel_at_once;
    wrong.progress_user = &calls;
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_CANCELLED);
    CHECK(calls == 1 && stream == NULL);
    wrong.progress = count_calls;
    calls = 0;
    /* The stream of this run is not freed here, because the stream checks below cut it, alter it
       and decode it. */
    CHECK(zavro_encode(&view, &wrong, &stream, &size) == ZAVRO_OK);
    CHECK(calls > 0);

    /* Streams: a truncated header, a bad signature, a full-chroma stream
     * asked for 4:2:0 planes, 4:4:4 planes of a 4:2:0 stream, the memory
     * limit. */
    for (size_t cut = 0; cut < 9; ++cut) {
        /* Every length from 0 to 8 is short of the nine-byte header, and both the info call and
           the decoder must refuse it. */
        CHECK(zavro_get_info(stream, cut, &info) == ZAVRO_CORRUPT_STREAM);
        CHECK(zavro_decode(stream, cut, &decode, &out) == ZAVRO_CORRUPT_STREAM);
    }
    CHECK(zavro_get_info(stream, size, &info) == ZAVRO_OK);
    CHECK(info.width == grey->width && info.height == grey->height);
    /* The header stores the quality the other way round: 100 - 40 = 60. The quality of 40 comes
       from the initial settings, which were not changed for this stream. */
    CHECK(info.chroma == ZAVRO_CHROMA_GREY && info.optimised == 0 && info.quality == 40 && info.hundred_minus_quality == 60);
    /* The first byte is put back after the check, as the same buffer has to decode again further
       down. */
    uint8_t saved = stream[0];
    stream[0] = 'X';
    CHECK(zavro_decode(stream, size, &decode, &out) == ZAVRO_CORRUPT_STREAM);
    stream[0] = saved;
    zavro_decode_settings limited = decode;
    limited.memory_limit = 4096;
    CHECK(zavro_decode(stream, size, &limited, &out) == ZAVRO_OUT_OF_MEMORY);
    limited = decode;
    limited.output_format = 9;
    CHECK(zavro_decode(stream, size, &limited, &out) == ZAVRO_INVALID_ARGUMENT);
    /* A truncated payload is not an error. */
    CHECK(zavro_decode(stream, size / 3, &decode, &out) == ZAVRO_OK);
    /* The size comes from the header, so a stream cut to a third still gives a picture of full
       width. This needs a stream of at least 27 bytes, or the cut would reach into the header. */
    CHECK(out.width == grey->width && out.format == ZAVRO_GREY);
    zavro_image_free(&out);
    zavro_free(stream);
    free(copy);

    uint8_t* colour_copy = NULL;
    zavro_image colour_view = view_of(colour, 0, &colour_copy);
    zavro_encode_settings full = settings;
    full.full_chroma = 1;
    CHECK(zavro_encode(&colour_view, &full, &stream, &size) == ZAVRO_OK);
    limited = decode;
    limited.output_format = ZAVRO_YUV420;
    CHECK(zavro_decode(stream, size, &limited, &out) == ZAVRO_FULL_CHROMA_OUTPUT);
    zavro_free(stream);
    CHECK(zavro_encode(&colour_view, &settings, &stream, &size) == ZAVRO_OK);
    limited.output_format = ZAVRO_YUV444;
    /* The two chroma mismatches have different statuses: 4:2:0 from a full-chroma stream has one
       of its own, while 4:4:4 from a 4:2:0 stream counts as a bad argument. Grey output, checked
       next, is allowed from a colour stream. */
    CHECK(zavro_decode(stream, size, &limited, &out) == ZAVRO_INVALID_ARGUMENT);
    limited.output_format = ZAVRO_GREY;
    CHECK(zavro_decode(stream, size, &limited, &out) == ZAVRO_OK && out.format == ZAVRO_GREY);
    zavro_image_free(&out);
    zavro_free(stream);
    free(colour_copy);

    /* The messages are the program's. */
    CHECK(strcmp(zavro_status_message(ZAVRO_CORRUPT_STREAM), "Corrupt or unsupported ZAVRO") == 0);
    CHECK(strcmp(zavro_status_message(ZAVRO_OUT_OF_MEMORY), "Failed to allocate memory.") == 0);
    CHECK(strcmp(zavro_status_message(ZAVRO_FULL_CHROMA_OUTPUT),
                 "Image has full chroma data, can only output to PPM") == 0);
    CHECK(strcmp(zavro_status_message(ZAVRO_IMAGE_TOO_LARGE), "Image too large.") == 0);
    /* The loop treats the statuses as consecutive integers, so one numbered after ZAVRO_NOT_OPAQUE
       would need the upper bound moved. */
    for (int s = ZAVRO_OK; s <= ZAVRO_NOT_OPAQUE; ++s) CHECK(zavro_status_message((zavro_status)s)[0] != 0);
    /* A misuse of the library is named as such, not as a command line. */
    CHECK(strstr(zavro_status_message(ZAVRO_INVALID_SIZE), "raw") == NULL);
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
    /* New fields come out of the reserved tails: the sizes of 0.2.0 stay. */
    CHECK(sizeof(zavro_encode_settings) == 120 && sizeof(zavro_decode_settings) == 104);
    /* Pointer members change these sizes, which is why the numbers are tied to builds with 64-bit
       pointers. */
    CHECK(sizeof(zavro_info) == 64 && sizeof(zavro_image) == 96);
#endif
    CHECK(strcmp(zavro_status_message((zavro_status)99), "Unknown status.") == 0);
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", ZAVRO_VERSION_MAJOR, ZAVRO_VERSION_MINOR,
             ZAVRO_VERSION_PATCH);
    /* The header's macros and the string in the linked library have to agree, so a mismatch
       between the two is caught here. */
    CHECK(strcmp(zavro_version(), version) == 0);
}

/* max_pixels: a stream of more pixels is refused with its own status before
 * any work (a 9-byte header of a huge picture is refused at once, not by
 * the memory check), one of exactly that many decodes, and the field
 * took its bytes from the reserved tail. */
static void check_max_pixels(const pnm* grey) {
    /* The eight bytes of max_pixels and the 56 after them must reach exactly to the end of the
       struct. A new field has to take its bytes from those 56, or callers built against the old
       size would pass a struct that is too short. */
    CHECK(sizeof(zavro_decode_settings) == offsetof(zavro_decode_settings, max_pixels) + 8 + 56);
    CHECK(sizeof(void*) != 8 || sizeof(zavro_decode_settings) == 104); /* as before the field */
    CHECK(offsetof(zavro_decode_settings, max_pixels) == offsetof(zavro_decode_settings, progress_user) +
                                                             sizeof(void*));
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    zavro_decode_settings decode;
    zavro_decode_settings_init(&decode);
    /* Zero is the value for no limit; the decodes in the other checks run with it. */
    CHECK(decode.max_pixels == 0);
    uint8_t* copy = NULL;
    zavro_image view = view_of(grey, 0, &copy);
    uint8_t* stream = NULL;
    size_t size = 0;
    CHECK(zavro_encode(&view, &settings, &stream, &size) == ZAVRO_OK);
    const uint64_t pixels = (uint64_t)grey->width * (uint64_t)grey->height;
    zavro_image out;
    /* Tests both sides of the limit: for the 960 pixels of the 40 x 24 crop, 959 is refused and
       960 is accepted. */
    decode.max_pixels = pixels - 1;
    CHECK(zavro_decode(stream, size, &decode, &out) == ZAVRO_TOO_MANY_PIXELS);
    CHECK(out.planes[0] == NULL && out.internal == NULL);
    decode.max_pixels = pixels;
    CHECK(zavro_decode(stream, size, &decode, &out) == ZAVRO_OK && out.width == grey->width);
    zavro_image_free(&out);
    /* 26000 x 26000: about the largest picture the planes can address. */
    const uint8_t largest[9] = {'Z', 'A', 0x00, 0x3c, 0x36, 0x65, 0x90, 0x65, 0x90};
    /* 0x6590 is 26000, so the header asks for 676 million pixels against a limit of 16777216. The
       memory limit of 1024 bytes would be broken as well, so the status shows which of the two is
       checked first. */
    decode.max_pixels = 4096 * 4096;
    decode.memory_limit = 1024;
    CHECK(zavro_decode(largest, sizeof largest, &decode, &out) == ZAVRO_TOO_MANY_PIXELS);
    CHECK(strcmp(zavro_status_message(ZAVRO_TOO_MANY_PIXELS), "Image has more pixels than allowed.") == 0);
    zavro_free(stream);
    free(copy);
}

/* Exit status 2 means the run could not be set up, 1 that a check failed or a sample was not read,
   and 0 that all checks passed. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: capi_test <zavro program> <samples folder>\n");
        return 2;
    }
    program = argv[1];
    snprintf(scratch, sizeof scratch, "%s", "/tmp/zavro-capi-XXXXXX");
    /* mkdtemp creates the folder and replaces the X characters in place, so the template has to be
       copied into the writable array first. */
    if (!mkdtemp(scratch)) return 2;
    char path[512];
    snprintf(path, sizeof path, "%s/camera.pgm", argv[2]);
    pnm camera = read_pnm(path);
    snprintf(path, sizeof path, "%s/coffee.ppm", argv[2]);
    pnm coffee = read_pnm(path);
    CHECK(camera.width == 512 && coffee.width == 600);
    /* CHECK does not stop the run, so missing samples need this separate exit; the crops below
       would otherwise read from images that were never loaded. */
    if (camera.width == 0 || coffee.width == 0) return 1;

    /* Crops with partial macroblocks, small enough for the optimising modes. */
    pnm grey = crop(&camera, 200, 120, 40, 24);
    pnm colour = crop(&coffee, 236, 136, 37, 21);
    check_image(&grey, "grey.pgm");
    check_image(&colour, "colour.ppm");
    check_planar_input(&colour);
    check_statuses(&grey, &colour);
    check_max_pixels(&grey);
    check_rate_target(&grey, "target.pgm");
    check_rate_target(&colour, "target.ppm");
    check_rgba(&colour);
    /* The second argument is full_chroma, which grey cannot use, so just the colour crop runs with
       both values. */
    check_decode_into(&grey, 0);
    check_decode_into(&colour, 0);
    check_decode_into(&colour, 1);

    free(camera.samples);
    free(coffee.samples);
    free(grey.samples);
    free(colour.samples);
    char command[600];
    snprintf(command, sizeof command, "rm -rf '%s'", scratch);
    /* A folder that cannot be removed is reported but does not change the result of the test. */
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", scratch);
    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
