"""Processing one image file, for batch engines: read, choose the strength, process,
write atomically."""

import os
import tempfile

import numpy as np
from PIL import Image


def process_file(src, dst, mode="enhance", overwrite=False, threads=None, cells=True, **settings):
    """Processes src into dst (written through a temporary file and a rename) and returns
    what was done: {'src', 'dst', 'status' ('done' or 'skipped'), 'strength', 'cells'}.

    mode is 'enhance' or 'deblock'; settings are those of qvimorvik.enhance or
    qvimorvik.deblock. Without a strength, a JPEG's own quality decides it as in
    `qvmorvik --strength auto`: the strength, and for enhance without a preset every
    setting not given. With `cells`, the result of a JPEG input is kept within the file's
    quantisation cells when they describe its pixels (`qvmorvik --cells auto`); 'cells'
    in the result says whether that was done. 8-bit pictures; grey ones are written back
    grey; ICC profile and Exif are kept where the output format holds them.
    """
    from . import _host, deblock, enhance, estimate_jpeg_quality

    if not overwrite and os.path.exists(dst):
        return {"src": src, "dst": dst, "status": "skipped", "strength": None, "cells": False}
    with Image.open(src) as im:
        info = {k: im.info[k] for k in ("icc_profile", "exif") if k in im.info}
        is_jpeg = im.format == "JPEG"
        grey = im.mode in ("L", "LA", "I", "I;16")
        alpha = im.getchannel("A") if im.mode in ("RGBA", "LA") else None
        rgb = np.asarray(im.convert("RGB"))
    estimate = estimate_jpeg_quality(src) if is_jpeg else None
    if estimate and mode == "enhance":
        calibrated = estimate["enhance_settings"]
        if "strength" not in settings and "preset" not in settings:
            settings = {**calibrated, **settings}
        elif "strength" not in settings:
            settings["strength"] = calibrated["strength"]
        settings.setdefault("sampling", calibrated["sampling"])
    elif estimate and "strength" not in settings:
        settings["strength"] = estimate["deblock_strength"]
    settings.setdefault("strength", 0.5)
    if mode == "enhance":
        out = enhance(rgb, threads=threads, **settings)
    elif mode == "deblock":
        out = deblock(rgb, threads=threads, **settings)
    else:
        raise ValueError(f"unknown mode {mode!r}")
    kept = False
    if cells and estimate and out.dtype == np.uint8:
        with open(src, "rb") as f:
            kept = _host.keep_within_cells(f.read(), rgb, out, estimate["cells"][mode])
    result = Image.fromarray(out, "RGB")
    if grey:
        result = result.convert("L")
    if alpha is not None:
        result.putalpha(alpha)
    folder = os.path.dirname(os.path.abspath(dst))
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(dst), dir=folder)
    os.close(fd)
    try:
        result.save(temp, format=Image.registered_extensions().get(os.path.splitext(dst)[1].lower(), "PNG"), **info)
        os.replace(temp, dst)
    except BaseException:
        os.unlink(temp)
        raise
    return {"src": src, "dst": dst, "status": "done", "strength": settings["strength"], "cells": kept}
