"""The package's API: pixels in and out, files, errors, progress, drawing, halftone, records
released once, several threads."""

import ctypes
import gc
import os
import pickle
import threading

import numpy as np
import pytest

import tessoran
from tessoran import _library
from tessoran.formats import writable

from conftest import make_inputs, picture, run_cli


class Resources(ctypes.Structure):
    _fields_ = [("global_blocks", ctypes.c_int), ("palettes", ctypes.c_int), ("files", ctypes.c_int)]


_counts = _library.lib.tessoran_resource_counts
_counts.restype = Resources


def live():
    gc.collect()
    r = _counts()
    return r.global_blocks, r.palettes, r.files


@pytest.mark.parametrize("bits,width", [(1, 1), (1, 13), (4, 7), (4, 8), (8, 5), (24, 3), (24, 33)])
def test_numpy_round_trip(bits, width):
    rng = np.random.default_rng(bits * 100 + width)
    with picture(rng, width, 6, bits) as image:
        array = image.to_numpy()
        assert (image.width, image.height, image.bits) == (width, 6, bits)
        assert array.dtype == np.uint8 and array.shape == ((6, width, 3) if bits == 24 else (6, width))
        palette = image.palette
        assert (palette is None) == (bits == 24)
        # The array is a copy, and a new image from it holds the same pixels; the top row is row 0.
        array[0, 0] = 0
        with tessoran.Image.from_numpy(array, palette=palette, bits=None if bits == 24 else bits) as again:
            assert np.array_equal(again.to_numpy(), array)
            expected = tuple(int(v) for v in array[0, 1]) if bits == 24 else int(array[0, 1]) if width > 1 else None
            if expected is not None:
                assert again.get_pixel(1, 0) == expected


@pytest.mark.parametrize("bad", [np.zeros((2, 2, 4)), np.zeros(3), np.full((2, 2), 256), np.full((2, 2), -1)])
def test_from_numpy_refuses_what_it_cannot_hold(bad):
    with pytest.raises(ValueError):
        tessoran.Image.from_numpy(bad)
    with pytest.raises(ValueError):
        tessoran.Image.from_numpy(np.full((2, 2), 2), palette=[(0, 0, 0), (9, 9, 9)])


def test_every_writer_round_trips_what_it_takes(tmp_path):
    rng = np.random.default_rng(5)
    for fmt in writable():
        for bits in fmt.depths:
            with picture(rng, 19, 7, bits) as image:
                path = tmp_path / ("x%d.%s" % (bits, fmt.name.lower()))
                image.save(path)
                with tessoran.open(path) as back:
                    assert (back.width, back.height) == (19, 7)
                    if not fmt.lossy:
                        assert np.array_equal(colours(back), colours(image)), (fmt.name, bits)


def colours(image):
    array = image.to_numpy()
    return array if image.bits == 24 else np.array(image.palette, np.uint8)[array]


def test_type_by_name_code_or_extension(tmp_path):
    with picture(np.random.default_rng(1), 4, 4, 8) as image:
        image.save(tmp_path / "a.bin", type="gif")
        image.save(tmp_path / "b.bin", type=10)
        image.save(tmp_path / "c.TGA")
        image.save(tmp_path / "f.tiff")  # the longer extensions users type
        image.save(tmp_path / "g.ilbm")
        with pytest.raises(ValueError):
            image.save(tmp_path / "d.bin")
        with pytest.raises(ValueError):
            image.save(tmp_path / "e.bin", type="png-ish")
    assert open(tmp_path / "a.bin", "rb").read(6) == b"GIF87a" or open(tmp_path / "a.bin", "rb").read(3) == b"GIF"
    assert tessoran.open(tmp_path / "b.bin").bits == 8  # PCX told by its content
    assert tessoran.open(tmp_path / "c.TGA", type="tga").bits == 8
    assert open(tmp_path / "f.tiff", "rb").read(2) in (b"II", b"MM")
    assert open(tmp_path / "g.ilbm", "rb").read(4) == b"FORM"


def test_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        tessoran.open(tmp_path / "none.bmp")
    assert missing.value.filename == str(tmp_path / "none.bmp")
    with pytest.raises(IsADirectoryError):
        tessoran.open(tmp_path)
    (tmp_path / "empty.gif").write_bytes(b"")
    (tmp_path / "text.bmp").write_bytes(b"just some words\n")
    (tmp_path / "broken.bmp").write_bytes(b"BM" + bytes(60))
    cases = {"empty.gif": "empty file", "text.bmp": "not a known image format (looks like text)",
             "broken.bmp": "cannot read it as BMP"}
    for name, reason in cases.items():
        with pytest.raises(tessoran.TessoranError) as failed:
            tessoran.open(tmp_path / name)
        error = failed.value
        assert isinstance(error, OSError) and error.filename == str(tmp_path / name)
        assert error.strerror.startswith(reason) and str(error).startswith(str(tmp_path / name) + ": ")
        again = pickle.loads(pickle.dumps(error))
        assert (type(again), str(again), again.library_text) == (type(error), str(error), error.library_text)
    # The library's text, from Windows-1252: a writer's refusal says "muß".
    with picture(np.random.default_rng(2), 5, 5, 24) as image:
        with pytest.raises(tessoran.TessoranError) as refused:
            image.save(tmp_path / "x.gif", exact=True)
    assert "\u00df" in refused.value.library_text and refused.value.filename == str(tmp_path / "x.gif")
    assert _library.text_of(b"\x80 \x81 \x9f \xe4") == "\u20ac \x81 \u0178 \u00e4"


def test_failed_save_keeps_the_old_file(tmp_path):
    target = tmp_path / "keep.gif"
    target.write_bytes(b"old")
    with picture(np.random.default_rng(3), 5, 5, 24) as image:
        with pytest.raises(tessoran.TessoranError):
            image.save(target, exact=True)
    assert target.read_bytes() == b"old" and os.listdir(tmp_path) == ["keep.gif"]


def test_records_released_exactly_once(tmp_path):
    before = live()
    image = tessoran.Image.new(30, 20, 8)
    assert live() != before
    image.close()
    image.close()
    assert live() == before
    with pytest.raises(ValueError):
        image.to_numpy()
    with tessoran.Image.new(3, 3, 24) as image:
        image.save(tmp_path / "a.bmp")
    assert live() == before
    for _ in range(3):
        tessoran.open(tmp_path / "a.bmp")  # dropped: released when collected
        tessoran.halftone(tessoran.Image.new(9, 9, 4))
    with pytest.raises(tessoran.TessoranError):
        tessoran.open(tmp_path / "a.bmp", type="gif")
    assert live() == before


def test_progress(tmp_path):
    with picture(np.random.default_rng(4), 300, 200, 24) as image:
        seen = []
        image.save(tmp_path / "p.tif", progress=seen.append)
        assert seen[0] == 0 and seen[-1] == 100 and seen == sorted(set(seen))
    seen = []
    with tessoran.open(tmp_path / "p.tif", progress=seen.append):
        pass
    assert seen and seen == sorted(seen) and seen[-1] > 50

    def stop(percent):
        if percent > 0:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        tessoran.open(tmp_path / "p.tif", progress=stop)
    seen = []
    tessoran.convert(tmp_path / "p.tif", tmp_path / "p.gif", progress=seen.append)
    assert seen == sorted(set(seen)) and seen[0] == 0 and 50 in seen and seen[-1] == 100


def test_drawing_and_fill():
    with tessoran.Image.new(20, 10, 8) as image:
        image.rectangle(2, 1, 12, 8, 5)
        image.fill(6, 4, 9)
        image.line(0, 0, 19, 0, 3)
        image.set_pixel(19, 9, 7)
        image.ellipse(14, 2, 18, 6, 4, filled=True)
        a = image.to_numpy()
        assert (a[0] == 3).all() and a[9, 19] == 7 and image.get_pixel(19, 9) == 7
        assert (a[2:8, 3:12] == 9).all() and a[1, 5] == 5 and a[9, 0] == 0 and a[4, 16] == 4
        assert image.get_pixel(-1, 0) == 0
    with tessoran.Image.new(8, 8, 24) as image:
        image.rectangle(0, 0, 7, 7, (10, 20, 30), filled=True)
        assert image.get_pixel(3, 3) == (10, 20, 30) and tuple(image.to_numpy()[3, 3]) == (10, 20, 30)
        image.fill(0, 0, (200, 0, 0), kind="linear", colour2=(0, 0, 200), direction=3)
        assert len({tuple(p) for p in image.to_numpy().reshape(-1, 3)}) > 2


def test_halftone():
    with picture(np.random.default_rng(6), 40, 30, 24) as image:
        with tessoran.halftone(image) as dithered, tessoran.halftone(image, size=(20, 10)) as small:
            assert (dithered.width, dithered.height, dithered.bits, len(dithered.palette)) == (40, 30, 8, 256)
            assert (small.width, small.height) == (20, 10)
    with picture(np.random.default_rng(7), 9, 9, 4) as image, tessoran.halftone(image) as dithered:
        assert dithered.bits == 8


@pytest.mark.parametrize("choice, options", [
    ({}, []),  # the program's default: an adaptive palette with error diffusion
    (dict(dither="none"), ["--dither", "none"]),
    (dict(palette="halftone"), ["--palette", "halftone"]),
])
def test_convert_matches_the_program(tmp_path, cli, choice, options):
    paths = make_inputs(tmp_path / "in", 16, seed=3)
    for path in paths:
        for fmt in ("gif", "jpg", "tga", "pcx", "iff"):
            mine, theirs = tmp_path / ("mine." + fmt), tmp_path / ("theirs." + fmt)
            tessoran.convert(path, mine, **choice)
            assert run_cli(cli, "convert", *options, path, str(theirs)).returncode == 0
            assert mine.read_bytes() == theirs.read_bytes(), (path, fmt)


def test_quantize():
    rng = np.random.default_rng(12)
    # 200 colours: kept exactly, each pixel its own colour, with or without diffusion.
    colours = rng.integers(0, 256, (200, 3))
    array = colours[np.arange(40 * 30) % 200].reshape(30, 40, 3)
    with tessoran.Image.from_numpy(array) as image:
        for dither in (True, False, "none", "floyd-steinberg"):
            with image.quantize(dither) as few:
                assert (few.width, few.height, few.bits) == (40, 30, 8)
                assert np.array_equal(np.array(few.palette, np.uint8)[few.to_numpy()], array)
                assert sorted(few.palette[:200]) == sorted(map(tuple, colours.tolist()))
    # Many colours: 256 of them, the picture near them; diffusion changes the pixels.
    with picture(rng, 50, 40, 24) as image, image.quantize() as dithered, image.quantize(False) as plain:
        assert dithered.bits == plain.bits == 8 and len(dithered.palette) == 256
        assert not np.array_equal(dithered.to_numpy(), plain.to_numpy())
        error = np.abs(np.array(plain.palette, int)[plain.to_numpy()] - image.to_numpy().astype(int))
        assert error.mean() < 40
        assert image.bits == 24  # not changed
    # A palette image goes through its colours; its 16 are kept.
    with picture(rng, 9, 9, 4) as image, image.quantize() as again:
        assert again.bits == 8
        assert np.array_equal(np.array(again.palette)[again.to_numpy()], np.array(image.palette)[image.to_numpy()])
    with tessoran.Image.new(2, 2) as image:
        with pytest.raises(ValueError, match="dither"):
            image.quantize("ordered")
        with pytest.raises(ValueError, match="palette"):
            image.save("/nonexistent/x.gif", palette="web")


def test_threads(tmp_path):
    paths = make_inputs(tmp_path / "in", 24, seed=9, largest=120)
    expected = {}
    for path in paths:
        tessoran.convert(path, tmp_path / (os.path.basename(path) + ".gif"))
        expected[path] = (tmp_path / (os.path.basename(path) + ".gif")).read_bytes()
    failures = []

    def work(k):
        try:
            for path in paths[k::2] + paths[k % 2::2]:
                out = tmp_path / ("t%d-%s.gif" % (k, os.path.basename(path)))
                tessoran.convert(path, out)
                assert out.read_bytes() == expected[path]
        except BaseException as failure:  # noqa: B036 - reported by the main thread
            failures.append(failure)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[0]


def test_the_format_table_is_the_library_s(tmp_path):
    # Every type code the library writes is in the package's table, with the depths its writer
    # takes: a writer added to the library fails here until the table has its row.
    from tessoran.formats import FORMATS
    known = {f.type: f for f in FORMATS}
    for code in range(0, 64):
        for bits in (1, 4, 8, 24):
            path = tmp_path / ("t%d-%d" % (code, bits))
            with tessoran.Image.new(3, 2, bits) as image, _library.boxes_of_call():
                written = _library.SaveDib(image._record, os.fsencode(path), code, None)
            assert bool(written) == (code in known and bits in known[code].depths), (code, bits)


def test_a_pipe_is_read_once(tmp_path):
    with picture(np.random.default_rng(8), 33, 9, 8) as image:
        image.save(tmp_path / "a.gif")
        expected = image.to_numpy()
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes((tmp_path / "a.gif").read_bytes()))
    writer.start()
    with tessoran.open(fifo) as back:
        assert np.array_equal(back.to_numpy(), expected)
    writer.join()
    with pytest.raises(tessoran.TessoranError, match="empty input"):
        tessoran.open("/dev/null")
