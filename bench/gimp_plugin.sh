#!/usr/bin/env bash
# The GIMP plug-in's time on a 12-megapixel 8-bit photograph (4096 x 3072, JPEG quality
# 30) beside the library's own time for the same call: the procedure call timed inside
# one GIMP batch session (Script-Fu's gettimeofday around it, on a fresh duplicate of the
# loaded image each time, so GIMP's start-up and the file's loading are not in it), best
# of three, and qvmorvik -v's "library" stage (best of three). The call includes GIMP
# handing the pixels over and back and merging the result as one undo step. Then the
# restoration work the plug-in shares with qvmorvik (the JPEG history, the cells and the
# library: qvmorvik -v on the same pixels as PNG), and the plug-in's own stages
# (QVIMORVIK_STAGES=1 in its environment prints them). Needs a build with the plug-in
# (libgimp2.0-dev) and gimp-console-2.10.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/profile"/{brushes,gradients,patterns,palettes}
echo "(plug-in-path \"$build/gimp-plug-ins:\${gimp_plug_in_dir}/plug-ins\")" >"$work/profile/gimprc"
/usr/bin/python3 -c "
from PIL import Image
Image.open('$root/.cache/testdata/astronaut.png').convert('RGB').resize((4096, 3072), Image.LANCZOS).save('$work/photo.jpg', quality=30)
Image.open('$work/photo.jpg').save('$work/photo.png', compress_level=1)"

# Best of three timed calls of a Script-Fu expression on duplicates of the loaded image,
# in seconds.
best_call() {
  QVIMORVIK_STAGES=1 GIMP2_DIRECTORY="$work/profile" gimp-console-2.10 -i -d -f --batch-interpreter plug-in-script-fu-eval -b "
    (let* ((loaded (car (gimp-file-load RUN-NONINTERACTIVE \"$work/photo.jpg\" \"photo.jpg\")))
           (best 1e9))
      (define (seconds) (let ((t (gettimeofday))) (+ (car t) (/ (cadr t) 1000000.0))))
      (let loop ((n 3))
        (if (> n 0)
            (let* ((img (car (gimp-image-duplicate loaded)))
                   (drw (car (gimp-image-get-active-drawable img)))
                   (start (seconds)))
              $1
              (set! best (min best (- (seconds) start)))
              (gimp-image-delete img)
              (loop (- n 1)))))
      (gimp-message (string-append \"qv-best \" (number->string best))))" \
    -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1
  sed -nE 's/.*qv-best ([0-9.e+-]+).*/\1/p' "$work/gimp.log"
}

# Best of three sums of qvmorvik -v's restoration stages (history, cells, library) for the
# same call on the pixels as GIMP holds them (PNG: no file's tables or cells).
best_restoration() {
  local best= t
  for _ in 1 2 3; do
    t=$("$build/qvmorvik" "$@" "$work/photo.png" -o "$work/cli.png" --png-compression 1 --overwrite -v 2>&1 |
      sed -nE 's/.*history ([0-9.]+) s, cells read ([0-9.]+) s, library ([0-9.]+) s, cells ([0-9.]+) s.*/\1 + \2 + \3 + \4/p' | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

best_library() {  # best of three "library" stages of qvmorvik -v for the same call
  local best= t
  for _ in 1 2 3; do
    t=$("$build/qvmorvik" "$@" "$work/photo.jpg" -o "$work/cli.png" --cells off --png-compression 1 --overwrite -v 2>&1 |
      sed -nE 's/.*library ([0-9.]+) s.*/\1/p')
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

for command in enhance deblock; do
  if [ $command = enhance ]; then
    call='(plug-in-qvimorvik-enhance RUN-NONINTERACTIVE img drw "natural" 0.5)'
    library=$(best_library enhance --strength 0.5)
    restoration=$(best_restoration enhance --strength 0.5)
  else
    call='(plug-in-qvimorvik-deblock RUN-NONINTERACTIVE img drw 0.5 1 0)'
    library=$(best_library deblock --strength 0.5 --sharpen 1 --grain 0)
    restoration=$(best_restoration deblock --strength 0.5 --sharpen 1 --grain 0)
  fi
  filter=$(best_call "$call")
  printf "%-8s filter in GIMP %5.2f s, the library alone %5.2f s: %.2fx\n" \
    $command "$filter" "$library" "$(echo "$filter / $library" | bc -l)"
  printf "%-8s qvmorvik's restoration of the same pixels (history, cells, library) %5.2f s: %.2fx\n" \
    "" "$restoration" "$(echo "$filter / $restoration" | bc -l)"
  printf "%-8s the plug-in's stages (last call): %s\n" "" "$(sed -nE 's/.*qvimorvik: (.*)/\1/p' "$work/gimp.log" | tail -1)"
done
