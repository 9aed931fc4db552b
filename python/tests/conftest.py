"""Fixtures of the package's tests: the built tessoran program, pictures made in the test, and
a Dask cluster of worker processes on the loopback."""

import os
import subprocess

import numpy as np
import pytest

import tessoran

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "..", "build", "default")


@pytest.fixture(scope="session")
def cli():
    """The tessoran program: TESSORAN_CLI, else the default build's."""
    path = os.environ.get("TESSORAN_CLI") or os.path.join(BUILD, "cli", "tessoran")
    if not os.access(path, os.X_OK):
        pytest.skip("no tessoran program at %s (build the default preset or set TESSORAN_CLI)" % path)
    return path


def run_cli(cli, *arguments):
    return subprocess.run([cli, *arguments], capture_output=True, text=True)


def picture(rng, width, height, bits):
    """A random image of the depth, on a random palette below 24 bits."""
    if bits == 24:
        return tessoran.Image.from_numpy(rng.integers(0, 256, (height, width, 3)))
    palette = [tuple(int(c) for c in rng.integers(0, 256, 3)) for _ in range(1 << bits)]
    return tessoran.Image.from_numpy(rng.integers(0, 1 << bits, (height, width)), palette=palette, bits=bits)


# Input formats for each depth: ones whose writers take it.
INPUTS = {1: ("bmp", "rle"), 4: ("bmp", "gif", "pcx", "tif", "iff"), 8: ("bmp", "gif", "pcx", "tga", "tif", "lbm"),
          24: ("bmp", "pcx", "tga", "tif", "jpg")}


def make_inputs(folder, count, seed=28, largest=40):
    """`count` small pictures of every depth in the formats that hold it, with distinct base
    names; returns their paths in name order."""
    rng = np.random.default_rng(seed)
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i in range(count):
        bits = (1, 4, 8, 24)[i % 4]
        kinds = INPUTS[bits]
        kind = kinds[(i // 4) % len(kinds)]
        width, height = (int(v) for v in rng.integers(1, largest + 1, 2))
        path = os.path.join(folder, "p%03d_%d.%s" % (i, bits, kind))
        with picture(rng, width, height, bits) as image:
            image.save(path, exact=True)
        paths.append(path)
    return sorted(paths)


@pytest.fixture(scope="session")
def cluster():
    """A Client of a local cluster: four worker processes of one thread each over TCP on the
    loopback."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  protocol="tcp", dashboard_address=":0") as local:
        with distributed.Client(local) as client:
            yield client
