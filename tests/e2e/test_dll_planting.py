"""DLLs planted where others can write: beside the program (a copy of it in a
folder of its own, as an installed folder or a share holds it) and in its
working directory. Each is the test's own DLL under a system DLL's name, and
logs every process that loads it; through a whole run (start, a picture, a
crash with its dump, the end) the program loads none of them.

Wine prefers its own builtin DLL to one it finds beside a program, where
Windows takes the first it finds (measured under Wine 8: a bare LoadLibraryW
and a static import both get the builtin); WINEDLLOVERRIDES=<name>=n,b gives
the program Windows' order for the DLLs it loads itself. version.dll keeps
Wine's order: Wine resolves its own user32's import of it along the
program's search path, before the program's first line, where Windows takes
a known DLL's imports from System32 alone."""

import contextlib
import os
import re
import shutil
import subprocess

from cephtest import RUN_8BIT, BIN, LOADER, RUN_LOG, Scenario, main, program_pid, wine_env, winpath

PNR = 62
SMALL = {"Width": "640", "Height": "480"}
CRASHES = RUN_LOG.parent / "crashes"
ACCESS_VIOLATION = 0xC0000005
# What the program loads at run time (dbghelp for the dump, comctl32 for the
# tip, oleacc for screen readers, shell32 for its folder without the
# session's variable), and the DLL most often planted, which system DLLs
# load on the program's behalf. The static imports are known DLLs, which
# Windows takes from System32 alone (tests/release checks that).
LOADED = ["dbghelp.dll", "comctl32.dll", "oleacc.dll", "shell32.dll"]
PLANTED = LOADED + ["version.dll"]
OVERRIDES = ",".join(name[:-4] for name in LOADED) + "=n,b"


@contextlib.contextmanager
def working_directory(path):
    # hostsim starts the program in its own working directory, which is
    # Python's here.
    before = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(before)


class DllPlanting(Scenario):
    def setUp(self):
        super().setUp()
        self.app = self.work / "app"
        self.cwd = self.work / "cwd"
        self.app.mkdir()
        self.cwd.mkdir()
        shutil.copyfile(BIN / "cephlink.exe", self.app / "cephlink.exe")
        for folder in (self.app, self.cwd):
            for name in PLANTED:
                shutil.copyfile(BIN / "planted.dll", folder / name)
        self.loads = self.work / "loaded.txt"

    def loaded_by_program(self):
        """(planted DLL, process) for each load of one by the program under
        test; other processes of the run (hostsim, Wine's own) are not it."""
        if not self.loads.exists():
            return []
        pairs = [line.split("|", 1) for line in self.loads.read_text(encoding="utf-8").splitlines()]
        return [(dll, program) for dll, program in pairs if program.lower().endswith("\\app\\cephlink.exe")]

    def run_planted(self, actions, sim):
        env = {"CEPHLINK_PLANTED_LOG": winpath(self.loads), "WINEDLLOVERRIDES": f"mscoree,mshtml=;{OVERRIDES}"}
        with working_directory(self.cwd):
            return self.run_host([f"PNR={PNR}", f"OUTDIR={winpath(self.outdir())}\\"], actions=actions, sim=sim,
                                 env=env, exe=winpath(self.app / "cephlink.exe"))

    def test_no_planted_dll_is_loaded_through_a_whole_run(self):
        CRASHES.mkdir(parents=True, exist_ok=True)
        cases = [
            # row, what, simulator settings, actions, statuses, exit code
            (1, "start and close", {"Image": SMALL}, ["wait:Idle", "close"], ["Idle"], 0),
            (2, "a picture", {"Image": SMALL}, ["wait:Idle", "click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"],
             RUN_8BIT, 0),
            (3, "a crash and its dump", {"Control": {"CrashAcquireImage": "1"}, "Image": SMALL},
             ["wait:Idle", "click:Ta bild"], ["Idle", "Take X-ray now"], ACCESS_VIOLATION),
        ]
        for row, what, sim, actions, statuses, code in cases:
            with self.subTest(row=row, what=what):
                self.setUp()
                before = set(CRASHES.iterdir())
                trace = self.run_planted(actions, sim)
                self.assertEqual((trace.exit_code, trace.statuses()), (code, statuses), f"row {row}\n{trace}")
                self.assertEqual(trace.names()[-1:], ["XRAY_TRANSFERRED"], f"row {row}\n{trace}")
                if code == ACCESS_VIOLATION:
                    # The dump is dbghelp's work: the System32 one did it.
                    pattern = re.compile(rf"cephlink-\d{{8}}-\d{{6}}-{program_pid(trace)}\.dmp")
                    dumps = [p for p in set(CRASHES.iterdir()) - before if pattern.fullmatch(p.name)]
                    self.assertEqual(len(dumps), 1, f"row {row}: {sorted(p.name for p in CRASHES.iterdir())}")
                    self.assertEqual(dumps[0].read_bytes()[:4], b"MDMP", f"row {row}: {dumps[0]}")
                self.assertEqual(self.loaded_by_program(), [], f"row {row}: planted DLLs loaded\n{trace}")

    def test_the_same_places_catch_a_program_that_searches_by_bare_name(self):
        # The check above reads the stand-in's log: here a program of the old
        # kind, beside the planted DLLs, takes them, and its loads are logged.
        # "absent" is a name that System32 lacks, so that only the working
        # directory has it.
        shutil.copyfile(BIN / "cephlink_planted_probe.exe", self.app / "probe.exe")
        shutil.copyfile(BIN / "planted.dll", self.cwd / "cephlink-absent.dll")
        env = wine_env({"CEPHLINK_PLANTED_LOG": winpath(self.loads),
                        "WINEDLLOVERRIDES": f"mscoree,mshtml=;{OVERRIDES}"})
        rows = [
            # row, the probe's arguments, the planted DLLs it must have loaded
            (1, ["dbghelp.dll", "comctl32.dll"], ["app\\dbghelp.dll", "app\\comctl32.dll"]),
            (2, ["!dbghelp.dll", "!comctl32.dll"], []),
            (3, ["cephlink-absent.dll"], ["cwd\\cephlink-absent.dll"]),
        ]
        # No row for the working directory's removal (SetDllDirectoryW with
        # an empty name): Wine 8 takes the empty name for none and keeps
        # searching the working directory, after System32; Windows does not.
        for row, args, expected in rows:
            if self.loads.exists():
                self.loads.unlink()
            with working_directory(self.cwd):
                subprocess.run([LOADER, str(self.app / "probe.exe"), *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
            got = [tuple("\\".join(path.lower().split("\\")[-n:]) for path, n in zip(line.split("|", 1), (2, 1)))
                   for line in (self.loads.read_text(encoding="utf-8").splitlines() if self.loads.exists() else [])]
            self.assertEqual(got, [(dll, "probe.exe") for dll in expected], f"row {row}: {args}")


if __name__ == "__main__":
    main()
