"""The file types: type codes, names, the codec each reaches and the depths its writer takes.

This is the package's one list of formats; the conversions, the command line and the tests
take their types from it. The rule that picks a type from a file name is the library's: a
three-letter extension after a dot.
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
_BY_NAME = {f.name: f for f in FORMATS}
_BY_NAME["JPEG"] = _BY_NAME["JPG"]
_BY_NAME["TIFF"] = _BY_NAME["TIF"]


def writable():
    """The formats the library writes, in type-code order."""
    return [f for f in FORMATS if f.depths]


def lookup(type):
    """The Format of a type code (int) or name ("gif", "jpeg", "TIF"), else ValueError."""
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
    names = " ".join(f.name.lower() for f in FORMATS)
    raise ValueError("unknown format %r (a type code or a name: %s)" % (type, names))


def for_path(path):
    """The Format that a file name's extension picks, or None: only a three-letter extension
    after a dot counts ("x.tf" and "a.b.c" pick none)."""
    name = str(path)
    n = len(name)
    if (n > 2 and name[-2] == ".") or (n > 3 and name[-3] == ".") or not (n > 4 and name[-4] == "."):
        return None
    ext = "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in name[-3:])
    found = _BY_NAME.get(ext)
    return found if found is not None and found.name == ext else None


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
