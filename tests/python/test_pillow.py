"""The Pillow plugin: Image.open and load give the program's pixels,
Image.save the program's stream, thumbnails and draft work, and damaged or
truncated files give a clear error or the truncated image, flagged, never a
crash."""

import io
import os
import unittest

import numpy

try:
    from PIL import Image, ImageFile, UnidentifiedImageError
except ImportError:
    raise unittest.SkipTest("Pillow is not installed (Debian: apt-get install -y python3-pil)")

import zavro
from support import SOURCE_DIR, program_decode, program_encode, run_program, sample, scratch

COFFEE = sample("coffee.ppm")
CAMERA = sample("camera.pgm")
COFFEE_CROP = COFFEE[96:141, 141:202].copy()


class Plugin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = scratch("pillow")
        cls.coffee_stream = program_encode(cls.folder, COFFEE, ["-q", "70"], "coffee")
        cls.camera_stream = program_encode(cls.folder, CAMERA, [], "camera")

    def path(self, name, data=None):
        path = os.path.join(self.folder, name)
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def test_registered(self):
        self.assertEqual(Image.registered_extensions()[".zavro"], "ZAVRO")
        self.assertEqual(Image.MIME["ZAVRO"], "image/x-zavro")
        self.assertIn("ZAVRO", Image.SAVE)

    def test_open_and_load_give_the_programs_pixels(self):
        for name, stream, mode in (("coffee", self.coffee_stream, "RGB"), ("camera", self.camera_stream, "L")):
            with self.subTest(name):
                with Image.open(self.path(name + ".zavro", stream)) as im:
                    self.assertEqual((im.format, im.mode), ("ZAVRO", mode))
                    self.assertEqual(im.get_format_mimetype(), "image/x-zavro")
                    self.assertEqual(im.size, (zavro.info(stream).width, zavro.info(stream).height))
                    numpy.testing.assert_array_equal(numpy.asarray(im), program_decode(self.folder, stream))
                # From a file object too, and found by content whatever the name.
                with Image.open(io.BytesIO(stream)) as im:
                    numpy.testing.assert_array_equal(numpy.asarray(im), zavro.decode(stream))

    def test_save_gives_the_programs_stream(self):
        cases = [
            (dict(quality=80, optimise="mse"), ["-q", "80", "-or"]),
            (dict(quality=55, optimize=True, full_chroma=True), ["-q", "55", "-ov", "-ac"]),
            (dict(chroma_qp=30, low_contrast=700, edge_priority=10), ["-qc", "30", "-plc", "700", "-peq", "10"]),
        ]
        for options, args in cases:
            with self.subTest(args=args):
                path = self.path("saved.zavro")
                Image.fromarray(COFFEE_CROP).save(path, **options)
                with open(path, "rb") as f:
                    saved = f.read()
                self.assertEqual(saved, program_encode(self.folder, COFFEE_CROP, args))
                # The round trip: what Pillow reads back is the program's decode.
                with Image.open(path) as im:
                    numpy.testing.assert_array_equal(numpy.asarray(im), program_decode(self.folder, saved))
        # Modes without a ZAVRO form are converted: palette to RGB, 1-bit to grey.
        buffer = io.BytesIO()
        Image.fromarray(COFFEE_CROP).quantize(16).save(buffer, format="ZAVRO")
        self.assertEqual(zavro.info(buffer.getvalue()).chroma, "4:2:0")
        with self.assertRaisesRegex(OSError, "transparent"):
            Image.new("RGBA", (8, 8), (1, 2, 3, 4)).save(io.BytesIO(), format="ZAVRO")

    def test_a_cancelled_save_leaves_no_file(self):
        path = self.path("cancelled.zavro")
        with self.assertRaises(zavro.CancelledError):
            Image.fromarray(COFFEE_CROP).save(path, optimise="visual", progress=lambda *_: True)
        self.assertFalse(os.path.exists(path))

    def test_thumbnail_and_draft(self):
        with Image.open(self.path("coffee.zavro", self.coffee_stream)) as im:
            im.thumbnail((100, 100))
            self.assertEqual(im.size, (100, 67))
            self.assertEqual(im.mode, "RGB")
        # The grey draft of a colour stream is its luma plane, as -yuv writes it.
        with Image.open(self.path("coffee.zavro")) as im:
            mode, box = im.draft("L", None)
            self.assertEqual((mode, box), ("L", (0, 0, 600, 400)))
            luma = program_decode(self.folder, self.coffee_stream, ["-yuv"])[:600 * 400]
            self.assertEqual(im.tobytes(), luma)
        # A smaller draft: a reduced picture, the box of the whole in it.
        with Image.open(self.path("coffee.zavro")) as im:
            mode, box = im.draft("RGB", (150, 100))
            self.assertEqual((mode, box, im.size), ("RGB", (0, 0, 150, 100), (150, 100)))
            full = Image.fromarray(zavro.decode(self.coffee_stream))
            self.assertEqual(im.tobytes(), full.reduce(4).tobytes())
            self.assertIsNone(im.draft("L", None), "a second draft changes nothing")

    def test_truncated_and_damaged_files(self):
        stream = self.coffee_stream
        cut = self.path("cut.zavro", stream[:len(stream) // 3])
        with Image.open(cut) as im:
            with self.assertRaisesRegex(OSError, "truncated"):
                im.load()
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            with Image.open(cut) as im:
                im.load()
                self.assertTrue(im.info.get("truncated"))
                numpy.testing.assert_array_equal(numpy.asarray(im), zavro.decode(stream[:len(stream) // 3]))
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False
        # A damaged payload decodes, as the format intends, to the program's pixels.
        damaged = bytearray(stream)
        for i in range(40, len(damaged), 97):
            damaged[i] ^= 0x5A
        with Image.open(self.path("damaged.zavro", bytes(damaged))) as im:
            numpy.testing.assert_array_equal(numpy.asarray(im), program_decode(self.folder, bytes(damaged)))
        # Headers that are no stream are not opened at all.
        for name, data in (("short", stream[:8]), ("bad quality", stream[:3] + b"\x7f" + stream[4:]),
                           ("empty", b"")):
            with self.subTest(name):
                with self.assertRaises(UnidentifiedImageError):
                    Image.open(self.path("bad.zavro", data))

    def test_decode_fuzz_corpus(self):
        # Every kept input of the decode fuzzer (its first byte chooses the
        # fuzzer's settings, the rest is the stream) through Image.open and
        # load: an image or a clear error, never a crash. Pictures above
        # 512 x 512 are left out, as the fuzzer leaves them out.
        folder = os.path.join(SOURCE_DIR, "fuzz", "seeds", "decode")
        opened = 0
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()[1:]
                try:
                    info = zavro.info(data)
                except zavro.ZavroError:
                    info = None
                if info is not None and info.width * info.height > 512 * 512:
                    continue
                try:
                    with Image.open(io.BytesIO(data)) as im:
                        im.load()
                        self.assertEqual(im.size, (info.width, info.height))
                        opened += 1
                except (UnidentifiedImageError, OSError) as error:
                    self.assertTrue(str(error))
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False
        self.assertGreater(opened, 50)


if __name__ == "__main__":
    unittest.main()
