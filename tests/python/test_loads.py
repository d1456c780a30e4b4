"""Waits: time-outs, wakes, Ctrl-C, several loaders, and failures."""
import errno
import os
import select
import signal
import subprocess
import sys
import threading
import time

import pytest

import framefeed
from conftest import VCAM_ENCODER, run_python


def test_timeout_leaves_the_loader_as_it_was(camera):
    with framefeed.Loader("/dev/vca", "320x240") as loader:
        camera.stall()
        for timeout in (0, 0.12):
            start = time.monotonic()
            with pytest.raises(framefeed.FrameTimeout) as caught:
                loader.load(timeout=timeout)
            assert time.monotonic() - start >= timeout
        e = caught.value
        assert isinstance(e, TimeoutError) and isinstance(e, framefeed.Error)
        assert e.errno == errno.ETIMEDOUT
        # One time-out per load, however many slices its wait took.
        assert loader.stats()["timeouts"] == 2
        camera.resume()
        with loader.load(timeout=5) as frame:
            assert frame.width == 320
        with pytest.raises(ValueError):
            loader.load(timeout=-1)


def test_wake_from_a_thread_while_the_wait_lets_python_run(camera):
    with framefeed.Loader("/dev/ycbcr", "640x480", colour=True) as loader:
        camera.stall()
        ticks = []

        def wake_later():
            # Python code runs during the wait: the GIL is free.
            while len(ticks) < 20:
                ticks.append(time.monotonic())
                time.sleep(0.005)
            loader.wake()

        waker = threading.Thread(target=wake_later)
        waker.start()
        with pytest.raises(framefeed.Woken) as caught:
            loader.load()
        waker.join()
        assert caught.value.errno == errno.ECANCELED
        # A wake before the load ends that one load only.
        loader.wake()
        loader.wake()
        with pytest.raises(framefeed.Woken):
            loader.load(timeout=5)
        camera.resume()
        with loader.load(timeout=5) as frame:
            assert frame.colour


def test_one_load_at_a_time_and_close_from_another_thread(camera):
    loader = framefeed.Loader("/dev/vca", "320x240")
    camera.stall()
    failures = []

    def wait():
        try:
            loader.load()
        except Exception as e:  # noqa: BLE001 - the test looks at what came
            failures.append(e)

    waiter = threading.Thread(target=wait)
    waiter.start()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            loader.load(timeout=0)
        except RuntimeError:
            break  # the other thread's load is in progress
        except framefeed.FrameTimeout:
            time.sleep(0.01)  # that thread has not begun its load yet
    else:
        pytest.fail("the other thread's load never began")
    loader.close()
    waiter.join(10)
    assert not waiter.is_alive()
    assert len(failures) == 1 and isinstance(failures[0], ValueError), failures
    assert loader.closed
    with pytest.raises(ValueError):
        loader.load(timeout=0)
    loader.close()


CTRL_C = r"""
import ctypes, sys, time
import framefeed
ctypes.CDLL(None).vcam_stall(-1, 0)
loader = framefeed.Loader("/dev/vca", "320x240")
try:
    print("waiting", flush=True)  # inside: a slow child may take the signal early
    loader.load()
except KeyboardInterrupt:
    print("interrupted", flush=True)
ctypes.CDLL(None).vcam_resume(-1)
with loader.load(timeout=5) as frame:
    print("then", frame.width, flush=True)
"""


def test_ctrl_c_ends_a_waiting_load(camera, tmp_path):
    err_path = tmp_path / "err"
    with open(err_path, "w") as err_file:
        child = subprocess.Popen([sys.executable, "-c", CTRL_C], stdout=subprocess.PIPE,
                                 stderr=err_file, text=True)
    try:
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.3)  # into the wait
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        took = time.monotonic() - sent
        rest = child.stdout.read()
        child.wait(30)
    finally:
        child.kill()
        child.wait()
    err = err_path.read_text()
    assert (line, rest, child.returncode) == ("interrupted\n", "then 320\n", 0), err
    # Well within the time of a wait without slices (for ever); a loaded
    # machine may be slow to run the child at all.
    assert took < 5


def test_load_any(camera):
    with framefeed.Loader("/dev/vca", "320x240") as vca, \
            framefeed.Loader("/dev/ycbcr", "640x480", colour=True) as enc:
        got = framefeed.load_any([vca, enc], timeout=5)
        assert len(got) == 2 and any(got)
        for frame in got:
            if frame:
                frame.release()
        camera.stall(VCAM_ENCODER)
        for _ in range(3):
            first, second = framefeed.load_any([vca, enc], timeout=5)
            assert second is None and first.device == "/dev/vca"
            first.release()
        camera.stall()
        with pytest.raises(framefeed.FrameTimeout):
            framefeed.load_any([vca, enc], timeout=0.12)
        assert vca.stats()["timeouts"] == enc.stats()["timeouts"] == 1
        enc.wake()
        with pytest.raises(framefeed.Woken):
            framefeed.load_any([vca, enc], timeout=5)
        camera.resume()
        with enc.load(timeout=5) as frame:  # its request stayed armed
            assert frame.colour
        with pytest.raises(ValueError):
            framefeed.load_any([vca, vca])
        with pytest.raises(ValueError):
            framefeed.load_any([])
        with pytest.raises(TypeError):
            framefeed.load_any([vca, "/dev/ycbcr"])


@pytest.mark.parametrize("args,code,reason", [
    (("/dev/nothing",), errno.ENODEV, "/dev/nothing"),
    (("/dev/vca", "abc"), errno.EINVAL, "Requested resolution error abc"),
    (("/dev/ycbcr", "13x7"), errno.EINVAL, "Invalid resolution 13x7"),
    (("/dev/vca", "640x480", True), errno.EINVAL, "luma only"),
])
def test_creation_failures_carry_errno_and_reason(camera, capfd, args, code, reason):
    with pytest.raises(framefeed.Error) as caught:
        framefeed.Loader(*args)
    assert isinstance(caught.value, OSError)
    assert caught.value.errno == code
    assert reason in caught.value.strerror
    capfd.readouterr()  # the library's own messages of the failure


def test_without_a_camera_driver():
    # The preloads without the virtual camera (a sanitizer's runtime stays).
    vcam = os.environ["FRAMEFEED_TEST_VCAM"]
    env = {"LD_PRELOAD": ":".join(p for p in os.environ["LD_PRELOAD"].split(":") if p != vcam)}
    done = run_python("import framefeed\ntry:\n framefeed.Loader('/dev/vca')\n"
                      "except framefeed.Error as e:\n print(e.errno, e.strerror)", env=env)
    assert done.stdout.strip() == \
        f"{errno.ENOENT} Failed to open device /dev/vca: No such file or directory", done.stderr


def test_every_public_name_is_documented():
    for name in framefeed.__all__:
        item = getattr(framefeed, name)
        assert item.__doc__ and len(item.__doc__) > 40, name
        for attr, member in vars(item).items() if isinstance(item, type) else ():
            if not attr.startswith("_") and not issubclass(item, BaseException):
                assert member.__doc__, f"{name}.{attr}"
    assert "load(timeout=None)" in framefeed.Loader.load.__doc__


def test_fileno_and_arm(camera):
    with framefeed.Loader("/dev/vca", "320x240") as loader:
        fd = loader.fileno()
        assert fd == loader.fileno() and os.get_inheritable(fd) is False

        def readable():
            return select.select([fd], [], [], 0.05)[0] == [fd]

        camera.stall()
        loader.arm()
        assert not readable()
        camera.resume()
        assert select.select([fd], [], [], 10)[0] == [fd]
        with loader.load(timeout=0) as frame:
            assert frame.width == 320
        assert not readable()  # a delivered frame leaves nothing armed
        with pytest.raises(framefeed.FrameTimeout):
            camera.stall()
            loader.load(timeout=0)  # arms as well
        camera.resume()
        assert select.select([fd], [], [], 10)[0] == [fd]
        loader.load(timeout=0).release()
        loader.wake()
        loader.arm()  # the wake stays for the next load
        assert readable()
        with pytest.raises(framefeed.Woken):
            loader.load(timeout=0)


def test_metadata_and_stats_count_missed_frames(camera):
    camera.rate(50)
    with framefeed.Loader("/dev/vca", "320x240") as loader:
        camera.vcam.vcam_set_skip(-1, b"burst:3:2")
        metas = []
        for _ in range(8):
            with loader.load(timeout=5) as frame:
                m = frame.metadata
                assert m["timestamp_ns"] == frame.timestamp_ns <= m["delivered_ns"]
                metas.append(m)
        assert metas[0]["sequence"] == 0
        for before, after in zip(metas, metas[1:]):
            assert after["sequence"] == before["sequence"] + 1 + after["missed"]
        # The two skipped ones at least; a busy machine may miss more.
        missed = sum(m["missed"] for m in metas)
        assert missed >= 2
        stats = loader.stats()
        assert (stats["delivered"], stats["missed"], stats["failures"]) == (8, missed, 0)
