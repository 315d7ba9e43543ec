"""qvmorvik end to end: formats and depths, auto strength, metadata, batches, exit codes,
cancellation and option checking. Fixtures are made with Pillow, or written byte by byte
where Pillow cannot (16-bit RGB)."""

import io
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
import zlib

from PIL import Image

BINARY = os.environ.get("QVMORVIK", "qvmorvik")


def icc_profile():
    """A minimal well-formed ICC profile: a 128-byte header and an empty tag table."""
    header = struct.pack(">I4sI4s4s4s12s4s4sI4s4sQI12s4s16s28s", 132, b"none", 0x02100000, b"mntr", b"RGB ",
                         b"XYZ ", bytes(12), b"acsp", b"APPL", 0, b"none", b"none", 0, 0,
                         struct.pack(">iii", 0xF6D6, 0x10000, 0xD32D), b"none", bytes(16), bytes(28))
    return header + struct.pack(">I", 0)


def run(*args, stdin=None, timeout=120):
    return subprocess.run([BINARY, *args], input=stdin, capture_output=True, timeout=timeout)


def picture(w=96, h=64, mode="RGB"):
    """A smooth colourful picture with an edge, in the given Pillow mode."""
    img = Image.new("RGB", (w, h))
    img.putdata([(int(40 + 150 * x / w), int(60 + 120 * y / h), 200 if x > w // 2 else 70)
                 for y in range(h) for x in range(w)])
    if mode == "RGBA":
        img = img.convert("RGBA")
        img.putalpha(Image.linear_gradient("L").resize((w, h)))
    elif mode != "RGB":
        img = img.convert(mode)
    return img


def textured(w, h):
    """A photograph-like picture: the smooth one with fine seeded noise."""
    import random
    from PIL import ImageFilter
    rng = random.Random(3)
    img = Image.new("RGB", (w, h))
    img.putdata([(int(40 + 150 * x / w) + rng.randint(-20, 20), int(60 + 120 * y / h) + rng.randint(-20, 20),
                  (200 if x > w // 2 else 70) + rng.randint(-20, 20)) for y in range(h) for x in range(w)])
    return img.filter(ImageFilter.GaussianBlur(0.7))


def png16(path, w, h, channels):
    """Writes a 16-bit PNG (grey or RGB) whose samples use the whole 0..65535 range."""
    rows = b""
    for y in range(h):
        row = b"\0"
        for x in range(w):
            for c in range(channels):
                row += struct.pack(">H", (x * 997 + y * 631 + c * 20000) % 65536)
        rows += row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    colour = 0 if channels == 1 else 2
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, colour, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def png_depth(path):
    with open(path, "rb") as f:
        head = f.read(26)
    return head[24], head[25]  # bit depth, colour type


class CliTest(unittest.TestCase):
    def setUp(self):
        warnings.simplefilter("ignore", ResourceWarning)
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def test_every_format_and_depth_round_trips_through_each_command(self):
        picture().save(self.path("rgb.png"))
        picture(mode="L").save(self.path("grey.png"))
        picture(mode="RGBA").save(self.path("alpha.png"))
        picture().save(self.path("rgb.tif"))
        picture().save(self.path("rgb.ppm"))
        picture(mode="L").save(self.path("grey.pgm"))
        picture().save(self.path("rgb.jpg"), quality=40)
        png16(self.path("rgb16.png"), 40, 30, 3)
        png16(self.path("grey16.png"), 40, 30, 1)
        commands = [["deblock"], ["enhance"], ["autolevel"], ["view", "--type", "cb"]]
        for name in os.listdir(self.d):
            for cmd in commands:
                with self.subTest(file=name, command=cmd[0]):
                    out = self.path("out-" + cmd[0] + "-" + name)
                    r = run(*cmd, self.path(name), "-o", out, "-q")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    src, dst = Image.open(self.path(name)), Image.open(out)
                    self.assertEqual(src.size, dst.size)
                    self.assertEqual(src.mode in ("L", "I;16", "I"), dst.mode in ("L", "I;16", "I"), "grey stays grey")
                    if name.endswith("16.png") and cmd[0] in ("deblock", "enhance"):
                        self.assertEqual(png_depth(out)[0], 16)
                    if src.mode == "RGBA":
                        self.assertEqual(src.getchannel("A").tobytes(), dst.getchannel("A").tobytes())

    def test_sixteen_bit_samples_keep_their_full_range(self):
        png16(self.path("in.png"), 40, 30, 3)
        # (arguments, how far a sample may move)
        cases = [
            # Every stage off, asked for or chosen for pixels never compressed: the library is
            # not called, and the samples stay as they are.
            (["deblock", "--strength", "0"], 0),
            (["deblock"], 0),
            (["enhance"], 0),
            # A gain too small to sharpen with: the samples go through the library's 0..32768
            # and back, which loses at most one step.
            (["deblock", "--strength", "0", "--sharpen", "1.001"], 1),
        ]
        for args, most in cases:
            with self.subTest(args=args):
                r = run(*args, self.path("in.png"), "-o", self.path("out.ppm"), "--overwrite", "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                data = open(self.path("out.ppm"), "rb").read()
                self.assertTrue(data.startswith(b"P6\n40 30\n65535\n"))
                samples = struct.unpack(">3600H", data[len(b"P6\n40 30\n65535\n"):])
                worst = max(abs(samples[(y * 40 + x) * 3 + c] - (x * 997 + y * 631 + c * 20000) % 65536)
                            for y in range(30) for x in range(40) for c in range(3))
                self.assertEqual(worst, most)

    def test_depth_option_and_output_format_by_name(self):
        picture().save(self.path("in.png"))
        r = run("deblock", self.path("in.png"), "-o", self.path("out.png"), "--depth", "16", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(png_depth(self.path("out.png")), (16, 2))
        r = run("deblock", self.path("in.png"), "-o", self.path("out.jpg"), "-q", "--jpeg-quality", "90")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(Image.open(self.path("out.jpg")).format, "JPEG")

    def test_auto_strength_follows_the_files_quality_and_sampling(self):
        for quality, subsampling, name in [(20, 2, "4:2:0"), (50, 0, "4:4:4"), (80, 1, "4:2:2")]:
            with self.subTest(quality=quality, sampling=name):
                p = self.path(f"q{quality}.jpg")
                picture(160, 120).save(p, quality=quality, subsampling=subsampling)
                r = run("info", p)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = r.stdout.decode()
                self.assertIn(f"quality {quality} (confidence 1.00)", out)
                self.assertIn(name, out)
                r = run("enhance", p, "-o", self.path("o.png"), "-v", "--overwrite")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"JPEG quality {quality}", r.stderr.decode())
                self.assertIn("kept within the file's quantisation cells", r.stderr.decode())

    def test_pixels_tell_the_jpeg_history_of_files_that_are_not_the_jpeg(self):
        img = textured(256, 192)
        img.save(self.path("never.png"))
        img.save(self.path("a.jpg"), quality=40)
        decoded = Image.open(self.path("a.jpg"))
        decoded.save(self.path("a.png"))
        decoded.crop((3, 5, 256, 192)).save(self.path("cropped.png"))
        decoded.save(self.path("resaved.jpg"), quality=95)
        img.save(self.path("b.jpg"), quality=60, subsampling=0)
        Image.open(self.path("b.jpg")).save(self.path("b.png"))
        cases = [("never.png", "no sign of JPEG compression"),
                 ("a.png", "JPEG quality 40 (confidence 1.00), 4:2:0, grid at 0,0, from the pixels"),
                 ("cropped.png", "4:2:0, grid at 5,3, from the pixels"),
                 ("resaved.jpg", "JPEG quality 40 (confidence"),
                 ("resaved.jpg", "4:2:0, grid at 0,0, from the pixels; re-saved (the file's tables say quality 95)"),
                 ("b.png", "JPEG quality 60"),
                 ("b.png", "4:4:4, grid at 0,0, from the pixels")]
        for name, expected in cases:
            with self.subTest(name=name):
                r = run("info", self.path(name))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(expected, r.stdout.decode())
        # The decode as PNG is restored as its JPEG file is, within the cells its pixels show.
        r = run("enhance", self.path("a.png"), "-o", self.path("from_png.png"), "-v")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("strength 0.70, from the JPEG history its pixels show", r.stderr.decode())
        self.assertIn("kept within the quantisation cells of the JPEG history its pixels show", r.stderr.decode())
        self.assertEqual(run("enhance", self.path("a.jpg"), "-o", self.path("from_jpg.png"), "-q").returncode, 0)
        ours = [list(Image.open(self.path(f)).getdata()) for f in ("from_png.png", "from_jpg.png", "never.png")]
        error = [sum((a - b) ** 2 for p, q in zip(o, ours[2]) for a, b in zip(p, q)) for o in ours[:2]]
        self.assertLess(abs(error[0] - error[1]), 0.02 * error[1])
        # Re-saved: the earlier quality's settings and cells, not the re-save's.
        r = run("enhance", self.path("resaved.jpg"), "-o", self.path("r.png"), "-v")
        self.assertIn("quantisation cells of the JPEG history its pixels show", r.stderr.decode())

    def test_cells_keep_a_jpeg_result_unless_switched_off(self):
        p = self.path("in.jpg")
        picture(160, 120).save(p, quality=25)
        for command in ("deblock", "enhance"):
            with self.subTest(command=command):
                on = run(command, p, "-o", self.path("on.png"), "-v", "--overwrite")
                off = run(command, p, "-o", self.path("off.png"), "-v", "--overwrite", "--cells", "off")
                self.assertEqual((on.returncode, off.returncode), (0, 0), on.stderr + off.stderr)
                self.assertIn("quantisation cells", on.stderr.decode())
                self.assertNotIn("quantisation cells", off.stderr.decode())
                self.assertNotEqual(Image.open(self.path("on.png")).tobytes(), Image.open(self.path("off.png")).tobytes())
        # Never compressed: nothing to keep to.
        picture(160, 120).save(self.path("in.png"))
        r = run("enhance", self.path("in.png"), "-o", self.path("png.png"), "-v")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no quantisation cells (no sign of JPEG compression)", r.stderr.decode())
        self.assertEqual(run("enhance", p, "-o", self.path("x.png"), "--cells", "maybe").returncode, 2)

    def test_a_page_on_white_is_kept_within_the_cells_its_pixels_show(self):
        # Text and boxes on white: the decoder's clipping moves the file's decode off its
        # own cells, and the cells its pixels show at the file's quality keep the result.
        from PIL import ImageDraw
        page = Image.new("RGB", (240, 160), (255, 255, 255))
        draw = ImageDraw.Draw(page)
        for i in range(11):
            draw.text((6, 4 + 14 * i), "The quick brown fox jumps over 0123", fill=(0, 0, 0) if i % 3 else (200, 30, 20))
        draw.rectangle((150, 20, 220, 70), outline=(20, 60, 200), width=2)
        page.save(self.path("page.jpg"), quality=40)
        decode = list(Image.open(self.path("page.jpg")).convert("RGB").getdata())
        original = list(page.getdata())
        r = run("deblock", self.path("page.jpg"), "-o", self.path("page.png"), "-v")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("strength 0.00", r.stderr.decode())
        r = run("enhance", self.path("page.jpg"), "-o", self.path("page.png"), "-v", "--overwrite")
        self.assertIn("cells its pixels show at the file's quality (most of the picture is clipped)", r.stderr.decode())
        error = [sum((a - b) ** 2 for p, q in zip(o, original) for a, b in zip(p, q))
                 for o in (list(Image.open(self.path("page.png")).getdata()), decode)]
        self.assertLess(error[0], error[1])

    def test_metadata_is_carried_over(self):
        icc = icc_profile()
        exif = Image.Exif()
        exif[0x010F] = "qvmorvik test camera"
        exif[0x8769] = {0x9003: "2026:12:13 10:20:30"}  # Exif directory: DateTimeOriginal
        picture().save(self.path("in.jpg"), quality=60, icc_profile=icc, exif=exif.tobytes())
        picture().save(self.path("in.tif"), icc_profile=icc, exif=exif.tobytes())
        for source in ("in.jpg", "in.tif"):
            for out in ("out.jpg", "out.png", "out.tif"):
                with self.subTest(source=source, out=out):
                    r = run("deblock", self.path(source), "-o", self.path(out), "-q", "--overwrite")
                    self.assertEqual(r.returncode, 0, r.stderr)
                    img = Image.open(self.path(out))
                    self.assertEqual(img.info.get("icc_profile"), icc)
                    carried = img.getexif()
                    self.assertEqual(carried.get(0x010F), "qvmorvik test camera")
                    self.assertEqual(carried.get_ifd(0x8769).get(0x9003), "2026:12:13 10:20:30")
                    self.assertEqual(img.size, (96, 64))
                    img.load()

    def test_pixel_density_is_carried_over(self):
        # A scan at 300 dpi prints at its size from every format; PNG holds pixels per
        # metre (11811 for 300 dpi), which JPEG gives back as 300 dpi. PNM holds none, and
        # says so.
        picture().save(self.path("in.jpg"), quality=60, dpi=(300, 300))
        picture().save(self.path("cm.tif"), tiffinfo={282: 40.0, 283: 50.0, 296: 3})  # per centimetre
        for source in ("in.jpg", "cm.tif"):
            wanted = (300, 300) if source == "in.jpg" else (101.6, 127)
            for out in ("out.jpg", "out.png", "out.tif", "out.png.jpg"):
                with self.subTest(source=source, out=out):
                    given = self.path("out.png") if out == "out.png.jpg" else self.path(source)
                    r = run("deblock", given, "-o", self.path(out), "-q", "--overwrite", "--format",
                            out.rsplit(".", 1)[1].replace("jpg", "jpeg").replace("tif", "tiff"))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, b"")
                    info = Image.open(self.path(out)).info
                    if out.endswith("jpg"):
                        # Dots per centimetre stay so; per metre become whole dots per inch.
                        inch = out == "out.png.jpg" or source == "in.jpg"
                        self.assertEqual(info.get("jfif_unit"), 1 if inch else 2)
                        self.assertEqual(info.get("jfif_density"),
                                         tuple(round(v) for v in wanted) if inch else (40, 50))
                    else:
                        for got, want in zip(info.get("dpi", ()), wanted, strict=True):
                            self.assertAlmostEqual(float(got), want, delta=0.01)
        r = run("deblock", self.path("in.jpg"), "-o", self.path("out.ppm"), "--overwrite")
        self.assertIn(b"in.jpg: warning: pixel density not kept: PNM output cannot hold it", r.stderr)

    def test_png_text_and_colour_chunks_are_carried_over(self):
        # tEXt, zTXt and iTXt (with its language) and the gamma go on into PNG output as
        # they stand, and beside the XMP packet; other formats cannot hold them, and say so.
        from PIL import PngImagePlugin
        info = PngImagePlugin.PngInfo()
        info.add(b"gAMA", (100000).to_bytes(4, "big"))  # linear samples
        info.add_text("Title", "Quay")
        info.add_text("Author", "A. N. Other", zip=True)
        info.add_itxt("Description", "Kai am Morgen", lang="de", tkey="Beschreibung")
        info.add_itxt("XML:com.adobe.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
        picture().save(self.path("in.png"), pnginfo=info)

        def chunks(path):
            data, at, found = open(path, "rb").read(), 8, []
            while at < len(data):
                length = int.from_bytes(data[at:at + 4], "big")
                found.append(data[at:at + 12 + length])
                at += 12 + length
            return found

        def text(path):
            return [c for c in chunks(path)
                    if c[4:8] in (b"tEXt", b"zTXt", b"iTXt", b"gAMA") and b"XML:com.adobe" not in c]

        r = run("deblock", self.path("in.png"), "-o", self.path("out.png"), "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(text(self.path("in.png"))), 4)
        self.assertEqual(text(self.path("out.png")), text(self.path("in.png")))
        back = Image.open(self.path("out.png")).text
        self.assertEqual(back["Description"], "Kai am Morgen")
        self.assertEqual(back["XML:com.adobe.xmp"], "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>")
        self.assertEqual(Image.open(self.path("out.png")).info["gamma"], 1.0)
        r = run("deblock", self.path("in.png"), "-o", self.path("out.jpg"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"in.png: warning: PNG text (title, author, description and the like) and PNG colour "
                      b"description (gamma, primaries) not kept: JPEG output cannot hold them", r.stderr)

    def test_xmp_comments_and_iptc_are_carried_over(self):
        xmp = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
               b'<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>')
        comment = b"taken on the quay"
        iptc = b"Photoshop 3.0\x008BIM\x04\x04\x00\x00\x00\x00\x00\x0b\x1c\x02\x05\x00\x05Quay!\x00"

        def segment(marker, payload):
            return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload

        def segments(path):
            data, at, found = open(path, "rb").read(), 2, []
            while data[at] == 0xFF and data[at + 1] != 0xDA:
                length = int.from_bytes(data[at + 2:at + 4], "big")
                found.append((data[at + 1], data[at + 4:at + 2 + length]))
                at += 2 + length
            return found

        picture().save(self.path("plain.jpg"), quality=60)
        plain = open(self.path("plain.jpg"), "rb").read()
        with open(self.path("in.jpg"), "wb") as f:
            f.write(plain[:2] + segment(0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + xmp) + segment(0xFE, comment) +
                    segment(0xED, iptc) + plain[2:])
        for out in ("out.jpg", "out.png", "out.tif"):
            with self.subTest(out=out):
                r = run("deblock", self.path("in.jpg"), "-o", self.path(out), "-q", "--overwrite")
                self.assertEqual(r.returncode, 0, r.stderr)
                if out == "out.jpg":
                    found = segments(self.path(out))
                    self.assertIn((0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + xmp), found)
                    self.assertIn((0xFE, comment), found)
                    self.assertIn((0xED, iptc), found)
                    self.assertEqual(r.stderr, b"")
                else:
                    self.assertIn(b"in.jpg: warning: JPEG comment and IPTC (Photoshop) data not kept: ", r.stderr)
        # From PNG and TIFF the packet goes on to the other formats.
        self.assertEqual(Image.open(self.path("out.png")).info.get("XML:com.adobe.xmp"), xmp.decode())
        self.assertEqual(bytes(Image.open(self.path("out.tif")).tag_v2.get(700, b"")), xmp)
        for source, out in (("out.png", "again.jpg"), ("out.tif", "again.png"), ("out.png", "again.tif")):
            with self.subTest(source=source, out=out):
                r = run("deblock", self.path(source), "-o", self.path(out), "-q", "--overwrite")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"")
        self.assertIn((0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + xmp), segments(self.path("again.jpg")))
        self.assertEqual(Image.open(self.path("again.png")).info.get("XML:com.adobe.xmp"), xmp.decode())
        self.assertEqual(bytes(Image.open(self.path("again.tif")).tag_v2.get(700, b"")), xmp)

    def test_what_is_lost_is_said_with_the_files_name(self):
        frames = [picture(), picture().transpose(Image.FLIP_LEFT_RIGHT), picture().rotate(180)]
        frames[0].save(self.path("anim.png"), save_all=True, append_images=frames[1:], duration=100)
        frames[0].save(self.path("pages.tif"), save_all=True, append_images=frames[1:])
        # Grey pictures carrying an RGB profile: the PNG reader drops it, the PNG writer cannot keep it.
        picture(mode="L").save(self.path("grey.png"), icc_profile=icc_profile())
        picture(mode="L").save(self.path("grey.jpg"), icc_profile=icc_profile())
        picture().save(self.path("long.tif"), tiffinfo={270: "a description " * 5000})  # Exif of 70 KB
        for name, out_format, said in (
                ("anim.png", "png", "anim.png: warning: animated PNG: only its still image is processed"),
                ("pages.tif", "png", "pages.tif: warning: TIFF of 3 pages: only the first is processed"),
                ("grey.png", "png", "grey.png: warning: ICC profile not kept (iCCP"),
                ("grey.jpg", "png", "grey.jpg: warning: ICC profile not kept"),
                ("long.tif", "jpg", "long.tif: warning: Exif (too large for a JPEG segment) not kept: JPEG output")):
            with self.subTest(name=name):
                out = self.path("out-" + name + "." + out_format)
                r = run("deblock", self.path(name), "-o", out, "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(said, r.stderr.decode())
                self.assertTrue(os.path.exists(out))
        self.assertIn("(3 frames)", run("info", self.path("anim.png")).stderr.decode())
        # Written in its place, such a file would lose its other pages or frames: refused.
        for name in ("anim.png", "pages.tif"):
            with self.subTest(in_place=name):
                before = open(self.path(name), "rb").read()
                r = run("enhance", self.path(name), "--in-place", "-q")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(name + ": not replaced: it holds more than the image processed", r.stderr.decode())
                self.assertEqual(open(self.path(name), "rb").read(), before)

    def test_batch_passes_over_non_images_and_survives_a_bad_file(self):
        src = self.path("in")
        os.makedirs(os.path.join(src, "sub"))
        picture().save(os.path.join(src, "a.png"))
        picture().save(os.path.join(src, "sub", "b.jpg"), quality=30)
        with open(os.path.join(src, "notes.txt"), "w") as f:
            f.write("not an image")
        with open(os.path.join(src, "fake.jpg"), "w") as f:
            f.write("not an image either, but named as one")
        with open(os.path.join(src, "broken.png"), "wb") as f:
            f.write(open(os.path.join(src, "a.png"), "rb").read()[:100])
        out = self.path("out")
        r = run("deblock", src, "-o", out, "-r", "-q")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("broken.png", r.stderr.decode())
        self.assertIn("fake.jpg: named as an image but not", r.stderr.decode())
        self.assertNotIn("notes.txt", r.stderr.decode())
        self.assertTrue(os.path.exists(os.path.join(out, "a.png")))
        self.assertTrue(os.path.exists(os.path.join(out, "sub", "b.jpg")))
        self.assertFalse(os.path.exists(os.path.join(out, "notes.txt")))
        # info reads folders as a batch does: their images in name order, sub-folders with -r.
        for extra, images in (([], ["a.png"]), (["-r"], ["a.png", os.path.join("sub", "b.jpg")])):
            r = run("info", src, *extra)
            self.assertEqual(r.returncode, 1, r.stderr)
            listed = [line.split(": ")[0] for line in r.stdout.decode().splitlines()]
            self.assertEqual(listed, [os.path.join(src, name) for name in images])
            self.assertIn("broken.png", r.stderr.decode())
            self.assertIn("fake.jpg: named as an image but not", r.stderr.decode())
            self.assertNotIn("notes.txt", r.stderr.decode())
        # Existing outputs are skipped without --overwrite, one file as in a batch.
        single = os.path.join(out, "single.png")
        self.assertEqual(run("deblock", os.path.join(src, "a.png"), "-o", single, "-q").returncode, 0)
        first = open(single, "rb").read()
        r = run("deblock", os.path.join(src, "a.png"), "-o", single, "--strength", "0.1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("skipped, " + single + " exists (--overwrite replaces it)", r.stderr.decode())
        self.assertEqual(first, open(single, "rb").read())
        run("deblock", os.path.join(src, "a.png"), "-o", single, "--strength", "0.1", "--overwrite")
        self.assertNotEqual(first, open(single, "rb").read())
        before = os.path.getmtime(os.path.join(out, "a.png"))
        time.sleep(0.02)
        run("deblock", src, "-o", out, "-r")
        self.assertEqual(before, os.path.getmtime(os.path.join(out, "a.png")))
        run("deblock", src, "-o", out, "-r", "--overwrite", "-q")
        self.assertNotEqual(before, os.path.getmtime(os.path.join(out, "a.png")))
        # An output folder inside the input folder is never read as input.
        inside = os.path.join(src, "cleaned")
        for _ in range(2):
            run("deblock", src, "-o", inside, "-r", "--overwrite", "-q")
        self.assertTrue(os.path.exists(os.path.join(inside, "a.png")))
        self.assertFalse(os.path.exists(os.path.join(inside, "cleaned")))

    def test_jobs_give_the_outputs_messages_and_exit_code_of_one_at_a_time(self):
        src = self.path("in")
        os.makedirs(src)
        for i in range(6):
            textured(120 + 8 * i, 80).save(os.path.join(src, "p%d.jpg" % i), quality=20 + 10 * i)
        picture(2100, 1100).save(os.path.join(src, "big.png"))  # runs alone with every thread
        with open(os.path.join(src, "broken.jpg"), "wb") as f:
            f.write(open(os.path.join(src, "p0.jpg"), "rb").read()[:200])
        results = {}
        for jobs in ("1", "3"):
            out = self.path("out" + jobs)
            r = run("enhance", src, "-o", out, "--jobs", jobs, "-v")
            self.assertEqual(r.returncode, 1, r.stderr)
            lines = r.stderr.decode().splitlines()
            self.assertEqual(sum("broken.jpg: unreadable JPEG" in line for line in lines), 1, lines)
            for name in ["p%d.jpg" % i for i in range(6)] + ["big.png"]:
                self.assertIn("%s -> %s" % (os.path.join(src, name), os.path.join(out, name)), lines)
            self.assertFalse([line for line in lines if line.count(src) > 1], "each message a whole line")
            results[jobs] = {name: open(os.path.join(out, name), "rb").read() for name in sorted(os.listdir(out))}
        self.assertEqual(results["1"], results["3"])

    def test_exit_codes_and_option_checks(self):
        picture().save(self.path("in.png"))
        with open(self.path("truncated.jpg"), "wb") as f:
            buf = io.BytesIO()
            picture().save(buf, "JPEG")
            f.write(buf.getvalue()[:300])
        Image.new("CMYK", (16, 16)).save(self.path("cmyk.jpg"))
        cases = [
            (["deblock", self.path("in.png"), "-o", self.path("o.png")], 0),
            (["deblock", self.path("missing.png"), "-o", self.path("o2.png")], 1),
            (["deblock", self.path("truncated.jpg"), "-o", self.path("o3.png")], 1),
            (["deblock", self.path("cmyk.jpg"), "-o", self.path("o4.png")], 1),
            (["deblock", self.path("in.png"), "-o", self.path("o.png"), "--strength", "1.5"], 2),
            (["deblock", self.path("in.png"), "-o", self.path("o.png"), "--strength", "strong"], 2),
            (["enhance", self.path("in.png"), "-o", self.path("o.png"), "--preset", "loud"], 2),
            (["deblock", self.path("in.png"), "-o", self.path("o.png"), "--depth", "12"], 2),
            (["deblock", self.path("in.png"), "-o", self.path("o.png"), "--jpeg-quality", "0"], 2),
            (["deblock", self.path("in.png")], 2),  # no output
            (["deblock", self.path("in.png"), "-o", self.path("in.png")], 2),  # would replace the input
            (["deblock", self.path("in.png"), "-o", self.path("o5.png"), "--max-pixels", "0.001"], 1),
            (["info", self.path("in.png"), "--max-pixels", "0.001"], 1),  # the option the message names
            # Numbers that are not numbers are refused by name, as out-of-range ones are.
            (["deblock", self.path("in.png"), "-o", self.path("o6.png"), "--sharpen", "nan"], 2),
            (["deblock", self.path("in.png"), "-o", self.path("o6.png"), "--grain", "inf"], 2),
            (["deblock", self.path("in.png"), "-o", self.path("o6.png"), "--max-pixels", "nan"], 2),
            (["enhance", self.path("in.png"), "-o", self.path("o6.png"), "--luma-denoise", "-inf"], 2),
            # An output named for a format that is not written, or a file name for a batch.
            (["deblock", self.path("in.png"), "-o", self.path("o7.gif")], 2),
            (["deblock", self.path("in.png"), self.path("in.png"), "-o", self.path("o8.png")], 2),
            (["frobnicate"], 2),
        ]
        for args, code in cases:
            with self.subTest(args=args[:1] + args[2:]):
                r = run(*args, "-q") if args[0] in ("deblock", "enhance") else run(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                if code:
                    self.assertTrue(r.stderr.strip(), "a failure says why")
        r = run("deblock", self.path("in.png"), "-o", self.path("o6.png"), "--sharpen", "nan")
        self.assertIn(b"--sharpen: must be a number in [0, 10]", r.stderr)
        for name in ("o3.png", "o6.png", "o7.gif", "o8.png"):
            self.assertFalse(os.path.exists(self.path(name)), name)
        for flag in ("--help", "--version"):
            r = run(flag)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.startswith(b"qvmorvik"))

    def test_in_place_and_pipes(self):
        picture().save(self.path("in.png"))
        before = open(self.path("in.png"), "rb").read()
        r = run("deblock", self.path("in.png"), "--in-place", "-q", "--strength", "0.8")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotEqual(before, open(self.path("in.png"), "rb").read())
        # Through a symbolic link to the photo, which keeps its mode; the link stays a link.
        picture().save(self.path("photo.png"))
        os.chmod(self.path("photo.png"), 0o640)
        os.symlink("photo.png", self.path("link.png"))
        original = open(self.path("photo.png"), "rb").read()
        r = run("deblock", self.path("link.png"), "--in-place", "-q", "--strength", "0.8")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.islink(self.path("link.png")))
        self.assertNotEqual(original, open(self.path("photo.png"), "rb").read())
        self.assertEqual(os.stat(self.path("photo.png")).st_mode & 0o777, 0o640)
        r = run("deblock", "-", "-o", "-", "--format", "png", "-q", stdin=before)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(Image.open(io.BytesIO(r.stdout)).size, (96, 64))
        # A named pipe (as /dev/null or a terminal, a node that holds no file) is written
        # to, with or without --overwrite, and stays what it was.
        fifo = self.path("pipe")
        os.mkfifo(fifo)
        for extra in ((), ("--overwrite",)):
            got = {}
            reader = threading.Thread(target=lambda: got.setdefault("bytes", open(fifo, "rb").read()))
            reader.start()
            r = run("deblock", self.path("in.png"), "-o", fifo, "--format", "png", "-q", *extra)
            reader.join(30)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
            self.assertEqual(Image.open(io.BytesIO(got["bytes"])).size, (96, 64))

    def test_threads_spin_briefly_while_they_wait_unless_told_otherwise(self):
        # The OpenMP runtime says what it runs with (OMP_DISPLAY_ENV), in the program as
        # started and, last, in the one it restarts as. Threads that spin long while they
        # wait stall every loop where other programs keep cores busy.
        bare = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
        for given, spin in (({}, b"3000"), ({"OMP_WAIT_POLICY": "passive"}, b"0"),
                            ({"OMP_WAIT_POLICY": "active"}, b"30000000000"), ({"GOMP_SPINCOUNT": "1000"}, b"1000")):
            with self.subTest(given=given):
                r = subprocess.run([BINARY, "--version"], env={**bare, **given, "OMP_DISPLAY_ENV": "verbose"},
                                   capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(re.findall(rb"GOMP_SPINCOUNT = '(\d+)'", r.stderr)[-1], spin)
                self.assertEqual(r.stdout.count(b"qvmorvik"), 1, "the version is said once")

    def test_restart_asks_the_c_library_for_huge_pages_and_keeps_the_users_tunables(self):
        # The environment of the program as restarted, read while it works (-v says the
        # JPEG's quality just before the processing starts).
        picture(2000, 1500).save(self.path("big.jpg"), quality=50)
        bare = {k: v for k, v in os.environ.items()
                if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "GLIBC_TUNABLES")}
        for given, expected in ((None, b"glibc.malloc.hugetlb=1"),
                                (b"glibc.malloc.arena_max=2", b"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"),
                                (b"glibc.malloc.hugetlb=0", b"glibc.malloc.hugetlb=0")):
            with self.subTest(given=given):
                env = dict(bare) if given is None else {**bare, "GLIBC_TUNABLES": given.decode()}
                p = subprocess.Popen([BINARY, "enhance", self.path("big.jpg"), "-o", self.path("out.png"), "-v",
                                      "--overwrite"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = p.stderr.readline()
                with open(f"/proc/{p.pid}/environ", "rb") as f:
                    environ = b"\0" + f.read()
                p.send_signal(signal.SIGTERM)
                p.communicate(timeout=120)
                self.assertIn(b"JPEG quality", first)
                # glibc parses the value where it stands, ending each tunable with a null.
                self.assertIn(b"\0GLIBC_TUNABLES=" + expected.replace(b":", b"\0") + b"\0",
                              environ.replace(b":", b"\0"))
                self.assertIn(b"\0GOMP_SPINCOUNT=3000\0", environ)

    def test_interrupt_cancels_and_leaves_no_output(self):
        # A JPEG input makes -v report its quality once the file is read, just before the
        # processing starts: the interrupt is sent then, not after a guessed delay.
        # Ctrl-C, and the signals job managers send, alike: exit 128 + the signal.
        picture(4000, 3000).save(self.path("big.jpg"), quality=50)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([BINARY, "enhance", self.path("big.jpg"), "-o", self.path("out.png"), "-v"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = p.stderr.readline()
                self.assertIn(b"JPEG quality", first)
                p.send_signal(sig)
                _, err = p.communicate(timeout=120)
                self.assertEqual(p.returncode, 128 + sig, first + err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(sorted(os.listdir(self.d)), ["big.jpg"], "no output and no temporary file")

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].startswith("--binary="):
        BINARY = sys.argv.pop(1).split("=", 1)[1]
    unittest.main(verbosity=2)
