#!/usr/bin/env bash
# qvmorvik on two cores of which another program keeps one busy (a shell loop), as on a
# workstation doing something else: each command as qvmorvik starts it (OpenMP's threads
# spin briefly while they wait, GOMP_SPINCOUNT=3000), with threads that sleep at once
# (OMP_WAIT_POLICY=passive) and with libgomp's default of spinning a few milliseconds
# (GOMP_SPINCOUNT=300000; qvmorvik leaves a given setting as it is), best of 3; then the
# same on the two cores left idle, and on all the machine's cores.
#   bash bench/busy_cores.sh [FIRST_CORE,SECOND_CORE]   (default: the last two cores)
# Needs a build (scripts/test.sh or cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}
last=$(($(nproc) - 1))
cores=${1:-$((last > 0 ? last - 1 : 0)),$last}
work=$(mktemp -d)
busy=
trap '[ -n "$busy" ] && kill $busy 2>/dev/null; rm -rf "$work"' EXIT

/usr/bin/python3 -c "
import glob, os
from PIL import Image
sources = sorted(glob.glob('$root/.cache/testdata/*.png'))
Image.open(sources[0]).convert('RGB').resize((4096, 3072), Image.LANCZOS).save('$work/photo.jpg', quality=30)
Image.open(sources[0]).convert('RGB').save('$work/photo.png')
os.makedirs('$work/small')
for i in range(200):
    img = Image.open(sources[i % len(sources)]).convert('RGB')
    img = img.resize((max(img.size[0], 640), max(img.size[1], 480)))
    x, y = (i * 37) % (img.size[0] - 639), (i * 53) % (img.size[1] - 479)
    img.crop((x, y, x + 640, y + 480)).save('$work/small/p%03d.jpg' % i, quality=30 + i % 50)"

# Best of 3 wall-clock seconds of one command.
best_of_3() {
  local best= s e t
  for _ in 1 2 3; do
    rm -rf "$work/out"
    s=$(date +%s.%N)
    taskset -c "$cores" "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(awk "BEGIN {print $e - $s}")
    if [ -z "$best" ] || awk "BEGIN {exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}

table() {
  printf "%-44s %9s %9s %9s\n" "command" "brief" "passive" "default"
  local q="$build/qvmorvik"
  while IFS='|' read -r label args; do
    local brief passive spinning
    # shellcheck disable=SC2086
    brief=$(best_of_3 env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT "$q" $args)
    # shellcheck disable=SC2086
    passive=$(best_of_3 env -u GOMP_SPINCOUNT OMP_WAIT_POLICY=passive "$q" $args)
    # shellcheck disable=SC2086
    spinning=$(best_of_3 env -u OMP_WAIT_POLICY GOMP_SPINCOUNT=300000 "$q" $args)
    printf "%-44s %7.3f s %7.3f s %7.3f s\n" "$label" "$brief" "$passive" "$spinning"
  done <<EOF
info on a 512 x 512 PNG|info $work/photo.png
enhance a 640 x 480 JPEG to PNG|enhance $work/small/p001.jpg -o $work/out.png -q --overwrite
deblock a 4096 x 3072 JPEG to PNG|deblock $work/photo.jpg -o $work/out.png -q --overwrite
enhance the same to PNG|enhance $work/photo.jpg -o $work/out.png -q --overwrite
deblock 200 JPEGs of 640 x 480, --jobs 1|deblock $work/small -o $work/out -q --jobs 1
enhance the same, --jobs 1|enhance $work/small -o $work/out -q --jobs 1
enhance the same, default --jobs|enhance $work/small -o $work/out -q
EOF
}

echo "== cores $cores, the first kept busy by another program"
taskset -c "${cores%%,*}" sh -c 'while :; do :; done' &
busy=$!
table
kill "$busy"
busy=
echo "== cores $cores, idle"
table
cores=0-$last
echo "== all $(nproc) cores, idle"
table
