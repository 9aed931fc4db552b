"""python3 -m tessoran.dask IN... --to FMT --out-dir DIR [--scheduler tcp://HOST:PORT | --workers N]

Converts every IN on a Dask cluster like ``tessoran convert IN... --to FMT --out-dir DIR``
(``--palette`` and ``--dither`` as there): the same outputs, messages, summary and exit status (0 done, 1 an input could
not be read, 2 usage error, 3 an output could not be written).
"""

import argparse
import os
import sys

from .. import formats
from .._batch import INPUT_FAILED, OUTPUT_FAILED, SKIPPED
from . import convert_many, local_client, summary

PREFIX = "tessoran: "


def _format(text):
    try:
        return formats.lookup(text)
    except ValueError as failure:
        raise argparse.ArgumentTypeError(str(failure)) from None


def _quality(text):
    if not text.isdigit() or not 0 <= int(text) <= 100:
        raise argparse.ArgumentTypeError("'%s' is not a JPEG quality; give 0 to 100" % text)
    return int(text)


def _count(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError("'%s' is not a number of workers (1 or more)" % text)
    return int(text)


def parser():
    names = " ".join(f.name.lower() for f in formats.FORMATS)
    p = argparse.ArgumentParser(
        prog="python3 -m tessoran.dask",
        description="Convert every IN to --to's format into --out-dir on a Dask cluster, one task per file. "
                    "Exit status: 0 done, 1 an input could not be read, 2 usage error, 3 an output could not "
                    "be written.")
    p.add_argument("inputs", nargs="+", metavar="IN", help="image files, or with --recursive folders")
    p.add_argument("--to", required=True, type=_format, metavar="FMT", help="format of the outputs: " + names)
    p.add_argument("--out-dir", required=True, metavar="DIR", help="folder of the outputs (made when missing)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tcp://HOST:PORT", help="the Dask scheduler of a running cluster")
    where.add_argument("--workers", type=_count, metavar="N",
                       help="start a local cluster of N worker processes (default: one per core)")
    p.add_argument("--in-type", type=_format, metavar="FMT", help="type of every IN, else its content, else its name")
    p.add_argument("--quality", type=_quality, metavar="0..100", help="JPEG quality")
    p.add_argument("--exact", action="store_true", help="save each image at its own depth")
    p.add_argument("--palette", choices=("adaptive", "halftone"), default="adaptive",
                   help="for 24-bit images saved in an 8-bit format: adaptive (the default, 256 colours chosen "
                        "from the image) or halftone (the library's fixed palette)")
    p.add_argument("--dither", choices=("floyd-steinberg", "none"), default="floyd-steinberg",
                   help="error diffusion of the adaptive palette: floyd-steinberg (the default) or none")
    p.add_argument("--force", action="store_true", help="replace outputs that exist (else they are skipped)")
    p.add_argument("-r", "--recursive", action="store_true",
                   help="folders as IN convert the image files below them, the tree mirrored under DIR")
    p.add_argument("--retries", type=int, default=2, metavar="N", help="runs again of a task that raised")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no notes; errors are still shown")
    return p


def main(argv=None):
    options = parser().parse_args(argv)
    if options.scheduler:
        from dask.distributed import Client

        try:
            client = Client(options.scheduler, timeout="10s")
        except (OSError, TimeoutError) as failure:
            sys.stderr.write("%s%s: cannot reach the scheduler: %s\n" % (PREFIX, options.scheduler, failure))
            return 3
    else:
        client = local_client(options.workers)
    bar = not options.quiet and sys.stderr.isatty() and os.environ.get("TERM") != "dumb"
    try:
        try:
            results = convert_many(options.inputs, options.out_dir, options.to, client=client,
                                   overwrite=options.force, retries=options.retries, in_type=options.in_type,
                                   exact=options.exact, quality=options.quality, recursive=options.recursive,
                                   progress=bar, palette=options.palette, dither=options.dither)
        except OSError as failure:
            sys.stderr.write("%s%s: %s\n" % (PREFIX, options.out_dir, failure.strerror or failure))
            return 3
    finally:
        if options.scheduler:
            client.close()
        else:
            client.close()
    for result in results:
        if result.status == SKIPPED:
            if not options.quiet:
                sys.stderr.write("%snote: %s exists; skipped (--force replaces it)\n" % (PREFIX, result.output))
        elif result.status == INPUT_FAILED:
            sys.stderr.write("%s%s: %s\n" % (PREFIX, result.input, result.error))
        elif result.status == OUTPUT_FAILED:
            # A second input for one output is named by the input, as the tessoran program does.
            shared = result.error.startswith("%s is also the output of " % result.output)
            shown = result.input if shared or not result.output else result.output
            sys.stderr.write("%s%s: %s\n" % (PREFIX, shown, result.error))
    text, status = summary(results)
    if not options.quiet:
        sys.stderr.write(PREFIX + text + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
