#!/usr/bin/python3
"""The effort ladder against the format's own modes on crops of both samples.

For each crop, mode and quality it encodes (one thread), decodes (one
thread), and records bits per pixel, PSNR over all samples (RGB for colour,
from zavro_psnr) and the two times; then prints a markdown table with each
mode's BD-rate (PSNR) against -or and against plain, and encode and decode
megapixels a second (median over the points of a mode).

  /usr/bin/python3 bench/effort_ladder.py [--crop N] [--jobs N] [--tuning psnr|visual]

The build goes to build/ (or $ZAVRO_BUILD_DIR). Needs: apt-get install -y python3-numpy
"""
import argparse, concurrent.futures, math, os, statistics, subprocess, tempfile, time
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ZAVRO_BUILD_DIR", os.path.join(ROOT, "build"))
QUALITIES = [20, 40, 60, 80]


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
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if magic == b"P6" else 1
    return magic, w, h, channels, data[pos:pos + w * h * channels]


def write_crop(sample, n, out):
    magic, w, h, c, pixels = read_pnm(os.path.join(ROOT, "samples", sample))
    x0, y0 = (w - n) // 2, (h - n) // 2
    rows = [pixels[((y0 + r) * w + x0) * c:((y0 + r) * w + x0 + n) * c] for r in range(n)]
    with open(out, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (n, n) + b"".join(rows))


def run_point(zavro, psnr, image, options, q, work):
    tag = (os.path.basename(image) + "_" + "_".join(options) + "_" + str(q)).replace(" ", "")
    stream, decoded = os.path.join(work, tag + ".zavro"), os.path.join(work, tag + os.path.splitext(image)[1])
    t0 = time.perf_counter()
    subprocess.run([zavro, "c", "-j", "1", "-q", str(q)] + options + [image, stream], check=True)
    t1 = time.perf_counter()
    subprocess.run([zavro, "d", "-j", "1", stream, decoded], check=True)
    t2 = time.perf_counter()
    out = subprocess.run([psnr, image, decoded], check=True, capture_output=True, text=True).stdout.split()
    value = float(out[out.index("PSNR") + 1])
    bpp = os.path.getsize(stream) * 8.0
    return bpp, value, t1 - t0, t2 - t1


def bd_rate(ref, test):
    """Average bitrate difference (percent) of test against ref over the common PSNR range."""
    (r_rate, r_psnr), (t_rate, t_psnr) = ref, test
    lo, hi = max(min(r_psnr), min(t_psnr)), min(max(r_psnr), max(t_psnr))
    if hi <= lo: return float("nan")
    def integral(rate, psnr):
        p = np.polyfit(psnr, np.log(rate), 3)
        P = np.polyint(p)
        return (np.polyval(P, hi) - np.polyval(P, lo)) / (hi - lo)
    return (math.exp(integral(t_rate, t_psnr) - integral(r_rate, r_psnr)) - 1) * 100


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--crop", type=int, default=256)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--tuning", default="psnr")
    args = ap.parse_args()
    zavro, psnr = os.path.join(BUILD, "zavro"), os.path.join(BUILD, "zavro_psnr")
    modes = {"plain": [], "-ov": ["-ov"], "-or": ["-or"]}
    for e in range(1, 10): modes["-e %d" % e] = ["-e", str(e), "-t", args.tuning]
    work = tempfile.mkdtemp(prefix="ladder.")
    images = []
    for sample in ["camera.pgm", "coffee.ppm"]:
        path = os.path.join(work, sample)
        write_crop(sample, args.crop, path)
        images.append(path)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for image in images:
            for name, options in modes.items():
                for q in QUALITIES:
                    jobs[(image, name, q)] = pool.submit(run_point, zavro, psnr, image, options, q, work)
    pixels = args.crop * args.crop
    print("| mode | BD-rate vs -or | vs plain | encode MP/s (1 thread) | decode MP/s (1 thread) |")
    print("|---|---|---|---|---|")
    for name in modes:
        rows = {"or": [], "plain": []}
        enc, dec = [], []
        for image in images:
            def curve(mode):
                pts = [jobs[(image, mode, q)].result() for q in QUALITIES]
                return [p[0] / pixels for p in pts], [p[1] for p in pts]
            test = curve(name)
            rows["or"].append(bd_rate(curve("-or"), test))
            rows["plain"].append(bd_rate(curve("plain"), test))
            for q in QUALITIES:
                r = jobs[(image, name, q)].result()
                enc.append(pixels / r[2] / 1e6)
                dec.append(pixels / r[3] / 1e6)
        print("| %s | %+.1f%% | %+.1f%% | %.3g | %.3g |" % (
            name, statistics.mean(rows["or"]), statistics.mean(rows["plain"]),
            statistics.median(enc), statistics.median(dec)))


if __name__ == "__main__":
    main()
