"""How well `qvmorvik info` reads the JPEG history from pixels.

For each photograph (PNG files in the folders given) and each quality and chroma
sampling, saves a JPEG with Pillow (libjpeg) and asks qvmorvik about: its decode as PNG,
that PNG cropped by 1..7 pixels at the left and top, the JPEG re-saved at 95 and at 100,
and, for 4:2:0, the decode at 16 bits. Also asks about every photograph as it is
(never compressed). Prints the share of answers within 5 quality points, with the right
sampling, and the never-compressed ones reported as such (or at 95 or above).

usage: python3 bench/jpeg_history.py QVMORVIK PHOTO_DIR... [--qualities 10,20,...]
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def ask(qvmorvik, path):
    out = subprocess.run([qvmorvik, "info", path], capture_output=True, text=True, check=True).stdout
    m = re.search(r"JPEG quality (\d+) \(confidence ([\d.]+)\), ([^,]+),", out)
    if m:
        return int(m.group(1)), m.group(3), float(m.group(2)), "re-saved" in out
    return 100, "none", 0.0, False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("qvmorvik")
    p.add_argument("dirs", nargs="+")
    p.add_argument("--qualities", default="10,20,30,40,50,60,70,80,90")
    p.add_argument("-v", "--verbose", action="store_true")
    a = p.parse_args()
    qualities = [int(q) for q in a.qualities.split(",")]
    photos = sorted(f for d in a.dirs for f in glob.glob(os.path.join(d, "*.png")))
    rows = {}  # kind -> [within 5, sampling right, count]
    misses = []
    never = [0, 0]
    with tempfile.TemporaryDirectory() as tmp:
        for photo in photos:
            name = os.path.splitext(os.path.basename(photo))[0]
            rgb = Image.open(photo).convert("RGB")
            q_, s_, _, _ = ask(a.qvmorvik, photo)
            never[0] += q_ >= 95
            never[1] += 1
            if q_ < 95:
                misses.append(f"{name} never compressed: {q_} {s_}")
            for q in qualities:
                for sub, sampling in ((2, "4:2:0"), (0, "4:4:4")):
                    jpeg = os.path.join(tmp, "a.jpg")
                    rgb.save(jpeg, quality=q, subsampling=sub)
                    decoded = Image.open(jpeg)
                    decoded.load()
                    cases = {}
                    png = os.path.join(tmp, "a.png")
                    decoded.save(png)
                    cases["png"] = png
                    dx, dy = 1 + (q // 10) % 7, 1 + (q // 10 + 3) % 7
                    crop = os.path.join(tmp, "c.png")
                    decoded.crop((dx, dy, decoded.width, decoded.height)).save(crop)
                    cases["cropped"] = crop
                    for again in (95, 100):
                        path = os.path.join(tmp, f"r{again}.jpg")
                        decoded.save(path, quality=again, subsampling=0)
                        cases[f"re-saved {again}"] = path
                    if sub == 2:
                        wide = os.path.join(tmp, "w.ppm")
                        write16(np.asarray(decoded), wide)
                        cases["16-bit"] = wide
                    for kind, path in cases.items():
                        got, got_sampling, conf, resaved = ask(a.qvmorvik, path)
                        r = rows.setdefault(kind, [0, 0, 0])
                        ok = abs(got - q) <= 5
                        r[0] += ok
                        r[1] += got_sampling == sampling
                        r[2] += 1
                        if not ok or got_sampling != sampling:
                            misses.append(f"{name} q{q} {sampling} {kind}: {got} {got_sampling} ({conf:.2f})")
    print(f"{'case':<14} {'within 5':>9} {'sampling':>9} {'n':>4}")
    for kind, (ok, samp, n) in rows.items():
        print(f"{kind:<14} {100 * ok / n:8.1f}% {100 * samp / n:8.1f}% {n:4d}")
    print(f"never compressed reported as such or at 95+: {never[0]} of {never[1]}")
    if a.verbose:
        print("\n".join(misses))


def write16(rgb8, path):
    """8-bit samples x 257 as a 16-bit PPM (Pillow writes no 16-bit RGB)."""
    h, w, _ = rgb8.shape
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (w, h))
        f.write((rgb8.astype(">u2") * 257).tobytes())


if __name__ == "__main__":
    sys.exit(main())
