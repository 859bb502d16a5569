#!/usr/bin/python3
"""The benchmark corpus: 16 images of at most 256x256, made the same way every time.

Eight come from the two samples of this repository (crops at fixed places, a
2x reduction by the mean of each 2x2 block, a mirror tile); eight are CC0 or
public-domain images of Debian's python3-skimage package (its skimage/data
folder), read with Debian's python3-pil and cut to their centre 256x256 (or
less where the image is smaller). Nothing is fetched from anywhere else.

  /usr/bin/python3 bench/corpus.py [--out out/corpus]     # writes the images, prints the list

Needs: apt-get install -y python3-skimage python3-pil python3-numpy

What it is not: a photographic test set of today's camera sizes. Every image
is small (the -or encoder runs at about 0.025 MP/s), half of them come from
two photographs, and none is a screen capture.
"""
import argparse, os
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
SIZE = 256

# name, kind, source, how it is made, licence (as the package states it)
CORPUS = [
    ("camera-centre", "grey", "samples/camera.pgm", "crop", "CC0"),
    ("camera-grass", "texture", "samples/camera.pgm", "crop 256x256 at (256, 256)", "CC0"),
    ("camera-half", "grey", "samples/camera.pgm", "2x reduction", "CC0"),
    ("camera-tile", "texture", "samples/camera.pgm", "2x reduction, mirror tile 256x256 of its corner 128x128", "CC0"),
    ("coffee-centre", "colour", "samples/coffee.ppm", "crop", "CC0"),
    ("coffee-left", "colour", "samples/coffee.ppm", "crop 256x256 at (0, 72)", "CC0"),
    ("coffee-half", "colour", "samples/coffee.ppm", "2x reduction (300x200)", "CC0"),
    ("coffee-tile", "colour", "samples/coffee.ppm", "mirror tile 256x256 of its 128x128 at (400, 50)", "CC0"),
    ("brick", "texture", "brick.png", "crop", "CC0"),
    ("coins", "grey", "coins.png", "crop (256x256 of 384x303)", "no known copyright restrictions"),
    ("text", "text", "text.png", "crop (256x172)", "public domain"),
    ("astronaut", "colour", "astronaut.png", "crop", "public domain"),
    ("chelsea", "colour", "chelsea.png", "crop", "CC0"),
    ("rocket", "colour", "rocket.jpg", "crop", "public domain"),
    ("retina", "colour", "retina.jpg", "crop", "CC0"),
    ("ihc", "colour", "ihc.png", "crop", "no known copyright restrictions"),
]


def read_pnm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace(): pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] != b"\n": pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace(): pos += 1
        fields.append(data[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    c = 3 if fields[0] == b"P6" else 1
    a = np.frombuffer(data[pos:pos + w * h * c], dtype=np.uint8).reshape(h, w, c)
    return a if c == 3 else a[:, :, 0]


def write_pnm(path, a):
    magic = b"P6" if a.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (a.shape[1], a.shape[0]) + np.ascontiguousarray(a).tobytes())


def load(source):
    if source.startswith("samples/"): return read_pnm(os.path.join(ROOT, source))
    from PIL import Image
    im = Image.open(os.path.join(SKIMAGE, source))
    im = im.convert("L") if im.mode in ("L", "P", "I") else im.convert("RGB")
    return np.asarray(im)


def centre(a, n=SIZE):
    h, w = a.shape[:2]
    ch, cw = min(n, h), min(n, w)
    y, x = (h - ch) // 2, (w - cw) // 2
    return a[y:y + ch, x:x + cw]


def half(a):
    h, w = a.shape[0] // 2 * 2, a.shape[1] // 2 * 2
    a = a[:h, :w].astype(np.uint32)
    s = a[0::2, 0::2] + a[1::2, 0::2] + a[0::2, 1::2] + a[1::2, 1::2]
    return ((s + 2) // 4).astype(np.uint8)


def mirror_tile(a, n=SIZE):
    row = np.concatenate([a, a[:, ::-1]], axis=1)
    block = np.concatenate([row, row[::-1]], axis=0)
    reps = (n + block.shape[0] - 1) // block.shape[0], (n + block.shape[1] - 1) // block.shape[1]
    return np.tile(block, reps + ((1,) if a.ndim == 3 else ()))[:n, :n]


def make(name):
    a = load(next(c[2] for c in CORPUS if c[0] == name))
    if name == "camera-grass": return a[256:512, 256:512]
    if name == "camera-half": return half(a)
    if name == "camera-tile": return mirror_tile(half(a)[:128, :128])
    if name == "coffee-left": return a[72:328, 0:256]
    if name == "coffee-half": return half(a)
    if name == "coffee-tile": return mirror_tile(a[50:178, 400:528])
    return centre(a)


def build(out):
    """Writes every image of the corpus into `out`; returns their paths."""
    os.makedirs(out, exist_ok=True)
    paths = []
    for name, _, _, _, _ in CORPUS:
        a = make(name)
        path = os.path.join(out, name + (".ppm" if a.ndim == 3 else ".pgm"))
        write_pnm(path, a)
        paths.append(path)
    return paths


def kind(path):
    name = os.path.splitext(os.path.basename(path))[0]
    return next(c[1] for c in CORPUS if c[0] == name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "corpus"))
    args = ap.parse_args()
    for path, (name, k, source, how, licence) in zip(build(args.out), CORPUS):
        a = read_pnm(path)
        print("| %s | %dx%d | %s | %s | %s | %s |" % (name, a.shape[1], a.shape[0], k, source, how, licence))


if __name__ == "__main__":
    main()
