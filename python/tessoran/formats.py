"""The file types: type codes, names, the codec each reaches and the depths its writer takes.

This is the package's one list of formats; the conversions, the command line and the tests
take their types from it. Names and extensions are those the tessoran program takes: the
three-letter names and the longer ones users type (``.jpeg``, ``.tiff``, ``.ilbm``, ...).
"""

from collections import namedtuple

Format = namedtuple("Format", "type name family depths lossy")
Format.__doc__ = """A file type: `type` the library's code, `name` its three-letter name and extension,
`family` the codec shared by codes that reach the same reader and writer, `depths` the bits per
pixel its writer takes, `lossy` when pixels do not survive a round trip exactly."""

_ANY = (1, 4, 8, 24)
_PALETTE = (4, 8)
_PCX_TIFF = (4, 8, 24)

# In type-code order.
FORMATS = (
    Format(3, "BMP", "BMP", _ANY, False),
    Format(4, "DIB", "BMP", _ANY, False),
    Format(5, "GIF", "GIF", _PALETTE, False),
    Format(6, "IFF", "IFF", _PALETTE, False),
    Format(7, "JIF", "JPEG", (24,), True),
    Format(8, "JPG", "JPEG", (24,), True),
    Format(9, "LBM", "IFF", _PALETTE, False),
    Format(10, "PCX", "PCX", _PCX_TIFF, False),
    Format(11, "RLE", "BMP", _ANY, False),
    Format(12, "TGA", "TGA", (8, 24), False),
    Format(13, "TIF", "TIFF", _PCX_TIFF, False),
    Format(15, "PNG", "PNG", _ANY, False),
)

_BY_TYPE = {f.type: f for f in FORMATS}
# The extensions users give image files and the type each opens and saves as.
EXTENSIONS = (("bmp", 3), ("dib", 4), ("rle", 11), ("gif", 5), ("iff", 6), ("ilbm", 6), ("lbm", 9),
              ("jpg", 8), ("jpeg", 8), ("jpe", 8), ("jfif", 8), ("jif", 7), ("pcx", 10), ("png", 15),
              ("tga", 12), ("tif", 13), ("tiff", 13))
_BY_NAME = {name.upper(): _BY_TYPE[code] for name, code in EXTENSIONS if code in _BY_TYPE}


def writable():
    """The formats the library writes, in type-code order."""
    return [f for f in FORMATS if f.depths]


def lookup(type):
    """The Format of a type code (int) or name or extension ("gif", "jpeg", "TIF"), else
    ValueError."""
    if isinstance(type, Format):
        return type
    if isinstance(type, bool):
        raise ValueError("not a file type: %r" % (type,))
    if isinstance(type, int):
        if type in _BY_TYPE:
            return _BY_TYPE[type]
    elif isinstance(type, str):
        text = type.strip()
        if text.isdigit() and len(text) <= 2 and int(text) in _BY_TYPE:
            return _BY_TYPE[int(text)]
        if text.upper() in _BY_NAME:
            return _BY_NAME[text.upper()]
    names = " ".join(name for name, code in EXTENSIONS if code in _BY_TYPE)
    raise ValueError("unknown format %r (a type code or a name: %s)" % (type, names))


def for_path(path):
    """The Format that a file name's extension (after the last dot of its last part) picks,
    or None."""
    name = str(path)
    base = max(name.rfind("/"), name.rfind("\\")) + 1
    dot = name.rfind(".")
    if dot <= base:  # none, or a leading dot (".gif" is a hidden file without an extension)
        return None
    ext = "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name[dot + 1:])
    return _BY_NAME.get(ext)


def for_content(head):
    """(type code or 0, name of a foreign format or "") told by a file's first bytes (64 or
    the whole of a shorter file), as the tessoran program tells them."""
    def starts(magic, at=0):
        return head[at:at + len(magic)] == magic

    if starts(b"BM"):
        return 3, ""
    if starts(b"GIF87a") or starts(b"GIF89a"):
        return 5, ""
    if starts(b"II*\0") or starts(b"MM\0*"):
        return 13, ""
    if starts(b"\xFF\xD8\xFF"):
        return 8, ""
    if starts(b"FORM") and (starts(b"ILBM", 8) or starts(b"PBM ", 8)):
        return 6, ""
    if (len(head) >= 4 and head[0] == 0x0A and head[1] <= 5 and head[1] != 1 and head[2] == 1
            and head[3] in (1, 2, 4, 8)):
        return 10, ""
    if starts(b"\x89PNG\r\n\x1A\n"):
        return 15, ""
    if starts(b"RIFF") and starts(b"WEBP", 8):
        return 0, "WebP"
    if starts(b"%PDF"):
        return 0, "PDF"
    if starts(b"PK\x03\x04"):
        return 0, "ZIP"
    if _looks_like_tga(head):
        return 12, ""
    if head and all(0x20 <= c < 0x7F or c in (9, 10, 13) for c in head):
        return 0, "text"
    return 0, ""


def _looks_like_tga(head):
    # TGA has no signature: the header's fields must hold together.
    if len(head) < 18:
        return False
    map_type, image_type, map_bits, depth = head[1], head[2], head[7], head[16]
    base = image_type & 7
    if not 1 <= (image_type & ~8) <= 3 or map_type > 1:
        return False
    if base == 1:
        if map_type != 1 or map_bits not in (15, 16, 24, 32) or depth != 8:
            return False
    elif map_type != 0:
        return False
    if base == 2 and depth not in (15, 16, 24, 32):
        return False
    if base == 3 and depth != 8:
        return False
    if head[12] | head[13] << 8 == 0 or head[14] | head[15] << 8 == 0:
        return False
    return head[17] & 0xC0 == 0
