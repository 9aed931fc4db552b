"""The shared library through ctypes: where it is found, its record and its functions.

Every call goes through a ``ctypes.CDLL``, which releases the GIL for the time of the call, so
that several Python threads convert at once. Callbacks (progress windows, message boxes) take
the GIL back while they run.
"""

import ctypes
import os
import sys
import threading

WM_USER = 0x0400


class PALETTEENTRY(ctypes.Structure):
    _fields_ = [("peRed", ctypes.c_uint8), ("peGreen", ctypes.c_uint8),
                ("peBlue", ctypes.c_uint8), ("peFlags", ctypes.c_uint8)]


class BITMAPINFOHEADER(ctypes.Structure):
    _fields_ = [("biSize", ctypes.c_uint32), ("biWidth", ctypes.c_int32), ("biHeight", ctypes.c_int32),
                ("biPlanes", ctypes.c_uint16), ("biBitCount", ctypes.c_uint16),
                ("biCompression", ctypes.c_uint32), ("biSizeImage", ctypes.c_uint32),
                ("biXPelsPerMeter", ctypes.c_int32), ("biYPelsPerMeter", ctypes.c_int32),
                ("biClrUsed", ctypes.c_uint32), ("biClrImportant", ctypes.c_uint32)]


class dibst(ctypes.Structure):
    """The image record of include/tessoran.h, passed by value."""
    _fields_ = [("info", ctypes.POINTER(BITMAPINFOHEADER)), ("hpixels", ctypes.c_void_p),
                ("hinfo", ctypes.c_void_p), ("pixels", ctypes.c_void_p), ("stride", ctypes.c_int32),
                ("haspalette", ctypes.c_uint8), ("pad0", ctypes.c_uint8), ("palversion", ctypes.c_uint16),
                ("palcount", ctypes.c_uint16), ("palentries", PALETTEENTRY * 256),
                ("pad1", ctypes.c_uint8 * 2), ("hpalette", ctypes.c_void_p), ("extra", ctypes.c_int32 * 7)]


WNDPROC = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_uint, ctypes.c_size_t, ctypes.c_ssize_t)
MSGBOXPROC = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint,
                              ctypes.c_void_p)

_NAME = "libtessoran.so"


def _candidates():
    """Where the library may lie, in the order tried."""
    given = os.environ.get("TESSORAN_LIBRARY")
    if given:
        yield given
        return
    here = os.path.dirname(os.path.abspath(__file__))
    # Beside an installed prefix: PREFIX/lib[/x86_64-linux-gnu]/ for a package installed under
    # PREFIX/lib/pythonX.Y/site-packages (or dist-packages), and the interpreter's own prefixes.
    prefixes = []
    parts = here.split(os.sep)
    for marker in ("site-packages", "dist-packages"):
        if marker in parts:
            at = len(parts) - 1 - parts[::-1].index(marker)
            prefixes.append(os.sep.join(parts[:at - 2]) or os.sep)
    prefixes += [sys.prefix, sys.base_prefix]
    multiarch = getattr(sys.implementation, "_multiarch", "")
    for prefix in dict.fromkeys(prefixes):
        for lib in ("lib", os.path.join("lib", multiarch) if multiarch else None, "lib64"):
            if lib:
                yield os.path.join(prefix, lib, _NAME)
                yield os.path.join(prefix, lib, _NAME + ".1")
    # The build tree of a checkout: python/tessoran/ beside build/default/.
    source = os.path.dirname(os.path.dirname(here))
    for preset in ("default", "package", "bench"):
        yield os.path.join(source, "build", preset, _NAME)
    # Last the system's loader (an installed Debian package).
    yield _NAME + ".1"


def _load():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ctypes.CDLL(path), path
        except OSError as failure:
            tried.append("%s (%s)" % (path, failure))
    raise ImportError("tessoran: libtessoran.so not found; set TESSORAN_LIBRARY to its path. Tried: " +
                      ", ".join(tried))


lib, path = _load()


def _declare(name, result, *arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


c_int, c_char_p, c_void_p, c_double = ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_double
DIB = dibst
newdib = _declare("newdib", DIB, c_int, c_int, c_int, c_void_p, c_int)
deldib = _declare("deldib", None, DIB)
OpenDib = _declare("OpenDib", DIB, c_char_p, c_int, c_void_p)
SaveDib = _declare("SaveDib", c_int, DIB, c_char_p, c_int, c_void_p)
GetDIBOpenFilter = _declare("GetDIBOpenFilter", c_char_p)
GetDIBSaveFilter = _declare("GetDIBSaveFilter", c_char_p)
SetJPEGQual = _declare("SetJPEGQual", c_int, c_int)
setpixel = _declare("setpixel", c_int, DIB, c_int, c_int, c_int)
getpixel = _declare("getpixel", c_int, DIB, c_int, c_int)
line = _declare("line", None, DIB, c_int, c_int, c_int, c_int, c_int)
rechteck = _declare("rechteck", None, DIB, c_int, c_int, c_int, c_int, c_int)
recht_filled = _declare("recht_filled", None, DIB, c_int, c_int, c_int, c_int, c_int)
ellipse = _declare("ellipse", None, DIB, c_int, c_int, c_int, c_int, c_int)
FilledEllipse = _declare("FilledEllipse", None, DIB, c_int, c_int, c_int, c_int, c_int)
filldib = _declare("filldib", None, DIB, c_int, c_int, c_int, c_int, c_int, DIB, c_int, DIB, c_int, c_int, DIB)
DIBHalftoneDIB = _declare("DIBHalftoneDIB", DIB, DIB)
DIBHalftoneDIBXY = _declare("DIBHalftoneDIBXY", DIB, DIB, c_int, c_int)
adaptive_palette = _declare("tessoran_adaptive_palette", DIB, DIB, c_int)
create_window = _declare("tessoran_create_window", c_void_p, WNDPROC, c_void_p)
destroy_window = _declare("tessoran_destroy_window", None, c_void_p)
set_message_box_handler = _declare("tessoran_set_message_box_handler", None, MSGBOXPROC, c_void_p)

# Windows-1252 as the library writes it; the five bytes it leaves unassigned keep their C1 code
# points, as the tessoran program shows them.
_CP1252_HIGH = {b: bytes([b]).decode("cp1252", errors="ignore") or chr(b) for b in range(0x80, 0xA0)}


def text_of(raw):
    """The library's Windows-1252 bytes as a str."""
    return raw.decode("latin-1").translate(_CP1252_HIGH)


# Message boxes: the library shows one when a writer refuses an image. While a thread holds a
# box list (boxes_of_call), its boxes go there and become part of the error; others are
# printed as "caption: text" on standard error, as the library does without a handler.
_here = threading.local()


class boxes_of_call:
    def __enter__(self):
        self.previous = getattr(_here, "boxes", None)
        self.boxes = _here.boxes = []
        return self.boxes

    def __exit__(self, *exc):
        _here.boxes = self.previous
        return False


def _on_box(owner, text, caption, flags, user):
    text = text_of(text or b"")
    caption = text_of(caption or b"")
    boxes = getattr(_here, "boxes", None)
    if boxes is not None:
        boxes.append((caption, text))
    else:
        sys.stderr.write("%s: %s\n" % (caption, text))
    return 1  # IDOK


_box_handler = MSGBOXPROC(_on_box)
set_message_box_handler(_box_handler, None)


class progress_window:
    """A host window for one call: the library's WM_USER messages call `progress(percent)`.
    Each percentage is passed once and they never go back: repeats, and the 0 that a reader or
    writer sends when it is done (it clears a host's bar), are left out. An exception raised by the callback is raised again once the
    call has returned."""

    def __init__(self, progress):
        self.progress = progress
        self.handle = None
        self.failure = None
        self.last = -1

    def _proc(self, hwnd, message, wparam, lparam):
        if message == WM_USER and self.failure is None and int(wparam) > self.last:
            self.last = int(wparam)
            try:
                self.progress(self.last)
            except BaseException as failure:  # noqa: B036 - kept and raised after the call
                self.failure = failure
        return 0

    def __enter__(self):
        if self.progress is None:
            return None
        self.proc = WNDPROC(self._proc)
        self.handle = create_window(self.proc, None)
        return self.handle

    def __exit__(self, kind, value, traceback):
        if self.handle:
            destroy_window(self.handle)
            self.handle = None
        if kind is None and self.failure is not None:
            raise self.failure
        return False
