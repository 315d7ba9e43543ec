"""JPEG artifact removal and enhancement of RGB images held in numpy arrays.

A thin layer over the C functions of libqvimorvik30 (ctypes, no compiled extension):

    import qvimorvik
    clean = qvimorvik.enhance(image)                 # H x W x 3 uint8 or uint16
    clean = qvimorvik.deblock(image, strength=0.3, progress=print)
    info = qvimorvik.estimate_jpeg_quality("photo.jpg")  # or estimate_quality(array)

The library is looked up in QVIMORVIK_LIBRARY, then where cmake --install put it with
this package, then beside this package's source tree (build/), then on the system's
library path. uint16 arrays are full range (0..65535)
and are converted to and from the library's 16-bit convention (full scale 32768).
"""

import ctypes
import math
import os
import warnings

import numpy as np

from ._loader import load_library
from ._quality import estimate_jpeg_quality, estimate_quality  # noqa: F401
from ._files import process_file  # noqa: F401
from . import _host

__all__ = ["deblock", "enhance", "autolevel", "view", "estimate_quality", "estimate_jpeg_quality", "process_file",
           "QvError", "Cancelled", "PRESETS", "PRESET_DESCRIPTIONS", "DEBLOCK_SETTINGS", "ENHANCE_SETTINGS",
           "ENHANCE_DEFAULTS"]


class QvError(RuntimeError):
    """A processing call failed; `code` is the library's negative result."""

    def __init__(self, code, message):
        super().__init__(f"{message} ({code})")
        self.code = code


class Cancelled(QvError):
    """The progress callback asked to stop."""


_MESSAGES = {
    -1: "refused: bad image, step or setting",
    -2: "a processing stage failed",
    -100: "no strip buffer",
    -102: "out of memory", -112: "out of memory", -113: "out of memory",
    -103: "internal fault (guard damaged)", -104: "internal fault (guard damaged)",
    -114: "no memory for the recompression buffer",
}

_ALLOC = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p)
_FREE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)


class _ImageRequest(ctypes.Structure):
    _fields_ = [("pixelFormat", ctypes.c_int), ("srcPixels", ctypes.c_void_p), ("srcStep", ctypes.c_int),
                ("dstPixels", ctypes.c_void_p), ("dstStep", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("reserved", ctypes.c_int), ("allocBuffer", _ALLOC),
                ("freeBuffer", _FREE), ("progress", _PROGRESS), ("userData", ctypes.c_void_p)]


_lib = load_library("qvimorvik30", [os.environ.get("QVIMORVIK_LIBRARY")], "set QVIMORVIK_LIBRARY to its path")
_F = ctypes.c_float
_lib.qvMorvikRGB3.argtypes = [ctypes.POINTER(_ImageRequest), _F, _F, _F, _F, _F]
_lib.qvEnhJpegRGB.argtypes = [ctypes.POINTER(_ImageRequest), _F, ctypes.c_int] + [_F] * 13
_lib.qvPreviewAutoLevel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, _F]
_lib.qvRGB2YCbCrAutoLevel.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 5
for _name in ("qvMorvikRGB3", "qvEnhJpegRGB", "qvPreviewAutoLevel", "qvRGB2YCbCrAutoLevel"):
    getattr(_lib, _name).restype = ctypes.c_int

try:  # the OpenMP runtime the library runs its parallel loops on
    _omp = ctypes.CDLL("libgomp.so.1")
    _omp.omp_get_max_threads.restype = ctypes.c_int
except OSError:  # pragma: no cover
    _omp = None


def omp_max_threads():
    """Thread count the calling thread's parallel loops would use."""
    return _omp.omp_get_max_threads() if _omp else 1


# The settings of both exports in the order of their parameters, with their ranges, help and
# natural defaults, and the enhance presets: the table qvmorvik builds its options from.
DEBLOCK_SETTINGS = _host.settings("deblock")
ENHANCE_SETTINGS = _host.settings("enhance")
ENHANCE_DEFAULTS = {s["keyword"]: int(s["natural"]) if s["keyword"] == "sampling" else s["natural"]
                    for s in ENHANCE_SETTINGS}
PRESETS = {name: {k: int(v) if k == "sampling" else v for k, v in zip(ENHANCE_DEFAULTS, values)}
           for name, _, values in _host.presets()}
_DEBLOCK_DEFAULTS = {s["keyword"]: s["natural"] for s in DEBLOCK_SETTINGS}
PRESET_DESCRIPTIONS = {name: description for name, description, _ in _host.presets()}


def _rgb_array(image):
    a = np.asarray(image)
    if a.ndim != 3 or a.shape[2] != 3 or a.dtype not in (np.uint8, np.uint16):
        raise ValueError("expected an H x W x 3 array of uint8 or uint16")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError("empty image")
    return a


def _expressible(a):
    """True when the library can address the array: samples and pixels packed, rows apart by a positive step."""
    item = a.itemsize
    return (a.strides[2] == item and a.strides[1] == 3 * item and a.strides[0] >= 3 * item * a.shape[1]
            and a.strides[0] < 2 ** 31)


def _to_library(a):
    """The pixels in the library's convention, as an array it can address."""
    if a.dtype == np.uint16:
        return ((a.astype(np.uint32) * 32768 + 32767) // 65535).astype(np.uint16)
    return a if _expressible(a) else np.ascontiguousarray(a)


def _from_library(lib_pixels, dtype):
    if dtype == np.uint16:
        v = lib_pixels.astype(np.uint32)
        return np.where(v >= 32768, 65535, (v * 65535 + 16384) // 32768).astype(np.uint16)
    return lib_pixels


class _Call:
    """The request of one call with its callbacks; keeps every ctypes object alive."""

    def __init__(self, src, dst, progress):
        self.blocks = {}
        self.failure = None
        self.progress = progress
        self.alloc = _ALLOC(self._alloc)
        self.free = _FREE(self._free)
        self.report = _PROGRESS(self._report)
        fmt = 3 if src.dtype == np.uint16 else 1
        self.request = _ImageRequest(fmt, src.ctypes.data, src.strides[0], dst.ctypes.data, dst.strides[0],
                                     src.shape[1], src.shape[0], 0, self.alloc, self.free, self.report, None)

    def _alloc(self, size, _user):
        block = ctypes.create_string_buffer(max(size, 1))
        address = ctypes.addressof(block)
        self.blocks[address] = block
        return address

    def _free(self, block, _user):
        self.blocks.pop(block, None)

    def _report(self, done, total, _user):
        try:
            if self.progress is not None and self.progress(done / total) is False:
                self.failure = Cancelled(0, "cancelled by the progress callback")
                return 0
            return 1
        except BaseException as e:  # noqa: B902 -- KeyboardInterrupt and all: cancel, re-raise later
            self.failure = e
            return 0


def _checked(table, values):
    """The settings as numbers, each within its range; ValueError naming any that is not."""
    checked = []
    for setting, value in zip(table, values):
        name, lo, hi = setting["keyword"], setting["min"], setting["max"]
        if isinstance(value, str) or isinstance(value, bool):
            raise ValueError(f"{name} must be a number in [{lo:g}, {hi:g}], not {value!r}"
                             + (" (arrays need a number; process_file takes 'auto')" if value == "auto" else ""))
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"{name} must be a number in [{lo:g}, {hi:g}], not {value!r}") from None
        if not math.isfinite(number) or not lo <= number <= hi:
            raise ValueError(f"{name} must be a number in [{lo:g}, {hi:g}], not {value!r}")
        if name == "sampling" and number != int(number):
            raise ValueError(f"sampling must be 0 (4:4:4), 1 (4:2:2) or 2 (4:2:0), not {value!r}")
        checked.append(int(number) if name == "sampling" else number)
    return checked


def _checked_threads(threads):
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be a whole number in [1, 1024], not {threads!r}")
    return int(threads)


def _run(export, image, out, progress, threads, *settings):
    a = _rgb_array(image)
    threads = _checked_threads(threads)
    if out is not None and (not isinstance(out, np.ndarray) or out.dtype != a.dtype or out.shape != a.shape):
        raise ValueError(f"out must be an array of the image's shape {a.shape} and dtype {a.dtype}")
    src = _to_library(a)
    if out is not None and a.dtype == np.uint8 and out.dtype == np.uint8 and out.shape == a.shape and _expressible(out):
        dst = out
    else:
        dst = np.empty(a.shape, dtype=src.dtype)
    call = _Call(src, dst, progress)
    # The thread count is a setting of the calling thread in OpenMP, so calls from other
    # threads are not affected.
    previous = omp_max_threads()
    if threads and _omp:
        _omp.omp_set_num_threads(int(threads))
    try:
        result = export(ctypes.byref(call.request), *settings)
    finally:
        if threads and _omp:
            _omp.omp_set_num_threads(previous)
    if call.failure is not None:
        raise call.failure
    if result == 0:
        raise Cancelled(0, "cancelled")
    if result != 1:
        raise QvError(result, _MESSAGES.get(result, "failed"))
    result_pixels = _from_library(dst, a.dtype)
    if out is not None and result_pixels is not out:
        out[...] = result_pixels
        return out
    return result_pixels


# Keywords of earlier versions, still taken (with a DeprecationWarning): every setting is
# now named as qvmorvik's option, with underscores for its dashes.
_FORMER_KEYWORDS = {"luma_strength": "luma_denoise", "luma_noise_scale": "luma_scale", "adaptive_sharpen": "adaptive",
                    "guide_strength": "guide", "cb_strength": "cb_denoise", "cr_strength": "cr_denoise",
                    "chroma_noise_scale": "chroma_scale"}

# The chroma sampling of enhance's recompression, by code or as qvmorvik's --sampling names it.
_SAMPLING_CODES = {"4:4:4": 0, "444": 0, "4:2:2": 1, "422": 1, "4:2:0": 2, "420": 2}


def _current_names(settings):
    renamed = {}
    for name, value in settings.items():
        current = _FORMER_KEYWORDS.get(name)
        if current:
            warnings.warn(f"{name}= is now {current}=, as qvmorvik's --{current.replace('_', '-')}",
                          DeprecationWarning, stacklevel=3)
            if current in settings:
                raise TypeError(f"{name} and {current} are the same setting: give {current} alone")
            name = current
        renamed[name] = value
    return renamed


def deblock(image, strength=_DEBLOCK_DEFAULTS["strength"], sharpen=_DEBLOCK_DEFAULTS["sharpen"],
            radius=_DEBLOCK_DEFAULTS["radius"], adaptive=_DEBLOCK_DEFAULTS["adaptive"],
            grain=_DEBLOCK_DEFAULTS["grain"], progress=None, threads=None, out=None, **former):
    """Removes JPEG blocking and ringing (qvMorvikRGB3); returns a new array, or fills `out`.

    The settings are qvmorvik deblock's options (DEBLOCK_SETTINGS has their ranges).
    `progress` receives the fraction done once per tile, in order; returning False, raising, or
    Ctrl-C cancels the call (the exception is re-raised once the library returned).
    `threads` sets the thread count of the library's parallel loops for this call.
    """
    former = _current_names(former)
    if "adaptive" in former:
        adaptive = former.pop("adaptive")
    if former:
        raise TypeError(f"unknown settings: {', '.join(sorted(former))}")
    values = _checked(DEBLOCK_SETTINGS, (strength, sharpen, radius, adaptive, grain))
    return _run(_lib.qvMorvikRGB3, image, out, progress, threads, *values)


def enhance(image, preset=None, progress=None, threads=None, out=None, **settings):
    """Artifact removal, wavelet denoising, sharpening, saturation and grain (qvEnhJpegRGB).

    The settings are qvmorvik enhance's options with underscores for dashes
    (ENHANCE_SETTINGS has their ranges and help, ENHANCE_DEFAULTS their defaults):
    strength, sampling, luma_denoise, luma_scale, sharpen, radius, adaptive, guide,
    cb_denoise, cr_denoise, chroma_scale, colour_radius, colour_threshold, saturation,
    grain. `sampling` is the chroma sampling of the recompression: 0 or '4:4:4' (none),
    1 or '4:2:2', 2 or '4:2:0' (the default; a JPEG's own sampling is the best choice, as
    qvmorvik's --sampling auto and process_file take it). A preset (PRESETS) fills the
    settings not given.
    """
    settings = _current_names(settings)
    unknown = set(settings) - set(ENHANCE_DEFAULTS)
    if unknown:
        raise TypeError(f"unknown settings: {', '.join(sorted(unknown))}")
    s = dict(ENHANCE_DEFAULTS)
    if preset is not None:
        if not isinstance(preset, str) or preset not in PRESETS:
            raise ValueError(f"unknown preset {preset!r}: one of {', '.join(PRESETS)}")
        s.update(PRESETS[preset])
    s.update(settings)
    if isinstance(s["sampling"], str) and s["sampling"] in _SAMPLING_CODES:
        s["sampling"] = _SAMPLING_CODES[s["sampling"]]
    values = _checked(ENHANCE_SETTINGS, [s[k] for k in ENHANCE_DEFAULTS])
    return _run(_lib.qvEnhJpegRGB, image, out, progress, threads, *values)


def _eight_bit_copy(image):
    a = _rgb_array(image)
    if a.dtype != np.uint8:
        raise ValueError("the auto-level functions take uint8 images")
    return np.array(a, dtype=np.uint8, order="C", copy=True)


def autolevel(image, target=128.0):
    """Brightens an 8-bit image by one automatic gain towards `target` (qvPreviewAutoLevel)."""
    a = _eight_bit_copy(image)
    if _lib.qvPreviewAutoLevel(a.ctypes.data, a.strides[0], a.shape[1], a.shape[0], target) != 1:
        raise QvError(-1, "refused")
    return a


_VIEWS = {"image": 0, "luma": 1, "colour": 2, "color": 2, "cb": 3, "cr": 4}


def view(image, kind="luma", level=0):
    """The image, its luma, its colour alone, or Cb or Cr as grey (qvRGB2YCbCrAutoLevel)."""
    a = _eight_bit_copy(image)
    if _lib.qvRGB2YCbCrAutoLevel(a.ctypes.data, a.strides[0], a.shape[1], a.shape[0], _VIEWS[kind], int(level)) != 1:
        raise QvError(-1, "refused")
    return a
