"""ZAVRO, a lossy still-image codec, for Python.

    import numpy, zavro
    stream = zavro.encode(pixels, quality=70)        # uint8 (H, W) or (H, W, 3)
    pixels = zavro.decode(stream)                    # numpy array
    zavro.info(stream)                               # size, chroma, mode, ...

Streams and pixels are byte for byte those of the ``zavro`` program with
the same options. The library runs with the GIL released, so threads encode
and decode in parallel. Failures raise a subclass of ``ZavroError`` for
each of the library's statuses. After ``import zavro``, Pillow opens and
saves ``.zavro`` files (``zavro.pillow``).
"""

from collections import namedtuple

from . import _zavro
from ._zavro import (
    CancelledError,
    CorruptStreamError,
    FullChromaNeedsColourError,
    FullChromaOutputError,
    ImageTooLargeError,
    InternalError,
    InvalidArgumentError,
    InvalidSizeError,
    NotOpaqueError,
    OutOfMemoryError,
    TooManyPixelsError,
    ZavroError,
)

__version__ = _zavro.library_version

__all__ = [
    "encode", "decode", "info", "Info",
    "ZavroError", "InvalidArgumentError", "CorruptStreamError", "FullChromaOutputError",
    "FullChromaNeedsColourError", "ImageTooLargeError", "InvalidSizeError", "OutOfMemoryError",
    "CancelledError", "InternalError", "TooManyPixelsError", "NotOpaqueError", "TruncatedStreamError",
    "MIME_TYPE", "EXTENSION",
]

MIME_TYPE = "image/x-zavro"
EXTENSION = ".zavro"


class TruncatedStreamError(ZavroError):
    """The stream ended before the image was complete (raised only when a
    decode is asked not to allow it: by default such a stream decodes into
    a complete image, as the format intends)."""

    status = None


_OPTIMISE = {None: 0, False: 0, "none": 0, "visual": 1, True: 1, "mse": 2}


_TUNING = {None: 0, "visual": 1, "psnr": 2}


def _tuning_value(tuning):
    try:
        return _TUNING[tuning]
    except (KeyError, TypeError):
        raise ValueError(f'tuning must be None, "visual" or "psnr", not {tuning!r}') from None


def _optimise_value(optimise):
    try:
        return _OPTIMISE[optimise]
    except (KeyError, TypeError):
        raise ValueError(f'optimise must be None, "visual" or "mse", not {optimise!r}') from None


def _whole(value, name):
    """An int argument, checked: bool and float are refused."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def _int_field(value, name):
    """A value for one of the library's int fields; values beyond its range
    are clamped to just outside the valid ones, so the library refuses them
    as the out-of-range values they are."""
    return max(-(2**31), min(2**31 - 1, _whole(value, name)))


def encode(pixels, quality=40, optimise=None, full_chroma=False, chroma_qp=None, low_contrast=None,
           edge_priority=None, threads=0, progress=None, *, width=None, height=None, channels=None,
           stride=None, memory_limit=0, target_size=None, target_bpp=None, effort=None, tuning=None):
    """Encodes 8-bit pixels into a ZAVRO stream (bytes).

    ``pixels`` is a uint8 array of shape (H, W) for grey, (H, W, 3) for
    RGB or (H, W, 4) for RGBA with every alpha 255 (else NotOpaqueError:
    the format has no alpha), contiguous or strided (any numpy view), or any
    object with the buffer protocol together with ``width``, ``height`` and
    ``channels`` (1, 3 or 4) and, when rows are padded, ``stride`` (bytes
    from one row to the next).

    The settings are the program's options, with its defaults:
      quality        -q, 0 (worst) .. 100 (best), default 40
      optimise       None (plain), "visual" (-ov) or "mse" (-or)
      full_chroma    -ac: keep full-resolution chroma for RGB input
      chroma_qp      -qc, 0..80: override the chroma quantiser (80 - value)
      low_contrast   -plc: weight of low-contrast details (default 500;
                     no effect with optimise="mse")
      edge_priority  -peq, 0..100 (default 57)
      threads        -j: 0 for every processor; never changes the stream
      memory_limit   bytes the run may hold (0: what the machine can give)
      target_size    -size: the best quality whose stream has at most this
                     many bytes (quality is then not used)
      target_bpp     -bpp: the same in bits per pixel; with both, the stream
                     meets both. When even quality 0 is larger, its stream is
                     returned; info(stream).quality tells the quality chosen.
      effort         -e, 1 (fastest) .. 9 (smallest): an effort level in place
                     of the format's own modes (None: those, the same bytes as
                     ever)
      tuning         -t, with effort: "visual" or "psnr" (None: psnr when
                     optimise="mse", else visual)
      progress       a callable progress(step, done, total), called now and
                     then on this thread; a true result cancels the encode
                     (CancelledError), and an exception it raises ends the
                     encode with that exception.

    Ctrl-C interrupts a long encode with KeyboardInterrupt.
    """
    return _zavro.encode(
        pixels, width, height, channels, stride,
        _int_field(quality, "quality"),
        _optimise_value(optimise),
        1 if full_chroma else 0,
        -1 if chroma_qp is None else _int_field(chroma_qp, "chroma_qp"),
        500 if low_contrast is None else _int_field(low_contrast, "low_contrast"),
        57 if edge_priority is None else _int_field(edge_priority, "edge_priority"),
        _int_field(threads, "threads"),
        _memory_limit(memory_limit),
        0 if target_size is None else _memory_limit(target_size, "target_size"),
        0.0 if target_bpp is None else _bits_per_pixel(target_bpp),
        0 if effort is None else _int_field(effort, "effort"),
        _tuning_value(tuning),
        progress,
    )


def _bits_per_pixel(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"target_bpp must be a number, not {type(value).__name__}")
    return float(value)


def _memory_limit(value, name="memory_limit"):
    """A count of bytes (or pixels) for a 64-bit field: 0 for none."""
    value = _whole(value, name)
    if value < 0:
        raise ValueError(f"{name} must be 0 (none) or a positive number")
    return min(value, 2**64 - 1)


_FORMATS = {None: _zavro.FORMAT_NATURAL, "grey": _zavro.GREY, "rgb": _zavro.RGB, "rgba": _zavro.RGBA,
            "yuv420": _zavro.YUV420, "yuv444": _zavro.YUV444}


def _decode(data, alternate_filter=False, threads=0, format=None, memory_limit=0, progress=None, max_pixels=0):
    """The library's decode: (planes, width, height, channels, format,
    truncated), planes a bytearray (grey or RGB) or three (Y, Cb, Cr)."""
    try:
        output_format = _FORMATS[format]
    except (KeyError, TypeError):
        raise ValueError(f'format must be None, "grey", "rgb", "rgba", "yuv420" or "yuv444", not {format!r}') \
            from None
    planes, width, height, channels, out_format, flags = _zavro.decode(
        data, 1 if alternate_filter else 0, _int_field(threads, "threads"), output_format,
        _memory_limit(memory_limit), _memory_limit(max_pixels, "max_pixels"), progress)
    return planes, width, height, channels, out_format, bool(flags & _zavro.IMAGE_TRUNCATED)


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _shaped(plane, shape, numpy):
    if numpy is None:
        return plane, shape
    return numpy.frombuffer(plane, dtype=numpy.uint8).reshape(shape)


def decode(data, alternate_filter=False, threads=0, *, format=None, memory_limit=0, progress=None,
           allow_truncated=True, max_pixels=0):
    """Decodes a ZAVRO stream (any bytes-like object) into pixels.

    Returns a writable uint8 numpy array of shape (H, W) for a grey stream
    and (H, W, 3) for a colour one: the pixels ``zavro d`` writes. Without
    numpy it returns ``(bytearray, shape)``.

      alternate_filter  -ad: the alternate denoising post-filter
      threads           -j: 0 for every processor; never changes the pixels
      format            None (grey or RGB, as the stream is), "grey" (the
                        luma of any stream), "rgb", "rgba" (alpha 255:
                        (H, W, 4)), or "yuv420" / "yuv444"
                        for the planes as the program's -yuv writes them:
                        a tuple (Y, Cb, Cr) of arrays
      memory_limit      bytes the run may hold (0: what the machine can give)
      max_pixels        a stream of more pixels (width x height) is refused
                        with TooManyPixelsError before any work (0: no limit):
                        for untrusted streams, whose decode costs time per
                        pixel whatever their length
      progress          as for encode()
      allow_truncated   a stream that ends before its image is complete
                        decodes, as the format intends, into a complete
                        image (True, the default); False raises
                        TruncatedStreamError instead.
    """
    planes, width, height, channels, out_format, truncated = _decode(
        data, alternate_filter, threads, format, memory_limit, progress, max_pixels)
    if truncated and not allow_truncated:
        raise TruncatedStreamError("stream is truncated: the image is incomplete")
    numpy = _numpy()
    if out_format in (_zavro.YUV420, _zavro.YUV444):
        chroma = (height, width) if out_format == _zavro.YUV444 else ((height + 1) // 2, (width + 1) // 2)
        return tuple(_shaped(p, s, numpy) for p, s in zip(planes, [(height, width), chroma, chroma]))
    shape = (height, width, channels) if channels > 1 else (height, width)
    return _shaped(planes, shape, numpy)


Info = namedtuple("Info", "width height grey chroma optimise quality quality_index chroma_qp orientation")
Info.__doc__ = """What a stream's header says.

width, height   the picture's size
grey            True for a grey stream, False for colour
chroma          "grey", "4:2:0" or "4:4:4"
optimise        None (plain), "visual" (-ov) or "mse" (-or)
quality         the -q quality it was made with (100 - quality_index)
quality_index   the stream's quality index, 0..100
chroma_qp       the chroma quantiser, 0..80
orientation     0..15: the mirror flips the decoder undoes
"""

_CHROMA = {0: "grey", 1: "4:2:0", 2: "4:4:4"}


def info(data):
    """Reads a stream's header (its first 9 bytes) into an Info;
    CorruptStreamError when it is not a ZAVRO stream."""
    width, height, chroma, optimised, mse, quality, chroma_qp, orientation = _zavro.info(data)
    return Info(width, height, chroma == 0, _CHROMA[chroma],
                ("mse" if mse else "visual") if optimised else None,
                quality, 100 - quality, chroma_qp, orientation)


def _register_pillow():
    try:
        from . import pillow  # noqa: F401  (registers the format with Pillow)
    except ImportError as error:
        if error.name not in ("PIL", "PIL.Image", "PIL.ImageFile"):
            raise


_register_pillow()
