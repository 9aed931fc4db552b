"""Batch conversion on a real Dask cluster of worker processes over TCP on the loopback: the
outputs of `tessoran convert` byte for byte, failures in their records, a worker killed in the
middle of a run, and the command line's summary and exit codes."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from tessoran.dask import convert_many, summary
from tessoran.formats import writable

from conftest import make_inputs, run_cli

distributed = pytest.importorskip("distributed")

PYTHON_PATH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def tree(folder):
    """Every file below `folder` (hidden ones included) with its bytes."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder)] = open(path, "rb").read()
    return found


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    return make_inputs(tmp_path_factory.mktemp("inputs"), 240)


def test_every_writable_format_as_the_program_writes_it(inputs, cluster, cli, tmp_path):
    for fmt in writable():
        ours, theirs = tmp_path / ("dask-" + fmt.name), tmp_path / ("cli-" + fmt.name)
        results = convert_many(inputs, ours, fmt.name.lower(), client=cluster)
        assert [r.input for r in results] == inputs
        assert all(r.ok and r.error is None and r.status == "converted" for r in results), \
            [r for r in results if not r.ok][:3]
        done = run_cli(cli, "-q", "convert", *inputs, "--to", fmt.name.lower(), "--out-dir", str(theirs), "-j", "4")
        assert done.returncode == 0, done.stderr
        mine = tree(ours)
        assert len(mine) == len(inputs) and mine == tree(theirs), fmt.name
        assert summary(results) == ("%d converted, 0 failed, 0 skipped" % len(inputs), 0)


@pytest.mark.parametrize("choice, options", [
    (dict(palette="halftone"), ["--palette", "halftone"]),
    (dict(dither="none"), ["--dither", "none"]),
])
def test_the_program_s_palette_choices(inputs, cluster, cli, tmp_path, choice, options):
    results = convert_many(inputs, tmp_path / "dask", "gif", client=cluster, **choice)
    assert all(r.ok for r in results), [r for r in results if not r.ok][:3]
    done = run_cli(cli, "-q", "convert", *options, *inputs, "--to", "gif", "--out-dir", str(tmp_path / "cli"))
    assert done.returncode == 0, done.stderr
    assert tree(tmp_path / "dask") == tree(tmp_path / "cli")


def test_failures_are_reported_once_each(cluster, tmp_path, inputs):
    (tmp_path / "garbage.bmp").write_bytes(b"BM" + os.urandom(200))
    (tmp_path / "cut.gif").write_bytes(open([p for p in inputs if p.endswith(".gif")][0], "rb").read()[:30])
    (tmp_path / "empty.tga").write_bytes(b"")
    (tmp_path / "folder.bmp").mkdir()
    bad = [str(tmp_path / n) for n in ("garbage.bmp", "cut.gif", "empty.tga", "folder.bmp", "missing.pcx")]
    good = inputs[:4]
    results = convert_many(bad + good, tmp_path / "out", "tif", client=cluster, retries=5)
    reasons = [r.error for r in results[:5]]
    assert [r.ok for r in results] == [False] * 5 + [True] * 4
    assert reasons[0].startswith("cannot read it as BMP (") and reasons[2] == "empty file"
    assert reasons[3].startswith("is a folder") and reasons[4] == "no such file"
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.path.basename(p)[:-3] + "tif" for p in good)
    assert summary(results) == ("4 converted, 5 failed, 0 skipped", 1)
    # Each failed file ran as one task once: a reading failure is the record's, not a retry.
    story = cluster.run_on_scheduler(lambda dask_scheduler: [
        (key, start, finish) for key, start, finish, *_ in dask_scheduler.transition_log
        if finish == "processing" and isinstance(key, str)])
    runs = {}
    for key, _, _ in story:
        runs[key] = runs.get(key, 0) + 1
    tag = [k for k in runs if k.endswith("-0")][-1].rsplit("-", 1)[0]
    assert all(runs.get("%s-%d" % (tag, i)) == 1 for i in range(len(bad) + len(good)) if i != 3)


def test_a_worker_killed_mid_run(cli, tmp_path):
    # Larger pictures, so that the kill lands while files are being written.
    paths = make_inputs(tmp_path / "in", 160, seed=11, largest=800)
    expected = tmp_path / "expected"
    assert run_cli(cli, "-q", "convert", *paths, "--to", "gif", "--out-dir", str(expected)).returncode == 0
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  protocol="tcp", dashboard_address=":0") as local, \
            distributed.Client(local) as client:
        pids = client.run(os.getpid)
        found = {}
        run = threading.Thread(target=lambda: found.setdefault("results", convert_many(paths, out, "gif",
                                                                                         client=client)))
        run.start()
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and time.monotonic() < deadline:
            written = len([n for n in os.listdir(out) if not n.startswith(".")]) if out.exists() else 0
            busy = [a for a, keys in client.processing().items() if keys and a in pids]
            if written >= len(paths) // 4 and busy:
                in_flight = set(client.processing()[busy[0]])
                killed = pids[busy[0]]
                os.kill(killed, signal.SIGKILL)
            time.sleep(0.005)
        run.join()
        assert killed is not None, "the run ended before a worker could be killed"
        assert killed not in client.run(os.getpid).values()
        # The tasks that the killed worker held ran again elsewhere.
        runs = client.run_on_scheduler(lambda dask_scheduler: [
            key for key, start, finish, *_ in dask_scheduler.transition_log if finish == "processing"])
        assert any(runs.count(key) >= 2 for key in in_flight)
    results = found["results"]
    assert [r.input for r in results] == paths
    assert all(r.ok and r.status == "converted" for r in results), [r for r in results if not r.ok][:3]
    # Every file once, complete, and no temporary file left behind.
    assert tree(out) == tree(expected)


def run_module(*arguments, cwd=None):
    env = dict(os.environ, PYTHONPATH=PYTHON_PATH + os.pathsep + os.environ.get("PYTHONPATH", ""))
    return subprocess.run([sys.executable, "-m", "tessoran.dask", *arguments], capture_output=True, text=True,
                          env=env, cwd=cwd)


def test_the_command_line_says_what_the_program_says(cluster, cli, inputs, tmp_path):
    scheduler = cluster.scheduler.address
    files = inputs[:6] + [str(tmp_path / "missing.bmp")]
    cases = [
        ([], 1, "6 converted, 1 failed, 0 skipped"),        # a missing input
        ([], 1, "0 converted, 1 failed, 6 skipped"),        # again: the outputs exist
        (["--force", "--palette", "halftone"], 1, "6 converted, 1 failed, 0 skipped"),
        (["--force", "--dither", "none"], 1, "6 converted, 1 failed, 0 skipped"),
    ]
    for extra, status, line in cases:
        ours = run_module(*files, "--to", "pcx", "--out-dir", str(tmp_path / "a"), "--scheduler", scheduler, *extra)
        theirs = run_cli(cli, "convert", *files, "--to", "pcx", "--out-dir", str(tmp_path / "b"), *extra)
        assert (ours.returncode, theirs.returncode) == (status, status), ours.stderr
        assert ours.stderr.splitlines()[-1] == theirs.stderr.splitlines()[-1] == "tessoran: " + line
        assert "tessoran: %s: no such file" % files[-1] in ours.stderr
    assert tree(tmp_path / "a") == tree(tmp_path / "b")
    # An out-dir that is a file: nothing converted, the output status.
    (tmp_path / "file").write_bytes(b"x")
    ours = run_module(*files[:2], "--to", "gif", "--out-dir", str(tmp_path / "file"), "--workers", "1")
    assert ours.returncode == 3 == run_cli(cli, "convert", *files[:2], "--to", "gif", "--out-dir",
                                           str(tmp_path / "file")).returncode
    assert run_module("--to", "gif").returncode == 2
    # Relative names are the client's: the workers run in another folder.
    os.makedirs(tmp_path / "rel")
    for name in ("one.bmp", "two.bmp"):
        (tmp_path / "rel" / name).write_bytes(open(inputs[0], "rb").read())
    (tmp_path / "rel" / "bad.bmp").write_bytes(b"BM")
    ours = run_module("rel/one.bmp", "rel/two.bmp", "rel/bad.bmp", "--to", "tga", "--out-dir", "o",
                      "--scheduler", scheduler, cwd=str(tmp_path))
    assert ours.returncode == 1 and "tessoran: rel/bad.bmp: cannot read it as BMP" in ours.stderr
    assert sorted(os.listdir(tmp_path / "o")) == ["one.tga", "two.tga"]
    assert run_module(files[0], "--to", "png-ish", "--out-dir", str(tmp_path / "c")).returncode == 2


class CrashOn(distributed.WorkerPlugin):
    """Makes every worker (restarted ones too) die when a task reaches the named file: the
    worst a hostile file could do."""

    def __init__(self, name):
        self.name = name

    def setup(self, worker):
        import tessoran._batch as batch

        real, name = batch.convert_job, self.name

        def crashing(job, *arguments, **options):
            if os.path.basename(job.input) == name:
                os._exit(70)
            return real(job, *arguments, **options)

        batch.convert_job = crashing


def test_a_file_that_kills_its_worker_fails_alone(tmp_path, inputs):
    import dask

    crash = tmp_path / "crash.bmp"
    crash.write_bytes(open(inputs[0], "rb").read())
    files = inputs[1:8] + [str(crash)]
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                     protocol="tcp", dashboard_address=":0") as local, \
            distributed.Client(local) as client:
        client.register_worker_plugin(CrashOn("crash.bmp"))
        results = convert_many(files, tmp_path / "out", "gif", client=client, batch=4)
    assert [r.ok for r in results] == [True] * 7 + [False]
    assert "failed on the cluster" in results[-1].error and results[-1].status == "input failed"
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.path.basename(p)[:-3] + "gif" for p in files[:7])
