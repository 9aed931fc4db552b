#!/usr/bin/python3
"""Batch conversion on Dask against the program: FILES (default 2,000) generated 640 x 480
pictures, the batch benchmark's set, converted BMP to GIF by ``tessoran.dask.convert_many`` on
a local cluster of N worker processes and by ``tessoran convert IN... --to gif --out-dir DIR
-j N`` (both on the adaptive palette), for N from 1 to MAX_WORKERS (default 8); prints one table.

    bench/dask_bench.py [PATH-TO-TESSORAN]

Settings (environment): FILES, MAX_WORKERS, RUNS (best of RUNS, default 2), WORK (a scratch
folder, default one under the temporary folder, removed at the end unless KEEP=1), FORMAT
(default gif). The cluster is started before the clock (a cluster is started once and serves
many batches); each side writes into an empty folder, and the two take turns. Runs with
Debian's Python, which has numpy and Dask; the package is taken from python/ beside this
folder, the library from the program's build.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))


def make_pictures(folder, count, w=640, h=480):
    """The batch benchmark's pictures (bench/batch_bench.sh): soft gradients with a pattern and
    some noise, each one shifted, so that the GIF writer has real colour work to do."""
    random.seed(18)
    stride = w * 3
    base = bytearray(stride * (h + 64))
    for y in range(h + 64):
        for x in range(w):
            i = y * stride + 3 * x
            base[i] = (x * 255 // w + random.randrange(24)) & 255
            base[i + 1] = (y * 255 // (h + 64) + ((x // 40 + y // 40) % 2) * 40) & 255
            base[i + 2] = ((x + y) * 255 // (w + h + 64) + random.randrange(16)) & 255
    base = bytes(base)
    header = b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54) + \
        struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 2835, 2835, 0, 0)
    paths = []
    for n in range(count):
        start = (n % 64) * stride + (n * 3 % stride)
        path = os.path.join(folder, "p%04d.bmp" % n)
        with open(path, "wb") as f:
            f.write(header + base[start:start + stride * h])
        paths.append(path)
    return paths


def timed(out, work):
    """Seconds that work() takes to fill the empty folder `out`."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main():
    tessoran_program = sys.argv[1] if len(sys.argv) > 1 else None
    if not tessoran_program:
        for candidate in ("build/bench/cli/tessoran", "build/default/cli/tessoran"):
            if os.access(os.path.join(ROOT, candidate), os.X_OK):
                tessoran_program = os.path.join(ROOT, candidate)
                break
    if not tessoran_program or not os.access(tessoran_program, os.X_OK):
        sys.exit("dask_bench: build the program first (cmake --preset bench, or default)")
    if "TESSORAN_LIBRARY" not in os.environ:
        library = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(tessoran_program))), "libtessoran.so")
        if os.path.exists(library):
            os.environ["TESSORAN_LIBRARY"] = library  # the program's own build of the library
    import distributed

    from tessoran.dask import convert_many

    files = int(os.environ.get("FILES", "2000"))
    max_workers = int(os.environ.get("MAX_WORKERS", "8"))
    runs = int(os.environ.get("RUNS", "2"))
    to = os.environ.get("FORMAT", "gif")
    work = os.environ.get("WORK") or tempfile.mkdtemp(prefix="tessoran-dask-bench.")
    os.makedirs(work, exist_ok=True)
    try:
        print("making %d BMP pictures of 640 x 480 in %s ..." % (files, work), flush=True)
        os.makedirs(os.path.join(work, "bmp"), exist_ok=True)
        paths = make_pictures(os.path.join(work, "bmp"), files)
        for path in paths:  # into the page cache
            with open(path, "rb") as f:
                f.read()
        out = os.path.join(work, "out")
        rows = []
        for n in range(1, max_workers + 1):
            with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                          protocol="tcp", dashboard_address=":0") as cluster, \
                    distributed.Client(cluster) as client:
                # The workers import the package and load the library before the clock.
                convert_many(paths[:n], os.path.join(work, "warm"), to, client=client, overwrite=True)

                def program():
                    subprocess.run([tessoran_program, "-q", "convert", *paths, "--to", to, "--out-dir", out,
                                    "-j", str(n)], check=True)

                def dask():
                    results = convert_many(paths, out, to, client=client)
                    assert all(r.ok for r in results), [r for r in results if not r.ok][:3]

                # The two sides take turns, so that a change in the machine's load meets both.
                times = {program: None, dask: None}
                for _ in range(runs):
                    for side in times:
                        took = timed(out, side)
                        times[side] = took if times[side] is None else min(times[side], took)
            rows.append((n, files / times[program], files / times[dask], times[dask] / times[program]))
            print("  N=%d done" % n, flush=True)
        base = rows[0][2]
        print()
        print("BMP 640 x 480 to %s, %d files, best of %d (files per second)" % (to.upper(), files, runs))
        print("%3s  %18s  %18s  %12s  %16s" % ("N", "tessoran -j N", "convert_many N", "time ratio", "Dask rate / N x1"))
        for n, program_rate, dask_rate, ratio in rows:
            print("%3d  %18.0f  %18.0f  %11.2fx  %16.2f" % (n, program_rate, dask_rate, ratio, dask_rate / base / n))
        print("goals: time ratio at most 1.30x; rate per worker at least 0.70 of one worker's")
    finally:
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
