"""The host code qvmorvik and this package share (libqvimorvik30-host): the calibrated
automatic settings and the JPEG quantisation cells.

Looked up in QVIMORVIK_HOST_LIBRARY, then beside the main library named by
QVIMORVIK_LIBRARY, then beside this package's source tree (build/), then on the
system's library path."""

import ctypes
import os

import numpy as np

from ._loader import load_library

CALIBRATED_FIELDS = ("deblock_strength", "strength", "luma_strength", "luma_noise_scale", "guide_strength",
                     "chroma_strength", "chroma_noise_scale", "sharpen", "adaptive_sharpen", "radius", "colour_radius",
                     "colour_threshold", "full_chroma", "deblock_cells", "cells")


_main = os.environ.get("QVIMORVIK_LIBRARY")
_lib = load_library("qvimorvik30-host", [os.environ.get("QVIMORVIK_HOST_LIBRARY"),
                                         _main and os.path.join(os.path.dirname(_main), "libqvimorvik30-host.so")],
                    "set QVIMORVIK_HOST_LIBRARY to its path")
_lib.qvhostCalibratedSettings.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_float), ctypes.c_int]
_lib.qvhostCalibratedSettings.restype = ctypes.c_int
_lib.qvhostKeepWithinCells.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p,
                                       ctypes.c_int, ctypes.c_int, ctypes.c_float]
_lib.qvhostKeepWithinCells.restype = ctypes.c_int


def calibrated(quality, subsampled):
    """The calibrated settings for a JPEG quality and chroma sampling, by name."""
    values = (ctypes.c_float * len(CALIBRATED_FIELDS))()
    if _lib.qvhostCalibratedSettings(int(quality), 1 if subsampled else 0, values, len(values)) != len(values):
        raise RuntimeError("calibration table unreadable")
    return dict(zip(CALIBRATED_FIELDS, (float(v) for v in values)))


def keep_within_cells(jpeg_bytes, decoded, rgb, fraction=1.0):
    """Brings rgb (H x W x 3 uint8, changed in place) into the central `fraction` of the
    quantisation cells of the JPEG file whose plain decode is `decoded`; False when the
    cells do not describe it."""
    decoded = np.ascontiguousarray(decoded, dtype=np.uint8)
    if rgb.dtype != np.uint8 or not rgb.flags.c_contiguous or rgb.shape != decoded.shape or rgb.ndim != 3:
        raise ValueError("expected two H x W x 3 uint8 arrays of one size, the second contiguous")
    done = _lib.qvhostKeepWithinCells(jpeg_bytes, len(jpeg_bytes), decoded.ctypes.data, rgb.ctypes.data,
                                      rgb.shape[1], rgb.shape[0], float(fraction))
    if done < 0:
        raise ValueError("refused")
    return done == 1
