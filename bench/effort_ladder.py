#!/usr/bin/python3
"""The effort ladder against the format's own modes and two peers, on the corpus.

Rate-distortion: for each image of the corpus (bench/corpus.py: 16 images of
at most 256x256), mode and quality it encodes and decodes (one thread each)
and records bits per pixel and PSNR over all samples (RGB for colour, from
zavro_psnr). Each mode's BD-rate (PSNR) is taken per image and averaged over
the images, against -or, against the better of -or and -or -ac for that
image, against plain, WebP (cwebp -m 6) and AVIF (avifenc -s 6). The peers
read PNG copies written with python3-pil; a grey image's decode is compared
by its luminance (zavro_psnr on the PGM).

Speed: each mode encodes and decodes one 512x512 colour image (a mirror tile
of samples/coffee.ppm) at quality 40, at -j 1 and at every processor; the
figures are megapixels a second of whole-process wall time, the median of
--runs runs (the slow encodes run once). The speed runs go one after another,
after the rate-distortion runs.

  /usr/bin/python3 bench/effort_ladder.py [--jobs N] [--runs N] [--redo MODE]... [--only M1,M2]
                                          [--no-speed | --speed-only]

Points are kept in out/ladder/points.json and reused by later runs; --redo
MODE (as printed in the table's first column, repeatable) measures that
mode's points again, --fresh all of them. The build goes to build/ (or
$ZAVRO_BUILD_DIR). Needs: apt-get install -y python3-numpy python3-pil
python3-skimage webp libavif-bin
"""
import argparse, concurrent.futures, json, math, os, statistics, subprocess, sys, tempfile, time
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ZAVRO_BUILD_DIR", os.path.join(ROOT, "build"))
OUT = os.path.join(ROOT, "out", "ladder")
QUALITIES = {"zavro": [20, 40, 60, 80], "webp": [10, 30, 50, 70, 90], "avif": [52, 42, 32, 22, 12]}
SPEED_QUALITY = 40


def modes():
    m = {"plain": [], "-ov": ["-ov"], "-or": ["-or"], "-or -ac": ["-or", "-ac"]}
    for tuning in ["psnr", "visual"]:
        for e in range(1, 10): m["-e %d -t %s" % (e, tuning)] = ["-e", str(e), "-t", tuning]
    m["webp -m 6"] = "webp"
    m["avif -s 6"] = "avif"
    return m


def family(options):
    return options if isinstance(options, str) else "zavro"


def png_copy(image, work):
    from PIL import Image
    png = os.path.join(work, os.path.basename(image) + ".png")
    if not os.path.exists(png): Image.fromarray(corpus.read_pnm(image)).save(png)
    return png


def as_type_of(image, decoded_png, out):
    from PIL import Image
    im = Image.open(decoded_png)
    im = im.convert("L" if image.endswith(".pgm") else "RGB")
    corpus.write_pnm(out, np.asarray(im))


def encode_decode(options, image, q, threads, work, tag):
    """One encode and decode; returns (stream path, decoded path, encode s, decode s)."""
    j = str(threads)
    ext = os.path.splitext(image)[1]
    decoded = os.path.join(work, tag + ".decoded" + ext)
    if family(options) == "zavro":
        stream = os.path.join(work, tag + ".zavro")
        grey = image.endswith(".pgm")
        opts = [o for o in options if not (grey and o == "-ac")]
        t0 = time.perf_counter()
        subprocess.run([BUILD + "/zavro", "c", "-j", j, "-q", str(q)] + opts + [image, stream], check=True)
        t1 = time.perf_counter()
        subprocess.run([BUILD + "/zavro", "d", "-j", j, stream, decoded], check=True)
        t2 = time.perf_counter()
        return stream, decoded, t1 - t0, t2 - t1
    png = png_copy(image, work)
    out_png = os.path.join(work, tag + ".out.png")
    if options == "webp":
        stream = os.path.join(work, tag + ".webp")
        mt = [] if threads == 1 else ["-mt"]
        t0 = time.perf_counter()
        subprocess.run(["cwebp", "-quiet", "-m", "6", "-q", str(q)] + mt + [png, "-o", stream], check=True)
        t1 = time.perf_counter()
        subprocess.run(["dwebp", "-quiet"] + mt + [stream, "-o", out_png], check=True)
        t2 = time.perf_counter()
    else:
        stream = os.path.join(work, tag + ".avif")
        jobs = "1" if threads == 1 else "all"
        t0 = time.perf_counter()
        subprocess.run(["avifenc", "-j", jobs, "-s", "6", "--min", str(q), "--max", str(q), png, stream],
                       check=True, stdout=subprocess.DEVNULL)
        t1 = time.perf_counter()
        subprocess.run(["avifdec", "-j", jobs, stream, out_png], check=True, stdout=subprocess.DEVNULL)
        t2 = time.perf_counter()
    as_type_of(image, out_png, decoded)
    return stream, decoded, t1 - t0, t2 - t1


def rd_point(options, image, q, work):
    tag = "%s_%s_%s" % (os.path.basename(image), "".join(options) if not isinstance(options, str) else options, q)
    stream, decoded, _, _ = encode_decode(options, image, q, 1, work, tag)
    out = subprocess.run([BUILD + "/zavro_psnr", image, decoded], check=True, capture_output=True,
                         text=True).stdout.split()
    a = corpus.read_pnm(image)
    bpp = os.path.getsize(stream) * 8.0 / (a.shape[0] * a.shape[1])
    for f in (stream, decoded): os.remove(f)
    return bpp, float(out[out.index("PSNR") + 1])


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


def speed_image(work):
    path = os.path.join(work, "coffee-tile512.ppm")
    corpus.write_pnm(path, corpus.mirror_tile(corpus.read_pnm(os.path.join(ROOT, "samples", "coffee.ppm")), 512))
    return path


def measure_speed(all_modes, runs, work):
    image = speed_image(work)
    pixels = 512 * 512 / 1e6
    result = {}
    for name, options in all_modes.items():
        row = {}
        zavro = family(options) == "zavro"
        slow = zavro and (any(o in options for o in ("-or", "-ov")) or ("-e" in options and int(options[1]) >= 3))
        q = SPEED_QUALITY if zavro else {"webp": 50, "avif": 32}[options]
        for threads in (1, os.cpu_count()):
            enc, dec = [], []
            encodes = 1 if slow else runs
            for _ in range(encodes):
                stream, decoded, te, td = encode_decode(options, image, q, threads, work, "speed")
                enc.append(pixels / te)
                dec.append(pixels / td)
            for _ in range(runs - encodes):  # more decodes of the one stream
                t0 = time.perf_counter()
                subprocess.run([BUILD + "/zavro", "d", "-j", str(threads), stream, decoded], check=True)
                dec.append(pixels / (time.perf_counter() - t0))
            row[threads] = (statistics.median(enc), statistics.median(dec))
        result[name] = row
        print("speed %s: %s" % (name, row), file=sys.stderr)
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--redo", action="append", default=[])
    ap.add_argument("--fresh", action="store_true")
    ap.add_argument("--no-speed", action="store_true", help="the speed columns from out/ladder/speed.json")
    ap.add_argument("--speed-only", action="store_true", help="measure the speeds into out/ladder/speed.json")
    ap.add_argument("--only", help="comma-separated modes to measure (the references are always measured)")
    args = ap.parse_args()
    all_modes = modes()
    if args.only:
        keep = set(args.only.split(",")) | {"plain", "-or", "-or -ac", "webp -m 6", "avif -s 6"}
        all_modes = {k: v for k, v in all_modes.items() if k in keep}
    os.makedirs(OUT, exist_ok=True)
    store = os.path.join(OUT, "points.json")
    points = {} if args.fresh or not os.path.exists(store) else json.load(open(store))
    for name in args.redo:
        if name not in all_modes: sys.exit("effort_ladder.py: no mode %r" % name)
        points = {k: v for k, v in points.items() if k.split("|")[1] != name}
    work = tempfile.mkdtemp(prefix="ladder.")
    speed_store = os.path.join(OUT, "speed.json")
    if args.speed_only:  # only the modes of --only, if given; added to what the store holds
        speed = json.load(open(speed_store)) if os.path.exists(speed_store) else {}
        chosen = {k: v for k, v in all_modes.items() if not args.only or k in args.only.split(",")}
        speed.update(measure_speed(chosen, args.runs, work))
        json.dump(speed, open(speed_store, "w"), indent=0)
        return
    images = corpus.build(os.path.join(OUT, "corpus"))
    for image in images: png_copy(image, work)  # the peers' input, made before the runs share it
    key = lambda image, name, q: "%s|%s|%s" % (os.path.basename(image), name, q)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        # The slowest modes first.
        order = sorted(all_modes.items(), key=lambda m: (family(m[1]) != "zavro" or not any(
            o in m[1] for o in ("-or", "-ov", "5", "6", "7", "8", "9"))))
        for name, options in order:
            for image in images:
                for q in QUALITIES[family(options)]:
                    k = key(image, name, q)
                    if k not in points: jobs[k] = pool.submit(rd_point, options, image, q, work)
        for n, (k, job) in enumerate(jobs.items()):
            points[k] = job.result()
            if n % 20 == 19: json.dump(points, open(store, "w"), indent=0)
    json.dump(points, open(store, "w"), indent=0)

    def curve(image, name):
        pts = sorted(points[key(image, name, q)] for q in QUALITIES[family(all_modes[name])])
        return [p[0] for p in pts], [p[1] for p in pts]

    def better_or(image):
        if image.endswith(".pgm"): return curve(image, "-or")
        return curve(image, "-or -ac") if bd_rate(curve(image, "-or"), curve(image, "-or -ac")) < 0 \
            else curve(image, "-or")

    refs = {"-or": lambda i: curve(i, "-or"), "best -or/-or -ac": better_or, "plain": lambda i: curve(i, "plain"),
            "WebP": lambda i: curve(i, "webp -m 6"), "AVIF s6": lambda i: curve(i, "avif -s 6")}
    if args.no_speed:
        speed = json.load(open(speed_store)) if os.path.exists(speed_store) else {}
    else:
        speed = measure_speed(all_modes, args.runs, work)
        json.dump(speed, open(speed_store, "w"), indent=0)
    n = os.cpu_count()
    print("| mode | " + " | ".join("vs %s" % r for r in refs) +
          " | colour vs best -or | encode MP/s 1 / %d threads | decode MP/s 1 / %d threads |" % (n, n))
    print("|---" * (len(refs) + 4) + "|")
    for name in all_modes:
        cells = []
        for ref in refs.values():
            cells.append("%+.1f%%" % statistics.mean(bd_rate(ref(i), curve(i, name)) for i in images))
        colour = [i for i in images if i.endswith(".ppm")]
        cells.append("%+.1f%%" % statistics.mean(bd_rate(better_or(i), curve(i, name)) for i in colour))
        if name in speed:
            s = {int(k): v for k, v in speed[name].items()}  # thread counts are strings in the JSON
            cells.append("%.3g / %.3g" % (s[1][0], s[n][0]))
            cells.append("%.3g / %.3g" % (s[1][1], s[n][1]))
        else:
            cells += ["", ""]
        print("| %s | %s |" % (name, " | ".join(cells)))
    # The figures of the usage text, the manual page and the README.
    print()
    for e in range(1, 10):
        name = "-e %d -t psnr" % e
        if name not in all_modes or name not in speed: continue
        s = {int(k): v for k, v in speed[name].items()}
        print("-e %d: %+.1f%%, encode %s MP/s, decode %s MP/s" % (
            e, statistics.mean(bd_rate(better_or(i), curve(i, name)) for i in images),
            "%.2g" % s[1][0], "%.2g" % s[1][1]))
    with open(os.path.join(OUT, "per_image.tsv"), "w") as f:
        for name in all_modes:
            for image in images:
                f.write("%s\t%s\t%+.2f\n" % (name, os.path.basename(image), bd_rate(better_or(image), curve(image, name))))


if __name__ == "__main__":
    main()
