"""Tessoran: read, write, draw into and halftone raster images (BMP, DIB, RLE, GIF, IFF, LBM,
JIF, JPG, PCX, TGA, TIF) with the Tessoran library, ``libtessoran.so``, through ctypes.

    import tessoran
    with tessoran.open("photo.jpg") as image:
        pixels = image.to_numpy()          # (height, width, 3) uint8 RGB
        image.save("photo.gif")            # 256 colours of its own, as GIF needs 8 bits

The library is found by the ``TESSORAN_LIBRARY`` variable (its path), beside the prefix the
package is installed under (PREFIX/lib), in the build tree of a checkout, or by the system's
loader. Every call releases the GIL: threads convert files at once. Batch conversion on a Dask
cluster is in :mod:`tessoran.dask`.
"""

from . import formats
from ._errors import TessoranError
from ._image import Image, convert, halftone, open
from ._library import SetJPEGQual as _set_quality
from ._library import path as library_path

__all__ = ["Image", "TessoranError", "convert", "formats", "halftone", "open", "set_jpeg_quality",
           "library_path"]
__version__ = "1.0.0"


def set_jpeg_quality(quality):
    """Sets the JPEG quality (0 to 100, 75 at first) of every JPEG save in the process."""
    quality = int(quality)
    if not 0 <= quality <= 100:
        raise ValueError("the JPEG quality is 0 to 100, not %d" % quality)
    _set_quality(quality)
