"""The JPEG history of an image, estimated as qvmorvik estimates it (by the shared host
library: a JPEG file's quantisation tables, its pixels, or both), and the settings the
calibration table gives for it."""

import io
import os

import numpy as np

from . import _host

_SAMPLING = {0: "4:4:4", 1: "4:2:2", 2: "4:2:0"}
_BASIS = {0: "none", 1: "tables", 2: "pixels"}


def _describe(found):
    c = _host.calibrated_for(found)
    enhance = {"strength": c["strength"], "sampling": 0 if c["full_chroma"] else found.sampling,
               "luma_denoise": c["luma_strength"], "luma_scale": c["luma_noise_scale"], "guide": c["guide_strength"],
               "cb_denoise": c["chroma_strength"], "cr_denoise": c["chroma_strength"],
               "chroma_scale": c["chroma_noise_scale"], "sharpen": c["sharpen"], "adaptive": c["adaptive_sharpen"],
               "radius": c["radius"], "colour_radius": c["colour_radius"], "colour_threshold": c["colour_threshold"]}
    basis = _BASIS[found.basis]
    sampling = "grey" if found.grey else ("none" if basis == "none" else _SAMPLING[found.sampling])
    return {"quality": found.quality, "confidence": float(found.confidence), "sampling": sampling,
            "sampling_code": found.sampling, "basis": basis, "resaved": bool(found.resaved),
            "table_quality": found.table_quality or None, "grid": (found.grid_x, found.grid_y),
            "deblock_strength": c["deblock_strength"], "enhance_strength": c["strength"],
            "enhance_settings": enhance, "cells": {"deblock": c["deblock_cells"], "enhance": c["cells"]}}


def estimate_quality(image, jpeg_file=None):
    """The JPEG history of an image (H x W or H x W x 1..4, uint8 or full-range uint16):
    {'quality' (100 when there is no sign of JPEG compression), 'confidence', 'sampling'
    ('4:4:4', '4:2:2', '4:2:0', 'grey' or 'none'), 'basis' ('tables', 'pixels' or
    'none'), 'resaved', 'table_quality', 'grid' (where the 8 x 8 blocks start)}, with the
    strengths `qvmorvik deblock` and `qvmorvik enhance` would choose with --strength auto,
    enhance's calibrated settings ('enhance_settings', those of the natural preset) and
    the part of each quantisation cell each command's result is kept in ('cells').

    jpeg_file (a path or the file's bytes) is the JPEG file the pixels were decoded
    from, if any: its tables are used unless the pixels show an earlier, lower quality.
    """
    data = jpeg_file
    if isinstance(jpeg_file, (str, os.PathLike)):
        with open(jpeg_file, "rb") as f:
            data = f.read()
    return _describe(_host.estimate(np.asarray(image), data))


def _estimate_for_file(path):
    """The estimate for an image file, and what it rests on (the pixels as read, the
    file's bytes when it is a JPEG)."""
    from PIL import Image

    with open(path, "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(data)) as im:
        is_jpeg = im.format == "JPEG"
        pixels = _pixels_of(im)
    return _host.estimate(pixels, data if is_jpeg else None)


def _pixels_of(im):
    """An image's samples as the host library reads them (grey stays grey)."""
    if im.mode in ("I;16", "I;16B", "I;16L", "I"):
        return np.asarray(im).astype(np.uint16)
    if im.mode in ("L", "LA", "RGB", "RGBA"):
        return np.asarray(im)
    return np.asarray(im.convert("RGB"))


def estimate_jpeg_quality(path):
    """estimate_quality for an image file (JPEG or any other): the same dictionary."""
    return _describe(_estimate_for_file(path))
