#!/usr/bin/env bash
# The GIMP plug-in's time on a 12-megapixel 8-bit photograph (4096 x 3072, JPEG quality
# 30) beside the library's own time for the same call: GIMP's batch mode run with and
# without the filter (the same load and save), best of three each, and qvmorvik -v's
# "library" stage. Needs a build with the plug-in (libgimp2.0-dev) and gimp-console-2.10.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/profile"/{brushes,gradients,patterns,palettes}
echo "(plug-in-path \"$build/gimp-plug-ins:\${gimp_plug_in_dir}/plug-ins\")" >"$work/profile/gimprc"
/usr/bin/python3 -c "
from PIL import Image
Image.open('$root/.cache/testdata/astronaut.png').convert('RGB').resize((4096, 3072), Image.LANCZOS).save('$work/photo.jpg', quality=30)"

best() {  # best wall time of three runs of GIMP on a Script-Fu body applied to the loaded image
  local t best=
  for _ in 1 2 3; do
    local start=$(date +%s.%N)
    GIMP2_DIRECTORY="$work/profile" gimp-console-2.10 -i -d -f --batch-interpreter plug-in-script-fu-eval -b "
      (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"$work/photo.jpg\" \"photo.jpg\")))
             (drw (car (gimp-image-get-active-drawable img))))
        $1
        (file-png-save2 RUN-NONINTERACTIVE img drw \"$work/out.png\" \"out.png\" 0 1 0 0 0 0 0 0 0))" \
      -b '(gimp-quit 0)' >/dev/null 2>&1
    t=$(echo "$(date +%s.%N) - $start" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

for command in enhance deblock; do
  if [ $command = enhance ]; then call='(plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img drw "natural" 0.5)'
  else call='(plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img drw 0.5 1 0)'; fi
  without=$(best "")
  with=$(best "$call")
  library=$("$build/qvmorvik" $command "$work/photo.jpg" -o "$work/cli.png" --strength 0.5 --cells off \
    --png-compression 1 --overwrite -v 2>&1 | sed -nE 's/.*library ([0-9.]+) s.*/\1/p')
  filter=$(echo "$with - $without" | bc)
  printf "%-8s filter in GIMP %5.2f s (with %5.2f s, without %5.2f s), the library alone %5.2f s: %.2fx\n" \
    $command "$filter" "$with" "$without" "$library" "$(echo "$filter / $library" | bc -l)"
done
