"""Installs: cmake --install into a prefix and into a virtual environment,
and the wheel into a plain virtual environment without any index."""
import glob
import os
import subprocess
import sys

import pytest

BUILD = os.environ["FRAMEFEED_TEST_BUILD"]
CMAKE = os.environ["FRAMEFEED_TEST_CMAKE"]

pytestmark = pytest.mark.skipif(
    os.environ.get("FRAMEFEED_TEST_SANITIZED", "") != "",
    reason="installed sanitizer builds need the sanitizer's runtime in every interpreter")

# A frame through the installed package; numpy only where the environment has it.
LOAD = r"""
import framefeed, sys
print(framefeed.__file__)
with framefeed.Loader("/dev/vca", "320x240") as loader, loader.load(timeout=5) as frame:
    print(frame.width, frame.height, sorted(frame.metadata))
    try:
        import numpy
    except ImportError:
        try:
            frame.luma
        except ImportError as e:
            print("arrays need", e.name)
    else:
        print("mean", int(frame.luma.mean()) >= 0)
"""


def install(prefix):
    """Installs what a Python user needs into prefix; returns what the install said."""
    said = ""
    for component in ("framefeed", "platform", "python"):
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(prefix), "--component",
                               component], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        said += done.stdout
    return said


def run(python, env=None):
    full = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    full.update(env or {})
    done = subprocess.run([str(python), "-c", LOAD], env=full, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def test_install_into_a_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    said = install(prefix)
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / \
        "site-packages"
    assert f"framefeed's Python package is in {site}, which {sys.executable} does not search: " \
           f"run it with PYTHONPATH={site}" in said, said
    out = run(sys.executable, {"PYTHONPATH": str(site)})
    assert out[0] == str(site / "framefeed" / "__init__.py")
    assert out[1].startswith("320 240 ") and out[2] == "mean True"


def test_install_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(venv)], check=True,
                   timeout=120)
    said = install(venv)
    python = venv / "bin" / "python3"
    assert f"where {python} finds it" in said, said
    out = run(python)
    assert out[0].startswith(str(venv / "lib")) and out[0].endswith("site-packages/framefeed/__init__.py")
    assert out[1].startswith("320 240 ") and out[2] == "arrays need numpy"


def test_wheel_into_a_plain_virtual_environment(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    wheels = glob.glob(str(prefix / "share" / "framefeed" / "python" / "framefeed-*.whl"))
    assert len(wheels) == 1
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
    offline = dict(os.environ, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                   PIP_CONFIG_FILE=os.devnull)
    offline.pop("PYTHONPATH", None)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", wheels[0]], env=offline,
                   check=True, capture_output=True, timeout=300)
    out = run(venv / "bin" / "python3")
    assert out[0].startswith(str(venv)) and out[2] == "arrays need numpy"
