"""The GIMP plug-in in GIMP's own batch mode (gimp-console-2.10 with a private profile and
the built plug-in on its plug-in path): both procedures against qvmorvik on the same
pixels, automatic strength from the JPEG settings GIMP keeps, a selection, 16 bits, alpha,
grey, refused arguments and a run stopped as GIMP stops a cancelled plug-in."""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np
from PIL import Image, ImageFilter

ARGS = None


def textured(w, h, seed=3):
    """A photograph-like picture: gradients, an edge and fine seeded noise."""
    rng = random.Random(seed)
    img = Image.new("RGB", (w, h))
    img.putdata([(int(40 + 150 * x / w) + rng.randint(-25, 25), int(60 + 120 * y / h) + rng.randint(-25, 25),
                  (200 if x > w // 2 else 70) + rng.randint(-25, 25)) for y in range(h) for x in range(w)])
    return img.filter(ImageFilter.GaussianBlur(0.8))


def pixels(path):
    """The samples of an image file; 16-bit RGB PNGs (which Pillow reads as 8 bits) at 16."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[24] == 16 and data[25] in (2, 6):
        return png16_samples(data)
    return np.asarray(Image.open(path))


def png16_samples(data):
    """Decodes a non-interlaced 16-bit RGB or RGBA PNG."""
    import struct
    import zlib
    width, height = struct.unpack(">II", data[16:24])
    channels = 3 if data[25] == 2 else 4
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    bpp, stride = 2 * channels, 2 * channels * width
    rows, previous = [], np.zeros(stride, np.int32)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int32)
        out = np.zeros(stride, np.int32)
        for i in range(stride):
            a = out[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out[i] = (line[i] + pred) & 0xFF
        rows.append(out)
        previous = out
    samples = np.array(rows, np.uint8).reshape(height, width * channels, 2)
    return (samples[..., 0].astype(np.uint16) << 8 | samples[..., 1]).reshape(height, width, channels)


class GimpPluginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qvgimp")
        profile = os.path.join(cls.dir, "profile")
        for folder in ("brushes", "gradients", "patterns", "palettes"):
            os.makedirs(os.path.join(profile, folder))
        with open(os.path.join(profile, "gimprc"), "w") as f:
            f.write(f'(plug-in-path "{ARGS.plugins}:${{gimp_plug_in_dir}}/plug-ins")\n')
        cls.env = dict(os.environ, GIMP2_DIRECTORY=profile)
        # Fixtures.
        textured(300, 200).save(cls.path("in.jpg"), quality=30)
        textured(260, 180, seed=5).convert("L").save(cls.path("grey.jpg"), quality=40)
        rgba = textured(200, 150, seed=7).convert("RGBA")
        rgba.putalpha(Image.linear_gradient("L").resize((200, 150)).point(lambda a: 60 + a * 195 // 255))
        rgba.save(cls.path("alpha.png"))
        wide = (np.asarray(textured(220, 160, seed=9)).astype(np.uint32) * 257
                + np.random.default_rng(1).integers(0, 200, (160, 220, 3))).clip(0, 65535).astype(">u2")
        cls.write_png16(cls.path("in16.png"), wide)
        cls.gimp_stderr = cls.run_gimp(cls.script())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    @staticmethod
    def write_png16(path, rgb):
        import struct
        import zlib
        h, w, _ = rgb.shape
        raw = b"".join(b"\0" + rgb[y].tobytes() for y in range(h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

    @classmethod
    def script(cls):
        p = cls.path
        return f'''
(define (load name) (car (gimp-file-load RUN-NONINTERACTIVE name name)))
(define (layer img) (car (gimp-image-get-active-drawable img)))
(define (save img name) (file-png-save-defaults RUN-NONINTERACTIVE img (layer img) name name))
(define (report what ok) (gimp-message (string-append "RESULT " what (if ok " ok" " failed"))))
(let* ((img (load "{p("in.jpg")}")))
  (save img "{p("gimp-in.png")}")
  (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img (layer img) "crisp" 0.6)
  (save img "{p("enhance-crisp.png")}"))
(let* ((img (load "{p("in.jpg")}")))
  (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) 0.5 1.5 0)
  (save img "{p("deblock-fixed.png")}"))
(let* ((img (load "{p("in.jpg")}")))
  (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img (layer img) "natural" -1)
  (save img "{p("enhance-auto.png")}"))
(let* ((img (load "{p("in.jpg")}")))
  (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) -1 1 0)
  (save img "{p("deblock-auto.png")}"))
(let* ((img (load "{p("in.jpg")}")))
  (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 40 30 120 90)
  (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) 0.5 1 0)
  (gimp-selection-none img)
  (save img "{p("selection.png")}"))
(let* ((img (load "{p("in16.png")}")))
  (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) 0.5 1 0)
  (save img "{p("deblock16.png")}"))
(let* ((img (load "{p("in16.png")}")))
  (gimp-image-convert-precision img PRECISION-FLOAT-GAMMA)
  (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) 0.5 1 0)
  (save img "{p("deblock-float.png")}"))
(let* ((img (load "{p("alpha.png")}")))
  (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img (layer img) "gentle" 0.5)
  (save img "{p("alpha-out.png")}"))
(let* ((img (load "{p("grey.jpg")}")))
  (save img "{p("grey-in.png")}")
  (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img (layer img) "natural" 0.5)
  (save img "{p("grey-out.png")}"))
(let* ((img (load "{p("in.jpg")}")))
  (report "bogus-preset" (catch #f (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img (layer img) "bogus" 0.5) #t))
  (report "strength-2" (catch #f (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img (layer img) "natural" 2) #t))
  (report "sharpen-11" (catch #f (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) 0.5 11 0) #t))
  (save img "{p("refused.png")}")
  (gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 255 FALSE FALSE "")
  (report "indexed" (catch #f (plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img (layer img) 0.5 1 0) #t)))
'''

    @classmethod
    def run_gimp(cls, script, during=None):
        """Runs GIMP's console in batch mode on a Script-Fu program; returns its standard error."""
        with open(cls.path("batch.scm"), "w") as f:
            f.write(script)
        command = [ARGS.gimp, "-i", "-d", "-f", "--batch-interpreter", "plug-in-script-fu-eval",
                   "-b", f'(load "{cls.path("batch.scm")}")', "-b", "(gimp-quit 0)"]
        proc = subprocess.Popen(command, env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if during:
            during(proc)
        out, err = proc.communicate(timeout=600)
        return out + err

    def cli(self, *args):
        r = subprocess.run([ARGS.binary, *args, "-q", "--overwrite"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def assert_same_as_cli(self, gimp_output, cli_args, source="gimp-in.png"):
        self.cli(*cli_args[:1], self.path(source), "-o", self.path("cli-" + gimp_output), *cli_args[1:])
        expected, got = pixels(self.path("cli-" + gimp_output)), pixels(self.path(gimp_output))
        self.assertEqual(expected.dtype, got.dtype)
        self.assertTrue(np.array_equal(expected, got),
                        f"{gimp_output}: {np.count_nonzero(expected != got)} samples differ from qvmorvik's")

    def test_both_procedures_equal_qvmorvik_on_the_same_pixels(self):
        self.assert_same_as_cli("enhance-crisp.png", ["enhance", "--preset", "crisp", "--strength", "0.6"])
        self.assert_same_as_cli("deblock-fixed.png", ["deblock", "--strength", "0.5", "--sharpen", "1.5",
                                                      "--grain", "0"])
        self.assertFalse(np.array_equal(pixels(self.path("gimp-in.png")), pixels(self.path("deblock-fixed.png"))))

    def test_automatic_strength_reads_the_jpeg_settings_gimp_kept(self):
        # The settings GIMP kept from the file say what the file's tables say, and here
        # the pixels agree: the result is qvmorvik's automatic one on the same pixels.
        info = subprocess.run([ARGS.binary, "info", self.path("in.jpg"), self.path("gimp-in.png")],
                              capture_output=True, text=True).stdout.splitlines()
        self.assertIn("JPEG quality 30", info[0])
        self.assertIn("JPEG quality 30", info[1])
        self.assert_same_as_cli("enhance-auto.png", ["enhance"])
        self.assert_same_as_cli("deblock-auto.png", ["deblock"])

    def test_only_the_selection_changes_and_within_it_the_bounds_are_processed(self):
        before, after = pixels(self.path("gimp-in.png")), pixels(self.path("selection.png"))
        inside = (slice(30, 120), slice(40, 160))
        outside = np.ones(before.shape[:2], bool)
        outside[inside] = False
        self.assertTrue(np.array_equal(before[outside], after[outside]))
        Image.fromarray(before[inside]).save(self.path("crop.png"))
        self.cli("deblock", self.path("crop.png"), "-o", self.path("cli-crop.png"), "--strength", "0.5")
        self.assertTrue(np.array_equal(pixels(self.path("cli-crop.png")), after[inside]))

    def test_sixteen_bits_float_alpha_and_grey(self):
        got16 = pixels(self.path("deblock16.png"))
        self.assertEqual(got16.dtype, np.uint16)
        self.assert_same_as_cli("deblock16.png", ["deblock", "--strength", "0.5"], source="in16.png")
        # Float precision goes through the same 16-bit path (8 bits would lose the low bits).
        self.assertTrue(np.array_equal(got16, pixels(self.path("deblock-float.png"))))
        alpha_in, alpha_out = pixels(self.path("alpha.png")), pixels(self.path("alpha-out.png"))
        self.assertTrue(np.array_equal(alpha_in[..., 3], alpha_out[..., 3]), "alpha kept")
        self.assert_same_as_cli("alpha-out.png", ["enhance", "--preset", "gentle", "--strength", "0.5"],
                                source="alpha.png")
        self.assertEqual(pixels(self.path("grey-out.png")).ndim, 2)
        self.assert_same_as_cli("grey-out.png", ["enhance", "--strength", "0.5"], source="grey-in.png")

    def test_refused_arguments_change_nothing_and_say_why(self):
        for what, message in (("bogus-preset", "unknown preset 'bogus': one of natural, gentle, clean, crisp, film"),
                              ("strength-2", "strength must be in [0, 1], or -1 for automatic, not 2"),
                              ("sharpen-11", "sharpen must be in [0, 10], not 11"),
                              ("indexed", "the drawable must be an RGB or grey layer or channel")):
            with self.subTest(what=what):
                self.assertIn(f"RESULT {what} failed", self.gimp_stderr)
                self.assertIn(message, self.gimp_stderr)
        self.assertTrue(np.array_equal(pixels(self.path("gimp-in.png")), pixels(self.path("refused.png"))))

    def test_a_stopped_run_leaves_the_image_unchanged(self):
        # GIMP stops a plug-in whose progress the user cancels by killing it; the shadow
        # buffer is then never merged.
        textured(1600, 1200, seed=11).save(self.path("big.jpg"), quality=30)
        p = self.path
        script = f'''
(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE "{p("big.jpg")}" "big.jpg")))
       (drw (car (gimp-image-get-active-drawable img))))
  (file-png-save-defaults RUN-NONINTERACTIVE img drw "{p("big-in.png")}" "big-in.png")
  (gimp-message (string-append "RESULT stopped" (if (catch #f (plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img drw "natural" 0.5) #t) " ok" " failed")))
  (file-png-save-defaults RUN-NONINTERACTIVE img drw "{p("big-out.png")}" "big-out.png"))
'''
        killed = []

        def stop_plug_in(proc):
            deadline = time.time() + 120
            while time.time() < deadline and proc.poll() is None:
                r = subprocess.run(["pgrep", "-f", "-x", ".*/qvimorvik/qvimorvik -gimp .*"], capture_output=True,
                                   text=True)
                if r.stdout.strip() and os.path.exists(p("big-in.png")):
                    time.sleep(0.05)  # into the processing: the run takes about 0.2 s on 15 cores
                    for pid in r.stdout.split():
                        os.kill(int(pid), signal.SIGKILL)
                        killed.append(pid)
                    return
                time.sleep(0.05)

        watchers = []

        def watch(proc):
            watchers.append(threading.Thread(target=stop_plug_in, args=(proc,)))
            watchers[0].start()

        err = self.run_gimp(script, during=watch)
        watchers[0].join()
        self.assertTrue(killed, err)
        self.assertIn("RESULT stopped failed", err)
        self.assertTrue(np.array_equal(pixels(p("big-in.png")), pixels(p("big-out.png"))))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--gimp", default="gimp-console-2.10")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
