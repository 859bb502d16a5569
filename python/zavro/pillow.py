"""ZAVRO for Pillow, registered when zavro is imported.

    import zavro
    from PIL import Image
    im = Image.open("photo.zavro")                      # grey "L" or "RGB"
    im.save("copy.zavro", quality=80, optimise="mse")

Opening reads the header only; the pixels are decoded on load. Saving takes
the encode() settings as keywords (quality, optimise or optimize, full_chroma,
chroma_qp, low_contrast, edge_priority, threads, progress) and writes the
file only once the stream is complete. ``Image.draft`` can ask for the grey
"L" mode of a colour stream (its luma plane) and for a size down to 1/8,
which thumbnail() uses. A stream that ends before its image is complete
raises OSError, unless ``ImageFile.LOAD_TRUNCATED_IMAGES`` is set: then it
loads, with ``im.info["truncated"]`` True.
"""

from PIL import Image, ImageFile

import zavro

FORMAT = "ZAVRO"


def _accept(prefix):
    try:
        zavro.info(prefix[:9])
    except zavro.ZavroError:
        return False
    return True


class _Request:
    """What a load asks of the decoder, and what it found."""

    def __init__(self, grey, scale):
        self.grey = grey
        self.scale = scale
        self.truncated = False


class ZavroImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "ZAVRO lossy still image"

    def _open(self):
        header = self.fp.read(9)
        try:
            stream_info = zavro.info(header)
        except zavro.ZavroError as error:
            raise SyntaxError(f"not a ZAVRO stream: {error}") from None
        self.zavro_info = stream_info
        self.mode = "L" if stream_info.grey else "RGB"
        self._size = (stream_info.width, stream_info.height)
        self.info["zavro"] = stream_info
        self._request = _Request(stream_info.grey, 1)
        self.tile = [("zavro", (0, 0) + self.size, 0, (self._request,))]

    def draft(self, mode, size):
        if len(self.tile) != 1 or self._request.scale != 1 or self.mode != ("L" if self.zavro_info.grey else "RGB"):
            return None
        changed = False
        if mode == "L" and self.mode == "RGB":
            self.mode = "L"
            self._request.grey = True
            changed = True
        scale = 1
        if size:
            w, h = self.size
            ratio = min(w // max(1, size[0]), h // max(1, size[1]))
            scale = next(s for s in (8, 4, 2, 1) if ratio >= s)
        if scale > 1:
            self._request.scale = scale
            self._size = ((self.size[0] + scale - 1) // scale, (self.size[1] + scale - 1) // scale)
            changed = True
        if not changed:
            return None
        self.tile = [("zavro", (0, 0) + self.size, 0, (self._request,))]
        w, h = self.zavro_info.width, self.zavro_info.height
        return self.mode, (0, 0, w / scale, h / scale)

    def load_end(self):
        if self._request.truncated:
            self.info["truncated"] = True


class ZavroDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def init(self, args):
        self.request = args[0]

    def decode(self, buffer):
        data = self.fd.read()
        request = self.request
        try:
            planes, width, height, channels, _, truncated = zavro._decode(
                data, format="grey" if request.grey else None)
        except zavro.ZavroError as error:
            raise OSError(f"cannot decode ZAVRO stream: {error}") from error
        if truncated:
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise OSError("image file is truncated: the ZAVRO stream ended before the image was complete")
            request.truncated = True
        mode = "L" if channels == 1 else "RGB"
        if request.scale > 1:
            full = Image.frombuffer(mode, (width, height), bytes(planes), "raw", mode, 0, 1)
            self.set_as_raw(full.reduce(request.scale).tobytes())
        else:
            self.set_as_raw(bytes(planes))
        return -1, 0


def _save(im, fp, filename):
    settings = dict(im.encoderinfo)
    optimise = settings.get("optimise", settings.get("optimize"))
    if im.mode in ("L", "RGB", "RGBA"):
        pixels = im  # the library refuses an RGBA image that is not opaque
    elif im.mode == "1" or im.mode.startswith("I;16") or im.mode in ("I", "F"):
        pixels = im.convert("L")
    elif im.mode in ("P", "PA", "RGBa"):
        pixels = im.convert("RGBA")
    elif im.mode in ("LA", "La"):
        if im.getchannel("A").getextrema()[0] != 255:
            raise OSError(str(zavro._zavro.error_for_status(zavro.NotOpaqueError.status)))
        pixels = im.convert("L")
    else:
        raise OSError(f"cannot write mode {im.mode} as ZAVRO")
    channels = {"L": 1, "RGB": 3, "RGBA": 4}[pixels.mode]
    width, height = pixels.size
    try:
        stream = zavro.encode(
            pixels.tobytes(), width=width, height=height, channels=channels,
            quality=settings.get("quality", 40), optimise=optimise,
            full_chroma=settings.get("full_chroma", False), chroma_qp=settings.get("chroma_qp"),
            low_contrast=settings.get("low_contrast"), edge_priority=settings.get("edge_priority"),
            threads=settings.get("threads", 0), progress=settings.get("progress"),
            target_size=settings.get("target_size"), target_bpp=settings.get("target_bpp"))
    except zavro.ZavroError as error:
        if isinstance(error, zavro.CancelledError):
            raise
        raise OSError(f"cannot write ZAVRO stream: {error}") from error
    # Nothing is written before the stream is complete.
    fp.write(stream)


Image.register_open(FORMAT, ZavroImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, zavro.EXTENSION)
Image.register_mime(FORMAT, zavro.MIME_TYPE)
Image.register_decoder("zavro", ZavroDecoder)
