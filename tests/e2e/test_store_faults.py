"""The image store against real faults: a full disk and a read-only directory.

A small tmpfs gives a real full disk, and the same remounted read-only a real
read-only directory; only root can mount them, from the Linux side. Each test
mounts one, runs the store's own unit test for it in cephlink_wintests.exe
(which reaches the mount through drive Z:) and unmounts it again.
"""

import os
import subprocess
import time
import unittest
from pathlib import Path

from cephtest import BIN, LOADER, WORK, winpath, wine_env

TESTS = BIN / "cephlink_wintests.exe"


def run(*command):
    return subprocess.run(list(command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, text=True, check=False)


class Mount:
    """A tmpfs of 64 KB at a directory of the test's own, for a with-block."""

    def __init__(self, path: Path, prepare=None, read_only=False):
        self.path, self.prepare, self.read_only = path, prepare, read_only

    def __enter__(self):
        self.path.mkdir(parents=True, exist_ok=True)
        done = run("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(self.path))
        if done.returncode != 0:
            raise unittest.SkipTest(f"mount is not permitted here: {done.stdout.strip()}")
        try:
            if self.prepare:
                self.prepare(self.path)
            if self.read_only:
                done = run("mount", "-o", "remount,ro", str(self.path))
                if done.returncode != 0:
                    raise unittest.SkipTest(f"remount read-only is not permitted: {done.stdout.strip()}")
        except BaseException:
            self.unmount()
            raise
        return self.path

    def __exit__(self, *exc):
        self.unmount()
        return False

    def unmount(self):
        # Wine's processes may still be letting go of the directory.
        for _ in range(20):
            if run("umount", str(self.path)).returncode == 0:
                return
            time.sleep(0.25)
        run("umount", "-l", str(self.path))


class StoreFaults(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        if not os.environ.get("DISPLAY"):
            self.skipTest("no X display: a Wine session started without one breaks later GUI tests")
        self.work = WORK / "store_faults" / self.id().rsplit(".", 1)[-1]
        self.work.mkdir(parents=True, exist_ok=True)

    def run_unit_test(self, name, variable, directory):
        out = self.work / "out.txt"
        # Output through a file: Wine's helper processes inherit pipes.
        with open(out, "wb") as stdout:
            done = subprocess.run([LOADER, str(TESTS), f"--gtest_filter=StoreTest.{name}"],
                                  stdout=stdout, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                  env=wine_env({variable: winpath(directory)}), timeout=120, check=False)
        text = out.read_text(encoding="utf-8", errors="replace")
        self.assertEqual(done.returncode, 0, text)
        self.assertIn(f"[       OK ] StoreTest.{name}", text, "the unit test did not run to its end\n" + text)

    def test_full_disk(self):
        with Mount(self.work / "disk") as disk:
            self.run_unit_test("FullDisk", "CEPHLINK_FULL_DISK_DIR", disk)

    def test_read_only_directory(self):
        with Mount(self.work / "ro", prepare=lambda p: (p / "123").mkdir(), read_only=True) as ro:
            self.run_unit_test("ReadOnlyDirectory", "CEPHLINK_READONLY_DIR", ro)


if __name__ == "__main__":
    unittest.main(verbosity=2)
