#!/usr/bin/python3
"""Benchmark of pictures mostly clipped: what qvmorvik's defaults do to JPEG pictures of
objects on white, against the pictures they came from.

  bench/clipped.py QVMORVIK DIR... [--qualities 20,30,...] [--jobs N] [-v]

Each photograph (PNG, RGB) is made into three pictures mostly clipped: 'white', the
photograph at 45 % of its size on a white canvas of its own size (as product
photographs are cut out and put on white); 'saturated', its colour saturated twice
over and brightened by a fifth at half its size on white (nearly every pixel has a
channel at 0 or 255); and 'page', a page as screenshots show one: lines of text, boxes
and rules in the photograph's colours on white, with the photograph at 30 % of its size
in a corner; and 'bright', the photograph brightened 2.5 times, much of it clipped. Each
is saved as JPEG (libjpeg's standard tables, through Pillow) at each quality with 4:2:0
and 4:4:4 sampling and handed to `qvmorvik deblock` and `enhance` as the file, as its
decode in a PNG, and as its decode saved again at quality 95 with Pillow's default 4:2:0
('re95'). For each picture, sampling, input and quality: the mean RGB PSNR gain over the
input's decode, the worst picture's, how many came out below their input by more than
0.005 dB, and how many were read as never compressed ('unread', left as they are). -v
names those below their input.
"""
import concurrent.futures as futures
import os
import subprocess
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageEnhance, ImageFont

from command_gains import arguments, below_their_input, gains, photographs, psnr, summary

QUALITIES = [20, 30, 40, 50, 70]
SAMPLINGS = [("4:2:0", 2), ("4:4:4", 0)]
PICTURES = ["white", "saturated", "page", "bright"]
INPUTS = ["file", "png", "re95"]


def page(image):
    """A page of text, boxes and rules in the colours of `image`, with it in a corner."""
    w, h = image.size
    canvas = Image.new("RGB", (w, h), (255, 255, 255))
    draw = ImageDraw.Draw(canvas)
    font = ImageFont.load_default()
    colours = [image.getpixel((x * w // 7, y * h // 5)) for x in range(7) for y in range(5)]
    for i in range(h // 14):
        y = 6 + 14 * i
        colour = (0, 0, 0) if i % 3 else colours[i % len(colours)]
        draw.text((w * 35 // 100 if y < h * 32 // 100 else 8, y), "The quick brown fox jumps over 0123", fill=colour,
                  font=font)
    for i in range(6):
        x, y = (37 * i * w // 100) % (w - 60), (53 * i * h // 100) % (h - 40)
        draw.rectangle((x, y, x + 50, y + 30), outline=colours[(3 * i) % len(colours)], width=1 + i % 2)
        draw.line((0, y + 35, w, y + 35), fill=colours[(5 * i) % len(colours)], width=1)
    canvas.paste(image.resize((w * 30 // 100, h * 30 // 100), Image.LANCZOS), (0, 0))
    return canvas


def on_white(photo, kind):
    """The picture mostly clipped made from a photograph."""
    image = Image.open(photo).convert("RGB")
    if kind == "page":
        return page(image)
    if kind == "bright":
        return image.point(lambda v: min(255, round(v * 2.5)))
    if kind == "saturated":
        image = ImageEnhance.Color(image).enhance(2.0).point(lambda v: min(255, round(v * 1.2)))
    scale = 45 if kind == "white" else 50
    w, h = image.size
    small = image.resize((w * scale // 100, h * scale // 100), Image.LANCZOS)
    canvas = Image.new("RGB", (w, h), (255, 255, 255))
    canvas.paste(small, ((w - small.width) // 2, (h - small.height) // 3))
    return canvas


def measure(qv, photo, kind, quality, subsampling, given, work):
    original = on_white(photo, kind)
    stem = os.path.join(work, f"{os.path.basename(photo)[:-4]}-{kind}-{quality}-{subsampling}")
    original.save(stem + ".jpg", quality=quality, subsampling=subsampling)
    decode = Image.open(stem + ".jpg").convert("RGB")
    source = stem + ".jpg"
    if given == "png":
        source = stem + ".png"
        decode.save(source)
    elif given == "re95":
        source = stem + "-re95.jpg"
        decode.save(source, quality=95)
        decode = Image.open(source).convert("RGB")
    ref = np.asarray(original)
    out = gains(qv, source, ref, psnr(ref, np.asarray(decode)), f"{stem}-{given}")
    info = subprocess.run([qv, "info", source], check=True, capture_output=True, text=True,
                          env=dict(os.environ, OMP_NUM_THREADS="1")).stdout
    out["unread"] = "no sign of JPEG compression" in info
    return out


def main():
    args = arguments(__doc__, QUALITIES, "pictures")
    qualities = args.qualities
    photos = photographs(args.folders)
    cases = [(kind, label, sub, given, q) for kind in PICTURES for label, sub in SAMPLINGS for given in INPUTS
             for q in qualities]
    with tempfile.TemporaryDirectory() as work, futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {(case, p): pool.submit(measure, args.qvmorvik, p, case[0], case[4], case[2], case[3], work)
                for case in cases for p in photos}
        print(f"mean RGB PSNR gain over the decode, dB, of {len(photos)} pictures; 'worst' is the picture that "
              f"gains least, 'worse' how many came out below their input, 'unread' how many showed no JPEG\n")
        print(f"{'picture':9} {'sampling':8} {'input':5} {'Q':>3} {'deblock':>8} {'worst':>7} {'worse':>5} "
              f"{'enhance':>8} {'worst':>7} {'worse':>5} {'unread':>6}")
        totals = {"deblock": 0, "enhance": 0}
        for case in cases:
            rows = [(p, jobs[(case, p)].result()) for p in photos]
            columns, named = summary(rows, totals)
            print(f"{case[0]:9} {case[1]:8} {case[3]:5} {case[4]:3d}" + columns +
                  f" {sum(r['unread'] for _, r in rows):6d}", flush=True)
            if args.verbose and named:
                print("       " + ", ".join(named))
        print(below_their_input(totals, len(cases) * len(photos)))


if __name__ == "__main__":
    main()
