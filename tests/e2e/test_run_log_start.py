"""The run log's first line of a run, read back after real runs: what ran
(version, width), on what (the Windows build, the integrity level and
elevation), the command line as received, the temporary directory, and the
control's registered server with its file version, or why there is none for
this width. Each fact is checked against a reader of its own: the program's
file, the prefix's registry, Wine's own cmd.
"""

import re
import struct
import subprocess
import unittest
from pathlib import Path

from cephtest import (BIN, LOADER, Scenario, SimulatorUnregistered, file_version, main, program_pid,
                      read_run_log, start_facts, wine_env, winpath)

CLASS_KEY = r"HKCR\CLSID\{FCF0C534-2917-4756-8326-5A5DFC0A501A}\InprocServer32"
CREATE_ERROR = "Error in AcquireCtrl.Create: "
# The other width's build tree beside this one (scripts/build makes both).
OTHER_BIN = BIN.parent.parent / ("windows-x86" if BIN.parent.name == "windows" else "windows") / "bin"
WINE32 = Path(LOADER).with_name("wine")
FIELDS = ["version", "width", "windows", "integrity", "elevated", "temp", "control"]


def wine(*args):
    """Exit status and output of one of the prefix's own programs; on a
    failure, the status and stderr too. reg.exe and cmd.exe print why they
    refuse: a failure without a word from them (seen once, on a loaded
    machine) is taken for Wine's and tried once more."""
    for _ in range(2):
        done = subprocess.run([LOADER, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env=wine_env(), timeout=60, check=False)
        if done.returncode == 0 or done.stdout:
            break
    if done.returncode == 0:
        return 0, done.stdout
    return done.returncode, f"exit status {done.returncode}: {done.stdout}{done.stderr}"


def reg_value(key, value=None, view=None):
    """A value of the prefix's registry as Wine's reg.exe reads it; None when
    the key or value is missing."""
    args = ["reg", "query", key] + (["/v", value] if value else ["/ve"]) + ([f"/reg:{view}"] if view else [])
    rc, out = wine(*args)
    match = re.search(r"^\s+\S.*?\s+REG_(?:EXPAND_)?SZ\s+(.*?)\s*$", out, re.M) if rc == 0 else None
    return match[1] if match else None


def pe_width(path):
    data = Path(path).read_bytes()
    machine = struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4)[0]
    return {0x14C: "32", 0x8664: "64"}[machine]


def runs_32_bit_programs():
    # The 32-bit loader fails at once with "Exec format error" where the
    # kernel runs no 32-bit programs.
    try:
        return subprocess.run([str(WINE32), "--version"], capture_output=True, timeout=30).returncode == 0
    except OSError:
        return False


class OtherWidthRegistered:
    """The other width's simulator registered in the other registry view only,
    as a 32-bit control's installer leaves it for a 64-bit program: written
    with reg.exe, since that width's regsvr32 may not run here."""

    def __init__(self, server, view):
        self.key, self.server, self.view = CLASS_KEY.replace("HKCR", r"HKLM\Software\Classes"), server, view

    def __enter__(self):
        rc, out = wine("reg", "add", self.key, "/ve", "/d", winpath(self.server), "/f", f"/reg:{self.view}")
        assert rc == 0, out
        return self

    def __exit__(self, *exc):
        wine("reg", "delete", self.key.rsplit("\\", 1)[0], "/f", f"/reg:{self.view}")
        return False


class RunLogStart(Scenario):
    def first_line(self, trace):
        """The start event of the program's run, which must be the run's first line."""
        pid = program_pid(trace)
        mine = [line.event for line in read_run_log() if line.pid == pid]
        starts = [i for i, event in enumerate(mine) if event.startswith("start ")]
        self.assertTrue(starts, f"no start line for pid {pid}\n{trace}")
        facts = start_facts(mine[starts[-1]])
        self.assertIsNotNone(facts, mine[starts[-1]])
        return facts

    def expected_system(self):
        """What the prefix says of itself, read without the program."""
        nt = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
        windows = f"{reg_value(nt, 'CurrentVersion')}.{reg_value(nt, 'CurrentBuildNumber')}"
        rc, out = wine("cmd", "/c", "echo %TEMP%")
        self.assertEqual(rc, 0, out)
        return windows, out.strip() + "\\"

    def check_start(self, trace, exe, raw, control):
        command_line, facts = self.first_line(trace)
        windows, temp = self.expected_system()
        # Exactly as received: hostsim's own quoting of the program, HWND=
        # first, then the arguments, and the raw text unchanged at the end.
        self.assertRegex(command_line, r'^"' + re.escape(winpath(exe)) + r'" HWND=-?\d+ ', command_line)
        self.assertTrue(command_line.endswith(" " + raw), command_line)
        self.assertEqual(list(facts)[:len(FIELDS)], FIELDS, facts)
        expected = {"version": file_version(exe).rsplit(".", 1)[0], "width": pe_width(exe), "windows": windows,
                    # Wine runs every program as an elevated administrator.
                    "integrity": "high", "elevated": "yes", "temp": temp, **control}
        self.assertEqual(facts, expected, command_line)

    def test_the_first_line_names_the_control_of_this_width_or_says_why_there_is_none(self):
        server = reg_value(CLASS_KEY)
        self.assertIsNotNone(server, "the simulator is registered for the suite")
        width = pe_width(BIN / "cephlink.exe")
        rows = [  # what, registration, facts of the control, the box's ending (None: no box)
            ("registered for this width", None,
             {"control": server, "control_version": file_version(BIN / "cephsim.dll")}, None),
            ("not registered", "none", {"control": "not registered"}, ""),
        ]
        if width == "64":
            other = OTHER_BIN / "cephsim.dll"
            note = "registered for 32-bit programs only (install the 32-bit cephlink)"
            rows.append(("registered for 32-bit programs only", "other",
                         {"control": note, "control_path": winpath(other), "control_version": file_version(other)},
                         "; the cephalostat control is " + note))
        raw = 'ZOOM="1 5" DPI=3\\"00'
        for row, (what, registration, control, box_end) in enumerate(rows, 1):
            with self.subTest(row=row, what=what):
                out = self.outdir(f"out{row}")
                args = [f"PNR={row}", f"OUTDIR={winpath(out)}\\"]
                options = ["--raw", raw]
                if registration is None:
                    trace = self.run_host(args, actions=["wait:Idle", "close"], options=options)
                elif registration == "none":
                    with SimulatorUnregistered():
                        trace = self.run_host(args, actions=["wait:Error", "close"], options=options)
                else:
                    self.assertTrue((OTHER_BIN / "cephsim.dll").is_file(), OTHER_BIN)
                    with SimulatorUnregistered(), OtherWidthRegistered(OTHER_BIN / "cephsim.dll", 32):
                        trace = self.run_host(args, actions=["wait:Error", "close"], options=options)
                self.check_start(trace, BIN / "cephlink.exe", raw, control)
                if box_end is None:
                    self.assertEqual((trace.boxes, trace.statuses()), ([], ["Idle"]), trace)
                else:
                    self.assertEqual(trace.statuses(), ["Error"], trace)
                    self.assertEqual(len(trace.boxes), 1, trace)
                    text = trace.boxes[0][1]
                    self.assertTrue(text.startswith(CREATE_ERROR) and text.endswith(box_end), text)
                    if not box_end:
                        self.assertNotIn("registered for", text)
                self.assertEnded(trace)

    @unittest.skipUnless(pe_width(BIN / "cephlink.exe") == "64", "a 32-bit prefix has one registry view only")
    @unittest.skipUnless(runs_32_bit_programs(), "this machine runs no 32-bit programs")
    def test_the_32_bit_program_names_a_control_registered_for_64_bit_programs_only(self):
        exe = OTHER_BIN / "cephlink.exe"
        note = "registered for 64-bit programs only (install the 64-bit cephlink)"
        out = self.outdir()
        raw = "DPI=300"
        trace = self.run_host(["PNR=8", f"OUTDIR={winpath(out)}\\"], actions=["wait:Error", "close"],
                              options=["--raw", raw], exe=winpath(exe))
        self.check_start(trace, exe, raw, {"control": note, "control_path": reg_value(CLASS_KEY),
                                           "control_version": file_version(BIN / "cephsim.dll")})
        self.assertEqual(len(trace.boxes), 1, trace)
        self.assertTrue(trace.boxes[0][1].endswith("; the cephalostat control is " + note), trace.boxes)
        self.assertEnded(trace)


if __name__ == "__main__":
    main()
