#!/usr/bin/python3
"""Re-save benchmark: what qvmorvik's defaults do to JPEG pictures saved again, against
the photographs they came from.

  bench/resaves.py QVMORVIK DIR... [--qualities 30,40,...] [--jobs N] [-v]

Each photograph (PNG, RGB) is saved as JPEG (libjpeg's standard tables, through Pillow)
at each quality with 4:2:0 and 4:4:4 sampling, and handed on three ways: saved again at
quality 95 with Pillow's default 4:2:0 ('re95'); cropped by 3 and 5 pixels at the left
and top first ('crop'); and saved at quality q + 30 (at most 90) at 4:2:0 before the save
at 95 ('twice'). `qvmorvik deblock` and `enhance` then read the re-saved file. For each
kind, sampling and quality: the mean RGB PSNR gain over the re-saved file's decode, the
worst photograph's, and how many photographs came out below their input by more than
0.005 dB. -v lists those.
"""
import concurrent.futures as futures
import io
import os
import tempfile

import numpy as np
from PIL import Image

from command_gains import arguments, below_their_input, gains, photographs, psnr, summary

QUALITIES = [30, 40, 50, 60, 70, 80, 88]
SAMPLINGS = [("4:2:0", 2), ("4:4:4", 0)]
KINDS = ["re95", "crop", "twice"]


def jpeg(image, quality, subsampling=2):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=quality, subsampling=subsampling)
    return buffer.getvalue()


def decoded(data):
    return Image.open(io.BytesIO(data)).convert("RGB")


def handed_on(original, quality, subsampling, kind):
    """The re-saved file's bytes and the part of the original its pixels show."""
    first = decoded(jpeg(original, quality, subsampling))
    if kind == "crop":
        w, h = first.size
        return jpeg(first.crop((3, 5, w, h)), 95), original.crop((3, 5, w, h))
    if kind == "twice":
        first = decoded(jpeg(first, min(quality + 30, 90)))
    return jpeg(first, 95), original


def measure(qv, photo, quality, subsampling, kind, work):
    original = Image.open(photo).convert("RGB")
    data, reference = handed_on(original, quality, subsampling, kind)
    stem = os.path.join(work, f"{os.path.basename(photo)[:-4]}-{quality}-{subsampling}-{kind}")
    with open(stem + ".jpg", "wb") as f:
        f.write(data)
    ref = np.asarray(reference)
    return gains(qv, stem + ".jpg", ref, psnr(ref, np.asarray(decoded(data))), stem)


def main():
    args = arguments(__doc__, QUALITIES, "photographs")
    qualities = args.qualities
    photos = photographs(args.folders)
    cases = [(kind, label, sub, q) for kind in KINDS for label, sub in SAMPLINGS for q in qualities]
    with tempfile.TemporaryDirectory() as work, futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {(case, p): pool.submit(measure, args.qvmorvik, p, case[3], case[2], case[0], work)
                for case in cases for p in photos}
        print(f"mean RGB PSNR gain over the re-saved file, dB, of {len(photos)} photographs; "
              f"'worst' is the photograph that gains least, 'worse' how many came out below their input\n")
        print(f"{'kind':6} {'sampling':8} {'Q':>3} {'deblock':>8} {'worst':>7} {'worse':>5} "
              f"{'enhance':>8} {'worst':>7} {'worse':>5}")
        totals = {"deblock": 0, "enhance": 0}
        for case in cases:
            rows = [(p, jobs[(case, p)].result()) for p in photos]
            columns, named = summary(rows, totals)
            print(f"{case[0]:6} {case[1]:8} {case[3]:3d}" + columns, flush=True)
            if args.verbose and named:
                print("       " + ", ".join(named))
        print(below_their_input(totals, len(cases) * len(photos)))


if __name__ == "__main__":
    main()
