#!/usr/bin/python3
"""Restoration benchmark: mean RGB PSNR gain over the JPEG, per JPEG quality and chroma
sampling, of qvmorvik enhance and deblock with their defaults and of ffmpeg's
spp=quality=6 at its best qp per quality (hard and soft thresholding tried).

  bench/restoration.py QVMORVIK TRAINING_DIR HELD_OUT_DIR [--qualities 10,20,...] [--jobs N]
                       [--no-spp] [--photo-jobs N]

Each photograph (PNG, RGB) is saved as JPEG (libjpeg's standard tables, through Pillow)
at each quality with 4:2:0 and 4:4:4 sampling. qvmorvik reads the JPEG file, so
--strength auto sees its tables. The same pixels are then given to `qvmorvik enhance`
as others hand them on: as PNG ('png'), as PNG cropped by 3 and 5 pixels at the left and
top ('crop'), re-saved as JPEG at quality 95 with Pillow's default 4:2:0 ('re95') and
with the content's own sampling ('re95k'); each gain is over what that input holds.
're95 out' is the PSNR of the restored re-save (Pillow's default) less that of the
restored file: the re-save's own decode differs from the file's (at 4:2:0 its colour
is subsampled again, which smooths it), so its gain alone does not say how close it
comes.
Last, each photograph as it is, never compressed ('never').

ffmpeg decodes the JPEG itself; every gain is the
output's PSNR less that of libjpeg's plain decode of the same file (ffmpeg's own
decode is about 0.1 dB lower at 4:2:0, as its chroma upsampling is simpler).
"""
import argparse
import concurrent.futures as futures
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

QUALITIES = [10, 20, 30, 50, 70, 90]
SAMPLINGS = [("4:2:0", 2), ("4:4:4", 0)]
SPP_QPS = [1, 2, 3, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32]


def load(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.float64)


def psnr(a, b):
    mse = ((a - b) ** 2).mean()
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def photos(folder):
    return sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(".png"))


def ffmpeg(src, dst, vf=None):
    cmd = ["ffmpeg", "-loglevel", "error", "-y", "-threads", "1", "-i", src]
    if vf:
        cmd += ["-vf", vf]
    subprocess.run(cmd + ["-pix_fmt", "rgb24", dst], check=True)
    return load(dst)


def qvmorvik(qv, command, src, dst):
    subprocess.run([qv, command, src, "-o", dst, "-q", "--overwrite"], check=True,
                   env=dict(os.environ, OMP_NUM_THREADS="1"))
    return load(dst)


def measure(qv, photo, quality, sampling, work, pool):
    """Gains of each method for one photograph at one quality and sampling."""
    stem = os.path.join(work, f"{os.path.basename(photo)[:-4]}-{quality}-{sampling}")
    original = load(photo)
    Image.fromarray(original.astype(np.uint8)).save(stem + ".jpg", quality=quality, subsampling=sampling)
    jpeg = load(stem + ".jpg")
    base = psnr(original, jpeg)
    row = {"jpeg": base}
    for command in ("enhance", "deblock"):
        row[command] = psnr(original, qvmorvik(qv, command, stem + ".jpg", f"{stem}-{command}.png")) - base
    Image.fromarray(jpeg.astype(np.uint8)).save(stem + "-png.png")
    row["png"] = psnr(original, qvmorvik(qv, "enhance", stem + "-png.png", stem + "-png-out.png")) - base
    Image.fromarray(jpeg[5:, 3:].astype(np.uint8)).save(stem + "-crop.png")
    row["crop"] = (psnr(original[5:, 3:], qvmorvik(qv, "enhance", stem + "-crop.png", stem + "-crop-out.png"))
                   - psnr(original[5:, 3:], jpeg[5:, 3:]))
    Image.fromarray(jpeg.astype(np.uint8)).save(stem + "-re95.jpg", quality=95)
    restored = psnr(original, qvmorvik(qv, "enhance", stem + "-re95.jpg", stem + "-re95-out.png"))
    row["re95"] = restored - psnr(original, load(stem + "-re95.jpg"))
    # The re-save's decode is not the file's (its colour is filtered again), so beside the
    # gain over it: the restored re-save against the restored file.
    row["re95out"] = restored - (row["enhance"] + base)
    # Re-saved keeping the content's sampling (Pillow's default above is 4:2:0).
    if sampling == 2:
        row["re95k"] = row["re95"]
    else:
        Image.fromarray(jpeg.astype(np.uint8)).save(stem + "-re95k.jpg", quality=95, subsampling=sampling)
        row["re95k"] = (psnr(original, qvmorvik(qv, "enhance", stem + "-re95k.jpg", stem + "-re95k-out.png"))
                        - psnr(original, load(stem + "-re95k.jpg")))
    if not pool:
        row["spp"] = {("none", 0): 0.0}
        return row
    jobs = {(mode, qp): pool.submit(ffmpeg, stem + ".jpg", f"{stem}-spp-{mode}-{qp}.png",
                                    f"spp=quality=6:qp={qp}:mode={mode}")
            for mode in ("hard", "soft") for qp in SPP_QPS}
    row["spp"] = {key: psnr(original, job.result()) - base for key, job in jobs.items()}
    return row


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("qvmorvik")
    ap.add_argument("training")
    ap.add_argument("held_out")
    ap.add_argument("--qualities", default=",".join(map(str, QUALITIES)))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--no-spp", action="store_true", help="leave ffmpeg out")
    ap.add_argument("--photo-jobs", type=int, default=1,
                    help="photographs measured at once")
    args = ap.parse_args()
    qualities = [int(q) for q in args.qualities.split(",")]
    sets = {"training": photos(args.training), "held-out": photos(args.held_out)}
    if not sets["training"] and not sets["held-out"]:
        sys.exit("no photographs")

    with tempfile.TemporaryDirectory() as work, futures.ThreadPoolExecutor(args.jobs) as executor, \
            futures.ThreadPoolExecutor(args.photo_jobs) as photo_pool:
        pool = None if args.no_spp else executor
        print("mean RGB PSNR gain over the JPEG, dB; spp at its best (mode, qp) per quality and set;")
        print("'worst' is the photograph that gains least\n")
        print(f"{'set':9} {'sampling':8} {'Q':>3} {'n':>2} {'jpeg dB':>8} {'enhance':>8} {'worst':>7} "
              f"{'deblock':>8} {'worst':>7} {'spp best':>9} {'setting':>10} {'png':>6} {'crop':>6} {'re95':>6} "
              f"{'re95k':>6} {'worst':>6} {'re95 out':>9}")
        detail = []
        for name, files in sets.items():
            for label, sampling in SAMPLINGS:
                for q in qualities:
                    rows = list(photo_pool.map(lambda p: measure(args.qvmorvik, p, q, sampling, work, pool), files))
                    if not rows:
                        continue
                    mean = lambda k: float(np.mean([r[k] for r in rows]))
                    worst = lambda k: min(r[k] for r in rows)
                    spp = {key: np.mean([r["spp"][key] for r in rows]) for key in rows[0]["spp"]}
                    best = max(spp, key=spp.get)
                    print(f"{name:9} {label:8} {q:3d} {len(rows):2d} {mean('jpeg'):8.2f} {mean('enhance'):+8.2f} "
                          f"{worst('enhance'):+7.2f} {mean('deblock'):+8.2f} {worst('deblock'):+7.2f} "
                          f"{spp[best]:+9.2f} {best[0] + ' ' + str(best[1]):>10} {mean('png'):+6.2f} "
                          f"{mean('crop'):+6.2f} {mean('re95'):+6.2f} {mean('re95k'):+6.2f} "
                          f"{min(min(r['png'], r['crop'], r['re95'], r['re95k']) for r in rows):+6.2f} "
                          f"{mean('re95out'):+9.2f}", flush=True)
                    for p, r in zip(files, rows):
                        detail.append(f"{name:9} {label:8} {q:3d} {os.path.basename(p):22} {r['jpeg']:8.2f} "
                                      f"{r['enhance']:+8.2f} {r['deblock']:+8.2f} {r['spp'][best]:+8.2f} "
                                      f"{r['png']:+6.2f} {r['crop']:+6.2f} {r['re95']:+6.2f} {r['re95k']:+6.2f} "
                                      f"{r['re95out']:+9.2f}")
        print("\nnever compressed: PSNR of enhance's output against the photograph ('same': unchanged)")
        for name, files in sets.items():
            for p in files:
                out = qvmorvik(args.qvmorvik, "enhance", p, os.path.join(work, "never.png"))
                print(f"{name:9} {os.path.basename(p):22} {psnr(load(p), out):+8.2f}".replace("+99.00", "  same"))
        print(f"\nper photograph (spp at the set's best setting)\n{'set':9} {'sampling':8} {'Q':>3} "
              f"{'photograph':22} {'jpeg dB':>8} {'enhance':>8} {'deblock':>8} {'spp':>8} {'png':>6} {'crop':>6} "
              f"{'re95':>6} {'re95k':>6} {'re95 out':>9}")
        print("\n".join(detail))


if __name__ == "__main__":
    main()
