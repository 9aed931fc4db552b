"""`pip install ./python` into a virtual environment that sees Debian's packages, with no
download, and the library found beside the prefix it was installed under."""

import glob
import os
import shutil
import subprocess
import sys

import pytest

import tessoran

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_pip_install_into_a_venv(tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode:
        pytest.skip("no pip for %s (scripts/install-deps installs python3-pip)" % sys.executable)
    # A copy: setuptools builds in the source folder.
    source = tmp_path / "src"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("TESSORAN_LIBRARY", "PYTHONPATH")}
    env["PIP_NO_INDEX"] = "1"
    done = subprocess.run([sys.executable, "-m", "pip", "--python", python, "install", "-q", "--no-build-isolation",
                           str(source)], capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    # Beside the prefix: PREFIX/lib/libtessoran.so, with libquendrix.so next to it.
    built = os.path.dirname(tessoran.library_path)
    for name in glob.glob(os.path.join(built, "libtessoran.so*")) + glob.glob(os.path.join(built, "libquendrix.so*")):
        shutil.copy(name, venv / "lib", follow_symlinks=True)
    probe = ("import tessoran, tessoran.dask, numpy; "
             "print(tessoran.library_path); print(tessoran.__file__)")
    found = subprocess.run([python, "-c", probe], capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert found.returncode == 0, found.stderr
    library, package = found.stdout.split()
    assert library == str(venv / "lib" / "libtessoran.so")
    assert package.startswith(str(venv))
    # TESSORAN_LIBRARY names it explicitly.
    env["TESSORAN_LIBRARY"] = tessoran.library_path
    found = subprocess.run([python, "-c", probe], capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert found.stdout.split()[0] == tessoran.library_path
