#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent: when all
# packages are present it only checks and exits.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  g++ cmake ninja-build pkg-config
  libjpeg62-turbo-dev libpng-dev libtiff-dev libdeflate-dev zlib1g-dev libcli11-dev help2man clang-14 clang libclang-rt-14-dev libomp-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils python3 python3-pil python3-numpy python3-pytest python3-dask python3-distributed
  gimp libgimp2.0-dev procps
)
# Photographs for the tests come from this package's data folder; only its files are
# needed, not the Python stack it depends on.
photo_package=python3-skimage
photos=(chelsea.png astronaut.png coffee.png motorcycle_left.png ihc.png)
testdata="$root/.cache/testdata"

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  if [ $updated -eq 0 ]; then "${sudo_cmd[@]}" apt-get update -qq; updated=1; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_update
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

have_photos=1
for f in "${photos[@]}"; do [ -s "$testdata/$f" ] || have_photos=0; done
if [ $have_photos -eq 0 ]; then
  echo "fetching test photographs from $photo_package"
  work=$(mktemp -d)
  chmod 777 "$work"  # apt downloads as its own user
  trap 'rm -rf "$work"' EXIT
  apt_update
  (cd "$work" && apt-get download -qq "$photo_package")
  dpkg-deb -x "$work"/"$photo_package"_*.deb "$work/x"
  mkdir -p "$testdata"
  for f in "${photos[@]}"; do
    cp "$(find "$work/x" -path "*/skimage/data/$f" | head -n 1)" "$testdata/$f"
  done
fi
