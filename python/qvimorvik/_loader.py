"""Finding the project's shared libraries."""

import ctypes
import ctypes.util
import os

try:  # written by cmake --install; absent in the source tree
    from ._installed import LIBRARY_DIR as _INSTALLED
except ImportError:
    _INSTALLED = None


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
            return ctypes.CDLL(c)
        except OSError:
            continue
    raise OSError(f"lib{name} not found: {hint}")
