"""Batch conversion: the outputs of a list of inputs, and the conversion of one file as a task
that any process can run (a Dask worker, a thread), as ``tessoran convert IN... --to FORMAT
--out-dir DIR`` does for each file."""

import os
from collections import namedtuple

from . import _library as _lib
from . import formats as _formats
from ._errors import TessoranError, reason_of
from ._image import _convert_into, _Input, _Output, _palette_choice

CONVERTED, SKIPPED, INPUT_FAILED, OUTPUT_FAILED = "converted", "skipped", "input failed", "output failed"


class Result(namedtuple("Result", "input output ok error")):
    """One input's record: `input` and `output` paths, `ok` (the output holds the converted
    input, also when it was kept because it existed), `error` (the reason, None when ok).
    `status` tells ``"converted"``, ``"skipped"``, ``"input failed"`` or ``"output failed"``."""

    def __new__(cls, input, output, ok, error, status=None):
        self = super().__new__(cls, input, output, ok, error)
        self.status = status or (CONVERTED if ok else INPUT_FAILED)
        return self

    def __getnewargs__(self):
        return tuple(self) + (self.status,)


class Job(namedtuple("Job", "input output refused refused_status source target")):
    """One planned file: `input` and `output` as the caller named them (for the records and
    messages), `refused` the reason it is not converted, if any; `source` and `target` are
    their absolute paths, made where the batch is planned, which the work uses, since a
    worker may run in another folder."""

    __slots__ = ()


def _job(input, output, refused=None, refused_status=None):
    return Job(input, output, refused, refused_status, os.path.abspath(input),
               os.path.abspath(output) if output else None)


def _hidden(name):
    return name.startswith(".")


def _walk(folder, out_dir):
    """The image files below `folder` (names with a known type; hidden files and folders and
    `out_dir` left out), in name order, with their paths relative to the folder."""
    found = []
    out_real = os.path.realpath(out_dir)
    for top, folders, files in os.walk(folder):
        folders[:] = sorted(d for d in folders if not _hidden(d) and
                            os.path.realpath(os.path.join(top, d)) != out_real)
        for name in files:
            path = os.path.join(top, name)
            if not _hidden(name) and _formats.for_path(name) and os.path.isfile(path):
                found.append((path, os.path.relpath(path, folder)))
    return sorted(found)


def plan(inputs, out_dir, to, overwrite=False, recursive=False):
    """The jobs of `inputs` in their order: each output is the input's base name with the
    format's extension in `out_dir` (with `recursive`, folders give the files below them,
    mirrored). An output that two inputs would share is refused to the second one; one that
    exists is skipped unless `overwrite`."""
    to = _formats.lookup(to)
    ext = "." + to.name.lower()

    def renamed(relative):
        return os.path.join(out_dir, os.path.splitext(relative)[0] + ext)

    jobs = []
    for item in inputs:
        path = os.fsdecode(os.fspath(item))
        if os.path.isdir(path):
            if not recursive:
                jobs.append(_job(path, None, "is a folder (--recursive converts the images in it)", INPUT_FAILED))
                continue
            for found, relative in _walk(path, out_dir):
                jobs.append(_job(found, renamed(relative)))
            continue
        jobs.append(_job(path, renamed(os.path.basename(path))))
    first = {}
    for i, job in enumerate(jobs):
        if job.refused:
            continue
        other = first.setdefault(job.output, job.input)
        if other != job.input:
            jobs[i] = job._replace(refused="%s is also the output of %s" % (job.output, other),
                                   refused_status=OUTPUT_FAILED)
        elif not overwrite and os.path.lexists(job.output) and not os.path.isdir(job.output):
            jobs[i] = job._replace(refused="%s exists; skipped (--force replaces it)" % job.output,
                                   refused_status=SKIPPED)
    return jobs


def convert_job(job, to, in_type=None, exact=False, quality=None, tag="tessoran", palette="adaptive",
                dither="floyd-steinberg"):
    """Converts one planned job; returns its Result. Failures of the file are the record's,
    never an exception: a file that cannot be read is not worth a retry. `palette` and
    `dither` are those of :func:`tessoran.convert`."""
    if job.refused:
        if job.refused_status == SKIPPED:
            return Result(job.input, job.output, True, None, SKIPPED)
        return Result(job.input, job.output, False, job.refused, job.refused_status)
    if quality is not None:
        _lib.SetJPEGQual(int(quality))
    target = _formats.lookup(to)
    palette, diffuse = _palette_choice(palette, dither)
    try:
        source = _Input(job.source)
    except OSError as failure:
        return Result(job.input, job.output, False, reason_of(failure), INPUT_FAILED)
    try:
        os.makedirs(os.path.dirname(job.target), exist_ok=True)
        out = _Output(job.target, tag)
    except OSError as failure:
        return Result(job.input, job.output, False, reason_of(failure), OUTPUT_FAILED)
    with out:
        try:
            _convert_into(source, out, target, in_type, exact, None, palette, diffuse)
        except TessoranError as failure:
            side = OUTPUT_FAILED if failure.filename == out.name else INPUT_FAILED
            return Result(job.input, job.output, False, reason_of(failure), side)
        except OSError as failure:
            return Result(job.input, job.output, False, reason_of(failure), OUTPUT_FAILED)
        except MemoryError:
            return Result(job.input, job.output, False, "no memory for the image", INPUT_FAILED)
    return Result(job.input, job.output, True, None, CONVERTED)


def convert_jobs(jobs, to, in_type=None, exact=False, quality=None, tag="tessoran", palette="adaptive",
                 dither="floyd-steinberg"):
    """convert_job for each of several jobs, one task for all: the list of their Results."""
    return [convert_job(job, to, in_type, exact, quality, tag, palette, dither) for job in jobs]


def remove_leftovers(jobs, tag):
    """Removes the temporary files of `tag` that a process killed while writing left behind."""
    marker = "." + tag + "-"
    folders = {os.path.dirname(job.target) for job in jobs if job.output}
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if name.startswith(".") and marker in name:
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


def summary(results):
    """The counts and the exit status of a batch, as ``tessoran convert`` gives them: 0 done,
    1 an input could not be read, 3 an output could not be written."""
    counts = {CONVERTED: 0, SKIPPED: 0, INPUT_FAILED: 0, OUTPUT_FAILED: 0}
    for result in results:
        counts[result.status] += 1
    failed = counts[INPUT_FAILED] + counts[OUTPUT_FAILED]
    text = "%d converted, %d failed, %d skipped" % (counts[CONVERTED], failed, counts[SKIPPED])
    status = 3 if counts[OUTPUT_FAILED] else 1 if counts[INPUT_FAILED] else 0
    return text, status
