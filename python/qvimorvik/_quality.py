"""A JPEG file's quality, estimated from its quantisation tables as qvmorvik does, and the
settings its calibration table gives for it."""

from . import _host

_STANDARD = (
    [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
     14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
     18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99],
    [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32,
)

# Natural (row-major) index of each position of the zigzag order tables are stored in.
_ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7,
           14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39,
           46, 53, 60, 61, 54, 47, 55, 62, 63]


def _scaled(base, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return min(255, max(1, (base * scale + 50) // 100))


def _read_jpeg_header(path):
    """Quantisation tables (natural order) and component sampling factors of a JPEG file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        raise ValueError(f"{path}: not a JPEG file")
    tables, components, pos = {}, [], 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            raise ValueError(f"{path}: damaged JPEG header")
        marker = data[pos + 1]
        if marker == 0xFF:
            pos += 1
            continue
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        body = data[pos + 4:pos + 2 + length]
        if marker == 0xDB:  # quantisation tables
            i = 0
            while i < len(body):
                precision, slot = body[i] >> 4, body[i] & 15
                size = 128 if precision else 64
                raw = body[i + 1:i + 1 + size]
                values = [int.from_bytes(raw[2 * k:2 * k + 2], "big") for k in range(64)] if precision else list(raw)
                natural = [0] * 64
                for k, v in enumerate(values):
                    natural[_ZIGZAG[k]] = v
                tables[slot] = natural
                i += 1 + size
        elif 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):  # frame header
            count = body[5]
            components = [(body[6 + 3 * c + 1] >> 4, body[6 + 3 * c + 1] & 15, body[6 + 3 * c + 2]) for c in range(count)]
        elif marker == 0xDA:  # start of scan: the header is over
            break
        pos += 2 + length
    return tables, components


def estimate_jpeg_quality(path):
    """Quality (1..100, with a confidence), chroma sampling, the strengths that
    `qvmorvik deblock` and `qvmorvik enhance` would choose with --strength auto, and
    enhance's calibrated settings ('enhance_settings', those of the natural preset) and
    the part of each quantisation cell each command's result is kept in ('cells')."""
    tables, components = _read_jpeg_header(path)
    own = []
    for c in components[:2]:
        if c[2] in tables:
            own.append(tables[c[2]])
    best, best_error = 0, None
    for q in range(1, 101):
        error = sum((own[t][k] - _scaled(_STANDARD[t][k], q)) ** 2 for t in range(len(own)) for k in range(64))
        if best_error is None or error < best_error:
            best, best_error = q, error
    relative = [((own[t][k] - _scaled(_STANDARD[t][k], best)) / _scaled(_STANDARD[t][k], best)) ** 2
                for t in range(len(own)) for k in range(64)]
    confidence = max(0.0, 1.0 - (sum(relative) / len(relative)) ** 0.5) if relative else 0.0
    if len(components) == 1:
        sampling, code = "grey", 0
    else:
        h, v = components[0][0] // components[1][0], components[0][1] // components[1][1]
        sampling, code = {(1, 1): ("4:4:4", 0), (2, 1): ("4:2:2", 1), (2, 2): ("4:2:0", 2)}.get((h, v), ("other", 2))
    c = _host.calibrated(best, code != 0)
    enhance = {"strength": c["strength"], "sampling": 0 if c["full_chroma"] else code,
               "luma_strength": c["luma_strength"], "luma_noise_scale": c["luma_noise_scale"],
               "guide_strength": c["guide_strength"], "cb_strength": c["chroma_strength"],
               "cr_strength": c["chroma_strength"], "chroma_noise_scale": c["chroma_noise_scale"],
               "sharpen": c["sharpen"], "adaptive_sharpen": c["adaptive_sharpen"], "radius": c["radius"],
               "colour_radius": c["colour_radius"], "colour_threshold": c["colour_threshold"]}
    return {"quality": best, "confidence": confidence, "sampling": sampling, "sampling_code": code,
            "deblock_strength": c["deblock_strength"], "enhance_strength": c["strength"],
            "enhance_settings": enhance, "cells": {"deblock": c["deblock_cells"], "enhance": c["cells"]}}
