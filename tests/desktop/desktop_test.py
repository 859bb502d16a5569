"""ZAVRO on the desktop, for real: the gdk-pixbuf loader of the build tree
through GdkPixbuf (python3-gi), gdk-pixbuf-thumbnailer, eog under Xvfb, file(1)
and the shared-mime-info entry.

    desktop_test.py CHECK --zavro BIN --crop BIN --build DIR --source DIR

CHECK is one of loader, thumbnailer, viewer, identify. The build tree's
loaders cache (GDK_PIXBUF_MODULE_FILE) and MIME database (XDG_DATA_DIRS) stand
in for the installed ones. A check whose tools are missing exits with 77
(skipped), saying what is missing. Run with Debian's /usr/bin/python3.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


class Fixture:
    """The streams of the checks and the program's decodes of them."""

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.env = dict(os.environ)
        self.env["GDK_PIXBUF_MODULE_FILE"] = os.path.join(args.build, "desktop", "loaders.cache")
        share = os.path.join(args.build, "desktop", "share")
        self.env["XDG_DATA_DIRS"] = share + ":" + self.env.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
        self.env["XDG_DATA_HOME"] = os.path.join(work, "data-home")
        self.env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.env["HOME"] = work
        os.environ.update(self.env)
        samples = os.path.join(args.source, "samples")
        crop = self.path("crop.ppm")
        self.run([args.crop, os.path.join(samples, "coffee.ppm"), "200", "120", "96", "64", crop])
        # name: (source, options)
        kinds = {
            "camera": (os.path.join(samples, "camera.pgm"), []),
            "coffee": (os.path.join(samples, "coffee.ppm"), ["-q", "55"]),
            "coffee-444": (os.path.join(samples, "coffee.ppm"), ["-ac", "-q", "70"]),
            "crop-visual": (crop, ["-ov"]),
            "crop-mse-444": (crop, ["-or", "-ac", "-q", "80"]),
        }
        self.streams = {}
        for name, (source, options) in kinds.items():
            stream = self.path(name + ".zavro")
            self.run([args.zavro, "c"] + options + [source, stream])
            self.streams[name] = stream
        with open(self.streams["coffee"], "rb") as f:
            whole = f.read()
        # Cut three quarters in (the last luma rows and the colour are lost), and
        # damaged from byte 200 on.
        self.truncated = self.path("truncated.zavro")
        with open(self.truncated, "wb") as f:
            f.write(whole[: len(whole) * 3 // 4])
        self.damaged = self.path("damaged.zavro")
        damaged = bytearray(whole)
        for i in range(200, len(damaged), 997):
            damaged[i] ^= 0x5A
        with open(self.damaged, "wb") as f:
            f.write(damaged)

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, command, **kwargs):
        result = subprocess.run(command, capture_output=True, env=self.env, **kwargs)
        if result.returncode != 0:
            fail("%s: status %d\n%s%s" % (" ".join(command), result.returncode,
                                          result.stdout.decode(errors="replace"),
                                          result.stderr.decode(errors="replace")))
        return result

    def decoded_rgb(self, stream):
        """(width, height, RGB rows) of `zavro d`, grey repeated in R, G, B."""
        out = stream + ".pnm"
        self.run([self.args.zavro, "d", stream, out])
        with open(out, "rb") as f:
            data = f.read()
        fields, position = [], 0
        while len(fields) < 4:
            while data[position:position + 1].isspace():
                position += 1
            start = position
            while not data[position:position + 1].isspace():
                position += 1
            fields.append(data[start:position])
        position += 1
        magic, width, height = fields[0], int(fields[1]), int(fields[2])
        samples = data[position:]
        if magic == b"P5":
            samples = bytes(v for v in samples for _ in range(3))
        elif magic != b"P6":
            fail("%s: not a PGM or PPM" % out)
        row = width * 3
        return width, height, [samples[y * row:(y + 1) * row] for y in range(height)]


def pixbuf_rows(pixbuf):
    """The RGB rows of a pixbuf without alpha."""
    if pixbuf.get_has_alpha() or pixbuf.get_n_channels() != 3:
        fail("expected an RGB pixbuf without alpha")
    data = pixbuf.get_pixels()
    stride, row = pixbuf.get_rowstride(), pixbuf.get_width() * 3
    return [data[y * stride:y * stride + row] for y in range(pixbuf.get_height())]


def require_gdk_pixbuf():
    try:
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
    except (ImportError, ValueError) as error:
        skip("GdkPixbuf from python3-gi is not installed (python3-gi, gir1.2-gdkpixbuf-2.0): %s" % error)
    return GdkPixbuf, GLib


def require_mime_database(fixture):
    """GTK programs choose the loader by MIME type: without the build tree's
    MIME database they cannot know a stream."""
    if not os.path.exists(os.path.join(fixture.args.build, "desktop", "share", "mime", "mime.cache")):
        skip("the build tree has no MIME database (shared-mime-info is not installed)")


def load_in_pieces(GdkPixbuf, data, piece):
    """Loads through an incremental loader of the zavro type, `piece` bytes
    at a time; returns the loader after close."""
    loader = GdkPixbuf.PixbufLoader.new_with_type("zavro")
    for start in range(0, len(data), piece):
        loader.write(data[start:start + piece])
    loader.close()
    return loader


def expect_same_pixels(fixture, pixbuf, stream, what):
    width, height, rows = fixture.decoded_rgb(stream)
    if (pixbuf.get_width(), pixbuf.get_height()) != (width, height):
        fail("%s: %dx%d, zavro d gives %dx%d" % (what, pixbuf.get_width(), pixbuf.get_height(), width, height))
    if pixbuf_rows(pixbuf) != rows:
        fail("%s: the pixels differ from zavro d's" % what)


def check_loader(fixture):
    GdkPixbuf, GLib = require_gdk_pixbuf()
    require_mime_database(fixture)
    formats = [f.get_name() for f in GdkPixbuf.Pixbuf.get_formats()]
    if "zavro" not in formats:
        fail("the build tree's loaders cache has no zavro loader: %s" % formats)

    for name, stream in fixture.streams.items():
        # By name and content, as viewers open files ...
        expect_same_pixels(fixture, GdkPixbuf.Pixbuf.new_from_file(stream), stream, name)
        # ... by content alone, under another name ...
        renamed = fixture.path(name + ".bin")
        shutil.copyfile(stream, renamed)
        expect_same_pixels(fixture, GdkPixbuf.Pixbuf.new_from_file(renamed), stream, name + " as .bin")
        # ... and in pieces that split the header.
        with open(stream, "rb") as f:
            data = f.read()
        loader = load_in_pieces(GdkPixbuf, data, 4)
        expect_same_pixels(fixture, loader.get_pixbuf(), stream, name + " in pieces")
        if loader.get_pixbuf().get_option("zavro::truncated") is not None:
            fail("%s: a whole stream is marked truncated" % name)
        # The size alone, and a smaller size.
        found, width, height = GdkPixbuf.Pixbuf.get_file_info(stream)
        if found is None or found.get_name() != "zavro":
            fail("%s: get_file_info does not name the zavro format" % name)
        small = GdkPixbuf.Pixbuf.new_from_file_at_size(stream, 48, 48)
        if max(small.get_width(), small.get_height()) != 48:
            fail("%s: at size 48 gives %dx%d" % (name, small.get_width(), small.get_height()))
        print("%s: %dx%d, the pixels of zavro d" % (name, width, height))

    # A truncated stream gives the library's image with its flag; a damaged
    # one the library's image.
    truncated = GdkPixbuf.Pixbuf.new_from_file(fixture.truncated)
    expect_same_pixels(fixture, truncated, fixture.truncated, "truncated stream")
    if truncated.get_option("zavro::truncated") != "true":
        fail("a truncated stream is not marked truncated")
    expect_same_pixels(fixture, GdkPixbuf.Pixbuf.new_from_file(fixture.damaged), fixture.damaged, "damaged stream")

    # Headers the library refuses, and pictures beyond the loader's limit.
    with open(fixture.streams["coffee"], "rb") as f:
        good = f.read()

    def header(b2=0x00, b3=0x3C, b4=0x36, width=600, height=400, variant=b"A"):
        return b"Z" + variant + bytes([b2, b3, b4, width >> 8, width & 255, height >> 8, height & 255])

    corrupt = "Corrupt or unsupported ZAVRO"
    cases = [
        ("empty", b"", "the file is empty"),
        ("cut header", good[:5], "the file ends within the header"),
        ("unknown variant", b"ZB" + good[2:], corrupt),
        ("flags of 64", header(b2=0x40) + good[9:], corrupt),
        ("quality index 101", header(b3=101) + good[9:], corrupt),
        ("chroma QP 81", header(b4=81) + good[9:], corrupt),
        ("no pixels", header(width=0), "the picture has no pixels"),
        ("beyond the limit", header(width=20000, height=20000) + good[9:],
         "20000 x 20000 pixels is more than the loader's limit of 100 megapixels"),
    ]
    for what, data, message in cases:
        for piece in (1, 4096):
            try:
                load_in_pieces(GdkPixbuf, data, piece)
            except GLib.Error as error:
                if error.domain != "gdk-pixbuf-error-quark" or message not in error.message:
                    fail("%s: error %s %r, expected %r" % (what, error.domain, error.message, message))
                continue
            fail("%s: loaded without an error" % what)
        print("%s: %s" % (what, message))


def check_thumbnailer(fixture):
    GdkPixbuf, _ = require_gdk_pixbuf()
    require_mime_database(fixture)
    entry = os.path.join(fixture.args.build, "desktop", "zavro.thumbnailer")
    with open(entry) as f:
        lines = dict(line.strip().split("=", 1) for line in f if "=" in line)
    if lines.get("MimeType") != "image/x-zavro;":
        fail("%s: MimeType=%s" % (entry, lines.get("MimeType")))
    if not os.access(lines["TryExec"], os.X_OK):
        skip("%s is not installed (libgdk-pixbuf2.0-bin)" % lines["TryExec"])

    def thumbnail(stream, size, out):
        # The entry's command line, as a file manager runs it.
        words = [w.replace("%s", str(size)).replace("%u", "file://" + stream).replace("%o", out)
                 for w in lines["Exec"].split()]
        return subprocess.run(words, capture_output=True, env=fixture.env, timeout=120)

    for name, stream in list(fixture.streams.items()) + [("truncated", fixture.truncated),
                                                         ("damaged", fixture.damaged)]:
        out = fixture.path(name + "-thumbnail.png")
        result = thumbnail(stream, 128, out)
        if result.returncode != 0:
            fail("%s: thumbnailer status %d: %s" % (name, result.returncode, result.stderr.decode(errors="replace")))
        with open(out, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                fail("%s: the thumbnail is not a PNG" % name)
        png = GdkPixbuf.Pixbuf.new_from_file(out)
        # Smaller pictures are scaled up too.
        if max(png.get_width(), png.get_height()) != 128:
            fail("%s: a %dx%d thumbnail" % (name, png.get_width(), png.get_height()))
        print("%s: a %dx%d PNG thumbnail" % (name, png.get_width(), png.get_height()))

    # A bad header: an error, never a crash, no thumbnail.
    bad = fixture.path("bad-header.zavro")
    with open(bad, "wb") as f:
        f.write(b"ZA\x00\x3c\x36")
    out = fixture.path("bad-thumbnail.png")
    result = thumbnail(bad, 128, out)
    if result.returncode <= 0 or os.path.exists(out):
        fail("bad header: thumbnailer status %d, thumbnail written: %s" % (result.returncode, os.path.exists(out)))
    print("bad header: status %d, %s" % (result.returncode, result.stderr.decode(errors="replace").strip()))


def find_picture(screen, rows):
    """The (x, y) where `rows` (RGB rows) stand in `screen` (RGB rows), or None."""
    width, height = len(rows[0]) // 3, len(rows)
    for y in range(len(screen) - height + 1):
        start = 0
        while True:
            x = screen[y].find(rows[0], start)
            if x < 0:
                break
            if x % 3 == 0 and all(screen[y + r][x:x + 3 * width] == rows[r] for r in range(1, height)):
                return x // 3, y
            start = x + 1
    return None


def check_viewer(fixture):
    for tool, package in (("Xvfb", "xvfb"), ("eog", "eog")):
        if shutil.which(tool) is None:
            skip("%s is not installed (%s)" % (tool, package))
    require_gdk_pixbuf()
    require_mime_database(fixture)
    out_dir = os.path.join(fixture.args.source, "out", "desktop")
    os.makedirs(out_dir, exist_ok=True)
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=[write_fd],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    viewer = None
    try:
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            fail("Xvfb gave no display")
        # The viewer alone: no session bus, accessibility bridge or portal.
        env = dict(fixture.env, DISPLAY=":" + display, GDK_BACKEND="x11", GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1",
                   GTK_USE_PORTAL="0", DBUS_SESSION_BUS_ADDRESS="unix:path=" + fixture.path("no-bus"))
        os.environ.update(env)
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        root = Gdk.get_default_root_window()

        def screenshot():
            return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())

        # Whole streams, and a truncated one: zavro d's picture at 1:1.
        for name, stream in (("coffee", fixture.streams["coffee"]), ("camera", fixture.streams["camera"]),
                             ("truncated", fixture.truncated)):
            _, _, rows = fixture.decoded_rgb(stream)
            viewer = subprocess.Popen(["eog", stream], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            where = None
            while where is None and time.monotonic() < deadline and viewer.poll() is None:
                time.sleep(0.5)
                shot = screenshot()
                where = find_picture(pixbuf_rows(shot), rows)
            shot.savev(os.path.join(out_dir, "eog-%s.png" % name), "png", [], [])
            if where is None:
                status = viewer.poll()
                viewer.kill()
                fail("%s: eog (status %s) does not show the picture at 1:1 within 60 s; screenshot in %s\n%s"
                     % (name, status, out_dir, viewer.communicate()[1].decode(errors="replace")))
            viewer.terminate()
            viewer.wait(timeout=30)
            viewer = None
            print("%s: eog shows zavro d's pixels at 1:1 at (%d, %d); screenshot out/desktop/eog-%s.png"
                  % (name, where[0], where[1], name))

        # A bad header: eog says it cannot show the file and stays up.
        bad = fixture.path("bad-header.zavro")
        with open(fixture.streams["coffee"], "rb") as f:
            with open(bad, "wb") as out:
                out.write(b"ZA\x00\x65" + f.read()[4:])
        viewer = subprocess.Popen(["eog", bad], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(5)
        screenshot().savev(os.path.join(out_dir, "eog-bad-header.png"), "png", [], [])
        if viewer.poll() is not None:
            fail("bad header: eog ended with status %s\n%s" % (viewer.returncode,
                                                              viewer.communicate()[1].decode(errors="replace")))
        viewer.terminate()
        viewer.wait(timeout=30)
        viewer = None
        print("bad header: eog is still up after 5 s; screenshot out/desktop/eog-bad-header.png")
    finally:
        if viewer is not None:
            viewer.kill()
            viewer.wait()
        server.terminate()
        server.wait(timeout=30)


def check_identify(fixture):
    magic = os.path.join(fixture.args.source, "desktop", "zavro.magic")
    expected = {
        "camera": "ZAVRO image data, 512 x 512, grey, quality index 60",
        "coffee": "ZAVRO image data, 600 x 400, colour 4:2:0, quality index 45",
        "coffee-444": "ZAVRO image data, 600 x 400, colour 4:4:4, quality index 30",
        "crop-visual": "ZAVRO image data, 96 x 64, colour 4:2:0, optimised (visual), quality index 60",
        "crop-mse-444": "ZAVRO image data, 96 x 64, colour 4:4:4, optimised (MSE), quality index 20",
    }
    not_streams = {
        "a PPM": os.path.join(fixture.args.source, "samples", "coffee.ppm"),
        "an unknown variant": ("ZB", b"ZB\x00\x3c\x36\x02\x58\x01\x90"),
        "flags of 64": ("flags", b"ZA\x40\x3c\x36\x02\x58\x01\x90"),
        "quality index 101": ("q101", b"ZA\x00\x65\x36\x02\x58\x01\x90"),
    }
    for what, value in list(not_streams.items()):
        if isinstance(value, tuple):
            path = fixture.path(value[0] + ".bin")
            with open(path, "wb") as f:
                f.write(value[1] + bytes(64))
            not_streams[what] = path

    if shutil.which("file") is None:
        print("file is not installed (file): its rule is left unchecked")
    else:
        for name, text in expected.items():
            got = fixture.run(["file", "-b", "-m", magic, fixture.streams[name]]).stdout.decode().strip()
            if got != text:
                fail("file names %s %r, expected %r" % (name, got, text))
            mime = fixture.run(["file", "-b", "--mime-type", "-m", magic, fixture.streams[name]]).stdout
            if mime.decode().strip() != "image/x-zavro":
                fail("file gives %s the MIME type %r" % (name, mime))
            print("file: %s" % got)
        for what, path in not_streams.items():
            got = fixture.run(["file", "-b", "-m", magic, path]).stdout.decode().strip()
            if "ZAVRO" in got:
                fail("file names %s %r" % (what, got))

    try:
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
    except (ImportError, ValueError):
        skip("Gio from python3-gi is not installed (python3-gi): the MIME type is left unchecked")
    require_mime_database(fixture)
    for name, stream in fixture.streams.items():
        with open(stream, "rb") as f:
            head = f.read(64)
        for file_name in (None, "picture.zavro"):
            mime, _ = Gio.content_type_guess(file_name, head)
            if mime != "image/x-zavro":
                fail("shared-mime-info gives %s (file name %s) the type %s" % (name, file_name, mime))
    # Its rules see the first three bytes only.
    for what, path in not_streams.items():
        if what == "quality index 101":
            continue
        with open(path, "rb") as f:
            mime, _ = Gio.content_type_guess(None, f.read(64))
        if mime == "image/x-zavro":
            fail("shared-mime-info takes %s for a stream" % what)
    print("shared-mime-info: image/x-zavro by content and by name")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["loader", "thumbnailer", "viewer", "identify"])
    parser.add_argument("--zavro", required=True)
    parser.add_argument("--crop", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="zavro-desktop-") as work:
        fixture = Fixture(args, work)
        {"loader": check_loader, "thumbnailer": check_thumbnailer, "viewer": check_viewer,
         "identify": check_identify}[args.check](fixture)
    print("passed")


if __name__ == "__main__":
    main()
