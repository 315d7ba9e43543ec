"""The Python package against the CLI and the C library: identical pixels, strides and
dtypes, cancellation, failures as exceptions, thread counts, quality estimates and a
Dask batch."""

import io
import os
import re
import stat
import subprocess
import sys
import threading

import numpy as np
import pytest
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import qvimorvik  # noqa: E402

QVMORVIK = os.environ.get("QVMORVIK", "qvmorvik")


def picture(w=120, h=90, dtype=np.uint8):
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([40 + 150 * x / w, 60 + 120 * y / h, np.where(x > w // 2, 200, 70)], axis=-1)
    rgb = rgb + 12 * np.sin(x * 0.7)[..., None]
    if dtype == np.uint16:
        return (np.clip(rgb, 0, 255) * 257).astype(np.uint16)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def jpeg_pixels(tmp_path, image, quality, subsampling=2, name="in.jpg"):
    path = str(tmp_path / name)
    Image.fromarray(image).save(path, quality=quality, subsampling=subsampling)
    return path, np.asarray(Image.open(path).convert("RGB"))


def cli(*args):
    r = subprocess.run([QVMORVIK, *args], capture_output=True)
    assert r.returncode == 0, r.stderr
    return r


@pytest.mark.parametrize("mode", ["deblock", "enhance"])
def test_arrays_match_the_cli_bit_for_bit(tmp_path, mode):
    path, pixels = jpeg_pixels(tmp_path, picture(), 30)
    extra = ["--sampling", "420"] if mode == "enhance" else []
    cli(mode, path, "-o", str(tmp_path / "cli.png"), "--strength", "0.6", "--cells", "off", "-q", *extra)
    expected = np.asarray(Image.open(tmp_path / "cli.png"))
    if mode == "deblock":
        got = qvimorvik.deblock(pixels, strength=0.6)
    else:
        got = qvimorvik.enhance(pixels, strength=0.6, sampling=2)
    assert np.array_equal(expected, got)


@pytest.mark.parametrize("mode,quality,subsampling", [("enhance", 15, 2), ("enhance", 60, 0), ("deblock", 20, 2)])
def test_process_file_chooses_and_keeps_within_the_cells_as_the_cli_does(tmp_path, mode, quality, subsampling):
    path, _ = jpeg_pixels(tmp_path, picture(150, 100), quality, subsampling)
    cli(mode, path, "-o", str(tmp_path / "cli.png"), "-q")
    result = qvimorvik.process_file(path, str(tmp_path / "py.png"), mode=mode)
    assert result["cells"] is True
    # The same pixels, and the same PNG: qvmorvik's writer.
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cli.png").read_bytes()
    off = qvimorvik.process_file(path, str(tmp_path / "off.png"), mode=mode, cells=False)
    assert off["cells"] is False and off["strength"] == result["strength"]


def test_process_file_writes_png_as_qvmorvik_does_with_its_metadata(tmp_path):
    from PIL import ImageCms
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x010F] = "a camera"  # Make
    path = str(tmp_path / "in.jpg")
    Image.fromarray(picture(64, 48)).save(path, quality=40, icc_profile=icc, exif=exif.tobytes(), dpi=(300, 300))
    qvimorvik.process_file(path, str(tmp_path / "py.png"), mode="deblock")
    cli("deblock", path, "-o", str(tmp_path / "cli.png"), "-q")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cli.png").read_bytes()
    with Image.open(tmp_path / "py.png") as back:
        assert back.info["icc_profile"] == icc
        assert back.getexif()[0x010F] == "a camera"
        assert back.info["dpi"] == pytest.approx((300, 300), abs=0.01)
    # The density read back from that PNG (pixels per metre) as qvmorvik reads it, in
    # JPEG as dots per inch, and in PNG again byte for byte.
    qvimorvik.process_file(str(tmp_path / "py.png"), str(tmp_path / "again.png"), mode="deblock")
    cli("deblock", str(tmp_path / "py.png"), "-o", str(tmp_path / "cli-again.png"), "-q")
    assert (tmp_path / "again.png").read_bytes() == (tmp_path / "cli-again.png").read_bytes()
    qvimorvik.process_file(str(tmp_path / "py.png"), str(tmp_path / "again.jpg"), mode="deblock")
    with Image.open(tmp_path / "again.jpg") as back:
        assert back.info["dpi"] == (300, 300)
    # A PNG's text and colour chunks go on into PNG output as qvmorvik carries them; JPEG
    # cannot hold them, and a warning says so.
    from PIL import PngImagePlugin
    text = PngImagePlugin.PngInfo()
    text.add(b"gAMA", (100000).to_bytes(4, "big"))
    text.add_text("Title", "Quay")
    text.add_itxt("Description", "Kai am Morgen", lang="de", zip=True)
    Image.fromarray(picture(64, 48)).save(tmp_path / "text.png", pnginfo=text)
    qvimorvik.process_file(str(tmp_path / "text.png"), str(tmp_path / "py-text.png"), mode="deblock")
    cli("deblock", str(tmp_path / "text.png"), "-o", str(tmp_path / "cli-text.png"), "-q")
    assert (tmp_path / "py-text.png").read_bytes() == (tmp_path / "cli-text.png").read_bytes()
    with Image.open(tmp_path / "py-text.png") as back:
        assert back.text == {"Title": "Quay", "Description": "Kai am Morgen"}
        assert back.info["gamma"] == 1.0
    with pytest.warns(UserWarning, match="PNG (text|colour description) .* is not kept in JPEG"):
        qvimorvik.process_file(str(tmp_path / "text.png"), str(tmp_path / "text.jpg"), mode="deblock")


def test_process_file_carries_a_tiffs_description_as_qvmorvik_does(tmp_path):
    # A TIFF's camera and dates (its first directory and Exif directory) used to be lost
    # in every output; TIFF output is qvmorvik's, byte for byte, like PNG.
    exif = Image.Exif()
    exif[0x010F] = "a camera"  # Make
    exif[0x8769] = {0x9003: "2026:12:13 10:20:30"}  # DateTimeOriginal
    src = str(tmp_path / "in.tif")
    Image.fromarray(picture(64, 48)).save(src, exif=exif.tobytes(), dpi=(240, 240))
    for ext in ("png", "jpg", "tif"):
        qvimorvik.process_file(src, str(tmp_path / f"py.{ext}"), mode="deblock")
        cli("deblock", src, "-o", str(tmp_path / f"cli.{ext}"), "-q")
        with Image.open(tmp_path / f"py.{ext}") as back:
            carried = back.getexif()
            assert carried.get(0x010F) == "a camera", ext
            assert carried.get_ifd(0x8769).get(0x9003) == "2026:12:13 10:20:30", ext
            assert back.info["dpi"] == pytest.approx((240, 240), abs=0.01), ext
        if ext != "jpg":
            assert (tmp_path / f"py.{ext}").read_bytes() == (tmp_path / f"cli.{ext}").read_bytes(), ext


def test_process_file_keeps_xmp_comments_and_iptc_as_qvmorvik_does(tmp_path):
    xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>'
    segments = [(0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + xmp), (0xFE, b"a comment"),
                (0xED, b"Photoshop 3.0\x008BIM\x04\x04\x00\x00\x00\x00\x00\x00")]
    plain = tmp_path / "plain.jpg"
    Image.fromarray(picture(64, 48)).save(plain, quality=40)
    data = plain.read_bytes()
    path = tmp_path / "in.jpg"
    path.write_bytes(data[:2] + b"".join(bytes([0xFF, m]) + (len(p) + 2).to_bytes(2, "big") + p for m, p in segments)
                     + data[2:])
    with pytest.warns(UserWarning, match="comments, IPTC data or extended XMP are not kept in PNG"):
        qvimorvik.process_file(str(path), str(tmp_path / "py.png"), mode="deblock")
    cli("deblock", str(path), "-o", str(tmp_path / "cli.png"), "-q")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cli.png").read_bytes()
    qvimorvik.process_file(str(path), str(tmp_path / "py.jpg"), mode="deblock")
    written = (tmp_path / "py.jpg").read_bytes()
    for marker, payload in segments:
        assert bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload in written
    with pytest.warns(UserWarning, match="not kept in TIFF"):
        qvimorvik.process_file(str(path), str(tmp_path / "py.tif"), mode="deblock")
    with Image.open(tmp_path / "py.tif") as tif:
        assert bytes(tif.tag_v2[700]) == xmp
    # On from PNG and TIFF, as qvmorvik carries it.
    for source in ("py.png", "py.tif"):
        qvimorvik.process_file(str(tmp_path / source), str(tmp_path / "again.png"), mode="deblock", overwrite=True)
        with Image.open(tmp_path / "again.png") as again:
            assert again.info["XML:com.adobe.xmp"] == xmp.decode()


@pytest.mark.parametrize("mode", ["deblock", "enhance"])
def test_process_file_gives_grey_back_as_qvmorvik_does(tmp_path, mode):
    # The mean of the three samples, as qvmorvik takes it (not Pillow's weighted luma).
    rgb = picture(96, 64)
    path = str(tmp_path / "grey.jpg")
    Image.fromarray(rgb).convert("L").save(path, quality=30)
    qvimorvik.process_file(path, str(tmp_path / "py.png"), mode=mode)
    cli(mode, path, "-o", str(tmp_path / "cli.png"), "-q")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cli.png").read_bytes()


def test_process_file_takes_the_first_page_and_never_writes_such_a_file_over_itself(tmp_path):
    pages = [Image.fromarray(picture()), Image.fromarray(picture()[::-1].copy())]
    src = str(tmp_path / "pages.tif")
    pages[0].save(src, save_all=True, append_images=pages[1:])
    with pytest.warns(UserWarning, match="only the first of its 2 pages or frames"):
        assert qvimorvik.process_file(src, str(tmp_path / "out.png"), mode="deblock")["status"] == "done"
    before = open(src, "rb").read()
    with pytest.raises(ValueError, match="not replaced"):
        qvimorvik.process_file(src, src, mode="deblock", overwrite=True)
    assert open(src, "rb").read() == before


def test_process_file_writes_its_outputs_as_qvmorvik_does(tmp_path):
    # A new file is made 0666 less the umask (not the temporary file's 0600); one replaced
    # keeps its mode; through a symbolic link the file it names is written and the link
    # stays; a named pipe (as /dev/null or a terminal) is written to and stays a pipe,
    # with or without overwrite.
    path, _ = jpeg_pixels(tmp_path, picture(96, 64), 30)
    mask = os.umask(0o022)
    try:
        qvimorvik.process_file(path, str(tmp_path / "new.png"), mode="deblock")
    finally:
        os.umask(mask)
    assert os.stat(tmp_path / "new.png").st_mode & 0o777 == 0o644
    os.chmod(tmp_path / "new.png", 0o640)
    os.symlink("new.png", tmp_path / "link.png")
    qvimorvik.process_file(path, str(tmp_path / "link.png"), mode="enhance", overwrite=True)
    assert os.path.islink(tmp_path / "link.png")
    assert os.stat(tmp_path / "new.png").st_mode & 0o777 == 0o640
    fifo = str(tmp_path / "pipe")
    os.mkfifo(fifo)
    for overwrite in (False, True):
        got = {}
        reader = threading.Thread(target=lambda: got.setdefault("bytes", open(fifo, "rb").read()))
        reader.start()
        assert qvimorvik.process_file(path, fifo, mode="deblock", overwrite=overwrite)["status"] == "done"
        reader.join(30)
        assert stat.S_ISFIFO(os.stat(fifo).st_mode)
        assert Image.open(io.BytesIO(got["bytes"])).size == (96, 64)


def test_process_file_writes_jpeg_at_qvmorviks_quality(tmp_path):
    # Pillow's default (75 at 4:2:0) would put back much of what deblock took out.
    path, _ = jpeg_pixels(tmp_path, picture(96, 64), 30)
    qvimorvik.process_file(path, str(tmp_path / "py.jpg"), mode="deblock")
    cli("deblock", path, "-o", str(tmp_path / "cli.jpg"), "-q")
    with Image.open(tmp_path / "py.jpg") as py, Image.open(tmp_path / "cli.jpg") as ours:
        assert py.quantization == ours.quantization
        assert np.array_equal(np.asarray(py), np.asarray(ours))


@pytest.mark.parametrize("shape,dtype", [((7, 5), np.uint8), ((9, 300, 2), np.uint8), ((40, 33, 4), np.uint8),
                                         ((600, 700, 3), np.uint8), ((31, 17), np.uint16)])
def test_encode_png_keeps_every_sample(shape, dtype):
    from qvimorvik import _host
    top = 65535 if dtype == np.uint16 else 255
    a = np.random.default_rng(3).integers(0, top + 1, shape).astype(dtype)
    a[: shape[0] // 2] //= 64  # runs as well as noise
    for level in (0, 1, 6, 9):
        with Image.open(io.BytesIO(_host.encode_png(a, level))) as back:
            assert np.array_equal(np.asarray(back), a), level


def test_encode_png_refuses_what_it_cannot_write():
    from qvimorvik import _host
    for bad in (np.zeros((4, 4), np.float32), np.zeros((4, 4, 5), np.uint8), np.zeros((0, 4), np.uint8)):
        with pytest.raises(ValueError):
            _host.encode_png(bad)
    with pytest.raises(ValueError):
        _host.encode_png(np.zeros((4, 4), np.uint8), level=13)


def test_strides_and_out():
    base = picture(130, 90)
    want = qvimorvik.deblock(base, strength=0.5)
    padded = np.zeros((90, 140, 3), np.uint8)
    padded[:, :130] = base
    assert np.array_equal(want, qvimorvik.deblock(padded[:, :130], strength=0.5))  # row step the library takes
    flipped = np.ascontiguousarray(base[:, ::-1])[:, ::-1]  # negative pixel stride: copied
    assert np.array_equal(want, qvimorvik.deblock(flipped, strength=0.5))
    out = np.zeros_like(base)
    assert qvimorvik.deblock(base, strength=0.5, out=out) is out
    assert np.array_equal(want, out)


def test_sixteen_bit_arrays_keep_full_range():
    image = picture(64, 40, np.uint16)
    same = qvimorvik.deblock(image, strength=0.0)
    assert same.dtype == np.uint16
    assert np.abs(same.astype(int) - image.astype(int)).max() <= 1
    assert qvimorvik.enhance(image, strength=0.5).dtype == np.uint16


def test_progress_cancellation_and_exceptions():
    image = picture(600, 300)
    fractions = []
    qvimorvik.deblock(image, strength=0.3, progress=fractions.append)
    assert fractions and fractions[-1] == pytest.approx(1.0, abs=0.01)
    with pytest.raises(qvimorvik.Cancelled):
        qvimorvik.deblock(image, progress=lambda f: False)

    calls = []

    def failing(fraction):
        calls.append(fraction)
        if len(calls) == 2:
            raise ValueError("stop here")

    with pytest.raises(ValueError, match="stop here"):
        qvimorvik.enhance(image, progress=failing)
    assert len(calls) == 2  # cancelled at once
    qvimorvik.deblock(image[:50, :50])  # the library is fine afterwards


def test_failures_become_exceptions():
    # The library's own refusal (settings are checked before they reach it, so the call
    # is made here without the checks).
    with pytest.raises(qvimorvik.QvError) as e:
        qvimorvik._run(qvimorvik._lib.qvMorvikRGB3, picture(), None, None, None, float("nan"), 1.0, 1.0, 1.0, 0.0)
    assert e.value.code == -1
    with pytest.raises(ValueError):
        qvimorvik.enhance(picture(), strength=1.5)
    with pytest.raises(ValueError):
        qvimorvik.deblock(np.zeros((4, 4), np.uint8))
    for call in (qvimorvik.deblock, qvimorvik.estimate_quality):
        with pytest.raises(ValueError, match="empty image"):
            call(np.zeros((0, 5, 3), np.uint8))
    with pytest.raises(TypeError):
        qvimorvik.enhance(picture(), sharpness=2)


def test_threads_are_honoured_for_the_call():
    seen = []
    qvimorvik.deblock(picture(), threads=1, progress=lambda f: seen.append(qvimorvik.omp_max_threads()))
    assert set(seen) == {1}
    default = qvimorvik.omp_max_threads()
    qvimorvik.deblock(picture(), threads=1)
    assert qvimorvik.omp_max_threads() == default


def test_autolevel_and_views():
    dark = (picture() // 4).astype(np.uint8)
    assert qvimorvik.autolevel(dark, 128).mean() > dark.mean()
    red = np.zeros((2, 2, 3), np.uint8)
    red[..., 0] = 255
    assert (qvimorvik.view(red, "luma") == 82).all()


@pytest.mark.parametrize("quality,subsampling,name", [(20, 2, "4:2:0"), (55, 0, "4:4:4"), (85, 1, "4:2:2")])
def test_quality_estimate_agrees_with_the_cli(tmp_path, quality, subsampling, name):
    path, _ = jpeg_pixels(tmp_path, picture(), quality, subsampling)
    info = qvimorvik.estimate_jpeg_quality(path)
    assert info["quality"] == quality and info["sampling"] == name and info["confidence"] == 1.0
    assert info["enhance_settings"]["strength"] == info["enhance_strength"]
    out = cli("info", path).stdout.decode()
    assert f"deblock strength {info['deblock_strength']:.2f}, enhance strength {info['enhance_strength']:.2f}" in out


def test_a_picture_mostly_white_gets_the_cli_s_strengths(tmp_path):
    # Objects on white: deblock is left to the cells, here as in the CLI.
    canvas = np.full((192, 256, 3), 255, np.uint8)
    canvas[56:146, 68:188] = picture()
    path, _ = jpeg_pixels(tmp_path, canvas, 20)
    info = qvimorvik.estimate_jpeg_quality(path)
    assert (info["quality"], info["deblock_strength"]) == (20, 0.0) and info["enhance_strength"] > 0
    out = cli("info", path).stdout.decode()
    assert f"deblock strength {info['deblock_strength']:.2f}, enhance strength {info['enhance_strength']:.2f}" in out


def textured(w=256, h=192):
    rng = np.random.default_rng(3)
    rgb = picture(w, h).astype(float) + rng.integers(-20, 21, (h, w, 3))
    return np.clip(rgb, 0, 255).astype(np.uint8)


@pytest.mark.parametrize("mode", ["deblock", "enhance"])
def test_a_resave_a_little_above_its_earlier_quality_is_kept_as_the_cli_keeps_it(tmp_path, mode):
    # Quality 90 at 4:4:4 saved again at 95 at 4:2:0: enhance keeps the earlier luma's
    # cells with the file's colour cells, deblock the file's own; the same as qvmorvik.
    _, first = jpeg_pixels(tmp_path, textured(), 90, 0, "first.jpg")
    path, _ = jpeg_pixels(tmp_path, first, 95, 2)
    info = qvimorvik.estimate_jpeg_quality(path)
    assert info["resaved"] and info["basis"] == "pixels" and abs(info["quality"] - 90) <= 3
    result = qvimorvik.process_file(path, str(tmp_path / "py.png"), mode=mode)
    assert result["cells"] is True
    cli(mode, path, "-o", str(tmp_path / "cli.png"), "-q")
    assert np.array_equal(np.asarray(Image.open(tmp_path / "py.png")), np.asarray(Image.open(tmp_path / "cli.png")))


def test_a_resave_of_blown_colour_is_restored_less_as_the_cli_restores_it(tmp_path):
    # Brightened until most of it is clipped, saved at 50 at 4:4:4 and again at 95 at
    # 4:2:0: enhance's strength is 0.2 below the table's, here as in qvmorvik.
    blown = np.clip(textured().astype(float) * 2, 0, 255).astype(np.uint8)
    _, first = jpeg_pixels(tmp_path, blown, 50, 0, "first.jpg")
    path, _ = jpeg_pixels(tmp_path, first, 95, 2)
    info = qvimorvik.estimate_jpeg_quality(path)
    table = qvimorvik.estimate_quality(first)
    assert info["resaved"] and info["quality"] == table["quality"] == 50
    assert info["enhance_strength"] == pytest.approx(table["enhance_strength"] - 0.2)
    result = qvimorvik.process_file(path, str(tmp_path / "py.png"), mode="enhance")
    assert result["strength"] == info["enhance_strength"]
    r = cli("enhance", path, "-o", str(tmp_path / "cli.png"), "-v")
    assert b"(less than its quality's: a re-save of a picture clipped in its colour)" in r.stderr
    assert np.array_equal(np.asarray(Image.open(tmp_path / "py.png")), np.asarray(Image.open(tmp_path / "cli.png")))


def test_a_resave_that_lost_its_colour_and_that_deblock_leaves_as_it_is_stays_its_decode(tmp_path):
    # Quality 50 at 4:4:4 saved again at 95 at 4:2:0: deblock's strength is 0 there, and the
    # file's own cells would only round the decode again; it stays as decoded, as in qvmorvik.
    _, first = jpeg_pixels(tmp_path, textured(), 50, 0, "first.jpg")
    path, decoded = jpeg_pixels(tmp_path, first, 95, 2)
    result = qvimorvik.process_file(path, str(tmp_path / "py.png"), mode="deblock")
    assert result["strength"] == 0.0 and result["cells"] is False
    assert np.array_equal(np.asarray(Image.open(tmp_path / "py.png")), decoded)
    r = cli("deblock", path, "-o", str(tmp_path / "cli.png"), "-v")
    assert b"no quantisation cells (a re-save left as decoded)" in r.stderr
    assert np.array_equal(np.asarray(Image.open(tmp_path / "cli.png")), decoded)


def test_a_resave_cropped_between_the_saves_is_deblocked_as_the_cli_deblocks_it(tmp_path):
    # Quality 50 cropped by 3 and 5 pixels and saved again at 95: deblock leaves it as it
    # is and keeps it within the file's own cells, in both.
    _, first = jpeg_pixels(tmp_path, textured(), 50, 2, "first.jpg")
    path, _ = jpeg_pixels(tmp_path, np.ascontiguousarray(first[5:, 3:]), 95, 2)
    result = qvimorvik.process_file(path, str(tmp_path / "py.png"), mode="deblock")
    assert result["strength"] == 0.0 and result["cells"] is True
    r = cli("deblock", path, "-o", str(tmp_path / "cli.png"), "-v")
    assert b"kept within the file's quantisation cells" in r.stderr
    assert np.array_equal(np.asarray(Image.open(tmp_path / "py.png")), np.asarray(Image.open(tmp_path / "cli.png")))


def test_pixels_give_the_history_the_cli_reads_and_process_file_keeps_to_it(tmp_path):
    path, pixels = jpeg_pixels(tmp_path, textured(), 40)
    png = str(tmp_path / "decoded.png")
    Image.fromarray(pixels).save(png)
    for found in (qvimorvik.estimate_quality(pixels), qvimorvik.estimate_quality((pixels.astype(np.uint16) * 257)),
                  qvimorvik.estimate_jpeg_quality(png)):
        assert abs(found["quality"] - 40) <= 3 and (found["sampling"], found["basis"]) == ("4:2:0", "pixels")
    out = cli("info", png).stdout.decode()
    info = qvimorvik.estimate_jpeg_quality(png)
    assert f"deblock strength {info['deblock_strength']:.2f}, enhance strength {info['enhance_strength']:.2f}" in out
    never = qvimorvik.estimate_quality(textured())
    assert (never["quality"], never["basis"], never["enhance_strength"]) == (100, "none", 0.0)
    # The same path as the CLI, bit for bit, cells from the pixels included.
    result = qvimorvik.process_file(png, str(tmp_path / "py.png"))
    assert result["cells"] is True
    cli("enhance", png, "-o", str(tmp_path / "cli.png"), "-q")
    assert np.array_equal(np.asarray(Image.open(tmp_path / "py.png")), np.asarray(Image.open(tmp_path / "cli.png")))
    resaved = str(tmp_path / "resaved.jpg")
    Image.fromarray(pixels).save(resaved, quality=95)
    found = qvimorvik.estimate_jpeg_quality(resaved)
    assert abs(found["quality"] - 40) <= 3 and (found["resaved"], found["table_quality"]) == (True, 95)


def test_dask_batch_equals_sequential_processing(tmp_path):
    from dask.distributed import Client, LocalCluster
    import qvimorvik.dask as qd

    src = tmp_path / "src"
    src.mkdir()
    for i, q in enumerate((15, 30, 60)):
        Image.fromarray(picture(100 + 10 * i, 80)).save(src / f"p{i}.jpg", quality=q)
    (src / "notes.txt").write_text("not an image")
    with Client(LocalCluster(n_workers=2, threads_per_worker=1, processes=False, dashboard_address=None)) as client:
        summary = qd.process_folder(str(src), str(tmp_path / "out"), client=client)
        again = qd.process_folder(str(src), str(tmp_path / "out"), client=client)
    assert (summary["done"], summary["failed"]) == (3, 0)
    assert again["skipped"] == 3
    for i in range(3):
        qvimorvik.process_file(str(src / f"p{i}.jpg"), str(tmp_path / f"seq{i}.jpg"))
        a = np.asarray(Image.open(tmp_path / "out" / f"p{i}.jpg"))
        b = np.asarray(Image.open(tmp_path / f"seq{i}.jpg"))
        assert np.array_equal(a, b)


@pytest.mark.parametrize("given,spin", [({}, "3000"), ({"OMP_WAIT_POLICY": "active"}, "30000000000"),
                                        ({"GOMP_SPINCOUNT": "10"}, "10")])
def test_the_librarys_threads_spin_briefly_and_the_environment_stays_as_it_was(given, spin):
    # The OpenMP runtime says what it runs with (OMP_DISPLAY_ENV) as the package loads it.
    package = os.path.join(os.path.dirname(__file__), "..")
    code = f"import os, sys; sys.path.insert(0, {package!r}); import qvimorvik; print(os.environ.get('GOMP_SPINCOUNT'))"
    bare = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    r = subprocess.run([sys.executable, "-c", code], env={**bare, **given, "OMP_DISPLAY_ENV": "verbose"},
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert re.findall(r"GOMP_SPINCOUNT = '(\d+)'", r.stderr)[-1] == spin
    assert r.stdout.strip() == str(given.get("GOMP_SPINCOUNT"))


def test_the_library_leaves_the_interpreters_floating_point_alone():
    # A fresh interpreter: loading the library and running it must not flush NumPy's
    # denormals to zero (NumPy warns about it on import of anything after the load).
    code = """
import warnings, sys
import numpy as np
warnings.simplefilter("error")
sys.path.insert(0, sys.argv[1])
import qvimorvik
tiny = np.float32(1e-39)
assert tiny * np.float32(0.5) != 0, "denormals flushed after the load"
qvimorvik.enhance(np.full((40, 50, 3), 120, np.uint8), strength=0.5)
assert tiny * np.float32(0.5) != 0, "denormals flushed after a call"
np.finfo(np.float64).smallest_subnormal
"""
    package = os.path.join(os.path.dirname(__file__), "..")
    r = subprocess.run([sys.executable, "-c", code, package], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
