"""Runs scenarios through the host simulator under Wine and reads their traces.

Each scenario starts hostsim.exe (which starts cephlink.exe) in the build's
private Wine prefix, with the cephalostat simulator configured by a settings
file of the test's own, and returns what the host saw: its messages, the
program's message boxes and the simulator's call log.
"""

import os
import pwd
import re
import shutil
import struct
import subprocess
import unittest
from dataclasses import dataclass, field
from pathlib import Path

BIN = Path(os.environ["CEPHLINK_BIN"])
LOADER = os.environ["CEPHLINK_WINE_LOADER"]
# A lane of scenarios of its own (scripts/test) names the prefix it runs in.
PREFIX = Path(os.environ.get("CEPHLINK_E2E_WINEPREFIX") or os.environ["WINEPREFIX"])
WORK = Path(os.environ.get("CEPHLINK_E2E_WORK", BIN.parent / "e2e-work"))

# What the program's GetTempPathW gives inside the prefix.
# (Wine names the profile after the Unix account, whatever $USER says.)
WINE_TEMP = PREFIX / "drive_c" / "users" / pwd.getpwuid(os.getuid()).pw_name / "Temp"

# A run's statuses as the host sees them, in order (src/reporting/Statuses.h):
# through the control in 8 bits, and with a debug image up to its store.
RUN_8BIT = ["Idle", "Take X-ray now", "New image available", "Image saved"]
DEBUG_EXPOSURE = ["Idle", "Take X-ray now", "Exponerar, v\u00e4nta...", "Ny bild tillg\u00e4nglig"]
RUN_DEBUG = DEBUG_EXPOSURE + ["Image saved"]


def file_version(path) -> str | None:
    """A PE file's version from its VS_FIXEDFILEINFO, "1.11.1.0"; None
    without one. Read from the bytes, not through the program's own code."""
    data = Path(path).read_bytes()
    # The resource's key, then its fixed part 32-bit aligned: the signature
    # alone also turns up in code that compares with it.
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = data.find(key)
    while at >= 0:
        fixed = at - 6 + 40
        if data[fixed:fixed + 4] == struct.pack("<I", 0xFEEF04BD):
            high, low = struct.unpack_from("<II", data, fixed + 8)
            return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
        at = data.find(key, at + 1)
    return None


def build_version() -> str:
    """The version the build gave the program under test, from its version
    resource (VS_FIXEDFILEINFO), so that an unpacked package answers too."""
    version = file_version(BIN / "cephlink.exe")
    if version is None:
        raise AssertionError(f"{BIN / 'cephlink.exe'} has no version resource")
    return version.rsplit(".", 1)[0]


def winpath(path) -> str:
    """The Windows form of a Unix path, through Wine's drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wine_env(extra=None):
    env = dict(os.environ)
    env.update({"WINEPREFIX": str(PREFIX), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    if extra:
        env.update(extra)
    return env


_UNESCAPE = re.compile(r'\\(\\|"|r|n|x[0-9A-Fa-f]{2})')


def unescape(text: str) -> str:
    def one(match):
        s = match.group(1)
        return {"\\": "\\", '"': '"', "r": "\r", "n": "\n"}.get(s) or chr(int(s[1:], 16))
    return _UNESCAPE.sub(one, text)


_FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S*)')


def fields(line: str) -> dict:
    result = {}
    for key, value in _FIELD.findall(line):
        result[key] = unescape(value[1:-1]) if value.startswith('"') else value
    return result


@dataclass
class Message:
    name: str
    wparam: int
    text: str | None
    visible: str | None


@dataclass
class Trace:
    lines: list
    exit_code: int | None
    sim_log: list = field(default_factory=list)
    # hostsim's own exit status and its stderr, where Wine says why a program
    # did not start.
    status: int | None = None
    stderr: str = ""

    @property
    def messages(self):
        out = []
        for line in self.lines:
            if line.startswith("MSG "):
                f = fields(line)
                name = line.split()[1]
                text = f.get("text")
                if text == "<none>":
                    text = None
                out.append(Message(name, int(f.get("wparam", "0"), 0), text, f.get("visible")))
        return out

    def statuses(self):
        return [m.text for m in self.messages if m.name == "XRAY_STATUS_CHANGED"]

    def status_messages(self):
        return [m for m in self.messages if m.name == "XRAY_STATUS_CHANGED"]

    def names(self):
        return [m.name for m in self.messages]

    @property
    def boxes(self):
        return [(fields(l).get("caption"), fields(l).get("text")) for l in self.lines if l.startswith("BOX ")]

    def prefixed(self, prefix):
        return [fields(l) for l in self.lines if l.startswith(prefix + " ")]

    def log_lines(self):
        return [fields(l).get("") or unescape(l[5:-1]) for l in self.lines if l.startswith("LOG ")]

    def __str__(self):
        return "\n".join(self.lines + ["-- simulator log --"] + self.sim_log
                         + [f"-- hostsim's exit status {self.status}, its stderr --", self.stderr])


def write_ini(path: Path, sections: dict):
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{k}={v}" for k, v in keys.items())
    # UTF-16 with a byte-order mark: the profile reader keeps every character.
    path.write_text("\r\n".join(lines) + "\r\n", encoding="utf-16")


class Scenario(unittest.TestCase):
    """Base class: a fresh work directory per test and a runner for hostsim."""

    def setUp(self):
        self.work = WORK / self.id().split(".", 1)[-1]
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.runs = 0
        # The scenarios run one at a time: what an earlier one left in the
        # temporary directory or kept would be found, and offered, here.
        for leftover in [*WINE_TEMP.glob("RTG_PX_tmp*"), *WINE_TEMP.glob("cephlink-run-*")]:
            leftover.unlink()
        shutil.rmtree(UNSAVED, ignore_errors=True)

    def run_host(self, args, actions=(), sim=None, options=(), timeout=60, env=None, exe=None, cwd=None) -> Trace:
        # Each run's files of its own (work/run<n>/), so that a failing row
        # shows its own trace and stderr, not the next row's.
        self.runs += 1
        run = self.work / f"run{self.runs}"
        run.mkdir()
        self.sim_log = run / "sim.log"
        config = run / "sim.ini"
        write_ini(config, sim or {})
        extra = {"CEPHSIM_CONFIG": winpath(config), "CEPHSIM_LOG": winpath(self.sim_log)}
        if env:
            extra.update(env)
        command = [LOADER, str(BIN / "hostsim.exe"), "--timeout", str(timeout)]
        if exe:
            command += ["--exe", exe]
        command += list(options)
        for action in actions:
            command += ["--do", action]
        command += ["--", *args]
        out, err = run / "trace.txt", run / "stderr.txt"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            done = subprocess.run(command, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                                  env=wine_env(extra), timeout=timeout + 30, check=False, cwd=cwd)
        lines = out.read_text(encoding="utf-8", errors="replace").splitlines()
        exit_code = None
        for line in lines:
            if line.startswith("EXIT "):
                exit_code = int(fields(line)["code"])
        sim_log = self.sim_log.read_text(encoding="utf-8").splitlines() if self.sim_log.exists() else []
        return Trace(lines, exit_code, sim_log, done.returncode, err.read_text(encoding="utf-8", errors="replace"))

    def outdir(self, name="out") -> Path:
        path = self.work / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def assertEnded(self, trace: Trace):
        self.assertEqual(trace.exit_code, 0, f"program did not end normally\n{trace}")
        self.assertEqual(trace.names()[-1:], ["XRAY_TRANSFERRED"], f"last message\n{trace}")


def regsvr32(*args):
    subprocess.run([LOADER, "regsvr32", "/s", *args], env=wine_env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


class SimulatorUnregistered:
    """The cephalostat simulator taken out of the prefix's registry, for the
    length of a with-block (the Wine tests run one at a time)."""

    def __enter__(self):
        regsvr32("/u", str(BIN / "cephsim.dll"))
        return self

    def __exit__(self, *exc):
        regsvr32(str(BIN / "cephsim.dll"))
        return False


def main():
    unittest.main(verbosity=2)


# The program's folder inside the prefix (%LOCALAPPDATA%\cephlink): its
# run log, and the images it kept because their store did not succeed.
PROGRAM_DATA = PREFIX / "drive_c" / "users" / pwd.getpwuid(os.getuid()).pw_name / "AppData" / "Local" / "cephlink"
RUN_LOG = PROGRAM_DATA / "cephlink.log"
UNSAVED = PROGRAM_DATA / "unsaved"

RUN_LOG_LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) pid=(\d+) pnr=(-?\d+) (.*)")


@dataclass
class LogLine:
    stamp: str
    pid: int
    pnr: int
    event: str


def read_run_log(path: Path = RUN_LOG) -> list:
    """Every line of one log file; a line that is not a whole log line is
    kept as a LogLine with pid -1, so a check can name it."""
    if not path.exists():
        return []
    out = []
    for line in path.read_bytes().decode("utf-8", errors="replace").split("\r\n"):
        if not line:
            continue
        match = RUN_LOG_LINE.fullmatch(line)
        out.append(LogLine(match[1], int(match[2]), int(match[3]), match[4]) if match
                   else LogLine("", -1, 0, line))
    return out


_START = re.compile(r'start ("(?:[^"\\]|\\.)*")(.*)')


def start_facts(event: str):
    """A start event's command line as the program received it, and the
    fields after it (version=, width=, control=, ...); None for another event."""
    match = _START.fullmatch(event)
    if not match:
        return None
    return unescape(match[1][1:-1]), fields(match[2])


def program_pid(trace: Trace) -> int:
    """The program's process id, from hostsim's START line."""
    for line in trace.lines:
        if line.startswith("START "):
            return int(fields(line)["pid"])
    return -1


class HostRun:
    """hostsim started in the background, for runs that overlap; wait()
    gives its Trace."""

    def __init__(self, work: Path, args, actions=(), options=(), timeout=60, env=None, sim=None):
        work.mkdir(parents=True, exist_ok=True)
        self.out = work / "trace.txt"
        self.sim_log = work / "sim.log"
        config = work / "sim.ini"
        write_ini(config, sim or {})
        extra = {"CEPHSIM_CONFIG": winpath(config), "CEPHSIM_LOG": winpath(work / "sim.log")}
        extra.update(env or {})
        command = [LOADER, str(BIN / "hostsim.exe"), "--timeout", str(timeout), *options]
        for action in actions:
            command += ["--do", action]
        command += ["--", *args]
        self.timeout = timeout
        self.err = work / "stderr.txt"
        with open(self.out, "wb") as stdout, open(self.err, "wb") as stderr:
            self.process = subprocess.Popen(command, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                                            env=wine_env(extra))

    def wait(self) -> Trace:
        status = self.process.wait(timeout=self.timeout + 30)
        lines = self.out.read_text(encoding="utf-8", errors="replace").splitlines()
        codes = [int(fields(l)["code"]) for l in lines if l.startswith("EXIT ")]
        sim_log = self.sim_log.read_text(encoding="utf-8").splitlines() if self.sim_log.exists() else []
        return Trace(lines, codes[0] if codes else None, sim_log, status,
                     self.err.read_text(encoding="utf-8", errors="replace"))


def file_versions(roots, skip=()) -> dict:
    """Every file and folder below roots, by path: a file's size and last
    write, None for a folder. What skip names is left out."""
    skipped = {Path(p).resolve() for p in skip}
    found = {}
    for root in roots:
        for top, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if (Path(top) / d).resolve() not in skipped]
            files = [f for f in files if (Path(top) / f).resolve() not in skipped]
            for name in dirs + files:
                path = Path(top) / name
                try:
                    info = path.lstat()
                except FileNotFoundError:
                    continue
                found[path] = (info.st_size, info.st_mtime_ns) if name in files else None
    return found


def changes(before: dict, after: dict) -> list:
    """What was made, changed or removed between two file_versions."""
    return sorted(str(p) for p in before.keys() | after.keys() if before.get(p, "gone") != after.get(p, "gone"))
