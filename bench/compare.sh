#!/usr/bin/env bash
# One run on one machine, 12-megapixel images: qvMorvikRGB3 (strength 0.5) with the
# block arithmetic and with the codec, qvEnhJpegRGB with every stage on, and ffmpeg's
# spp=quality=6:qp=10 (64 shifts of DCT requantisation; without a qp it passes raw
# video through) on the 4:2:0 planes of a 12-megapixel
# photograph as the outside reference. Prints times, their ratios and peak memory.
# Needs a build (scripts/test.sh or cmake) and, for the reference, Debian's ffmpeg.
set -euo pipefail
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

# What a user runs: qvmorvik's defaults on a 12-megapixel JPEG, whole commands (reading,
# the library, the quantisation cells, writing), best of 3, and each with the cells off
# to show what keeping the result within them costs.
/usr/bin/python3 -c "
from PIL import Image
Image.open('$root/.cache/testdata/astronaut.png').convert('RGB').resize((4096, 3072), Image.LANCZOS).save(
    '$work/photo.jpg', quality=30)"
best_of_3() {
  local best=
  for _ in 1 2 3; do
    local t
    /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time")
    if [ -z "$best" ] || awk "BEGIN {exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}
echo "== qvmorvik defaults on a 4096 x 3072 JPEG (quality 30, 4:2:0), PPM out, best of 3"
declare -A took
for run in "deblock" "deblock --cells off" "enhance" "enhance --cells off"; do
  # shellcheck disable=SC2086
  took[$run]=$(best_of_3 "$build/qvmorvik" $run "$work/photo.jpg" -o "$work/out.ppm" -q --overwrite)
  printf "%-24s %6.2f s\n" "$run" "${took[$run]}"
done
awk -v d="${took[deblock]}" -v e="${took[enhance]}" -v dn="${took[deblock --cells off]}" -v en="${took[enhance --cells off]}" \
  'BEGIN {printf "enhance / deblock: %.2f   cells cost: deblock %+.2f s, enhance %+.2f s\n", e / d, d - dn, e - en}'
