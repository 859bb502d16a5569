/* An outside program of the installed zavro library, built against the
 * installed header and library only (with pkg-config, or with CMake's
 * find_package). It encodes a small picture through the public API, decodes
 * the stream again and checks what comes back; the files it writes let the
 * test compare its bytes with the installed program's.
 *
 *   consumer grey|rgb|yuv420 SOURCE STREAM DECODED
 *
 * SOURCE receives the picture (PGM, PPM or raw Y, Cb, Cr planes), STREAM the
 * stream zavro_encode made at quality 60, DECODED what zavro_decode gave back
 * in the program's output form (PGM, PPM, or the -yuv planes). Exit status 0
 * when every check held, 1 with one line on standard error when one failed.
 */
#include <zavro/zavro.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 37, kHeight = 29, kQuality = 60 };

static int fail(const char* what) {
    fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

static int fail_status(const char* call, zavro_status status) {
    fprintf(stderr, "consumer: %s gave status %d (%s)\n", call, (int)status, zavro_status_message(status));
    return 1;
}

/* A smooth picture with texture: sample (x, y) of plane p. */
static uint8_t sample(int x, int y, int p) {
    const double v = 128.0 + 60.0 * sin(0.21 * x + p) + 40.0 * cos(0.13 * y - p) + (x * 7 + y * 3 + p) % 5;
    return (uint8_t)(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
}

/* Writes the rows of a plane, dropping the stride's padding. */
static int write_plane(FILE* file, const uint8_t* plane, size_t stride, size_t row, int rows) {
    for (int y = 0; y < rows; ++y)
        if (fwrite(plane + (size_t)y * stride, 1, row, file) != row) return 0;
    return 1;
}

/* Writes an image as the program writes it: PGM, PPM or raw planes. */
static int write_image(const char* path, const zavro_image* image) {
    FILE* file = fopen(path, "wb");
    if (!file) return 0;
    const int w = image->width, h = image->height;
    int ok = 1;
    if (image->format == ZAVRO_GREY) {
        ok = fprintf(file, "P5\n%d %d\n255\n", w, h) > 0 &&
             write_plane(file, image->planes[0], image->strides[0], (size_t)w, h);
    } else if (image->format == ZAVRO_RGB) {
        ok = fprintf(file, "P6\n%d %d\n255\n", w, h) > 0 &&
             write_plane(file, image->planes[0], image->strides[0], (size_t)w * 3, h);
    } else {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        ok = write_plane(file, image->planes[0], image->strides[0], (size_t)w, h) &&
             write_plane(file, image->planes[1], image->strides[1], (size_t)cw, ch) &&
             write_plane(file, image->planes[2], image->strides[2], (size_t)cw, ch);
    }
    return fclose(file) == 0 && ok;
}

/* Peak signal-to-noise ratio of plane 0 of two images of one size and format. */
static double psnr(const zavro_image* a, const zavro_image* b, size_t row) {
    double sum = 0.0;
    for (int y = 0; y < a->height; ++y)
        for (size_t x = 0; x < row; ++x) {
            const double d = (double)a->planes[0][(size_t)y * a->strides[0] + x] -
                             (double)b->planes[0][(size_t)y * b->strides[0] + x];
            sum += d * d;
        }
    return sum == 0.0 ? 99.0 : 10.0 * log10(255.0 * 255.0 * (double)row * a->height / sum);
}

int main(int argc, char** argv) {
    if (argc != 5) return fail("usage: consumer grey|rgb|yuv420 SOURCE STREAM DECODED");
    zavro_pixel_format format;
    zavro_chroma chroma;
    if (strcmp(argv[1], "grey") == 0) {
        format = ZAVRO_GREY;
        chroma = ZAVRO_CHROMA_GREY;
    } else if (strcmp(argv[1], "rgb") == 0) {
        format = ZAVRO_RGB;
        chroma = ZAVRO_CHROMA_420;
    } else if (strcmp(argv[1], "yuv420") == 0) {
        format = ZAVRO_YUV420;
        chroma = ZAVRO_CHROMA_420;
    } else {
        return fail("unknown pixel format");
    }

    /* The library linked is the one the header describes. */
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", ZAVRO_VERSION_MAJOR, ZAVRO_VERSION_MINOR, ZAVRO_VERSION_PATCH);
    if (strcmp(zavro_version(), version) != 0) return fail("zavro_version differs from the header's version");

    /* The picture, in rows padded beyond their width. */
    const int w = kWidth, h = kHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
    zavro_image source;
    memset(&source, 0, sizeof source);
    source.width = w;
    source.height = h;
    source.format = format;
    const int planes = format == ZAVRO_YUV420 ? 3 : 1;
    for (int p = 0; p < planes; ++p) {
        const int pw = p == 0 ? w : cw, ph = p == 0 ? h : ch;
        const size_t row = format == ZAVRO_RGB ? (size_t)pw * 3 : (size_t)pw;
        source.strides[p] = row + 5;
        source.planes[p] = malloc(source.strides[p] * (size_t)ph);
        if (!source.planes[p]) return fail("out of memory");
        memset(source.planes[p], 0xA5, source.strides[p] * (size_t)ph);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                uint8_t* at = source.planes[p] + (size_t)y * source.strides[p];
                if (format == ZAVRO_RGB)
                    for (int c = 0; c < 3; ++c) at[(size_t)x * 3 + (size_t)c] = sample(x, y, c + 1);
                else
                    at[x] = sample(x, y, p + 1);
            }
    }
    if (!write_image(argv[2], &source)) return fail("cannot write the source image");

    zavro_encode_settings encode;
    zavro_encode_settings_init(&encode);
    encode.quality = kQuality;

    /* A bad argument is a status, and leaves no stream behind. */
    uint8_t* stream = (uint8_t*)&encode;
    size_t size = 1;
    zavro_status status = zavro_encode(NULL, &encode, &stream, &size);
    if (status != ZAVRO_INVALID_ARGUMENT) return fail_status("zavro_encode(NULL image)", status);
    if (stream != NULL || size != 0) return fail("a failed zavro_encode left a stream");

    status = zavro_encode(&source, &encode, &stream, &size);
    if (status != ZAVRO_OK) return fail_status("zavro_encode", status);
    if (stream == NULL || size <= 9) return fail("zavro_encode gave no payload");
    FILE* file = fopen(argv[3], "wb");
    if (!file || fwrite(stream, 1, size, file) != size || fclose(file) != 0) return fail("cannot write the stream");

    zavro_info info;
    status = zavro_get_info(stream, size, &info);
    if (status != ZAVRO_OK) return fail_status("zavro_get_info", status);
    if (info.width != w || info.height != h || info.chroma != chroma || info.optimised || info.mse ||
        info.quality != kQuality || info.hundred_minus_quality != 100 - kQuality)
        return fail("zavro_get_info does not describe the encoded picture");
    status = zavro_get_info(stream, 4, &info);
    if (status == ZAVRO_OK) return fail("zavro_get_info accepted a 4-byte header");

    zavro_decode_settings decode;
    zavro_decode_settings_init(&decode);
    if (format == ZAVRO_YUV420) decode.output_format = ZAVRO_YUV420;
    zavro_image decoded;
    memset(&decoded, 0, sizeof decoded);
    status = zavro_decode(stream, size, &decode, &decoded);
    if (status != ZAVRO_OK) return fail_status("zavro_decode", status);
    if (decoded.width != w || decoded.height != h || decoded.format != format || decoded.flags != 0)
        return fail("zavro_decode gave an image of another size, format or with flags");
    const double quality = psnr(&source, &decoded, format == ZAVRO_RGB ? (size_t)w * 3 : (size_t)w);
    if (quality < 30.0) {
        fprintf(stderr, "consumer: decoded picture at %.2f dB, below 30 dB\n", quality);
        return 1;
    }
    if (!write_image(argv[4], &decoded)) return fail("cannot write the decoded image");

    /* The same pixels into planes of our own, rows padded. */
    zavro_image own;
    memset(&own, 0, sizeof own);
    own.width = w;
    own.height = h;
    own.format = format;
    for (int p = 0; p < planes; ++p) {
        own.strides[p] = source.strides[p] + 3;
        own.planes[p] = calloc(own.strides[p] * (size_t)h, 1);
        if (!own.planes[p]) return fail("out of memory");
    }
    status = zavro_decode_into(stream, size, &decode, &own);
    if (status != ZAVRO_OK) return fail_status("zavro_decode_into", status);
    for (int p = 0; p < planes; ++p) {
        const size_t row = format == ZAVRO_RGB ? (size_t)w * 3 : p == 0 ? (size_t)w : (size_t)cw;
        for (int y = 0; y < (p == 0 ? h : ch); ++y)
            if (memcmp(own.planes[p] + (size_t)y * own.strides[p], decoded.planes[p] + (size_t)y * decoded.strides[p],
                       row) != 0)
                return fail("zavro_decode_into differs from zavro_decode");
        free(own.planes[p]);
    }

    /* A cut payload still decodes, to a picture of the full size. */
    zavro_image_free(&decoded);
    status = zavro_decode(stream, size / 2, &decode, &decoded);
    if (status != ZAVRO_OK) return fail_status("zavro_decode of half a stream", status);
    if (decoded.width != w || decoded.height != h || decoded.planes[0] == NULL)
        return fail("half a stream decoded to another size");
    zavro_image_free(&decoded);
    if (decoded.planes[0] != NULL) return fail("zavro_image_free left the planes");

    zavro_free(stream);
    for (int p = 0; p < planes; ++p) free(source.planes[p]);
    printf("consumer: %s %dx%d, %zu bytes, %.2f dB\n", argv[1], w, h, size, quality);
    return 0;
}
