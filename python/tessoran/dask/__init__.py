"""Batch conversion on Dask's distributed scheduler: the same call on a laptop and on a cluster.

    from dask.distributed import Client
    from tessoran.dask import convert_many

    client = Client("tcp://scheduler:8786")
    results = convert_many(paths, "out", "gif", client=client)
    failed = [r for r in results if not r.ok]

Each task converts a file or a few. It writes each output through a temporary file beside it
and a rename, so that a worker that dies in the middle of a file leaves no partial output, and
Dask runs the task again on another worker. A file that cannot be read is a failure in its record,
not an exception, and is not tried again. Paths are those that the workers see; the client
plans the outputs (and looks into folders and at outputs that exist) in the same file system.

The command line does the same: ``python3 -m tessoran.dask IN... --to FMT --out-dir DIR``.
"""

import os
import uuid

from .. import formats as _formats
from .._batch import INPUT_FAILED, Result, convert_job, convert_jobs, plan, remove_leftovers, summary
from .._image import _palette_choice

__all__ = ["Result", "convert_many", "local_client", "summary"]


def local_client(workers=None):
    """A Client of a new local cluster: `workers` processes of one thread each (default: one
    per core), talking over TCP on the loopback. Closing the client (or leaving its ``with``
    block) closes the cluster."""
    from dask.distributed import Client

    # A Client that starts its own LocalCluster owns it and closes it with itself.
    return Client(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                  host="127.0.0.1", protocol="tcp", dashboard_address=":0")


def convert_many(inputs, out_dir, to, client=None, overwrite=False, retries=2, in_type=None, exact=False,
                 quality=None, recursive=False, progress=False, batch=None, palette="adaptive",
                 dither="floyd-steinberg"):
    """Converts every file of `inputs` into `out_dir` as `to` (a format name such as ``"gif"``
    or a type code) on the workers of a Dask cluster; returns one :class:`Result` ``(input,
    output, ok, error)`` per input, in input order (with `recursive`, a folder gives one per
    file below it).

    `client`: a ``dask.distributed.Client``; None starts a local cluster of one worker process
    per core for the call. Outputs are the inputs' base names with the format's extension;
    one that exists is kept (status ``"skipped"``) unless `overwrite`. `retries`: how often a
    task that raised is run again (a task whose worker died is run again by the scheduler, up
    to its ``allowed-failures``). `in_type`, `exact`, `quality` (JPEG, 0 to 100), `palette`
    (``"adaptive"``, the default, or ``"halftone"``) and `dither` (``"floyd-steinberg"``, the
    default, or ``"none"``) are those of ``tessoran convert``, whose outputs these are byte
    for byte. `progress`: show Dask's progress bar on standard error.
    `batch`: files per task; None takes up to 16, so that every worker thread gets about 16
    tasks (a task of a few files costs the scheduler's round trip once). The files of a task
    that failed (its worker died each time it ran) are run again one file a task, and at last
    one after the other, so that a file that brings its worker down fails alone.
    The exit status and summary of ``tessoran convert`` come from :func:`summary`."""
    to = _formats.lookup(to)
    _palette_choice(palette, dither)  # a wrong choice fails here, not in every task
    out_dir = os.fsdecode(os.fspath(out_dir))
    os.makedirs(out_dir, exist_ok=True)
    jobs = plan(inputs, out_dir, to, overwrite=overwrite, recursive=recursive)
    tag = "tessoran-" + uuid.uuid4().hex[:12]
    results = [None] * len(jobs)
    work = []
    for i, job in enumerate(jobs):
        if job.refused:
            results[i] = convert_job(job, to.type)
        else:
            work.append(i)
    if not work:
        return results

    own = client is None
    if own:
        client = local_client()
    try:
        from dask.distributed import wait

        if batch is None:
            threads = max(1, sum(client.nthreads().values()))
            batch = max(1, min(16, len(work) // (16 * threads)))
        options = dict(to=to.type, in_type=in_type, exact=exact, quality=quality, tag=tag, palette=palette,
                       dither=dither, retries=retries, pure=False)
        groups = [work[at:at + batch] for at in range(0, len(work), batch)]
        futures = client.map(convert_jobs, [[jobs[i] for i in group] for group in groups],
                             key=["%s-%d" % (tag, group[0]) for group in groups], **options)
        if progress:
            _show_progress(futures)
        wait(futures)
        again = []
        for group, future in zip(groups, futures):
            if future.status == "finished":
                for i, result in zip(group, future.result()):
                    results[i] = result
            else:
                again += group
        _isolate(client, again, jobs, results, tag, options)
        del futures
    finally:
        remove_leftovers(jobs, tag)
        if own:
            client.close()
    return results


def _isolate(client, pending, jobs, results, tag, options):
    """Runs the files of tasks that failed (their worker died each time they ran, perhaps for
    another file of the task or of the worker) again, one file a task, while a round converts
    some of them; those left are then run one after the other, so that a file that brings its
    worker down takes no other file with it."""
    from dask.distributed import wait

    attempt = 0
    while pending:
        attempt += 1
        futures = client.map(convert_jobs, [[jobs[i]] for i in pending],
                             key=["%s-%d-again-%d" % (tag, i, attempt) for i in pending], **options)
        wait(futures)
        left = [i for i, future in zip(pending, futures) if not _take(results, jobs, i, future)]
        if len(left) == len(pending):
            break
        pending = left
    if len(pending) > 1:
        for i in pending:
            future = client.submit(convert_jobs, [jobs[i]], key="%s-%d-alone" % (tag, i), **options)
            wait(future)
            _take(results, jobs, i, future)


def _take(results, jobs, i, future):
    """The record of a one-file task; False when the task failed (its record says so)."""
    if future.status == "finished":
        results[i] = future.result()[0]
        return True
    _failed(results, jobs, i, future)
    return False


def _failed(results, jobs, i, future):
    failure = future.exception()
    reason = "the conversion failed on the cluster: %s" % (failure or future.status)
    results[i] = Result(jobs[i].input, jobs[i].output, False, reason, INPUT_FAILED)


def _show_progress(futures):
    import contextlib
    import sys

    from dask.distributed import progress

    # Dask's text bar draws on standard output; the tessoran program keeps it on standard error.
    with contextlib.redirect_stdout(sys.stderr):
        progress(futures)  # clears its line when done
