"""The examples and the README's quick start, run as a user runs them."""
import os
import re
import signal
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.environ["FRAMEFEED_TEST_EXAMPLES"]
MOTION_PATH = os.path.join(HERE, "..", "opencv", "motion_path.sh")


def run(script, *args, rate=0, timeout=120):
    env = dict(os.environ, VCAM_RATE=str(rate))
    return subprocess.run([sys.executable, script, *map(str, args)], env=env, timeout=timeout,
                          capture_output=True, text=True)


def test_luma_stats():
    done = run(os.path.join(EXAMPLES, "luma_stats.py"), "/dev/vca", "640x480", 5)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 6
    assert re.fullmatch(r"frame 0 640x480: mean [0-9.]+ std [0-9.]+ min 0 max 255 clipped "
                        r"[0-9.]+ %", lines[0])
    assert ", +" in lines[1] and lines[-1].startswith("5 frames: mean luma ")


def test_motion_follows_the_square(tmp_path):
    cv2 = pytest.importorskip("cv2")  # Debian: python3-opencv
    assert cv2
    done = subprocess.run(["bash", MOTION_PATH, str(tmp_path), sys.executable,
                           os.path.join(EXAMPLES, "motion.py")],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the box follows the square" in done.stdout


@pytest.mark.parametrize("work_ms", [0, 60])
def test_two_cameras_in_asyncio(work_ms):
    # 30 frames/s: with 60 ms of work a frame, frames are left, never queued.
    frames = 12
    done = run(os.path.join(EXAMPLES, "two_cameras.py"), frames, work_ms, rate=30)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    for name in ("vca", "ycbcr"):
        seen = [int(m.group(1)) for m in
                (re.match(rf"camera {name} frame (\d+): mean luma", x) for x in lines) if m]
        assert seen == list(range(frames))
        assert any(x.startswith(f"{name}: {frames} frames in ") for x in lines)
    ticks = int(re.search(r"ticker: (\d+) ticks", lines[-1]).group(1))
    # The loop was free while the work ran: the ticker ran between frames.
    assert ticks >= frames, lines[-1]


QUICKSTART = os.path.join(EXAMPLES, "..", "quickstart", "quickstart.py")


def test_quickstart():
    done = run(QUICKSTART)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 10
    assert re.fullmatch(r"frame 9: \d+ ns, mean luma [0-9.]+", lines[-1])


def test_quickstart_ctrl_c(tmp_path):
    # One frame a second: after the first, the next load waits.
    env = dict(os.environ, VCAM_RATE="1")
    err_path = tmp_path / "err"
    with open(err_path, "w") as err_file:
        child = subprocess.Popen([sys.executable, QUICKSTART], env=env, stdout=subprocess.PIPE,
                                 stderr=err_file, text=True)
    try:
        assert child.stdout.readline().startswith("frame 0: ")
        time.sleep(0.1)
        child.send_signal(signal.SIGINT)
        child.stdout.read()
        child.wait(30)
    finally:
        child.kill()
        child.wait()
    err = err_path.read_text()
    assert child.returncode == 1 and err == "interrupted\n", err
