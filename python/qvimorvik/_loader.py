"""Finding the project's shared libraries."""

import ctypes
import ctypes.util
import os

try:  # written by cmake --install; absent in the source tree
    from ._installed import LIBRARY_DIR as _INSTALLED
except ImportError:
    _INSTALLED = None


# libgomp's threads spin for a few milliseconds at the end of each parallel loop before
# they sleep, which stalls every loop where other programs keep some of the cores busy
# (qvmorvik starts itself with GOMP_SPINCOUNT=3000, a brief spin, for the same reason).
# The runtime reads this once, as it loads: unless the user chose how threads wait, it is
# set while the libraries (and with them the runtime, unless this process loaded it
# before) load, and the environment is then as it was.
_SPIN = "GOMP_SPINCOUNT"


def _load(path):
    if _SPIN in os.environ or "OMP_WAIT_POLICY" in os.environ:
        return ctypes.CDLL(path)
    os.environ[_SPIN] = "3000"
    try:
        return ctypes.CDLL(path)
    finally:
        del os.environ[_SPIN]


def load_library(name, first, hint):
    """Loads lib`name`: from the paths in `first` (None entries skipped), then from where
    cmake --install put it with this package, then beside this package's source tree
    (build/), then on the system's library path; OSError with `hint` when none loads."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = list(first)
    if _INSTALLED:
        candidates.append(os.path.join(_INSTALLED, f"lib{name}.so.30"))
    candidates += [os.path.join(here, "..", "..", "build", f"lib{name}.so"), ctypes.util.find_library(name),
                   f"lib{name}.so.30"]
    for c in candidates:
        if not c:
            continue
        try:
            return _load(c)
        except OSError:
            continue
    raise OSError(f"lib{name} not found: {hint}")
