"""The package's exception and the plain reasons of system errors."""

import errno
import os


class TessoranError(OSError):
    """A file the library could not read or write, or an image it could not make.

    `filename` names the file (None for an image in memory), `strerror` says why in plain
    words, and `library_text` holds the library's own text converted from Windows-1252 ("" when
    it gave none): a reader's reason, or the message box of a writer that refused the image.
    """

    def __init__(self, reason, filename=None, library_text=""):
        super().__init__(None, reason, filename)
        self.library_text = library_text

    def __str__(self):
        return self.strerror if self.filename is None else "%s: %s" % (os.fsdecode(self.filename), self.strerror)

    def __repr__(self):
        return "%s(%r, %r)" % (type(self).__name__, self.strerror, self.filename)

    def __reduce__(self):
        return (type(self), (self.strerror, self.filename, self.library_text))


_REASONS = {
    errno.ENOENT: "no such file",
    errno.EACCES: "permission denied",
    errno.EPERM: "permission denied",
    errno.EISDIR: "is a folder",
    errno.ENOTDIR: "a part of the path is not a folder",
    errno.ENOSPC: "no space left on device",
    errno.EROFS: "read-only file system",
    errno.ENAMETOOLONG: "file name too long",
    errno.EDQUOT: "disk quota exceeded",
    errno.ELOOP: "too many levels of symbolic links",
    errno.ENXIO: "no reader or device at the other end",
    errno.EPIPE: "broken pipe (the reader has gone)",
}


def reason_of(failure):
    """The plain reason of an exception, as the tessoran program words it."""
    if isinstance(failure, TessoranError):
        return failure.strerror
    if isinstance(failure, OSError) and failure.errno is not None:
        return _REASONS.get(failure.errno, failure.strerror or os.strerror(failure.errno))
    return str(failure) or type(failure).__name__


def system_error(number, filename):
    """The OSError subclass of an errno (FileNotFoundError for ENOENT, ...) with a plain reason."""
    return OSError(number, _REASONS.get(number, os.strerror(number)), os.fsdecode(filename))
