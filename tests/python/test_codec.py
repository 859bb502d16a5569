"""zavro.encode, decode and info against the zavro program: the same streams
from the same pixels in every layout a caller may hand over, the same pixels
from the same streams, every status as its exception, no memory left behind
and a cancelled or interrupted encode that leaves no result."""

import array
import os
import resource
import signal
import subprocess
import sys
import textwrap
import time
import unittest

import numpy

import zavro
from support import program_decode, program_encode, sample, scratch

CAMERA = sample("camera.pgm")
COFFEE = sample("coffee.ppm")
# Odd sizes, so that partial macroblocks and chroma blocks are coded; small
# enough for the optimised modes.
CAMERA_CROP = CAMERA[117:170, 203:280].copy()
COFFEE_CROP = COFFEE[96:141, 141:202].copy()
IMAGES = {"camera": CAMERA, "coffee": COFFEE, "camera_crop": CAMERA_CROP, "coffee_crop": COFFEE_CROP}

# The program's options and the same as keywords.
ENCODE_CASES = [
    ("camera", [], {}),
    ("coffee", [], {}),
    ("camera", ["-q", "85", "-plc", "0", "-peq", "20"], dict(quality=85, low_contrast=0, edge_priority=20)),
    ("coffee", ["-q", "70", "-ac"], dict(quality=70, full_chroma=True)),
    ("coffee", ["-q", "25", "-qc", "50", "-plc", "600", "-peq", "80"],
     dict(quality=25, chroma_qp=50, low_contrast=600, edge_priority=80)),
    ("coffee", ["-q", "100", "-peq", "0", "-j", "3"], dict(quality=100, edge_priority=0, threads=3)),
    ("camera", ["-q", "0"], dict(quality=0)),
    ("camera_crop", ["-ov"], dict(optimise="visual")),
    ("coffee_crop", ["-q", "60", "-ov", "-qc", "10"], dict(quality=60, optimise="visual", chroma_qp=10)),
    ("coffee_crop", ["-or"], dict(optimise="mse")),
    ("camera_crop", ["-or", "-q", "75"], dict(optimise="mse", quality=75)),
    ("coffee_crop", ["-or", "-ac"], dict(optimise="mse", full_chroma=True)),
    # -plc has no effect after -or, as the keyword has none with "mse".
    ("coffee_crop", ["-or", "-plc", "900"], dict(optimise="mse", low_contrast=900)),
    ("camera_crop", ["-e", "2"], dict(effort=2)),
    ("coffee_crop", ["-e", "5", "-t", "psnr"], dict(effort=5, tuning="psnr")),
]


class ProgramEquality(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = scratch("codec")
        cls.streams = {}

    def program_stream(self, image, args):
        key = (image, tuple(args))
        if key not in self.streams:
            self.streams[key] = program_encode(self.folder, IMAGES[image], args)
        return self.streams[key]

    def test_encode_is_the_program_for_every_option(self):
        for image, args, options in ENCODE_CASES:
            with self.subTest(image=image, args=args):
                self.assertEqual(zavro.encode(IMAGES[image], **options), self.program_stream(image, args))

    def test_rate_targets_are_the_programs(self):
        for image, args, options in (("coffee", ["-size", "9000"], dict(target_size=9000)),
                                     ("camera", ["-bpp", "0.8"], dict(target_bpp=0.8)),
                                     ("coffee_crop", ["-size", "10", "-ac"], dict(target_size=10, full_chroma=True))):
            with self.subTest(image=image, args=args):
                stream = zavro.encode(IMAGES[image], **options)
                self.assertEqual(stream, self.program_stream(image, args))
        self.assertLessEqual(len(self.program_stream("coffee", ["-size", "9000"])), 9000)
        self.assertEqual(zavro.info(self.program_stream("coffee_crop", ["-size", "10", "-ac"])).quality, 0)

    def test_decode_is_the_program(self):
        for image, args, _ in ENCODE_CASES:
            stream = self.program_stream(image, args)
            for decode_args, options in (([], {}), (["-ad"], dict(alternate_filter=True, threads=2))):
                with self.subTest(image=image, args=args, decode=decode_args):
                    pixels = zavro.decode(stream, **options)
                    expected = program_decode(self.folder, stream, decode_args)
                    self.assertEqual(pixels.dtype, numpy.uint8)
                    self.assertTrue(pixels.flags.c_contiguous and pixels.flags.writeable)
                    numpy.testing.assert_array_equal(pixels, expected)

    def test_planes_are_the_programs_yuv_output(self):
        # -yuv writes Y, Cb, Cr of a 4:2:0 stream and Y alone of a grey one;
        # "grey" is the luma of any stream.
        for image, args in (("coffee", []), ("camera", []), ("coffee_crop", ["-or"])):
            stream = self.program_stream(image, args)
            raw = program_decode(self.folder, stream, ["-yuv"])
            with self.subTest(image=image, args=args):
                grey = zavro.decode(stream, format="grey")
                self.assertEqual(grey.shape, IMAGES[image].shape[:2])
                self.assertEqual(grey.tobytes(), raw[:grey.size])
                if image.startswith("coffee"):
                    planes = zavro.decode(stream, format="yuv420")
                    h, w = grey.shape
                    half = ((h + 1) // 2, (w + 1) // 2)
                    self.assertEqual([p.shape for p in planes], [(h, w), half, half])
                    self.assertEqual(b"".join(p.tobytes() for p in planes), raw)
        full = self.program_stream("coffee", ["-q", "70", "-ac"])
        y, cb, cr = zavro.decode(full, format="yuv444")
        self.assertEqual(y.shape, cb.shape)
        numpy.testing.assert_array_equal(y, zavro.decode(full, format="grey"))
        grey_as_rgb = zavro.decode(self.program_stream("camera", []), format="rgb")
        self.assertEqual(grey_as_rgb.shape, CAMERA.shape + (3,))
        numpy.testing.assert_array_equal(grey_as_rgb[:, :, 1], zavro.decode(self.program_stream("camera", [])))


class Layouts(unittest.TestCase):
    """Strided, reversed, transposed and flat inputs give the stream of the
    same pixels made contiguous."""

    @classmethod
    def setUpClass(cls):
        cls.folder = scratch("layouts")

    def check(self, pixels, expected_pixels, args=(), **options):
        expected = program_encode(self.folder, numpy.ascontiguousarray(expected_pixels), list(args))
        self.assertEqual(zavro.encode(pixels, **options), expected)

    def test_numpy_views(self):
        big = numpy.zeros((500, 700, 3), numpy.uint8)
        big[50:450, 60:660] = COFFEE
        fortran = numpy.asfortranarray(COFFEE_CROP)
        views = {
            "every other row and third column": COFFEE[::2, ::3],
            "mirrored left to right": COFFEE[:, ::-1],
            "upside down": COFFEE[::-1],
            "channels reversed (BGR)": COFFEE[:, :, ::-1],
            "a window of a larger picture": big[50:450, 60:660],
            "Fortran order": fortran,
            "transposed grey": CAMERA.T,
            "grey with a channel axis": CAMERA_CROP[:, :, numpy.newaxis],
            "one column": COFFEE[:, 300:301],
            "one row": CAMERA[200:201],
        }
        for name, view in views.items():
            with self.subTest(name):
                expected = view[:, :, 0] if view.ndim == 3 and view.shape[2] == 1 else view
                self.check(view, expected, ["-q", "55"], quality=55)

    def test_buffers_with_width_height_and_channels(self):
        rgb = COFFEE_CROP.tobytes()
        h, w = COFFEE_CROP.shape[:2]
        buffers = {
            "bytes": rgb,
            "bytearray": bytearray(rgb),
            "memoryview": memoryview(rgb),
            "array.array": array.array("B", rgb),
        }
        for name, buffer in buffers.items():
            with self.subTest(name):
                self.check(buffer, COFFEE_CROP, width=w, height=h, channels=3)
        # Rows padded to a stride, and a memoryview with a step.
        padded = numpy.zeros((h, 3 * w + 13), numpy.uint8)
        padded[:, :3 * w] = COFFEE_CROP.reshape(h, 3 * w)
        self.check(padded.tobytes(), COFFEE_CROP, width=w, height=h, channels=3, stride=3 * w + 13)
        doubled = numpy.repeat(CAMERA_CROP.reshape(-1), 2).tobytes()
        self.check(memoryview(doubled)[::2], CAMERA_CROP, width=CAMERA_CROP.shape[1],
                   height=CAMERA_CROP.shape[0], channels=1)

    def test_opaque_rgba_is_its_rgb(self):
        rgba = numpy.dstack([COFFEE, numpy.full(COFFEE.shape[:2], 255, numpy.uint8)])
        self.check(rgba, COFFEE, ["-q", "65"], quality=65)
        self.check(rgba[::-1, ::2], COFFEE[::-1, ::2], ["-q", "65"], quality=65)
        stream = zavro.encode(COFFEE_CROP)
        decoded = zavro.decode(stream, format="rgba")
        self.assertEqual(decoded.shape, COFFEE_CROP.shape[:2] + (4,))
        numpy.testing.assert_array_equal(decoded[:, :, :3], zavro.decode(stream))
        self.assertTrue((decoded[:, :, 3] == 255).all())

    def test_refused_layouts(self):
        h, w = COFFEE_CROP.shape[:2]
        with self.assertRaisesRegex(TypeError, "uint8"):
            zavro.encode(COFFEE_CROP.astype(numpy.uint16))
        with self.assertRaisesRegex(ValueError, "1 \\(grey\\), 3 \\(RGB\\) or 4 \\(RGBA\\) channels"):
            zavro.encode(numpy.zeros((8, 8, 2), numpy.uint8))
        with self.assertRaisesRegex(ValueError, "width=, height= and channels="):
            zavro.encode(b"\0" * 64)
        with self.assertRaisesRegex(ValueError, "too few"):
            zavro.encode(COFFEE_CROP.tobytes()[:-1], width=w, height=h, channels=3)
        with self.assertRaisesRegex(ValueError, "shorter than a row"):
            zavro.encode(COFFEE_CROP.tobytes(), width=w, height=h, channels=3, stride=3 * w - 1)
        with self.assertRaisesRegex(ValueError, "do not match"):
            zavro.encode(COFFEE_CROP, width=w + 1)
        with self.assertRaisesRegex(TypeError, "bytes-like"):
            zavro.encode("not pixels", width=2, height=2, channels=1)


class Decoding(unittest.TestCase):
    def test_without_numpy_a_bytearray_and_its_shape(self):
        stream = zavro.encode(COFFEE_CROP)
        expected = zavro.decode(stream)
        script = textwrap.dedent("""
            import sys
            class NoNumpy:
                def find_spec(self, name, path=None, target=None):
                    if name == "numpy" or name.startswith("numpy."):
                        raise ImportError("numpy is hidden")
            sys.meta_path.insert(0, NoNumpy())
            import zavro
            data = sys.stdin.buffer.read()
            pixels, shape = zavro.decode(data)
            assert type(pixels) is bytearray, type(pixels)
            print(shape)
            sys.stdout.flush()
            sys.stdout.buffer.write(pixels)
        """)
        result = subprocess.run([sys.executable, "-c", script], input=stream, capture_output=True, check=True)
        shape, pixels = result.stdout.split(b"\n", 1)
        self.assertEqual(shape, str(expected.shape).encode())
        self.assertEqual(pixels, expected.tobytes())

    def test_info(self):
        cases = [
            (zavro.encode(CAMERA_CROP, quality=85), ("grey", True, None, 85)),
            (zavro.encode(COFFEE_CROP, quality=30, chroma_qp=20), ("4:2:0", False, None, 30)),
            (zavro.encode(COFFEE_CROP, full_chroma=True, optimise="visual"), ("4:4:4", False, "visual", 40)),
            (zavro.encode(COFFEE_CROP, optimise="mse"), ("4:2:0", False, "mse", 40)),
        ]
        for stream, (chroma, grey, optimise, quality) in cases:
            with self.subTest(chroma=chroma, optimise=optimise):
                info = zavro.info(stream)
                self.assertEqual((info.width, info.height), (COFFEE_CROP.shape[1], COFFEE_CROP.shape[0])
                                 if not grey else (CAMERA_CROP.shape[1], CAMERA_CROP.shape[0]))
                self.assertEqual((info.chroma, info.grey, info.optimise, info.quality),
                                 (chroma, grey, optimise, quality))
                self.assertEqual(info.quality_index, 100 - quality)
                self.assertEqual(zavro.info(stream[:9]), info)
        self.assertEqual(zavro.info(cases[1][0]).chroma_qp, 60)
        self.assertEqual(zavro.__version__, zavro._zavro.library_version)
        self.assertRegex(zavro.__version__, r"^\d+\.\d+\.\d+$")

    def test_truncated_streams(self):
        stream = zavro.encode(COFFEE_CROP, quality=90)
        cut = stream[:len(stream) // 2]
        pixels = zavro.decode(cut)
        self.assertEqual(pixels.shape, COFFEE_CROP.shape)
        with self.assertRaisesRegex(zavro.TruncatedStreamError, "stream is truncated"):
            zavro.decode(cut, allow_truncated=False)
        numpy.testing.assert_array_equal(zavro.decode(stream, allow_truncated=False), zavro.decode(stream))


class Statuses(unittest.TestCase):
    """Each status of the library raises its own subclass of ZavroError, with
    the library's message (the program's own text where it has one)."""

    def test_each_status_from_a_real_input(self):
        grey = CAMERA_CROP
        stream = zavro.encode(COFFEE_CROP, full_chroma=True)
        cases = [
            (zavro.InvalidArgumentError, 1, "Invalid argument.", lambda: zavro.encode(grey, quality=101)),
            (zavro.InvalidArgumentError, 1, "Invalid argument.", lambda: zavro.encode(grey, threads=-1)),
            (zavro.CorruptStreamError, 2, "Corrupt or unsupported ZAVRO", lambda: zavro.decode(b"PNG not ZAVRO")),
            (zavro.CorruptStreamError, 2, "Corrupt or unsupported ZAVRO", lambda: zavro.info(stream[:8])),
            (zavro.FullChromaOutputError, 3, "Image has full chroma data, can only output to PPM", lambda: zavro.decode(stream, format="yuv420")),
            (zavro.FullChromaNeedsColourError, 4, "-ac can only be used with PPM image.", lambda: zavro.encode(grey, full_chroma=True)),
            (zavro.ImageTooLargeError, 5, "Image too large.",
             lambda: zavro.encode(b"\0" * 70000, width=70000, height=1, channels=1)),
            (zavro.InvalidSizeError, 6, "Invalid image size: the width and height must be 0 or more.",
             lambda: zavro.encode(b"", width=-3, height=4, channels=1)),
            (zavro.OutOfMemoryError, 7, "Failed to allocate memory.",
             lambda: zavro.encode(COFFEE, memory_limit=100000)),
            (zavro.OutOfMemoryError, 7, "Failed to allocate memory.",
             lambda: zavro.decode(stream, memory_limit=1000)),
            (zavro.CancelledError, 8, "Cancelled.", lambda: zavro.encode(grey, progress=lambda *_: True)),
            (zavro.TooManyPixelsError, 10, "Image has more pixels than allowed.",
             lambda: zavro.decode(stream, max_pixels=COFFEE_CROP.shape[0] * COFFEE_CROP.shape[1] - 1)),
            (zavro.NotOpaqueError, 11, "Image has transparent pixels; ZAVRO has no alpha channel.",
             lambda: zavro.encode(numpy.full((4, 4, 4), 254, numpy.uint8))),
        ]
        for error, status, message, call in cases:
            with self.subTest(error=error.__name__):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIsInstance(caught.exception, zavro.ZavroError)
                self.assertEqual(caught.exception.status, status)
                self.assertEqual(str(caught.exception), zavro._zavro.error_for_status(status).args[0])
                if message is not None:
                    self.assertEqual(str(caught.exception), message)
        self.assertTrue(issubclass(zavro.InvalidArgumentError, ValueError))
        self.assertTrue(issubclass(zavro.OutOfMemoryError, MemoryError))

    def test_every_status_has_its_class(self):
        classes = [zavro.InvalidArgumentError, zavro.CorruptStreamError, zavro.FullChromaOutputError,
                   zavro.FullChromaNeedsColourError, zavro.ImageTooLargeError, zavro.InvalidSizeError,
                   zavro.OutOfMemoryError, zavro.CancelledError, zavro.InternalError, zavro.TooManyPixelsError,
                   zavro.NotOpaqueError]
        self.assertIsNone(zavro._zavro.error_for_status(0))
        for status, cls in enumerate(classes, start=1):
            error = zavro._zavro.error_for_status(status)
            self.assertIs(type(error), cls)
            self.assertEqual(error.status, status)
            self.assertTrue(str(error) and str(error) != "Unknown status.")
        self.assertEqual(str(zavro._zavro.error_for_status(9)), "Internal error.")
        self.assertEqual(len({str(zavro._zavro.error_for_status(s)) for s in range(1, 12)}), 11)

    def test_corrupt_stream_message_is_the_programs(self):
        folder = scratch("statuses")
        path = os.path.join(folder, "bad.zavro")
        with open(path, "wb") as f:
            f.write(b"not a stream at all")
        result = subprocess.run([os.environ.get("ZAVRO_PROGRAM", "zavro"), "d", path, path + ".ppm"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        with self.assertRaises(zavro.CorruptStreamError) as caught:
            zavro.decode(b"not a stream at all")
        self.assertEqual(result.stdout.strip(), f"Error: {caught.exception}")


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


class Memory(unittest.TestCase):
    def test_a_thousand_decodes_and_failures_hold_no_memory(self):
        stream = zavro.encode(COFFEE_CROP)
        optimised = zavro.encode(CAMERA_CROP, optimise="visual")  # its decode reports progress
        bad = b"ZA" + b"\xff" * 20
        pixels = bytearray(COFFEE_CROP.tobytes())
        h, w = COFFEE_CROP.shape[:2]

        def rounds(count):
            # One thread a call: every new worker thread could get a malloc
            # arena of its own, which is growth of the allocator, not a leak.
            for _ in range(count):
                zavro.decode(stream, threads=1)
                for call in (lambda: zavro.decode(bad, threads=1),
                             lambda: zavro.encode(pixels, width=w, height=h, channels=3, quality=200),
                             lambda: zavro.encode(pixels, width=w, height=h, channels=3, threads=1,
                                                  progress=lambda *_: 1),
                             lambda: zavro.decode(optimised, threads=1, progress=lambda *_: 1 / 0)):
                    try:
                        call()
                    except (zavro.ZavroError, ZeroDivisionError):
                        pass
                    else:
                        raise AssertionError("the call should have failed")

        rounds(100)  # the allocator's pools and caches settle
        refs = (sys.getrefcount(stream), sys.getrefcount(bad), sys.getrefcount(pixels))
        before = resident_bytes()
        rounds(1000)
        grown = resident_bytes() - before
        # One leaked decoded image is 8 kB, a leaked pass far more: 1,000 of
        # either would be 8 MB or more.
        self.assertLess(grown, 4 << 20, f"resident memory grew by {grown} bytes")
        self.assertEqual((sys.getrefcount(stream), sys.getrefcount(bad), sys.getrefcount(pixels)), refs)
        # Every buffer export was released: a bytearray with a live export
        # cannot change its size.
        pixels.extend(b"\0")


class Cancelling(unittest.TestCase):
    def test_a_true_progress_result_cancels(self):
        calls = []

        def stop_at_third(step, done, total):
            calls.append((step, done, total))
            return len(calls) == 3

        result = None
        with self.assertRaises(zavro.CancelledError):
            result = zavro.encode(COFFEE_CROP, optimise="visual", progress=stop_at_third)
        self.assertIsNone(result)
        self.assertEqual(len(calls), 3, "no callback after the one that cancelled")
        self.assertTrue(all(isinstance(s, str) and 0 <= d <= t for s, d, t in calls))

    def test_an_exception_in_progress_ends_the_run_with_it(self):
        class Mine(Exception):
            pass

        def fail(*_):
            raise Mine("from the callable")

        with self.assertRaises(Mine):
            zavro.encode(COFFEE_CROP, progress=fail)
        with self.assertRaises(Mine):
            zavro.decode(zavro.encode(COFFEE_CROP, optimise="visual"), progress=fail)
        # And the module works on as before.
        self.assertEqual(zavro.encode(COFFEE_CROP), zavro.encode(COFFEE_CROP, progress=lambda *_: False))

    def test_ctrl_c_interrupts_a_long_optimised_encode_within_a_second(self):
        script = textwrap.dedent("""
            import sys, time
            sys.path[:0] = sys.argv[1:]
            import numpy, zavro
            from support import sample
            pixels = sample("coffee.ppm")
            print("encoding", flush=True)
            try:
                zavro.encode(pixels, optimise="mse", threads=1)
            except KeyboardInterrupt:
                print("interrupted", flush=True)
            else:
                print("finished", flush=True)
        """)
        child = subprocess.Popen([sys.executable, "-c", script, *sys.path], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(child.stdout.readline().strip(), "encoding")
            time.sleep(1.5)  # well inside the encode, which takes many seconds
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline().strip()
            waited = time.monotonic() - sent
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
        self.assertEqual(line, "interrupted")
        # Within a second; the sanitizers make every macroblock several times
        # slower, so there only the interruption itself is checked.
        self.assertLess(waited, 5.0 if os.environ.get("ZAVRO_SANITIZED") else 1.0)


if __name__ == "__main__":
    unittest.main()
