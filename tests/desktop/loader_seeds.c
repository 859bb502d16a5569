/* The decode fuzz corpus through the gdk-pixbuf loader of the build tree
 * (GDK_PIXBUF_MODULE_FILE names its loaders cache):
 *
 *     loader_seeds DIR...
 *
 * Each file is a decode fuzz input: its first byte chose the fuzzer's decode
 * settings, the rest is the stream. The stream goes through an incremental
 * loader of the zavro type in pieces of 7 bytes (so the header arrives split)
 * and must either fail with a message or give a pixbuf of the stream's size
 * whose pixels are the library's RGB decode, truncation flag included. Under
 * the sanitizers this runs the loader and the decoder on every seed.
 *
 * As in the fuzzer, pictures above a few hundred pixels are not decoded (a
 * damaged stream can cost a millisecond a pixel under the sanitizers); those
 * above the loader's limit must be refused from the header alone. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <zavro/zavro.h>

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    size_t capacity = 4096, used = 0;
    unsigned char* data = malloc(capacity);
    size_t got;
    while (data && (got = fread(data + used, 1, capacity - used, f)) > 0) {
        used += got;
        if (used == capacity) {
            unsigned char* grown = realloc(data, capacity *= 2);
            if (!grown) free(data);
            data = grown;
        }
    }
    fclose(f);
    *size = used;
    return data;
}

/* The fuzzer's caps on the padded area, and the loader's limit. */
#define MAX_PADDED_AREA (32u * 32u)
#define MAX_OPTIMISED_AREA (32u * 16u)
#define LOADER_MAX_PIXELS 100000000u

static size_t pad16(size_t v) { return (v + 15) / 16 * 16; }

/* Loads the stream in pieces; returns whether it loaded. */
static gboolean load(GdkPixbufLoader* loader, const unsigned char* stream, size_t size, GError** error) {
    gboolean ok = TRUE;
    for (size_t start = 0; ok && start < size; start += 7)
        ok = gdk_pixbuf_loader_write(loader, stream + start, size - start < 7 ? size - start : 7, error);
    if (ok) return gdk_pixbuf_loader_close(loader, error);
    gdk_pixbuf_loader_close(loader, NULL);
    return FALSE;
}

/* 0 when the loader refuses a picture beyond its limit. */
static int check_refused(const char* name, const unsigned char* stream, size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("zavro", NULL);
    GError* error = NULL;
    const gboolean ok = loader && load(loader, stream, size, &error);
    const int failed = ok || !error || !strstr(error->message, "megapixels");
    if (failed) fprintf(stderr, "%s: a picture beyond the limit is not refused\n", name);
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    return failed;
}

/* 0 when the loader's outcome for the stream is the library's. */
static int check_stream(const char* name, const unsigned char* stream, size_t size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("zavro", NULL);
    if (!loader) {
        fprintf(stderr, "%s: no zavro loader in GDK_PIXBUF_MODULE_FILE\n", name);
        return 1;
    }
    GError* error = NULL;
    const gboolean ok = load(loader, stream, size, &error);

    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.output_format = ZAVRO_RGB;
    zavro_image image = {0};
    const zavro_status status = zavro_decode(stream, size, &settings, &image);
    int failed = 0;
    if (!ok) {
        if (!error || !error->message[0]) {
            fprintf(stderr, "%s: the loader failed without a message\n", name);
            failed = 1;
        } else if (status == ZAVRO_OK && image.width > 0 && image.height > 0) {
            fprintf(stderr, "%s: the loader failed (%s), the library decodes it\n", name, error->message);
            failed = 1;
        }
    } else {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (status != ZAVRO_OK || !pixbuf) {
            fprintf(stderr, "%s: the loader gave %s, the library status %d\n", name,
                    pixbuf ? "a pixbuf" : "no pixbuf", (int)status);
            failed = 1;
        } else if (gdk_pixbuf_get_width(pixbuf) != image.width || gdk_pixbuf_get_height(pixbuf) != image.height) {
            fprintf(stderr, "%s: %dx%d, the library %dx%d\n", name, gdk_pixbuf_get_width(pixbuf),
                    gdk_pixbuf_get_height(pixbuf), image.width, image.height);
            failed = 1;
        } else {
            const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            for (int y = 0; y < image.height && !failed; ++y)
                if (memcmp(pixels + (size_t)y * (size_t)stride, image.planes[0] + (size_t)y * image.strides[0],
                           (size_t)image.width * 3) != 0) {
                    fprintf(stderr, "%s: row %d differs from the library's\n", name, y);
                    failed = 1;
                }
            const gboolean marked = gdk_pixbuf_get_option(pixbuf, "zavro::truncated") != NULL;
            if (marked != ((image.flags & ZAVRO_IMAGE_TRUNCATED) != 0)) {
                fprintf(stderr, "%s: truncation flag %d, the library's %u\n", name, marked,
                        image.flags & ZAVRO_IMAGE_TRUNCATED);
                failed = 1;
            }
        }
    }
    if (error) g_error_free(error);
    zavro_image_free(&image);
    g_object_unref(loader);
    return failed;
}

int main(int argc, char** argv) {
    int files = 0, failures = 0, refused = 0, large = 0;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (!dir) {
            fprintf(stderr, "%s: cannot open the folder\n", argv[i]);
            return 1;
        }
        struct dirent* entry;
        while ((entry = readdir(dir)) != NULL) {
            if (entry->d_name[0] == '.') continue;
            char path[4096];
            snprintf(path, sizeof path, "%s/%s", argv[i], entry->d_name);
            size_t size = 0;
            unsigned char* data = read_file(path, &size);
            if (!data) {
                fprintf(stderr, "%s: cannot read it\n", path);
                return 1;
            }
            ++files;
            zavro_info info;
            if (size == 0) {
                /* no stream */
            } else if (zavro_get_info(data + 1, size - 1, &info) != ZAVRO_OK) {
                ++refused;
                failures += check_stream(path, data + 1, size - 1);
            } else if ((size_t)info.width * (size_t)info.height > LOADER_MAX_PIXELS) {
                ++large;
                failures += check_refused(path, data + 1, size - 1);
            } else if (pad16((size_t)info.width) * pad16((size_t)info.height) <=
                       (info.optimised ? MAX_OPTIMISED_AREA : MAX_PADDED_AREA)) {
                failures += check_stream(path, data + 1, size - 1);
            } else {
                ++large;
            }
            free(data);
        }
        closedir(dir);
    }
    if (files == 0) {
        fprintf(stderr, "no inputs\n");
        return 1;
    }
    printf("%d seeds through the loader (%d with a refused header, %d too large to decode), %d failed\n",
           files, refused, large, failures);
    return failures == 0 ? 0 : 1;
}
