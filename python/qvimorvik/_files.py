"""Processing one image file, for batch engines: read, choose the strength, process,
write atomically."""

import io
import os
import secrets
import stat
import warnings
import zlib

import numpy as np
from PIL import Image


_XMP_ID = b"http://ns.adobe.com/xap/1.0/\x00"
_EXTENDED_XMP_ID = b"http://ns.adobe.com/xmp/extension/\x00"
_PNG_XMP_KEYWORD = b"XML:com.adobe.xmp\x00"


def _jpeg_segments(data):
    """The XMP packet of a JPEG file, and its segments only JPEG output holds (comments,
    Photoshop's IPTC resources, extended XMP) as (marker, payload), in the file's order."""
    xmp, kept, at = None, [], 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] not in (0xDA, 0xD9):
        marker, length = data[at + 1], int.from_bytes(data[at + 2:at + 4], "big")
        payload = data[at + 4:at + 2 + length]
        if marker == 0xE1 and payload.startswith(_XMP_ID):
            xmp = payload[len(_XMP_ID):]
        elif (marker == 0xE1 and payload.startswith(_EXTENDED_XMP_ID)) or marker in (0xED, 0xFE):
            kept.append((marker, payload))
        at += 2 + length
    return xmp, kept


def _xmp_of(im):
    """The XMP packet of a PNG or TIFF Pillow opened, as bytes, or None."""
    if im.format == "PNG":
        packet = im.info.get("XML:com.adobe.xmp")
        return packet.encode("utf-8") if packet else None
    if im.format == "TIFF":
        packet = im.tag_v2.get(700)
        return bytes(packet) if packet else None
    return None


def _segment(marker, payload):
    return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload


def _png_chunks(data):
    """A PNG file's chunks as (type, data, the whole chunk), up to IEND or where the file
    stops making sense."""
    at = 8
    while at + 12 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if length > len(data) - at - 12:
            return
        kind = data[at + 4:at + 8]
        yield kind, data[at + 8:at + 8 + length], data[at:at + 12 + length]
        if kind == b"IEND":
            return
        at += 12 + length


_CARRIED_PNG_CHUNKS = (b"tEXt", b"zTXt", b"iTXt", b"gAMA", b"cHRM", b"sRGB", b"cICP")


def _png_carried_chunks(data):
    """A PNG file's chunks that PNG output carries as they stand, as qvmorvik carries
    them: its text (tEXt, zTXt, iTXt) but its XMP packet's, and its colour description
    (gAMA, cHRM, sRGB, cICP), whole, in the file's order, where their CRC holds. Also
    whether any is text, and whether any describes colour beyond sRGB."""
    found, text, colour = [], False, False
    for kind, body, whole in _png_chunks(data):
        if kind in _CARRIED_PNG_CHUNKS and not (kind == b"iTXt" and body.startswith(_PNG_XMP_KEYWORD)):
            if zlib.crc32(whole[4:-4]) == int.from_bytes(whole[-4:], "big"):
                found.append(whole)
                text |= kind in (b"tEXt", b"zTXt", b"iTXt")
                colour |= kind in (b"gAMA", b"cHRM", b"cICP")
    return b"".join(found), text, colour


def _density_of(im, data):
    """The pixel density a JPEG, PNG or TIFF file gives, as qvmorvik reads it: (unit, x,
    y) with unit one of _host.DENSITY_UNITS, or None where the file says none (a ratio of
    1 : 1 without a unit says none)."""
    unit = x = y = 0
    if im.format == "JPEG" and "jfif_density" in im.info:
        x, y = im.info["jfif_density"]
        unit = {0: "aspect", 1: "inch", 2: "cm"}.get(im.info.get("jfif_unit"))
    elif im.format == "PNG":
        for kind, body, _ in _png_chunks(data):
            if kind == b"IDAT":
                break
            if kind == b"pHYs" and len(body) == 9:
                x, y = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
                unit = {0: "aspect", 1: "metre"}.get(body[8])
    elif im.format == "TIFF" and 282 in im.tag_v2 and 283 in im.tag_v2:
        # As libtiff gives the rationals: single precision.
        x, y = (float(np.float32(float(im.tag_v2[t]))) for t in (282, 283))
        unit = {1: "aspect", 2: "inch", 3: "cm"}.get(im.tag_v2.get(296, 2))
    if not unit or not x > 0 or not y > 0 or (unit == "aspect" and x == y):
        return None
    return unit, x, y


def _per_inch(density):
    """A density's pixels per inch (x, y), for Pillow's writers; None for a ratio alone."""
    if not density or density[0] == "aspect":
        return None
    factor = {"inch": 1.0, "cm": 2.54, "metre": 0.0254}[density[0]]
    return density[1] * factor, density[2] * factor


def _is_stream(path):
    """Whether path names a device, pipe or socket (/dev/null, a terminal), also through
    links: written to as a stream rather than replaced, as qvmorvik does."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _write(dst, payload):
    """payload to dst: a stream as it is, a file through a temporary file and a rename
    (through a symbolic link to the file it names, whose mode is kept), as qvmorvik
    writes its outputs."""
    if _is_stream(dst):
        with open(dst, "wb") as f:
            f.write(payload)
        return
    target = os.path.realpath(dst) if os.path.islink(dst) else dst
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    # Made 0666 less the umask, as a new file is; a file replaced keeps its mode.
    while True:
        temp = os.path.join(folder, f".{os.path.basename(target)}.{secrets.token_hex(4)}")
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(payload)
            f.flush()
            os.fsync(f.fileno())
        if os.path.exists(target):
            os.chmod(temp, os.stat(target).st_mode & 0o7777)
        os.replace(temp, target)
    except BaseException:
        os.unlink(temp)
        raise


def process_file(src, dst, mode="enhance", overwrite=False, threads=None, cells=True, **settings):
    """Processes src into dst and returns what was done: {'src', 'dst', 'status' ('done'
    or 'skipped'), 'strength', 'cells'}.

    mode is 'enhance' or 'deblock'; settings are those of qvimorvik.enhance or
    qvimorvik.deblock. Without a strength (or with strength='auto'), the input's JPEG history (estimate_quality:
    a JPEG file's tables, its pixels, or both) decides it as in `qvmorvik --strength
    auto`: the strength, and for enhance without a preset every setting not given. With
    `cells`, the result is kept within the quantisation cells of that history
    (`qvmorvik --cells auto`); 'cells' in the result says whether that was done. 8-bit
    pictures; grey ones are written back grey (the mean of the three samples, as in
    qvmorvik); ICC profile, Exif and XMP are kept where the output format holds them, and
    a JPEG's comments and IPTC data in JPEG output (a warning says what is lost). PNG is
    written as qvmorvik writes it (the default --png-compression); other formats through
    Pillow, JPEG at qvmorvik's default quality 95 without chroma subsampling. Of a TIFF of
    several pages or an animated PNG, the first page or still image alone is processed (a
    warning says so), and such a file is not written over itself (ValueError). dst is
    written as qvmorvik writes: a file through a temporary file and a rename (made 0666
    less the umask, or with the mode of the file it replaces; through a symbolic link, the
    file it names), a device or pipe (/dev/null) as a stream, with or without overwrite.
    """
    from . import _host, deblock, enhance
    from ._quality import _describe, _pixels_of

    if settings.get("strength") == "auto":
        del settings["strength"]
    if not overwrite and os.path.exists(dst) and not _is_stream(dst):
        return {"src": src, "dst": dst, "status": "skipped", "strength": None, "cells": False}
    with open(src, "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(data)) as im:
        frames = getattr(im, "n_frames", 1) if im.format in ("TIFF", "PNG") else 1
        if frames > 1:
            # The first page (or an animation's still image) alone is processed, as in
            # qvmorvik; written in its place, the file would lose the others.
            if os.path.exists(dst) and os.path.samefile(src, dst):
                raise ValueError(f"{src}: not replaced: it holds {frames} pages or frames, of which only the "
                                 f"first is processed (write the result to another file)")
            warnings.warn(f"{src}: only the first of its {frames} pages or frames is processed", stacklevel=2)
        info = {k: im.info[k] for k in ("icc_profile", "exif") if k in im.info}
        if im.format == "TIFF":
            # The TIFF's description (camera, dates, copyright) as qvmorvik carries it.
            described = _host.tiff_exif(data)
            info.pop("exif", None)
            if described:
                info["exif"] = b"Exif\x00\x00" + described
        jpeg_bytes = data if im.format == "JPEG" else None
        xmp, segments = _jpeg_segments(data) if im.format == "JPEG" else (_xmp_of(im), [])
        density = _density_of(im, data)
        carried, text, colour = _png_carried_chunks(data) if im.format == "PNG" else (b"", False, False)
        grey = im.mode in ("L", "LA", "I", "I;16")
        alpha = im.getchannel("A") if im.mode in ("RGBA", "LA") else None
        found = _host.estimate(_pixels_of(im), jpeg_bytes)
        rgb = np.asarray(im.convert("RGB"))
    estimate = _describe(found)
    if mode == "enhance":
        calibrated = estimate["enhance_settings"]
        if "strength" not in settings and "preset" not in settings:
            settings = {**calibrated, **settings}
        elif "strength" not in settings:
            settings["strength"] = calibrated["strength"]
        settings.setdefault("sampling", calibrated["sampling"])
    elif "strength" not in settings:
        settings["strength"] = estimate["deblock_strength"]
    if mode == "enhance":
        out = enhance(rgb, threads=threads, **settings)
    elif mode == "deblock":
        out = deblock(rgb, threads=threads, **settings)
    else:
        raise ValueError(f"unknown mode {mode!r}")
    kept = False
    if cells and out.dtype == np.uint8:
        kept = _host.keep_within_cells(jpeg_bytes, found, rgb, out, estimate["cells"][mode], mode)
    if grey:
        # Back to grey as qvmorvik does it: the mean of the three samples, rounded.
        result = Image.fromarray(((out.astype(np.uint16).sum(axis=2) + 1) // 3).astype(np.uint8), "L")
    else:
        result = Image.fromarray(out, "RGB")
    if alpha is not None:
        result.putalpha(alpha)
    form = Image.registered_extensions().get(os.path.splitext(dst)[1].lower(), "PNG")
    if segments and form != "JPEG":
        warnings.warn(f"{src}: its JPEG comments, IPTC data or extended XMP are not kept in {form}", stacklevel=2)
    if text and form != "PNG":
        warnings.warn(f"{src}: its PNG text (title, author, description and the like) is not kept in {form}",
                      stacklevel=2)
    if colour and form != "PNG":
        warnings.warn(f"{src}: its PNG colour description (gamma, primaries) is not kept in {form}", stacklevel=2)
    if form == "PNG":
        # Written as qvmorvik writes it: on every thread, and in a fraction of Pillow's time.
        payload = _host.encode_png(np.asarray(result), icc=info.get("icc_profile"), exif=info.get("exif"), xmp=xmp,
                                   density=density, chunks=carried)
    elif form == "TIFF":
        # As qvmorvik writes it too, which carries the Exif tags Pillow's writer drops.
        payload = _host.encode_tiff(np.asarray(result), icc=info.get("icc_profile"), exif=info.get("exif"), xmp=xmp,
                                    density=density)
    else:
        encoded = io.BytesIO()
        if _per_inch(density):
            info["dpi"] = _per_inch(density)
        if form == "JPEG":
            # As qvmorvik writes JPEG by default (--jpeg-quality 95, 4:4:4): Pillow's own
            # default, 75 at 4:2:0, would put back much of the damage just taken out. The XMP
            # packet and the segments carried go after Pillow's own, as qvmorvik writes them.
            carried = ([(0xE1, _XMP_ID + xmp)] if xmp else []) + segments
            extra = b"".join(_segment(m, p) for m, p in carried if len(p) <= 65533)
            result.save(encoded, format=form, quality=95, subsampling=0, extra=extra, **info)
        else:
            result.save(encoded, format=form, **info)
        payload = encoded.getvalue()
    _write(dst, payload)
    return {"src": src, "dst": dst, "status": "done", "strength": settings["strength"], "cells": kept}
