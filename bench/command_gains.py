"""What the benchmarks on photographs share: their arguments, PSNR, the photographs of
some folders, the gains of qvmorvik's two commands on one input, and their summary over
photographs."""
import argparse
import os
import subprocess
import sys

import numpy as np
from PIL import Image

COMMANDS = ("deblock", "enhance")
WORSE = -0.005  # a gain below this counts as coming out below the input


def arguments(doc, qualities, pictures):
    """The benchmark's arguments: qvmorvik, folders, --qualities (default `qualities`),
    --jobs and -v, which names the `pictures` that came out worse."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("qvmorvik")
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--qualities", default=",".join(map(str, qualities)))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("-v", "--verbose", action="store_true", help=f"name the {pictures} that came out worse")
    args = ap.parse_args()
    args.qualities = [int(q) for q in args.qualities.split(",")]
    return args


def psnr(a, b):
    mse = ((a.astype(np.float64) - b.astype(np.float64)) ** 2).mean()
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def photographs(folders):
    """The PNG photographs of the folders, sorted; exits when there are none."""
    photos = sorted(os.path.join(d, f) for d in folders for f in os.listdir(d) if f.lower().endswith(".png"))
    if not photos:
        sys.exit("no photographs")
    return photos


def gains(qv, source, reference, base, stem):
    """Each command's RGB PSNR gain on `source` against `reference` (an array), over
    `base`, the PSNR of what the input holds; outputs are written beside `stem`."""
    out = {}
    for command in COMMANDS:
        written = f"{stem}-{command}.png"
        subprocess.run([qv, command, source, "-o", written, "-q", "--overwrite"], check=True,
                       env=dict(os.environ, OMP_NUM_THREADS="1"))
        out[command] = psnr(reference, np.asarray(Image.open(written).convert("RGB"))) - base
    return out


def summary(rows, totals):
    """For rows of (photograph, gains): each command's mean, worst and how many came out
    worse, as table columns, and those photographs named; `totals` counts the worse."""
    line, named = "", []
    for command in COMMANDS:
        g = [r[command] for _, r in rows]
        worse = [(os.path.basename(p)[:-4], r[command]) for p, r in rows if r[command] < WORSE]
        totals[command] = totals.get(command, 0) + len(worse)
        line += f" {np.mean(g):+8.3f} {min(g):+7.3f} {len(worse):5d}"
        named += [f"{command} {n} {v:+.3f}" for n, v in worse]
    return line, named


def below_their_input(totals, results):
    """The closing line: how many of `results` each command left below its input."""
    return (f"\nbelow their input: deblock {totals['deblock']}, enhance {totals['enhance']} "
            f"of {results} each")
