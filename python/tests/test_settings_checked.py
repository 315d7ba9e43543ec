"""Settings out of their range, of the wrong type, or not numbers are refused with a
ValueError naming the setting and its range; nothing is silently clamped or ignored."""

import re

import numpy as np
import pytest

import qvimorvik


@pytest.fixture
def image():
    rng = np.random.default_rng(3)
    return rng.integers(0, 256, (24, 32, 3), dtype=np.uint8)


@pytest.mark.parametrize("call, message", [
    (lambda img: qvimorvik.deblock(img, strength=-1), "strength must be a number in [0, 1]"),
    (lambda img: qvimorvik.deblock(img, strength=2), "strength must be a number in [0, 1]"),
    (lambda img: qvimorvik.deblock(img, sharpen=float("nan")), "sharpen must be a number in [0, 10]"),
    (lambda img: qvimorvik.deblock(img, strength="auto"), "process_file takes 'auto'"),
    (lambda img: qvimorvik.enhance(img, sampling=5), "sampling must be a number in [0, 2]"),
    (lambda img: qvimorvik.enhance(img, sampling=1.5), "sampling must be 0 (4:4:4), 1 (4:2:2) or 2 (4:2:0)"),
    (lambda img: qvimorvik.enhance(img, sampling="4:1:1"), "sampling must be a number in [0, 2]"),
    (lambda img: qvimorvik.enhance(img, grain=float("inf")), "grain must be a number in [0, 5]"),
    (lambda img: qvimorvik.enhance(img, preset="bogus"), "unknown preset 'bogus': one of natural, gentle"),
    (lambda img: qvimorvik.deblock(img, threads=0), "threads must be a whole number in [1, 1024]"),
    (lambda img: qvimorvik.deblock(img, threads=-1), "threads must be a whole number in [1, 1024]"),
    (lambda img: qvimorvik.deblock(img, out=np.zeros(img.shape, np.uint16)), "out must be an array"),
    (lambda img: qvimorvik.deblock(img, out=np.zeros((2, 2, 3), np.uint8)), "out must be an array"),
])
def test_bad_settings_are_refused_by_name(image, call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call(image)


def test_settings_at_their_bounds_are_taken(image):
    assert qvimorvik.deblock(image, strength=0, sharpen=10, radius=0.3, threads=1).shape == image.shape
    assert qvimorvik.enhance(image, sampling=0, saturation=4).shape == image.shape


def test_settings_are_named_as_the_clis_options(image):
    import os
    import subprocess
    cli = subprocess.run([os.environ.get("QVMORVIK", "qvmorvik"), "enhance", "--help"], capture_output=True, text=True)
    for setting in qvimorvik.ENHANCE_SETTINGS + qvimorvik.DEBLOCK_SETTINGS:
        assert setting["keyword"] == setting["option"].replace("-", "_")
        if setting["keyword"] not in ("strength", "sampling"):
            assert "--" + setting["option"] + " " in cli.stdout
    # The former keywords still work, with a warning, and mean the same.
    with pytest.warns(DeprecationWarning, match="luma_strength= is now luma_denoise="):
        former = qvimorvik.enhance(image, luma_strength=0.2, sampling="4:2:0")
    assert np.array_equal(former, qvimorvik.enhance(image, luma_denoise=0.2, sampling=2))
    with pytest.warns(DeprecationWarning):
        former = qvimorvik.deblock(image, adaptive_sharpen=2.0)
    assert np.array_equal(former, qvimorvik.deblock(image, adaptive=2.0))
    with pytest.raises(TypeError, match="unknown settings: bogus"):
        qvimorvik.deblock(image, bogus=1)
