/* The gdk-pixbuf loader of ZAVRO streams, so that GTK viewers, file managers
 * and thumbnailers open `.zavro` files. A client of the public library
 * interface only (zavro/zavro.h).
 *
 * The stream comes in pieces (load_increment); its header, the first nine
 * bytes, gives the size as soon as it is there, which the viewer may use to
 * pick a smaller size or to stop. The picture is decoded when the stream has
 * ended (stop_load), since a stream has no length field to tell its end
 * earlier.
 *
 * Bad input: a header the library refuses fails with the library's message;
 * a damaged or truncated payload gives the image the library decodes from it,
 * and a truncated one carries the option "zavro::truncated" = "true". */
#include <stdint.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <zavro/zavro.h>

/* The header: 'Z', then 'A' or 'E' (the two syntax variants), then seven
 * bytes of settings and size. */
#define ZAVRO_HEADER_SIZE 9

/* The largest picture the loader decodes: a viewer should not take
 * gigabytes or minutes for one file (a stream may claim up to 65535 x 65535
 * pixels, and decoding costs time per pixel whatever the stream's length).
 * Checked on the header as soon as it is in, and given to the library as
 * its max_pixels. */
#define ZAVRO_LOADER_MAX_PIXELS UINT64_C(100000000)

/* The most stream bytes the loader keeps (payload beyond the picture's end
 * is never read, so a longer file is not a picture this loader can show). */
#define ZAVRO_LOADER_MAX_BYTES (G_MAXUINT32 / 2u)

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    GByteArray* stream;
    gboolean header_read; /* the header was read and accepted */
    gboolean no_image;    /* the caller asked for the size only */
} ZavroContext;

static void set_error(GError** error, GdkPixbufError code, const char* text) {
    g_set_error(error, GDK_PIXBUF_ERROR, code, "Could not read the ZAVRO image: %s", text);
}

static void free_context(ZavroContext* context) {
    if (context->stream) g_byte_array_unref(context->stream);
    g_free(context);
}

static gpointer zavro_begin_load(GdkPixbufModuleSizeFunc size_func,
                                 GdkPixbufModulePreparedFunc prepared_func,
                                 GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                                 GError** error) {
    (void)error;
    ZavroContext* context = g_new0(ZavroContext, 1);
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    context->stream = g_byte_array_new();
    return context;
}

/* Reads the header once its bytes are in: refuses what the library refuses
 * and pictures beyond the loader's limit, and tells the caller the size. */
static gboolean read_header(ZavroContext* context, GError** error) {
    zavro_info info;
    const zavro_status status = zavro_get_info(context->stream->data, context->stream->len, &info);
    if (status != ZAVRO_OK) {
        set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, zavro_status_message(status));
        return FALSE;
    }
    if (info.width == 0 || info.height == 0) {
        set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the picture has no pixels");
        return FALSE;
    }
    if ((uint64_t)info.width * (uint64_t)info.height > ZAVRO_LOADER_MAX_PIXELS) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "Could not read the ZAVRO image: %d x %d pixels is more than the loader's "
                    "limit of %u megapixels",
                    info.width, info.height, (unsigned)(ZAVRO_LOADER_MAX_PIXELS / 1000000u));
        return FALSE;
    }
    int width = info.width, height = info.height;
    if (context->size_func) context->size_func(&width, &height, context->user_data);
    context->no_image = width == 0 || height == 0;
    context->header_read = TRUE;
    return TRUE;
}

static gboolean zavro_load_increment(gpointer data, const guchar* buffer, guint size,
                                     GError** error) {
    ZavroContext* context = data;
    if (context->no_image) return TRUE;
    if (size > ZAVRO_LOADER_MAX_BYTES - context->stream->len) {
        set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "the file is too long for a stream");
        return FALSE;
    }
    g_byte_array_append(context->stream, buffer, size);
    if (!context->header_read && context->stream->len >= ZAVRO_HEADER_SIZE)
        return read_header(context, error);
    return TRUE;
}

static void free_decoded(guchar* pixels, gpointer data) {
    (void)pixels;
    zavro_image_free(data);
    g_free(data);
}

static GdkPixbufError pixbuf_error_of(zavro_status status) {
    switch (status) {
        case ZAVRO_CORRUPT_STREAM:
            return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        case ZAVRO_OUT_OF_MEMORY:
        case ZAVRO_IMAGE_TOO_LARGE:
        case ZAVRO_TOO_MANY_PIXELS:
            return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        default:
            return GDK_PIXBUF_ERROR_FAILED;
    }
}

static gboolean zavro_stop_load(gpointer data, GError** error) {
    ZavroContext* context = data;
    if (!context->header_read) {
        /* A header the library refused failed in load_increment already:
         * here the file ended within the header. */
        set_error(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                  context->stream->len == 0 ? "the file is empty" : "the file ends within the header");
        free_context(context);
        return FALSE;
    }
    if (context->no_image) {
        free_context(context);
        return TRUE;
    }

    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.output_format = ZAVRO_RGB;
    settings.max_pixels = ZAVRO_LOADER_MAX_PIXELS;
    zavro_image* image = g_new0(zavro_image, 1);
    const zavro_status status =
        zavro_decode(context->stream->data, context->stream->len, &settings, image);
    g_byte_array_unref(context->stream);
    context->stream = NULL;
    if (status != ZAVRO_OK) {
        set_error(error, pixbuf_error_of(status), zavro_status_message(status));
        g_free(image);
        free_context(context);
        return FALSE;
    }

    /* The pixbuf takes the decoded planes as they are and frees them with
     * the library when it goes. */
    const int width = image->width, height = image->height;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image->planes[0], GDK_COLORSPACE_RGB, FALSE, 8,
                                                 width, height, (int)image->strides[0],
                                                 free_decoded, image);
    if (!pixbuf) {
        free_decoded(NULL, image);
        set_error(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, zavro_status_message(ZAVRO_OUT_OF_MEMORY));
        free_context(context);
        return FALSE;
    }
    if (image->flags & ZAVRO_IMAGE_TRUNCATED) gdk_pixbuf_set_option(pixbuf, "zavro::truncated", "true");
    if (context->prepared_func) context->prepared_func(pixbuf, NULL, context->user_data);
    if (context->updated_func) context->updated_func(pixbuf, 0, 0, width, height, context->user_data);
    g_object_unref(pixbuf);
    free_context(context);
    return TRUE;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = zavro_begin_load;
    module->stop_load = zavro_stop_load;
    module->load_increment = zavro_load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    /* 'Z' and the variant letter; the rest of the header is checked by the
     * library. */
    static GdkPixbufModulePattern signature[] = {
        {"ZA", NULL, 100},
        {"ZE", NULL, 100},
        {NULL, NULL, 0},
    };
    static gchar* mime_types[] = {"image/x-zavro", NULL};
    static gchar* extensions[] = {"zavro", NULL};
    info->name = "zavro";
    info->signature = signature;
    info->description = "ZAVRO image";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "BSD-2-Clause";
}
