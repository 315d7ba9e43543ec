#!/usr/bin/env bash
# The benchmark of pictures mostly clipped in one command: builds qvmorvik, takes the
# training and held-out photographs and prints bench/clipped.py's table of what deblock
# and enhance do to them made into objects on white. Extra arguments go to
# bench/clipped.py (for example -v for the pictures that came out worse).
set -euo pipefail
source "$(dirname "$0")/photo_sets.sh"
/usr/bin/python3 "$root/bench/clipped.py" "$qvmorvik" "${photo_dirs[@]}" "$@"
