"""When something else fails: a real access violation in the vendor's code,
a close while the host is hung, and errors of kinds other than the
program's own, as the host and support see them."""

import re
import subprocess
import time

from cephtest import (RUN_8BIT, BIN, LOADER, PREFIX, RUN_LOG, Scenario, fields, main, program_pid, read_run_log, unescape,
                      wine_env, winpath, write_ini)

PNR = 61
SMALL = {"Width": "640", "Height": "480"}
ACCESS_VIOLATION = 0xC0000005
CRASHES = RUN_LOG.parent / "crashes"
DUMP_NAME = re.compile(r"cephlink-\d{8}-\d{6}-(\d+)\.dmp")
CRASH_LINE = re.compile(r'crash c0000005 at cephsim\.dll\+0x[0-9a-f]+, dump "(.*)"')
OUT_OF_MEMORY = "cephlink_allocseam.exe"


def events_of(pid):
    """The events of the newest run with that process id (Wine hands the same
    small ids out again)."""
    events = [line.event for line in read_run_log() if line.pid == pid]
    starts = [i for i, event in enumerate(events) if event.startswith("start ")]
    return events[starts[-1]:] if starts else events


def prefix_path(windows_path):
    """A C:\\ path of the program's, in the prefix."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    return PREFIX / "drive_c" / windows_path[3:].replace("\\", "/")


class Failures(Scenario):
    def args(self):
        return [f"PNR={PNR}", f"OUTDIR={winpath(self.outdir())}\\"]

    def crash_facts(self, trace):
        """The run log's crash line of this run and the dump it names, or what
        is missing."""
        pid = program_pid(trace)
        lines = [e for e in events_of(pid) if e.startswith("crash ")]
        if len(lines) != 1:
            return None, f"crash lines {lines}"
        match = CRASH_LINE.fullmatch(lines[0])
        if not match:
            return None, f"crash line {lines[0]!r}"
        dump = prefix_path(unescape(match[1]))
        name = DUMP_NAME.fullmatch(dump.name)
        if dump.parent != CRASHES or not name or int(name[1]) != pid:
            return None, f"dump {dump} is not this process's in {CRASHES}"
        return dump, None

    def test_a_crash_in_the_vendors_code_ends_the_program_and_tells_the_host(self):
        settings = "Inst\u00e4llningar..."
        cases = [
            # row, where, simulator settings, actions, statuses the host saw before the end
            (1, "AcquireImage", {"Control": {"CrashAcquireImage": "1"}}, ["wait:Idle", "click:Ta bild"],
             ["Idle", "Take X-ray now"]),
            (2, "ShowPropertiesDialog", {"Control": {"CrashShowPropertiesDialog": "1"}},
             ["wait:Idle", f"click:{settings}"], ["Idle"]),
            (3, "the control's last release", {"Control": {"CrashRelease": "1"}}, ["wait:Idle", "close"], ["Idle"]),
            (4, "the second call of the image's slot 7", {"Image": {"CrashSlot7": "2", **SMALL}},
             ["wait:Idle", "click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "click:Ta bild"],
             RUN_8BIT + ["Take X-ray now", "New image available"]),
        ]
        for row, where, sim, actions, statuses in cases:
            with self.subTest(row=row, where=where):
                self.setUp()
                sim.setdefault("Image", SMALL)
                trace = self.run_host(self.args(), actions=actions, sim=sim, timeout=60)
                key = next(k for section in sim.values() for k in section if k.startswith("Crash"))
                self.assertIn(f"crash {key}", trace.sim_log, f"row {row}: the simulator did not fault\n{trace}")
                # Ended by itself, with the fault's code, and no later than the report's bound.
                self.assertEqual(trace.exit_code, ACCESS_VIOLATION, f"row {row}: exit code\n{trace}")
                self.assertEqual(trace.statuses(), statuses, f"row {row}: statuses\n{trace}")
                names = trace.names()
                self.assertEqual((names.count("XRAY_TRANSFERRED"), names[-1:]), (1, ["XRAY_TRANSFERRED"]),
                                 f"row {row}: one XRAY_TRANSFERRED, last\n{trace}")
                last = [line for line in trace.lines if line.startswith("MSG XRAY_TRANSFERRED")][0]
                self.assertEqual((fields(last)["wparam"], fields(last)["lparam"]), (str(PNR), "0"),
                                 f"row {row}\n{trace}")
                dump, problem = self.crash_facts(trace)
                self.assertIsNone(problem, f"row {row}: {problem}\n{trace}")
                self.assertEqual(dump.read_bytes()[:4], b"MDMP", f"row {row}: {dump}")

    def test_the_crash_folder_keeps_the_last_ten_dumps(self):
        CRASHES.mkdir(parents=True, exist_ok=True)
        for old in CRASHES.glob("cephlink-*.dmp"):
            old.unlink()
        # Ten dumps of earlier crashes, the oldest first; and files that are
        # no dumps of ours, which stay whatever their number.
        earlier = [f"cephlink-20000101-0000{n:02d}-{100 + n}.dmp" for n in range(10)]
        for name in earlier:
            (CRASHES / name).write_bytes(b"MDMP earlier")
        others = ["notes.txt", "cephlink-old.dmp", "other-20000101-000000-1.dmp"]
        for name in others:
            (CRASHES / name).write_bytes(b"not a dump of cephlink")
        trace = self.run_host(self.args(), actions=["wait:Idle", "click:Ta bild"],
                              sim={"Control": {"CrashAcquireImage": "1"}, "Image": SMALL})
        self.assertEqual(trace.exit_code, ACCESS_VIOLATION, trace)
        dump, problem = self.crash_facts(trace)
        self.assertIsNone(problem, f"{problem}\n{trace}")
        left = sorted(p.name for p in CRASHES.iterdir())
        self.assertEqual(left, sorted(earlier[1:] + [dump.name] + others), "the eleventh removes the oldest alone")

    def test_a_close_during_a_host_hang_leaves_nothing_behind(self):
        """The close comes while the host hangs for 20 s in its handler of
        "Image saved", after the program's own 5 s wait for it has run out."""
        config, sim_log = self.work / "sim.ini", self.work / "sim.log"
        write_ini(config, {"Control": {"LogDetach": "1"}, "Image": SMALL})
        out = self.work / "trace.txt"
        actions = ["wait:Idle", "click:Ta bild", "waitpanel:Image saved", "sleep:6000", "close", "waitgone",
                   "sleep:1000", "windows"]
        command = [LOADER, str(BIN / "hostsim.exe"), "--timeout", "90", "--hang-at", "Image saved:20000"]
        for action in actions:
            command += ["--do", action]
        command += ["--", *self.args()]
        env = wine_env({"CEPHSIM_CONFIG": winpath(config), "CEPHSIM_LOG": winpath(sim_log)})
        closed_at = unloaded_at = listed_at = None
        sim_log_when_listed = trace_when_listed = ""
        with open(out, "wb") as stdout, open(self.work / "stderr.txt", "wb") as stderr:
            host = subprocess.Popen(command, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL, env=env)
            try:
                while host.poll() is None:
                    now = time.monotonic()
                    text = out.read_text(encoding="utf-8", errors="replace")
                    log = sim_log.read_text(encoding="utf-8") if sim_log.exists() else ""
                    if closed_at is None and "ACTION close" in text:
                        closed_at = now
                    if unloaded_at is None and "DLL_PROCESS_DETACH" in log:
                        unloaded_at = now
                    if listed_at is None and "TOPLEVEL" in text:
                        listed_at, sim_log_when_listed, trace_when_listed = now, log, text
                    time.sleep(0.05)
            finally:
                if host.poll() is None:
                    host.kill()
        trace_text = out.read_text(encoding="utf-8", errors="replace")
        lines = trace_text.splitlines()
        self.assertIsNotNone(listed_at, trace_text)
        self.assertNotIn("WAKE", trace_when_listed, "the host was to be hung still when the windows were listed")
        toplevel = [fields(line) for line in lines if line.startswith("TOPLEVEL ")]
        self.assertEqual([w for w in toplevel if w.get("visible") == "1"], [], f"a window is still visible\n{trace_text}")
        # Unloaded while the process went on, not at its end, a few seconds after the close.
        self.assertIn("DLL_PROCESS_DETACH FreeLibrary", sim_log_when_listed, trace_text)
        self.assertLess(unloaded_at - closed_at, 5.0, "the simulator's DLL was unloaded late")
        # After the hang every message, once, in order, XRAY_TRANSFERRED last.
        messages = [(line.split()[1], fields(line).get("text")) for line in lines if line.startswith("MSG ")]
        image = winpath(self.work / "out" / str(PNR) / f"Rtg{PNR}_1.bmp")
        self.assertEqual(messages, [("XRAY_STATUS_CHANGED", s) for s in RUN_8BIT] +
                         [("XRAY_NEW_IMAGE", image), ("XRAY_TRANSFERRED", None)], trace_text)
        wake = lines.index('WAKE at="Image saved"')
        self.assertTrue(lines[wake + 1].startswith("MSG XRAY_NEW_IMAGE"), trace_text)
        self.assertEqual(lines[-1], "EXIT code=0", trace_text)
        pid = int(fields(lines[0])["pid"])
        events = events_of(pid)
        waiting = [e for e in events if e.startswith("waiting ")]
        # "Image saved" still in the host's handler, and the two behind it.
        self.assertEqual(waiting, ["waiting up to 600000 ms for the host to handle 3 messages; the window is closed "
                                   "and nothing of the device is held"], "\n".join(events))
        self.assertEqual(events[-1], "end exit=0 undelivered=0", "\n".join(events))

    def test_out_of_memory_at_the_edges_is_their_error(self):
        """A real std::bad_alloc from the program's own allocation, in a test
        build whose allocator the simulator makes fail once."""
        settings = "Inst\u00e4llningar..."
        cases = [
            # row, simulator settings, actions, statuses, the box's fixed part
            (1, {"FailHostAllocationInCreate": "1"}, ["waitbox", "sleep:300", "close"], ["Error"],
             "Error in AcquireCtrl.Create: "),
            # A description too long for a string's own buffer: reading it is
            # the allocation that fails.
            (2, {"FailHostAllocationInShowPropertiesDialog": "1",
                 "FailShowPropertiesDialog": "Settings are locked by the administrator"},
             ["wait:Idle", f"click:{settings}", "waitbox", "sleep:300", "close"], ["Idle"], "Error in ShowSettings: "),
        ]
        for row, control, actions, statuses, fixed in cases:
            with self.subTest(row=row, control=control):
                self.setUp()
                trace = self.run_host(self.args(), actions=actions, sim={"Control": control},
                                      exe=winpath(BIN / OUT_OF_MEMORY))
                key = next(iter(control))
                self.assertIn(f"host allocation fails {key}", trace.sim_log, f"row {row}: no allocation failed\n{trace}")
                self.assertEqual(trace.statuses(), statuses, f"row {row}\n{trace}")
                self.assertEqual(len(trace.boxes), 1, f"row {row}\n{trace}")
                caption, text = trace.boxes[0]
                # The program's part exactly; the system's words for
                # E_OUTOFMEMORY differ between Windows and Wine.
                self.assertEqual((caption, text[:len(fixed)]), ("Information", fixed), f"row {row}\n{trace}")
                words = text[len(fixed):]
                self.assertTrue(words and "bad_alloc" not in words, f"row {row}: {text!r}")
                self.assertEnded(trace)


if __name__ == "__main__":
    main()
