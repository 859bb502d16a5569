"""What the Python tests share: the zavro program and the samples (from the
environment the ctest driver sets), PGM/PPM files and runs of the program."""

import os
import subprocess
import tempfile

import numpy

PROGRAM = os.environ.get("ZAVRO_PROGRAM", "zavro")
SOURCE_DIR = os.environ.get("ZAVRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLES = os.path.join(SOURCE_DIR, "samples")


def scratch(name):
    """A fresh folder for one test class's files."""
    base = os.environ.get("ZAVRO_SCRATCH") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=f"{name}-", dir=base)


def read_pnm(path):
    """A binary PGM or PPM with maximum value 255 as a uint8 array."""
    with open(path, "rb") as f:
        data = f.read()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        if data[position:position + 1] == b"#":
            position = data.index(b"\n", position)
            continue
        end = position
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    position += 1
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    assert maxval == 255 and magic in (b"P5", b"P6")
    channels = 3 if magic == b"P6" else 1
    pixels = numpy.frombuffer(data, numpy.uint8, width * height * channels, position)
    return pixels.reshape((height, width, 3) if channels == 3 else (height, width)).copy()


def write_pnm(path, pixels):
    pixels = numpy.ascontiguousarray(pixels)
    magic = b"P6" if pixels.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (magic, pixels.shape[1], pixels.shape[0]))
        f.write(pixels.tobytes())


def sample(name):
    return read_pnm(os.path.join(SAMPLES, name))


def run_program(*args):
    """Runs the zavro program; its standard output (it must succeed)."""
    result = subprocess.run([PROGRAM, *map(str, args)], capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"zavro {' '.join(map(str, args))} failed: {result.stderr.decode()}")
    return result.stdout


def program_encode(folder, pixels, args, name="input"):
    """The program's stream for these pixels and options."""
    source = os.path.join(folder, name + (".ppm" if pixels.ndim == 3 else ".pgm"))
    write_pnm(source, pixels)
    out = os.path.join(folder, name + ".zavro")
    run_program("c", *args, source, out)
    with open(out, "rb") as f:
        return f.read()


def program_decode(folder, stream, args=(), name="stream"):
    """The program's decoded image of a stream (a PGM/PPM as an array, or
    the raw bytes with -yuv)."""
    source = os.path.join(folder, name + ".zavro")
    with open(source, "wb") as f:
        f.write(stream)
    # The program writes PGM for a grey stream whatever the PNM name.
    out = os.path.join(folder, name + (".yuv" if "-yuv" in args else ".ppm"))
    run_program("d", *args, source, out)
    if "-yuv" in args:
        with open(out, "rb") as f:
            return f.read()
    return read_pnm(out)
