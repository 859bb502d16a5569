/* zavro._zavro: the codec library for Python, over its public C interface
 * only (zavro/zavro.h).
 *
 * The module is thin: zavro/__init__.py checks and names the arguments and
 * shapes the results; this file takes pixels through the buffer protocol,
 * runs the library with the GIL released, and turns statuses into the
 * exception of each status. While the library works it calls back now and
 * then on the thread that called it; the callback takes the GIL back for a
 * moment, lets Python run pending signal handlers (so Ctrl-C raises
 * KeyboardInterrupt) and calls the caller's progress callable, either of
 * which can stop the run. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "zavro/zavro.h"

#define STATUS_COUNT 12 /* ZAVRO_OK .. ZAVRO_NOT_OPAQUE */

typedef struct {
    PyObject* base_error;               /* zavro.ZavroError */
    PyObject* errors[STATUS_COUNT];     /* the subclass of each status (none for OK) */
} module_state;

static module_state* state_of(PyObject* module) { return (module_state*)PyModule_GetState(module); }

/* The exception of a failed status, with the library's message. */
static PyObject* raise_status(PyObject* module, zavro_status status) {
    module_state* st = state_of(module);
    PyObject* type = st->base_error;
    if ((int)status > 0 && (int)status < STATUS_COUNT && st->errors[status] != NULL) type = st->errors[status];
    PyErr_SetString(type, zavro_status_message(status));
    return NULL;
}

/* ---- a run of the library with the GIL released -------------------------- */

typedef struct {
    PyThreadState* thread; /* the caller's, saved while the library works */
    unsigned long caller;  /* its thread: the only one that may take the GIL back with it */
    PyObject* progress;    /* the caller's callable or Py_None */
    int stopped;           /* a stop was asked: no more Python calls */
    PyObject* exc_type;    /* what stopped it, when Python raised (signal or callable) */
    PyObject* exc_value;
    PyObject* exc_traceback;
} run_state;

/* A progress argument: None or a callable (else TypeError, -1). */
static int check_progress(PyObject* progress) {
    if (progress == Py_None || PyCallable_Check(progress)) return 0;
    PyErr_SetString(PyExc_TypeError, "progress must be callable or None");
    return -1;
}

static void run_begin(run_state* run, PyObject* progress) {
    memset(run, 0, sizeof *run);
    run->progress = progress;
    run->caller = PyThread_get_thread_ident();
    run->thread = PyEval_SaveThread();
}

/* Takes the GIL back; returns non-zero when Python raised during the run
 * (the exception is set again). */
static int run_end(run_state* run) {
    PyEval_RestoreThread(run->thread);
    if (run->exc_type != NULL) {
        PyErr_Restore(run->exc_type, run->exc_value, run->exc_traceback);
        return 1;
    }
    return 0;
}

/* The library's progress callback: called on the calling thread, between
 * rows of work. */
static int run_progress(void* user, const char* step, int done, int total) {
    run_state* run = (run_state*)user;
    if (run->stopped) return 1;
    /* The library calls back on the caller's thread; any other could not
     * take the caller's thread state, so it reports nothing. */
    if (PyThread_get_thread_ident() != run->caller) return 0;
    PyEval_RestoreThread(run->thread);
    int stop = 0;
    if (PyErr_CheckSignals() < 0) {
        stop = 1;
    } else if (run->progress != Py_None) {
        PyObject* result = PyObject_CallFunction(run->progress, "sii", step, done, total);
        if (result == NULL) {
            stop = 1;
        } else {
            const int truth = PyObject_IsTrue(result);
            Py_DECREF(result);
            if (truth != 0) stop = 1; /* asked to cancel, or its truth raised */
        }
    }
    if (stop) {
        run->stopped = 1;
        if (PyErr_Occurred()) PyErr_Fetch(&run->exc_type, &run->exc_value, &run->exc_traceback);
    }
    run->thread = PyEval_SaveThread();
    return stop;
}

/* ---- pixels in ------------------------------------------------------------- */

/* The caller's pixels as the library takes them: rows of width x channels
 * bytes, each row contiguous, `stride` bytes apart; a packed copy when the
 * caller's layout is not of that form. */
typedef struct {
    Py_buffer view;
    int have_view;
    uint8_t* copy;   /* owned, or NULL */
    const uint8_t* rows;
    size_t stride;
    Py_ssize_t width, height, channels;
} pixels_in;

static void pixels_release(pixels_in* p) {
    if (p->have_view) PyBuffer_Release(&p->view);
    p->have_view = 0;
    PyMem_RawFree(p->copy);
    p->copy = NULL;
}

static int is_byte_format(const char* format) {
    if (format == NULL) return 1;
    if (format[0] == '@' || format[0] == '=' || format[0] == '<' || format[0] == '>' || format[0] == '!')
        ++format;
    return strcmp(format, "B") == 0;
}

/* Sizes beyond what the library's int fields hold are refused as the
 * library refuses any size above its limit. */
#define PIXELS_TOO_LARGE (-2)

/* An optional whole number argument: None gives `absent`. */
static int optional_size(PyObject* value, Py_ssize_t absent, Py_ssize_t* out, const char* name) {
    if (value == Py_None) {
        *out = absent;
        return 0;
    }
    *out = PyNumber_AsSsize_t(value, PyExc_OverflowError);
    if (*out == -1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            *out = PY_SSIZE_T_MAX;
            return 0;
        }
        PyErr_Format(PyExc_TypeError, "%s must be a whole number", name);
        return -1;
    }
    return 0;
}

/* Reads the geometry of the buffer (a 2- or 3-dimensional array gives its
 * own; a flat buffer takes width, height, channels and row stride from the
 * arguments, None where not given) and points `p` at its rows. Returns 0,
 * PIXELS_TOO_LARGE, or -1 with an exception set. */
static int pixels_take(PyObject* object, PyObject* width_arg, PyObject* height_arg, PyObject* channels_arg,
                       PyObject* stride_arg, pixels_in* p) {
    memset(p, 0, sizeof *p);
    const Py_ssize_t absent = PY_SSIZE_T_MIN;
    Py_ssize_t width, height, channels, row_stride;
    if (optional_size(width_arg, absent, &width, "width") < 0 ||
        optional_size(height_arg, absent, &height, "height") < 0 ||
        optional_size(channels_arg, absent, &channels, "channels") < 0 ||
        optional_size(stride_arg, absent, &row_stride, "stride") < 0)
        return -1;
    if (PyObject_GetBuffer(object, &p->view, PyBUF_RECORDS_RO) < 0) {
        /* Exporters that cannot describe strides still give plain bytes. */
        PyErr_Clear();
        if (PyObject_GetBuffer(object, &p->view, PyBUF_SIMPLE) < 0) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "pixels must be a uint8 array or a bytes-like object, not %.100s",
                         Py_TYPE(object)->tp_name);
            return -1;
        }
    }
    p->have_view = 1;
    Py_buffer* v = &p->view;
    if (v->itemsize != 1 || !is_byte_format(v->format)) {
        PyErr_Format(PyExc_TypeError, "pixels must be of 8-bit unsigned samples (uint8), not format '%s'",
                     v->format ? v->format : "?");
        return -1;
    }
    /* Byte strides of rows, pixels and channels. */
    Py_ssize_t s_row, s_pixel, s_channel;
    if (v->ndim >= 2) {
        if (v->ndim > 3) {
            PyErr_SetString(PyExc_ValueError, "pixels must have shape (height, width) or (height, width, channels)");
            return -1;
        }
        const Py_ssize_t h = v->shape[0], w = v->shape[1], c = v->ndim == 3 ? v->shape[2] : 1;
        if ((width != absent && width != w) || (height != absent && height != h) ||
            (channels != absent && channels != c)) {
            PyErr_Format(PyExc_ValueError,
                         "width, height and channels do not match the array's shape (%zd, %zd, %zd)", h, w, c);
            return -1;
        }
        if (row_stride != absent) {
            PyErr_SetString(PyExc_ValueError, "stride is for flat buffers: an array has its own");
            return -1;
        }
        width = w;
        height = h;
        channels = c;
        s_row = v->strides ? v->strides[0] : w * c;
        s_pixel = v->strides ? v->strides[1] : c;
        s_channel = v->ndim == 3 && v->strides ? v->strides[2] : 1;
    } else {
        if (width == absent || height == absent || channels == absent) {
            PyErr_SetString(PyExc_ValueError, "a flat buffer needs width=, height= and channels=");
            return -1;
        }
        s_channel = v->ndim == 1 && v->strides ? v->strides[0] : 1;
        s_pixel = channels * s_channel;
        s_row = 0;
    }
    if (channels != 1 && channels != 3 && channels != 4) {
        PyErr_Format(PyExc_ValueError, "pixels must have 1 (grey), 3 (RGB) or 4 (RGBA) channels, not %zd",
                     channels);
        return -1;
    }
    if (width > INT_MAX || height > INT_MAX) return PIXELS_TOO_LARGE;
    p->width = width;
    p->height = height;
    p->channels = channels;
    p->rows = (const uint8_t*)v->buf;
    p->stride = 0;
    if (width <= 0 || height <= 0) return 0; /* the library judges the size */

    const Py_ssize_t row = width * channels; /* both below 2^31 */
    if (v->ndim < 2) {
        /* A flat buffer: rows `stride` samples apart, enough samples for
         * the last row. */
        if (row_stride == absent || height == 1) row_stride = row;
        if (row_stride < row) {
            PyErr_SetString(PyExc_ValueError, "stride is shorter than a row of pixels");
            return -1;
        }
        const Py_ssize_t length = v->shape ? v->shape[0] : v->len;
        if (length < row || (height - 1) > (length - row) / row_stride) {
            PyErr_Format(PyExc_ValueError, "the buffer holds %zd bytes: too few for %zd x %zd x %zd pixels",
                         length, width, height, channels);
            return -1;
        }
        s_row = row_stride * s_channel; /* at most the buffer's length in bytes */
    }
    const int rows_contiguous = (channels == 1 || s_channel == 1) && (width == 1 || s_pixel == channels);
    if (rows_contiguous && (height == 1 || s_row >= row)) {
        p->stride = height == 1 ? (size_t)row : (size_t)s_row;
        return 0;
    }
    /* Any other layout (negative, interleaved or transposed strides) is
     * copied into packed rows. */
    if ((size_t)row > SIZE_MAX / (size_t)height) {
        PyErr_NoMemory();
        return -1;
    }
    p->copy = (uint8_t*)PyMem_RawMalloc((size_t)row * (size_t)height);
    if (p->copy == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    const uint8_t* base = (const uint8_t*)v->buf;
    Py_BEGIN_ALLOW_THREADS
    for (Py_ssize_t y = 0; y < height; ++y) {
        uint8_t* out = p->copy + (size_t)y * (size_t)row;
        const uint8_t* in_row = base + y * s_row;
        for (Py_ssize_t x = 0; x < width; ++x)
            for (Py_ssize_t c = 0; c < channels; ++c) *out++ = in_row[x * s_pixel + c * s_channel];
    }
    Py_END_ALLOW_THREADS
    p->rows = p->copy;
    p->stride = (size_t)row;
    return 0;
}

/* ---- encode ---------------------------------------------------------------- */

static PyObject* zavro_py_encode(PyObject* module, PyObject* args) {
    PyObject *pixels, *width, *height, *channels, *stride;
    int quality, optimise, full_chroma, chroma_override, low_contrast, edge_priority, threads, effort, tuning;
    unsigned long long memory_limit, target_size;
    double target_bpp;
    PyObject* progress;
    if (!PyArg_ParseTuple(args, "OOOOOiiiiiiiKKdiiO:encode", &pixels, &width, &height, &channels, &stride,
                          &quality, &optimise, &full_chroma, &chroma_override, &low_contrast, &edge_priority,
                          &threads, &memory_limit, &target_size, &target_bpp, &effort, &tuning, &progress))
        return NULL;
    if (check_progress(progress) < 0) return NULL;
    pixels_in in;
    const int taken = pixels_take(pixels, width, height, channels, stride, &in);
    if (taken != 0) {
        pixels_release(&in);
        return taken == PIXELS_TOO_LARGE ? raise_status(module, ZAVRO_IMAGE_TOO_LARGE) : NULL;
    }

    zavro_image image;
    memset(&image, 0, sizeof image);
    image.width = (int)in.width;
    image.height = (int)in.height;
    image.format = in.channels == 4 ? ZAVRO_RGBA : in.channels == 3 ? ZAVRO_RGB : ZAVRO_GREY;
    image.planes[0] = (uint8_t*)in.rows;
    image.strides[0] = in.stride;

    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.quality = quality;
    settings.optimise = (zavro_optimise)optimise;
    settings.full_chroma = full_chroma;
    settings.chroma_override = chroma_override;
    settings.low_contrast = low_contrast;
    settings.edge_priority = edge_priority;
    settings.threads = threads;
    settings.memory_limit = (uint64_t)memory_limit;
    settings.target_size = (uint64_t)target_size;
    settings.target_bpp = target_bpp;
    settings.effort = effort;
    settings.tuning = (zavro_tuning)tuning;

    run_state run;
    settings.progress = run_progress;
    settings.progress_user = &run;
    uint8_t* stream = NULL;
    size_t size = 0;
    run_begin(&run, progress);
    const zavro_status status = zavro_encode(&image, &settings, &stream, &size);
    const int raised = run_end(&run);
    pixels_release(&in);
    if (status != ZAVRO_OK || raised) {
        zavro_free(stream);
        if (raised) return NULL;
        return raise_status(module, status);
    }
    PyObject* result = PyBytes_FromStringAndSize((const char*)stream, (Py_ssize_t)size);
    zavro_free(stream);
    return result;
}

/* ---- decode ---------------------------------------------------------------- */

/* One decoded plane as a packed bytearray. */
static PyObject* packed_plane(const uint8_t* plane, size_t stride, size_t row, size_t rows) {
    if (row != 0 && rows > (size_t)PY_SSIZE_T_MAX / row) return PyErr_NoMemory();
    PyObject* out = PyByteArray_FromStringAndSize(NULL, (Py_ssize_t)(row * rows));
    if (out == NULL) return NULL;
    uint8_t* to = (uint8_t*)PyByteArray_AS_STRING(out);
    Py_BEGIN_ALLOW_THREADS
    for (size_t r = 0; r < rows; ++r) memcpy(to + r * row, plane + r * stride, row);
    Py_END_ALLOW_THREADS
    return out;
}

static PyObject* zavro_py_decode(PyObject* module, PyObject* args) {
    Py_buffer data;
    int alternate_filter, threads, output_format;
    unsigned long long memory_limit, max_pixels;
    PyObject* progress;
    if (!PyArg_ParseTuple(args, "y*iiiKKO:decode", &data, &alternate_filter, &threads, &output_format,
                          &memory_limit, &max_pixels, &progress))
        return NULL;
    if (check_progress(progress) < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.alternate_filter = alternate_filter;
    settings.threads = threads;
    settings.output_format = output_format;
    settings.memory_limit = (uint64_t)memory_limit;
    settings.max_pixels = (uint64_t)max_pixels;
    run_state run;
    settings.progress = run_progress;
    settings.progress_user = &run;
    zavro_image image;
    memset(&image, 0, sizeof image);
    run_begin(&run, progress);
    const zavro_status status = zavro_decode((const uint8_t*)data.buf, (size_t)data.len, &settings, &image);
    const int raised = run_end(&run);
    PyBuffer_Release(&data);
    if (status != ZAVRO_OK || raised) {
        zavro_image_free(&image);
        if (raised) return NULL;
        return raise_status(module, status);
    }

    const size_t w = (size_t)image.width, h = (size_t)image.height;
    PyObject* planes = NULL;
    int channels = 1;
    if (image.format == ZAVRO_GREY || image.format == ZAVRO_RGB || image.format == ZAVRO_RGBA) {
        channels = image.format == ZAVRO_RGBA ? 4 : image.format == ZAVRO_RGB ? 3 : 1;
        planes = packed_plane(image.planes[0], image.strides[0], w * (size_t)channels, h);
    } else {
        /* Y, Cb, Cr: chroma at half size for 4:2:0. */
        const int half = image.format == ZAVRO_YUV420;
        const size_t cw = half ? (w + 1) / 2 : w, ch = half ? (h + 1) / 2 : h;
        PyObject* y = packed_plane(image.planes[0], image.strides[0], w, h);
        PyObject* cb = y ? packed_plane(image.planes[1], image.strides[1], cw, ch) : NULL;
        PyObject* cr = cb ? packed_plane(image.planes[2], image.strides[2], cw, ch) : NULL;
        if (cr != NULL) planes = PyTuple_Pack(3, y, cb, cr);
        Py_XDECREF(y);
        Py_XDECREF(cb);
        Py_XDECREF(cr);
        channels = 3;
    }
    const int format = (int)image.format;
    const unsigned flags = image.flags;
    zavro_image_free(&image);
    if (planes == NULL) return NULL;
    return Py_BuildValue("(NiiiiI)", planes, (int)w, (int)h, channels, format, flags);
}

/* ---- info ------------------------------------------------------------------ */

static PyObject* zavro_py_info(PyObject* module, PyObject* args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:info", &data)) return NULL;
    zavro_info info;
    const zavro_status status = zavro_get_info((const uint8_t*)data.buf, (size_t)data.len, &info);
    PyBuffer_Release(&data);
    if (status != ZAVRO_OK) return raise_status(module, status);
    return Py_BuildValue("(iiiiiiii)", info.width, info.height, (int)info.chroma, info.optimised, info.mse,
                         info.quality, info.chroma_qp, info.orientation);
}

/* The exception a status raises, without raising it (for the tests of
 * statuses no input reaches). */
static PyObject* zavro_py_error_for_status(PyObject* module, PyObject* args) {
    int status;
    if (!PyArg_ParseTuple(args, "i:error_for_status", &status)) return NULL;
    if (status == ZAVRO_OK) Py_RETURN_NONE;
    raise_status(module, (zavro_status)status);
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

static PyMethodDef methods[] = {
    {"encode", zavro_py_encode, METH_VARARGS,
     "encode(pixels, width, height, channels, stride, quality, optimise, full_chroma, chroma_override,"
     " low_contrast, edge_priority, threads, memory_limit, target_size, target_bpp, effort, tuning, progress) -> bytes"},
    {"decode", zavro_py_decode, METH_VARARGS,
     "decode(data, alternate_filter, threads, output_format, memory_limit, max_pixels, progress)"
     " -> (planes, width, height, channels, format, flags)"},
    {"info", zavro_py_info, METH_VARARGS,
     "info(data) -> (width, height, chroma, optimised, mse, quality, chroma_qp, orientation)"},
    {"error_for_status", zavro_py_error_for_status, METH_VARARGS,
     "error_for_status(status) -> the exception instance a status raises"},
    {NULL, NULL, 0, NULL},
};

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
    module_state* st = state_of(module);
    Py_VISIT(st->base_error);
    for (int i = 0; i < STATUS_COUNT; ++i) Py_VISIT(st->errors[i]);
    return 0;
}

static int module_clear(PyObject* module) {
    module_state* st = state_of(module);
    Py_CLEAR(st->base_error);
    for (int i = 0; i < STATUS_COUNT; ++i) Py_CLEAR(st->errors[i]);
    return 0;
}

static void module_free(void* module) { module_clear((PyObject*)module); }

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "zavro._zavro", "The ZAVRO codec library (see the zavro package).",
    sizeof(module_state),  methods,         NULL,
    module_traverse,       module_clear,    module_free,
};

/* The exception classes: ZavroError, and one subclass per failing status,
 * also deriving from the built-in exception a Python caller would expect. */
static const struct {
    zavro_status status;
    const char* name;
    const char* doc;
} error_classes[] = {
    {ZAVRO_INVALID_ARGUMENT, "InvalidArgumentError", "A setting or an argument out of its range."},
    {ZAVRO_CORRUPT_STREAM, "CorruptStreamError", "The stream header is corrupt or of an unknown kind."},
    {ZAVRO_FULL_CHROMA_OUTPUT, "FullChromaOutputError", "A full-chroma stream was asked for 4:2:0 planes."},
    {ZAVRO_FULL_CHROMA_NEEDS_COLOUR, "FullChromaNeedsColourError", "Full chroma was asked for a grey input."},
    {ZAVRO_IMAGE_TOO_LARGE, "ImageTooLargeError", "Wider or taller than 65535 pixels, or too large to address."},
    {ZAVRO_INVALID_SIZE, "InvalidSizeError", "A negative width or height."},
    {ZAVRO_OUT_OF_MEMORY, "OutOfMemoryError", "More memory than the limit allows, or an allocation failed."},
    {ZAVRO_CANCELLED, "CancelledError", "The progress callable asked to stop."},
    {ZAVRO_INTERNAL_ERROR, "InternalError", "A fault of the library itself."},
    {ZAVRO_TOO_MANY_PIXELS, "TooManyPixelsError", "A stream of more pixels than the decode's max_pixels."},
    {ZAVRO_NOT_OPAQUE, "NotOpaqueError", "RGBA input with an alpha below 255 somewhere."},
};

static PyObject* builtin_base_of(zavro_status status) {
    switch (status) {
    case ZAVRO_INVALID_ARGUMENT:
    case ZAVRO_FULL_CHROMA_NEEDS_COLOUR:
    case ZAVRO_IMAGE_TOO_LARGE:
    case ZAVRO_INVALID_SIZE:
    case ZAVRO_TOO_MANY_PIXELS:
    case ZAVRO_NOT_OPAQUE: return PyExc_ValueError;
    case ZAVRO_OUT_OF_MEMORY: return PyExc_MemoryError;
    default: return NULL;
    }
}

PyMODINIT_FUNC PyInit__zavro(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (module == NULL) return NULL;
    module_state* st = state_of(module);
    PyObject* status_key = NULL;
    st->base_error = PyErr_NewExceptionWithDoc("zavro.ZavroError",
                                               "A failure the ZAVRO library reported; `status` is its status value.",
                                               NULL, NULL);
    if (st->base_error == NULL) goto fail;
    status_key = PyUnicode_FromString("status");
    if (status_key == NULL || PyObject_SetAttr(st->base_error, status_key, Py_None) < 0) goto fail;
    if (PyModule_AddObjectRef(module, "ZavroError", st->base_error) < 0) goto fail;
    for (size_t i = 0; i < sizeof error_classes / sizeof error_classes[0]; ++i) {
        const zavro_status status = error_classes[i].status;
        PyObject* builtin = builtin_base_of(status);
        PyObject* bases = builtin ? PyTuple_Pack(2, st->base_error, builtin) : PyTuple_Pack(1, st->base_error);
        if (bases == NULL) goto fail;
        char qualified[96];
        snprintf(qualified, sizeof qualified, "zavro.%s", error_classes[i].name);
        PyObject* type = PyErr_NewExceptionWithDoc(qualified, error_classes[i].doc, bases, NULL);
        Py_DECREF(bases);
        if (type == NULL) goto fail;
        st->errors[status] = type;
        PyObject* value = PyLong_FromLong((long)status);
        const int failed = value == NULL || PyObject_SetAttr(type, status_key, value) < 0;
        Py_XDECREF(value);
        if (failed || PyModule_AddObjectRef(module, error_classes[i].name, type) < 0) goto fail;
    }
    Py_CLEAR(status_key);
    if (PyModule_AddStringConstant(module, "library_version", zavro_version()) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "IMAGE_TRUNCATED", (long)ZAVRO_IMAGE_TRUNCATED) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "FORMAT_NATURAL", ZAVRO_FORMAT_NATURAL) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "GREY", ZAVRO_GREY) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "RGB", ZAVRO_RGB) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "YUV420", ZAVRO_YUV420) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "YUV444", ZAVRO_YUV444) < 0) goto fail;
    if (PyModule_AddIntConstant(module, "RGBA", ZAVRO_RGBA) < 0) goto fail;
    return module;
fail:
    Py_XDECREF(status_key);
    Py_DECREF(module);
    return NULL;
}
