"""Images: the library's record owned by a Python object, its pixels as numpy arrays, reading
and saving files, halftoning, drawing and flood fill."""

import builtins
import ctypes
import errno
import os
import stat
import tempfile
import threading
import weakref

import numpy as np

from . import _library as _lib
from . import formats as _formats
from ._errors import TessoranError, reason_of, system_error

_HEADER_BYTES = 40  # BITMAPINFOHEADER; the colour table follows it
_FILL_KINDS = {"flat": 0, "pattern": 1, "linear": 2, "box": 3, "radial": 4, "angular": 5}


def _read_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


# The umask can only be read by setting it, which is not safe while other threads create files:
# it is read once, at import.
_UMASK = _read_umask()


def _release(record):
    _lib.deldib(record)


def _fspath(path):
    return os.fsencode(os.fspath(path))


def _shown(path):
    return os.fsdecode(os.fspath(path))


def _error_text(record):
    raw = ctypes.string_at(ctypes.addressof(record) + _lib.dibst.palentries.offset, 1024)
    return _lib.text_of(raw.split(b"\0", 1)[0])


class Image:
    """An image held by the library: 1, 4 or 8 bits per pixel on a palette, or 24 bits RGB.

    Made by :func:`tessoran.open`, :meth:`Image.new`, :meth:`Image.from_numpy` and
    :func:`tessoran.halftone`. The record is released exactly once: by :meth:`close`, at the end
    of a ``with`` block, or when the object is collected. Coordinates are ``x`` from the left and
    ``y`` from the top. Colours are ``(r, g, b)`` tuples at 24 bits and palette indices below.

    Methods may be called from several threads; calls on one image take turns.
    """

    def __init__(self, record):
        # Takes ownership of a record from the library; use the factory functions instead.
        if not record.pixels or not record.info:
            _lib.deldib(record)
            raise MemoryError("the library could not allocate the image")
        self._record = record
        self._lock = threading.RLock()
        self._finalizer = weakref.finalize(self, _release, record)

    # -- making images ---------------------------------------------------------------------

    @classmethod
    def new(cls, width, height, bits=24, palette=None):
        """A blank image (all pixels 0). `palette`: a list of ``(r, g, b)`` for 1, 4 or 8 bits;
        None gives the depth's default (black and white, 16 or 256 greys)."""
        width, height, bits = int(width), int(height), int(bits)
        if bits not in (1, 4, 8, 24):
            raise ValueError("bits must be 1, 4, 8 or 24, not %d" % bits)
        if width < 1 or height < 1:
            raise ValueError("an image needs a width and height of 1 or more, not %d x %d" % (width, height))
        colours, count = None, 0
        if palette is not None:
            if bits == 24:
                raise ValueError("a 24-bit image has no palette")
            palette = [tuple(int(c) for c in entry) for entry in palette]
            if not 1 <= len(palette) <= 1 << bits:
                raise ValueError("a %d-bit palette has 1 to %d colours, not %d" % (bits, 1 << bits, len(palette)))
            if any(len(entry) != 3 or not all(0 <= c <= 255 for c in entry) for entry in palette):
                raise ValueError("palette entries are (r, g, b) with each 0 to 255")
            table = bytearray(_HEADER_BYTES)
            for r, g, b in palette:
                table += bytes((b, g, r, 0))
            colours, count = ctypes.create_string_buffer(bytes(table), len(table)), len(palette)
        return cls(_lib.newdib(width, height, bits, colours, count))

    @classmethod
    def from_numpy(cls, array, palette=None, bits=None):
        """An image from a copy of `array`: ``(height, width, 3)`` RGB gives 24 bits, top row
        first; ``(height, width)`` gives palette indices at `bits` (1, 4 or 8, default 8) on
        `palette` (a list of ``(r, g, b)``, else the depth's default). Values must be 0 to 255
        and, for indices, inside the palette."""
        array = np.asarray(array)
        if array.dtype != np.uint8:
            if array.dtype.kind not in "iub" or (array.size and (array.min() < 0 or array.max() > 255)):
                raise ValueError("pixel values must be integers 0 to 255")
            array = array.astype(np.uint8)
        if array.ndim == 3 and array.shape[2] == 3:
            if palette is not None or bits not in (None, 24):
                raise ValueError("an RGB array makes a 24-bit image without a palette")
            bits = 24
        elif array.ndim == 2:
            bits = 8 if bits is None else int(bits)
            if bits not in (1, 4, 8):
                raise ValueError("an index array makes a 1-, 4- or 8-bit image, not %s bits" % bits)
            limit = len(palette) if palette is not None else 1 << bits
            if array.size and int(array.max()) >= limit:
                raise ValueError("index %d is outside the palette of %d colours" % (int(array.max()), limit))
        else:
            raise ValueError("expected an array of (height, width, 3) or (height, width), not %s" % (array.shape,))
        height, width = array.shape[:2]
        image = cls.new(width, height, bits, palette)
        rows = image._rows()
        if bits == 24:
            rows[:, :width * 3] = array[:, :, ::-1].reshape(height, width * 3)
        elif bits == 8:
            rows[:, :width] = array
        elif bits == 4:
            packed = np.zeros((height, (width + 1) // 2), np.uint8)
            packed[:, :] = array[:, 0::2] << 4
            packed[:, :width // 2] |= array[:, 1::2]
            rows[:, :packed.shape[1]] = packed
        else:
            packed = np.packbits(array, axis=1)
            rows[:, :packed.shape[1]] = packed
        return image

    # -- the record ------------------------------------------------------------------------

    def close(self):
        """Releases the record; later calls do nothing. The image cannot be used afterwards."""
        with self._lock:
            self._finalizer()

    @property
    def closed(self):
        return not self._finalizer.alive

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _live(self):
        if not self._finalizer.alive:
            raise ValueError("the image is closed")
        return self._record

    def __repr__(self):
        if self.closed:
            return "<tessoran.Image closed>"
        return "<tessoran.Image %d x %d, %d bits>" % (self.width, self.height, self.bits)

    @property
    def width(self):
        """Pixels per row."""
        with self._lock:
            return int(self._live().info.contents.biWidth)

    @property
    def height(self):
        """Rows."""
        with self._lock:
            return int(self._live().info.contents.biHeight)

    @property
    def bits(self):
        """Bits per pixel: 1, 4 or 8 (palette indices) or 24 (RGB)."""
        with self._lock:
            return int(self._live().info.contents.biBitCount)

    @property
    def palette(self):
        """The colours as a list of ``(r, g, b)``, or None for an image without a palette."""
        with self._lock:
            record = self._live()
            if not record.haspalette:
                return None
            return [(e.peRed, e.peGreen, e.peBlue) for e in record.palentries[:record.palcount]]

    def _colour_table(self, count):
        """The first `count` entries of the info block's colour table as an (n, 3) RGB array."""
        record = self._live()
        address = ctypes.cast(record.info, ctypes.c_void_p).value + _HEADER_BYTES
        quads = np.frombuffer(ctypes.string_at(address, 4 * count), np.uint8).reshape(count, 4)
        return quads[:, 2::-1]

    def _rows(self):
        """The pixel block as a (height, stride) uint8 view, top row first (no copy)."""
        record = self._live()
        height = int(record.info.contents.biHeight)
        block = (ctypes.c_uint8 * (record.stride * height)).from_address(record.pixels)
        return np.frombuffer(block, np.uint8).reshape(height, record.stride)[::-1]

    def to_numpy(self):
        """A copy of the pixels: ``(height, width, 3)`` uint8 RGB at 24 bits, ``(height, width)``
        uint8 palette indices at 1, 4 and 8 bits; top row first."""
        with self._lock:
            bits, width = self.bits, self.width
            rows = self._rows()
            if bits == 24:
                return rows[:, :width * 3].reshape(-1, width, 3)[:, :, ::-1].copy()
            if bits == 8:
                return rows[:, :width].copy()
            if bits == 4:
                out = np.empty((rows.shape[0], width), np.uint8)
                out[:, 0::2] = rows[:, :(width + 1) // 2] >> 4
                out[:, 1::2] = rows[:, :width // 2] & 15
                return out
            if bits == 1:
                return np.unpackbits(rows[:, :(width + 7) // 8], axis=1)[:, :width].copy()
            raise ValueError("no array form for %d bits" % bits)

    def _expanded(self, bits):
        """A copy of a palette image at 8 bits with the same colours, or at 24 bits."""
        source_bits = self.bits
        if bits == 8:
            record = self._live()
            copy = Image(_lib.newdib(self.width, self.height, 8,
                                     ctypes.cast(record.info, ctypes.c_void_p), 1 << source_bits))
            copy._rows()[:, :self.width] = self.to_numpy()
        else:
            table = self._colour_table(1 << source_bits)
            copy = Image(_lib.newdib(self.width, self.height, 24, None, 0))
            copy._rows()[:, :self.width * 3] = table[self.to_numpy()][:, :, ::-1].reshape(self.height, -1)
        return copy

    def _adapted_for(self, target, palette, diffuse):
        """The image to save as `target`: this one when its writer takes the depth, else for
        24 bits to 8 an adaptive palette (`palette` "adaptive") or the halftone, else a palette
        expansion. The caller closes a copy it gets."""
        bits = self.bits
        if bits in target.depths:
            return self
        if bits == 24 and 8 in target.depths:
            copy = self.quantize(diffuse) if palette == "adaptive" else halftone(self)
        elif bits in (1, 4, 8):
            copy = self._expanded(8 if 8 in target.depths else 24)
        else:
            return self
        # The copy is the same picture: it keeps the resolution, as the program's copy does.
        mine, theirs = copy._live().info.contents, self._live().info.contents
        mine.biXPelsPerMeter, mine.biYPelsPerMeter = theirs.biXPelsPerMeter, theirs.biYPelsPerMeter
        return copy

    # -- files -----------------------------------------------------------------------------

    def save(self, path, type=None, exact=False, progress=None, palette="adaptive", dither="floyd-steinberg"):
        """Writes the image to `path` as `type` (a name such as ``"gif"`` or a type code), else
        by the extension of `path`. Where the format does not take the image's depth it saves
        what ``tessoran convert`` saves: a 24-bit image in an 8-bit format on 256 colours
        chosen from it (:meth:`quantize`; `dither` ``"floyd-steinberg"``, the default, or
        ``"none"``), or on the library's halftone palette with ``palette="halftone"``; a
        palette image a copy widened through its palette. ``exact=True`` saves the image as it
        is and the writer refuses a depth it cannot store. The file is written beside `path`
        and renamed over it, so `path` keeps its old content when the save fails.
        `progress(percent)` follows the writing.
        Raises TessoranError when the writer fails, OSError when the place cannot be written."""
        target = _format_for_output(path, type)
        palette, diffuse = _palette_choice(palette, dither)
        with _Output(path) as out:
            self._save_into(out, target, exact, progress, palette, diffuse)
            out.commit()

    def _save_into(self, out, target, exact, progress, palette="adaptive", diffuse=True):
        with self._lock:
            self._live()
            use = self if exact else self._adapted_for(target, palette, diffuse)
            try:
                with _lib.boxes_of_call() as boxes, _lib.progress_window(progress) as window:
                    written = _lib.SaveDib(use._record, out.temporary_bytes, target.type, window)
                if not written:
                    bits = use.bits
                    if boxes:
                        text = "; ".join(text for caption, text in boxes)
                        reason = "not written (the %s writer refused it: %s)" % (target.family, text)
                    elif bits not in target.depths:
                        text = ""
                        reason = "%s takes %s, not %d" % (target.family, _depth_list(target.depths), bits)
                    else:
                        text = ""
                        reason = "the %s writer failed" % target.family
                    raise TessoranError(reason, out.name, text)
            finally:
                if use is not self:
                    use.close()

    def quantize(self, dither=True):
        """A new 8-bit image on up to 256 colours chosen from this one (Wu's quantizer, the
        palette ``tessoran convert`` gives a 24-bit image saved in an 8-bit format), each
        pixel on its nearest colour, with Floyd-Steinberg error diffusion unless `dither` is
        False or ``"none"``. An image of 256 colours or fewer keeps exactly them. A palette
        image goes through its colours at 24 bits first; this image is not changed. Raises
        TessoranError when there is no memory for the result."""
        diffuse = _palette_choice("adaptive", dither)[1]
        with self._lock:
            source = self if self.bits == 24 else self._expanded(24)
            try:
                record = _lib.adaptive_palette(source._live(), 1 if diffuse else 0)
            finally:
                if source is not self:
                    source.close()
        if not record.pixels or not record.info:
            text = _error_text(record)
            _lib.deldib(record)
            raise TessoranError("cannot choose a palette for the %d x %d image" % (self.width, self.height),
                                None, text)
        return Image(record)

    # -- pixels and drawing ----------------------------------------------------------------

    def _colour(self, colour):
        if isinstance(colour, (tuple, list)):
            if self.bits != 24:
                raise ValueError("a %d-bit image takes palette indices, not RGB colours" % self.bits)
            r, g, b = (int(c) & 255 for c in colour)
            return r | g << 8 | b << 16
        return int(colour)

    def _call(self, function, *arguments):
        with self._lock:
            return function(self._live(), *arguments)

    def set_pixel(self, x, y, colour):
        """Sets one pixel: ``(r, g, b)`` at 24 bits, a palette index below. Outside: ignored."""
        self._call(_lib.setpixel, int(x), int(y), self._colour(colour))

    def get_pixel(self, x, y):
        """``(r, g, b)`` at 24 bits, the palette index below; 0 outside the image."""
        with self._lock:
            value = _lib.getpixel(self._live(), int(x), int(y))
            if self.bits == 24:
                return (value & 255, value >> 8 & 255, value >> 16 & 255)
            return value

    def line(self, x1, y1, x2, y2, colour):
        """A line from (x1, y1) to (x2, y2), both ends included."""
        self._call(_lib.line, int(x1), int(y1), int(x2), int(y2), self._colour(colour))

    def rectangle(self, x1, y1, x2, y2, colour, filled=False):
        """The outline (or with `filled` the whole) of the box with corners (x1, y1), (x2, y2)."""
        self._call(_lib.recht_filled if filled else _lib.rechteck, int(x1), int(y1), int(x2), int(y2),
                   self._colour(colour))

    def ellipse(self, x1, y1, x2, y2, colour, filled=False):
        """The ellipse in the box with corners (x1, y1), (x2, y2): its outline, which takes the
        colour's low 8 bits, or with `filled` its whole area in the whole colour."""
        self._call(_lib.FilledEllipse if filled else _lib.ellipse, int(x1), int(y1), int(x2), int(y2),
                   self._colour(colour))

    def fill(self, x, y, colour, tolerance=0, mask=None, mark=None, kind="flat", colour2=0, direction=0,
             pattern=None):
        """Flood fill of the 4-connected region around (x, y) with `colour`.

        `tolerance` 0 takes the pixels equal to the seed's; t > 0 those whose channels lie
        within t of it. `mask` (an Image of the same size): where it holds 0 the fill passes
        through without painting. `mark` (an Image of the same size, all 0) receives 1 on the
        region. `kind` repaints the region: ``"flat"``, ``"pattern"`` (tiles `pattern`, an
        Image), or the gradients ``"linear"``, ``"box"``, ``"radial"`` and ``"angular"`` from
        `colour` to `colour2`, `direction` 0 to 7 saying where `colour` lies for ``"linear"``
        (0 top left, clockwise). A seed outside the image changes nothing."""
        kind = _FILL_KINDS[kind] if isinstance(kind, str) else int(kind)
        empty = _lib.dibst()
        with self._lock:
            record = self._live()
            own_mark = mark is None
            if own_mark:
                mark = Image(_lib.newdib(self.width, self.height, 1, None, 0))
            try:
                _lib.filldib(record, int(x), int(y), self._colour(colour), self._colour(colour2), int(tolerance),
                             mask._live() if mask is not None else empty, int(mask is not None), mark._live(), kind,
                             int(direction), pattern._live() if pattern is not None else empty)
            finally:
                if own_mark:
                    mark.close()


def _depth_list(depths):
    words = [str(d) for d in depths]
    return (", ".join(words[:-1]) + " or " + words[-1] if len(words) > 1 else words[0]) + " bits"


def _format_for_output(path, type):
    if type is not None:
        return _formats.lookup(type)
    found = _formats.for_path(os.fsdecode(os.fspath(path)))
    if found is None:
        raise ValueError("%s: cannot tell the type from its name; give type=, such as type='gif'" % _shown(path))
    return found


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


class _Input:
    """A file to read: looked at (it exists, is no folder, can be opened, is not empty) and its
    first 64 bytes kept for telling its type. A pipe or a device, which can be read only once,
    is copied to a private temporary file that the library opens instead (`path_bytes`); the
    copy goes with the object."""

    def __init__(self, path):
        self.name = _shown(path)
        self.path_bytes = _fspath(path)
        try:
            record = os.stat(self.path_bytes)
        except OSError as failure:
            raise system_error(failure.errno, self.name) from None
        if stat.S_ISDIR(record.st_mode):
            raise system_error(errno.EISDIR, self.name)
        try:
            with builtins.open(self.path_bytes, "rb") as f:
                if stat.S_ISREG(record.st_mode):
                    self.head = f.read(64)
                else:
                    self._spool(f)
        except OSError as failure:
            raise system_error(failure.errno, self.name) from None
        if record.st_size == 0 if stat.S_ISREG(record.st_mode) else not self.head:
            raise TessoranError("empty file" if stat.S_ISREG(record.st_mode) else "empty input", self.name)

    def _spool(self, stream):
        fd, copy = tempfile.mkstemp(prefix="tessoran-in.")
        weakref.finalize(self, _remove, copy)
        with builtins.open(fd, "wb") as out:
            self.head = stream.read(64)
            out.write(self.head)
            for block in iter(lambda: stream.read(1 << 16), b""):
                out.write(block)
        self.path_bytes = os.fsencode(copy)


class _Output:
    """A file to write: a new temporary file beside it that the library writes and commit()
    renames over it; without a commit the temporary file is removed and the file stays as it
    was. `tag` goes into the temporary file's name."""

    def __init__(self, path, tag="tessoran"):
        self.name = _shown(path)
        target = os.path.realpath(self.name)
        folder, base = os.path.split(target)
        if os.path.isdir(target):
            raise system_error(errno.EISDIR, self.name)
        try:
            existing = os.stat(target)
            mode = existing.st_mode & 0o7777
        except OSError:
            mode = 0o666 & ~_UMASK
        if not os.path.isdir(folder):
            raise system_error(errno.ENOENT if not os.path.exists(folder) else errno.ENOTDIR, folder)
        try:
            fd, self.temporary = tempfile.mkstemp(prefix="." + base + "." + tag + "-", dir=folder)
        except OSError as failure:
            raise TessoranError("cannot create a file in %s: %s" % (folder, reason_of(failure)), self.name) from None
        os.close(fd)
        os.chmod(self.temporary, mode)
        self.target = target
        self.temporary_bytes = os.fsencode(self.temporary)

    def commit(self):
        try:
            os.replace(self.temporary, self.target)
        except OSError as failure:
            raise TessoranError("cannot replace the file: %s" % reason_of(failure), self.name) from None
        self.temporary = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.temporary:
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
        return False


def _read(source, type, progress):
    """Reads an _Input by its given type, else its content, else its name, as ``tessoran
    convert`` does; returns the Image."""
    code, foreign = _formats.for_content(source.head)
    by_content = _formats.lookup(code) if code else None
    by_name = _formats.for_path(source.name)
    chosen = _formats.lookup(type) if type is not None else None
    if chosen is None:
        chosen = by_content or (by_name if not foreign else None)
    if chosen is None:
        reason = "not a known image format" + (" (looks like %s)" % foreign if foreign else "")
        raise TessoranError(reason, source.name)
    with _lib.progress_window(progress) as window:
        record = _lib.OpenDib(source.path_bytes, chosen.type, window)
    if record.pixels and record.info:
        return Image(record)
    text = _error_text(record)
    _lib.deldib(record)
    looks = by_content.family if by_content else foreign
    quoted = ' ("%s")' % text if text else ""
    if not text:
        reason = "this library has no %s reader yet" % chosen.family
    elif looks and looks != chosen.family:
        reason = "not a %s file (looks like %s)%s" % (chosen.family, looks, quoted)
    else:
        reason = "cannot read it as %s%s" % (chosen.family, quoted)
    raise TessoranError(reason, source.name, text)


def open(path, type=None, progress=None):  # noqa: A001 - the package's entry point
    """Reads the image file at `path`. `type` (a name such as ``"gif"`` or a type code) says
    what it holds; else its first bytes tell, else its extension. `progress(percent)` follows
    the reading. Raises FileNotFoundError (and the other OSErrors) when the file cannot be
    opened, TessoranError when the library cannot read it."""
    return _read(_Input(path), type, progress)


def _palette_choice(palette, dither):
    """The checked choices of ``--palette`` and ``--dither``: ("adaptive" or "halftone",
    whether to diffuse). `dither` also takes True and False."""
    if palette not in ("adaptive", "halftone"):
        raise ValueError("palette %r: give \"adaptive\" or \"halftone\"" % (palette,))
    if dither is True or dither is False:
        return palette, dither
    if dither not in ("floyd-steinberg", "none"):
        raise ValueError("dither %r: give \"floyd-steinberg\" or \"none\"" % (dither,))
    return palette, dither == "floyd-steinberg"


def convert(src, dst, type=None, in_type=None, exact=False, progress=None, palette="adaptive",
            dither="floyd-steinberg"):
    """Reads `src` and saves it as `dst` like ``tessoran convert SRC DST``, with the same
    bytes: `type` is the output's format (else from the extension of `dst`), `in_type` the
    input's (else its content, else its extension); the depth is adapted where the format
    needs another one unless `exact`. A 24-bit image saved in an 8-bit format gets 256
    colours of its own (`palette` ``"adaptive"``, with `dither` ``"floyd-steinberg"`` or
    ``"none"``) or the library's halftone palette (``palette="halftone"``), as the program's
    ``--palette`` and ``--dither`` choose. Nothing is read when `dst` cannot be written; `dst`
    is replaced only by a finished save. `progress(percent)` runs from 0 to 50 while reading
    and to 100 while writing."""
    target = _format_for_output(dst, type)
    palette, diffuse = _palette_choice(palette, dither)
    source = _Input(src)
    with _Output(dst) as out:
        _convert_into(source, out, target, in_type, exact, progress, palette, diffuse)


def _convert_into(source, out, target, in_type, exact, progress, palette="adaptive", diffuse=True):
    half = rest = None
    if progress:
        shown = [-1]

        def scaled(base):
            def step(percent):
                value = base + percent // 2
                if value > shown[0]:
                    shown[0] = value
                    progress(value)
            return step
        half, rest = scaled(0), scaled(50)
    with _read(source, in_type, half) as image:
        image._save_into(out, target, exact, rest, palette, diffuse)
    out.commit()


def halftone(image, size=None):
    """A new 8-bit image on the fixed 256-colour halftone palette, dithered from `image` (a
    palette image goes through its colours at 24 bits first), at its size or resampled to
    ``size=(width, height)``. `image` is not changed."""
    with image._lock:
        source = image if image.bits == 24 else image._expanded(24)
        try:
            if size is None:
                record = _lib.DIBHalftoneDIB(source._live())
            else:
                width, height = (int(v) for v in size)
                if width < 1 or height < 1:
                    raise ValueError("a halftone needs a size of 1 x 1 or more, not %d x %d" % (width, height))
                record = _lib.DIBHalftoneDIBXY(source._live(), width, height)
        finally:
            if source is not image:
                source.close()
    if not record.pixels:
        _lib.deldib(record)
        raise TessoranError("cannot halftone the %d x %d image" % (image.width, image.height))
    return Image(record)
