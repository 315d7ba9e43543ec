"""The host code qvmorvik and this package share (libqvimorvik30-host): the JPEG history
of an image, the calibrated automatic settings and the JPEG quantisation cells.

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


class Estimate(ctypes.Structure):
    _fields_ = [("quality", ctypes.c_int), ("confidence", ctypes.c_float), ("sampling", ctypes.c_int),
                ("basis", ctypes.c_int), ("resaved", ctypes.c_int), ("table_quality", ctypes.c_int),
                ("grid_x", ctypes.c_int), ("grid_y", ctypes.c_int), ("mcu_x", ctypes.c_int), ("mcu_y", ctypes.c_int),
                ("grey", ctypes.c_int), ("smooth_upsampling", ctypes.c_int), ("clipping_moved", ctypes.c_int),
                ("file_colour_cells", ctypes.c_int), ("mostly_clipped", ctypes.c_int)]


_lib.qvhostEstimate.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                ctypes.c_int, ctypes.c_int, ctypes.POINTER(Estimate)]
_lib.qvhostEstimate.restype = ctypes.c_int
_lib.qvhostKeepWithinCells.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Estimate), ctypes.c_void_p,
                                       ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_float, ctypes.c_int]
_lib.qvhostKeepWithinCells.restype = ctypes.c_int
_lib.qvhostEstimateSettings.argtypes = [ctypes.POINTER(Estimate), ctypes.POINTER(ctypes.c_float), ctypes.c_int]
_lib.qvhostEstimateSettings.restype = ctypes.c_int


class _Setting(ctypes.Structure):
    _fields_ = [("option", ctypes.c_char_p), ("help", ctypes.c_char_p),
                ("min", ctypes.c_double), ("max", ctypes.c_double), ("natural", ctypes.c_double)]


class _Preset(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("description", ctypes.c_char_p), ("values", ctypes.c_float * 15)]


_lib.qvhostEncodePng.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                 ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                 ctypes.c_int, ctypes.c_double, ctypes.c_double,
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)), ctypes.POINTER(ctypes.c_size_t)]
_lib.qvhostEncodePng.restype = ctypes.c_int
_lib.qvhostEncodeTiff.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                                  ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_double, ctypes.c_double,
                                  ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)), ctypes.POINTER(ctypes.c_size_t)]
_lib.qvhostEncodeTiff.restype = ctypes.c_int
_lib.qvhostTiffExif.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
                                ctypes.POINTER(ctypes.c_size_t)]
_lib.qvhostTiffExif.restype = ctypes.c_int
_lib.qvhostFree.argtypes = [ctypes.c_void_p]
_lib.qvhostFree.restype = None
_lib.qvhostSettings.argtypes = [ctypes.c_int, ctypes.POINTER(_Setting), ctypes.c_int]
_lib.qvhostSettings.restype = ctypes.c_int
_lib.qvhostPresets.argtypes = [ctypes.POINTER(_Preset), ctypes.c_int]
_lib.qvhostPresets.restype = ctypes.c_int


def settings(command):
    """The settings of "deblock" or "enhance" in the order of the export's parameters, from
    the table qvmorvik builds its options from: dicts of keyword (the option with
    underscores for its dashes), option, help, min, max and natural (the default)."""
    code = {"deblock": 0, "enhance": 1}[command]
    n = _lib.qvhostSettings(code, None, 0)
    table = (_Setting * n)()
    _lib.qvhostSettings(code, table, n)
    return tuple({"keyword": t.option.decode().replace("-", "_"), "option": t.option.decode(), "help": t.help.decode(),
                  "min": t.min, "max": t.max, "natural": t.natural} for t in table)


def presets():
    """The enhance presets, the natural one first: (name, description, values) with a value
    for each enhance setting, in their order."""
    n = _lib.qvhostPresets(None, 0)
    table = (_Preset * n)()
    _lib.qvhostPresets(table, n)
    # The table holds single-precision values: six decimals give them back as written.
    return tuple((p.name.decode(), p.description.decode(), tuple(round(float(v), 6) for v in p.values)) for p in table)


def calibrated(quality, subsampled):
    """The calibrated settings for a JPEG quality and chroma sampling, by name."""
    values = (ctypes.c_float * len(CALIBRATED_FIELDS))()
    if _lib.qvhostCalibratedSettings(int(quality), 1 if subsampled else 0, values, len(values)) != len(values):
        raise RuntimeError("calibration table unreadable")
    return dict(zip(CALIBRATED_FIELDS, (float(v) for v in values)))


def calibrated_for(found):
    """The calibrated settings for an Estimate, as qvmorvik takes them, by name."""
    values = (ctypes.c_float * len(CALIBRATED_FIELDS))()
    if _lib.qvhostEstimateSettings(ctypes.byref(found), values, len(values)) != len(values):
        raise RuntimeError("calibration table unreadable")
    return dict(zip(CALIBRATED_FIELDS, (float(v) for v in values)))


def estimate(pixels, jpeg_bytes=None):
    """The JPEG history of pixels (H x W, or H x W x 1..4, uint8 or full-range uint16),
    decoded from the JPEG file jpeg_bytes or from anything else: an Estimate."""
    a = np.ascontiguousarray(pixels)
    if a.dtype not in (np.uint8, np.uint16) or a.ndim not in (2, 3) or (a.ndim == 3 and not 1 <= a.shape[2] <= 4):
        raise ValueError("expected an H x W or H x W x 1..4 uint8 or uint16 array")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError("empty image")
    channels = 1 if a.ndim == 2 else a.shape[2]
    out = Estimate()
    if _lib.qvhostEstimate(jpeg_bytes, len(jpeg_bytes) if jpeg_bytes else 0, a.ctypes.data, a.itemsize, a.shape[1],
                           a.shape[0], channels, ctypes.byref(out)) != 1:
        raise ValueError("refused")
    return out


def keep_within_cells(jpeg_bytes, found, decoded, rgb, fraction=1.0, command="enhance"):
    """Brings rgb (H x W x 3 uint8, changed in place), the result of `command` ('deblock'
    or 'enhance'), into the central `fraction` of the quantisation cells of the JPEG
    history `found` (from estimate) of `decoded`, the plain decode; False when there are
    none to keep to."""
    decoded = np.ascontiguousarray(decoded, dtype=np.uint8)
    if rgb.dtype != np.uint8 or not rgb.flags.c_contiguous or rgb.shape != decoded.shape or rgb.ndim != 3:
        raise ValueError("expected two H x W x 3 uint8 arrays of one size, the second contiguous")
    done = _lib.qvhostKeepWithinCells(jpeg_bytes, len(jpeg_bytes) if jpeg_bytes else 0, ctypes.byref(found),
                                      decoded.ctypes.data, rgb.ctypes.data, rgb.shape[1], rgb.shape[0],
                                      float(fraction), {"deblock": 0, "enhance": 1}[command])
    if done < 0:
        raise ValueError("refused")
    return done == 1


# The units of a pixel density, as the host library numbers them.
DENSITY_UNITS = {"aspect": 1, "inch": 2, "cm": 3, "metre": 4}


def _picture(pixels, exif, xmp, density):
    """The arguments both encoders take for a picture and what goes with it."""
    a = np.ascontiguousarray(pixels)
    if a.dtype not in (np.uint8, np.uint16) or a.ndim not in (2, 3) or (a.ndim == 3 and not 1 <= a.shape[2] <= 4):
        raise ValueError("expected an H x W or H x W x 1..4 uint8 or uint16 array")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError("empty image")
    if a.dtype == np.uint16 and a.dtype.byteorder == ">":
        a = a.astype("=u2")
    if exif and exif[:6] == b"Exif\x00\x00":
        exif = exif[6:]
    if isinstance(xmp, str):
        xmp = xmp.encode("utf-8")
    channels = 1 if a.ndim == 2 else a.shape[2]
    unit, x, y = (DENSITY_UNITS[density[0]], float(density[1]), float(density[2])) if density else (0, 0.0, 0.0)
    return a, channels, exif, xmp, (unit, x, y)


def _handed_over(r, data, size, what):
    if r == -1:
        raise ValueError("refused (bad image or level)")
    if r != 1:
        raise MemoryError(f"{what} encoding failed")
    try:
        return ctypes.string_at(data, size.value)
    finally:
        _lib.qvhostFree(data)


def encode_png(pixels, level=6, icc=None, exif=None, xmp=None, density=None, chunks=None):
    """PNG bytes of pixels (H x W, or H x W x 1..4: grey, grey + alpha, RGB, RGB + alpha;
    uint8 or uint16) as qvmorvik writes them, deflated at `level` (0..12, as its
    --png-compression) on every thread; an ICC profile, an Exif block (bytes from the
    TIFF header on; a leading "Exif\\0\\0" is dropped), an XMP packet (bytes or str), a
    pixel density (unit, x, y), unit one of DENSITY_UNITS, and PNG chunks to carry as
    they stand (text: tEXt, zTXt, iTXt; colour: gAMA, cHRM, sRGB, cICP; whole, one after
    the other, as a PNG file holds them) go with them where given."""
    a, channels, exif, xmp, (unit, x, y) = _picture(pixels, exif, xmp, density)
    data, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
    r = _lib.qvhostEncodePng(a.ctypes.data, a.shape[1], a.shape[0], channels, a.itemsize, int(level), icc or None,
                             len(icc or b""), exif or None, len(exif or b""), xmp or None, len(xmp or b""),
                             chunks or None, len(chunks or b""), unit, x, y,
                             ctypes.byref(data), ctypes.byref(size))
    return _handed_over(r, data, size, "PNG")


def encode_tiff(pixels, icc=None, exif=None, xmp=None, density=None):
    """TIFF bytes of pixels (as encode_png takes them) as qvmorvik writes them, with the
    same metadata but text chunks; the Exif block's tags go into the TIFF's own
    directories."""
    a, channels, exif, xmp, (unit, x, y) = _picture(pixels, exif, xmp, density)
    data, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
    r = _lib.qvhostEncodeTiff(a.ctypes.data, a.shape[1], a.shape[0], channels, a.itemsize, icc or None,
                              len(icc or b""), exif or None, len(exif or b""), xmp or None, len(xmp or b""),
                              unit, x, y, ctypes.byref(data), ctypes.byref(size))
    return _handed_over(r, data, size, "TIFF")


def tiff_exif(data):
    """The description of a TIFF file's bytes as qvmorvik carries it into other formats:
    an Exif block (TIFF header onwards) of its first directory's descriptive tags and
    their Exif and GPS directories, the XMP packet left out; b"" for none."""
    out, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_size_t()
    r = _lib.qvhostTiffExif(data, len(data), ctypes.byref(out), ctypes.byref(size))
    if r != 1:
        raise MemoryError("reading the TIFF's description failed")
    try:
        return ctypes.string_at(out, size.value) if size.value else b""
    finally:
        _lib.qvhostFree(out)
