#!/usr/bin/env bash
# One run on one machine:
#  - the exports on 12-megapixel images: qvMorvikRGB3 (strength 0.5) with the block
#    arithmetic and with the codec, qvEnhJpegRGB with every stage on, and ffmpeg's
#    spp=quality=6:qp=10 (64 shifts of DCT requantisation; without a qp it passes raw
#    video through) on the 4:2:0 planes of a 12-megapixel photograph as the outside
#    reference, with peak memory;
#  - how the exports share their work among 1, 2, 4 and 8 threads;
#  - qvmorvik's whole commands on a 12-megapixel JPEG to JPEG, TIFF and PNG beside the
#    library's own part, and the size of its PNG beside Pillow's; the same to PNG on a
#    mosaic of photographs with grain, whose PNG is libdeflate's;
#  - a folder of 200 web-sized JPEGs one at a time and with the default --jobs.
# Needs a build (scripts/test.sh or cmake); installs Debian's ffmpeg for the reference.
set -euo pipefail
declare -A took
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== qvimorvik30 (Google Benchmark, 4000 x 3000, photo-like synthetic picture)," \
  "instruction sets up to ${QV_ISA:-the best the processor has} (QV_ISA=baseline|avx2|avx512)"
# Three repetitions each; the shortest is the least disturbed by other work on the machine.
"$build/qv_bench" --benchmark_filter='Export' --benchmark_repetitions=3 --benchmark_format=csv 2>/dev/null |
  awk -F, '/Export/ && !/_(mean|median|stddev|cv)"/ {
             gsub(/"/, "", $1); if (!($1 in t) || $3 < t[$1]) t[$1] = $3; if (!($1 in order)) order[$1] = n++}
           END {for (k in order) name[order[k]] = k
                for (i = 0; i < n; ++i) printf "%-48s %8.2f s (best of 3)\n", name[i], t[name[i]]
                b = t[name[0]]; c = t[name[1]]; e = t[name[2]]
                if (b && c && e) printf "codec / blocks: %.2f   enhance / deblock(blocks): %.2f\n", c / b, e / b}'

echo "== peak memory beyond the image, qvMorvikRGB3 strength 0.5"
for size in "2000 2000" "4000 3000" "8000 6000"; do "$build/qv_peak_memory" $size 0.5; done

# The outside reference is Debian's ffmpeg, installed when it is missing (and left out
# when it cannot be).
if ! command -v ffmpeg >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ffmpeg \
    >/dev/null 2>&1 || true
fi
if command -v ffmpeg >/dev/null; then
  echo "== ffmpeg spp=quality=6 on the 4:2:0 planes of a 4096 x 3072 photograph"
  /usr/bin/python3 -c "
from PIL import Image
Image.open('$root/.cache/testdata/astronaut.png').convert('RGB').resize((4096, 3072), Image.LANCZOS).save('$work/photo.png')"
  ffmpeg -loglevel error -i "$work/photo.png" -pix_fmt yuv420p -f rawvideo "$work/photo.yuv"
  /usr/bin/time -f "ffmpeg spp: %e s, peak %M KB" ffmpeg -loglevel error -f rawvideo -pix_fmt yuv420p \
    -s 4096x3072 -i "$work/photo.yuv" -vf spp=quality=6:qp=10 -f null - 2>&1 | tail -1
  /usr/bin/python3 -c "from PIL import Image; Image.open('$work/photo.png').save('$work/photo.ppm')"
  /usr/bin/time -f "qvmorvik deblock --strength 0.5 (PPM in and out): %e s, peak %M KB" \
    "$build/qvmorvik" deblock "$work/photo.ppm" -o "$work/out.ppm" --strength 0.5 -q 2>&1 | tail -1
else
  echo "ffmpeg not installed: no outside reference (apt-get install ffmpeg)"
fi

echo "== how the exports share their work: each thread's CPU ticks in one call on 3000 x 2000"
for n in 1 2 4 8; do OMP_NUM_THREADS=$n "$build/qv_thread_share"; done

# What a user runs: qvmorvik's defaults on a 12-megapixel JPEG, whole commands (reading,
# the JPEG history, the library, the quantisation cells, encoding, writing), best of 3,
# beside the library's own part of the same run (-v times every stage).
/usr/bin/python3 -c "
from PIL import Image
Image.open('$root/.cache/testdata/astronaut.png').convert('RGB').resize((4096, 3072), Image.LANCZOS).save(
    '$work/photo.jpg', quality=30)"
# One command on one input, best of 3: the whole command, the library's part, the ratio
# and the stages of the best run.
whole_and_library() {
  local command=$1 input=$2 ext=$3 best= stages= t library
  local start end
  for _ in 1 2 3; do
    # To the millisecond, as -v times the stages.
    start=$(date +%s.%N)
    "$build/qvmorvik" $command "$input" -o "$work/out.$ext" --overwrite -v 2>"$work/log" >/dev/null
    end=$(date +%s.%N)
    t=$(awk "BEGIN {printf \"%.3f\", $end - $start}")
    if [ -z "$best" ] || awk "BEGIN {exit !($t < $best)}"; then best=$t; stages=$(grep "decode" "$work/log" | tail -1); fi
  done
  library=$(echo "$stages" | sed -E 's/.*library ([0-9.]+) s.*/\1/')
  # Where every stage is off the library is not called: no ratio.
  local ratio
  ratio=$(awk "BEGIN {if ($library > 0) printf \"%6.2fx\", $best / $library; else printf \"%7s\", \"-\"}")
  printf "%-30s %6.3f s %7.3f s %s   %s\n" "$command -o out.$ext" "$best" "$library" "$ratio" "${stages#*: }"
}
# Our PNG of out.png's pixels against Pillow's default PNG of them.
against_pillow() {
  /usr/bin/python3 -c "
import os, time
from PIL import Image
img = Image.open('$work/out.png'); img.load()
start = time.time(); img.save('$work/pil.png'); took = time.time() - start
ours, pil = os.path.getsize('$work/out.png'), os.path.getsize('$work/pil.png')
print('$1 PNG: %.1f MB; Pillow default PNG of the same pixels: %.1f MB in %.2f s (ours / Pillow: %.3f)'
      % (ours / 1e6, pil / 1e6, took, ours / pil))"
}
echo "== qvmorvik defaults on a 4096 x 3072 JPEG (quality 30, 4:2:0), best of 3"
printf "%-30s %8s %9s %7s   %s\n" "command" "whole" "library" "ratio" "stages of the best run"
for command in deblock enhance; do
  for ext in jpg tif png; do whole_and_library $command "$work/photo.jpg" $ext; done
done
against_pillow enhance
# Photographs with grain, whose PNG is libdeflate's (deflated in pieces on all threads):
# a mosaic of the training photographs with noise of sigma 2.5, JPEG quality 85.
/usr/bin/python3 -c "
import glob
import numpy as np
from PIL import Image
sources = sorted(glob.glob('$root/.cache/testdata/*.png'))[:4]
tiles = [Image.open(p).convert('RGB').resize((1024, 768), Image.LANCZOS) for p in sources]
mosaic = Image.new('RGB', (4096, 3072))
for i in range(16):
    mosaic.paste(tiles[i % 4], ((i % 4) * 1024, (i // 4) * 768))
noisy = np.asarray(mosaic).astype(np.float64) + np.random.default_rng(1).normal(0, 2.5, (3072, 4096, 3))
Image.fromarray(np.clip(noisy, 0, 255).astype(np.uint8)).save('$work/grain.jpg', quality=85)"
echo "== the same on a 4096 x 3072 mosaic of photographs with grain (JPEG quality 85), to PNG"
for command in deblock enhance; do
  whole_and_library $command "$work/grain.jpg" png
  against_pillow $command
done
echo "cells off, for what keeping within the cells costs:"
for command in deblock enhance; do
  /usr/bin/time -f "%e" -o "$work/time" "$build/qvmorvik" $command "$work/photo.jpg" -o "$work/out.jpg" \
    --overwrite --cells off -q
  printf "  %-28s %6.2f s\n" "$command --cells off" "$(tail -1 "$work/time")"
done

# A folder of web-sized photographs: 200 JPEGs of 640 x 480 at qualities 30 to 79, one
# at a time and with the default --jobs.
echo "== enhance and deblock on 200 JPEGs of 0.3 megapixels"
/usr/bin/python3 -c "
from PIL import Image
import glob, os
os.makedirs('$work/small', exist_ok=True)
sources = sorted(glob.glob('$root/.cache/testdata/*.png'))
for i in range(200):
    img = Image.open(sources[i % len(sources)]).convert('RGB')
    w, h = img.size
    img = img.resize((max(w, 640), max(h, 480)))
    x, y = (i * 37) % (img.size[0] - 639), (i * 53) % (img.size[1] - 479)
    img.crop((x, y, x + 640, y + 480)).save('$work/small/p%03d.jpg' % i, quality=30 + i % 50)"
for command in deblock enhance; do
  for mode in one several; do
    rm -rf "$work/small-out"
    jobs=()
    if [ $mode = one ]; then jobs=(--jobs 1); fi
    /usr/bin/time -f "%e" -o "$work/time" "$build/qvmorvik" $command "$work/small" -o "$work/small-out" -q "${jobs[@]}"
    took[$mode]=$(tail -1 "$work/time")
  done
  printf "%-8s one at a time %6.2f s, default --jobs (%d at once) %6.2f s: %.2fx the throughput\n" "$command" \
    "${took[one]}" "$(nproc)" "${took[several]}" "$(awk "BEGIN {print ${took[one]} / ${took[several]}}")"
done
