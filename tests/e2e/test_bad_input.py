"""Bad input from the host's side: a command line near the system's limit,
output directories and debug images that name no such thing, and a host
window that is no host.

Every row ends in a clear box or in the documented behaviour, with no crash
(exit status 0, no dump, no crash line in the run log), and with nothing
written outside the patient directory, the temporary directory and the
program's own folder: the prefix's drive C:, the folder the program lies in
and the row's sandbox (the program's current directory, and where its output
directory lies) are listed before and after.
"""

import shutil
from pathlib import Path

from cephtest import (DEBUG_EXPOSURE, RUN_8BIT, BIN, PREFIX, PROGRAM_DATA, RUN_LOG, WINE_TEMP, Scenario, changes, fields, file_versions,
                      main, program_pid, read_run_log, start_facts, winpath)

SMALL = {"Image": {"Width": "64", "Height": "48"}}
INVALID = "Invalid parameter!\r\rRestart the application with a valid parameter!"
BAD_OUTDIR = "Utkatalogen \u00e4r felaktig!\r\rV\u00e4lj Standardr\u00f6ntgenkatalog i Systemregistret - Bilder!"
TAKE = ["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"]
TAKE_UNSAVED = ["click:Ta bild", "wait:Image not saved", "close"]
# The command line a host may pass: CreateProcessW takes at most 32,767
# characters with the terminating null.
LONG_COMMAND_LINE = 32000


def windows_form(path) -> str:
    """A path as the program names it: the prefix's drive is C:."""
    try:
        rest = Path(path).relative_to(PREFIX / "drive_c")
    except ValueError:
        return winpath(path)
    return "C:\\" + str(rest).replace("/", "\\")


class BadInput(Scenario):
    def setUp(self):
        super().setUp()
        self.sandboxes = 0

    def sandbox(self):
        self.sandboxes += 1
        path = self.work / f"sandbox{self.sandboxes}"
        path.mkdir()
        return path

    def run_row(self, sandbox, args, actions, patient_dirs, sim=SMALL, options=(), unwatched=(), timeout=60):
        """Runs hostsim in the sandbox and checks what every row must: the
        program ended by itself with 0, left no dump, and wrote nothing but
        in patient_dirs, the temporary directory and its own folder."""
        for directory in patient_dirs:
            shutil.rmtree(directory, ignore_errors=True)
        drive_c = PREFIX / "drive_c"
        skip = [WINE_TEMP, PROGRAM_DATA, *patient_dirs, *unwatched]
        before = file_versions([drive_c, BIN, sandbox], skip)
        dumps = set((PROGRAM_DATA / "crashes").glob("*"))
        trace = self.run_host(args, actions=actions, sim=sim, options=options, cwd=sandbox, timeout=timeout)
        self.assertEqual(trace.exit_code, 0, f"the program did not end by itself with 0\n{trace}")
        self.assertEqual(set((PROGRAM_DATA / "crashes").glob("*")) - dumps, set(), f"a crash dump\n{trace}")
        crashes = [event for event in self.run_log_of(trace) if event.startswith("crash")]
        self.assertEqual(crashes, [], trace)
        written = changes(before, file_versions([drive_c, BIN, sandbox], skip))
        self.assertEqual(written, [], f"written outside the patient directory and the program's folders\n{trace}")
        return trace

    def run_log_of(self, trace) -> list:
        """The run log's events of this run: its process's from its last
        start on (process ids come back in later Wine sessions), also when
        the log was moved aside meanwhile."""
        pid = program_pid(trace)
        lines = [l for l in read_run_log(RUN_LOG.with_name(RUN_LOG.name + ".1")) + read_run_log() if l.pid == pid]
        starts = [i for i, l in enumerate(lines) if l.event.startswith('start "')]
        self.assertTrue(starts, f"no start line of process {pid} in the run log\n{trace}")
        return [l.event for l in lines[starts[-1]:]]

    def start_line(self, trace) -> str:
        """The command line as the program read it, from its own run log
        (the start line's quoted text; the run's facts follow it)."""
        facts = start_facts(self.run_log_of(trace)[0])
        self.assertIsNotNone(facts, self.run_log_of(trace)[:1])
        return facts[0]

    def assertStored(self, trace, directory, name, content=None):
        """The host was told of one new image, the real file name in
        directory, whose bytes are content when given."""
        stored = directory / name
        self.assertTrue(stored.is_file(), f"no {stored}\n{trace}")
        images = [m.text for m in trace.messages if m.name == "XRAY_NEW_IMAGE"]
        self.assertEqual(images, [windows_form(stored)], trace)
        if content is not None:
            self.assertEqual(stored.read_bytes(), content, f"{stored} is not the debug image\n{trace}")

    def test_command_line_near_the_system_limit(self):
        # The last argument is lengthened with its own last character until
        # the program's command line is 32,000 characters long.
        cases = [  # row, last argument, actions, boxes, statuses
            ("unknown key", "XKEY=x", TAKE, [], RUN_8BIT),
            ("resolution", "DPI=3", TAKE, [], RUN_8BIT),
            ("patient number", "PNR=1", ["close"], [INVALID], []),
            ("output directory", "OUTDIR=Z:\\nowhere\\x", TAKE, [BAD_OUTDIR], RUN_8BIT),
            ("debug image", "DEBUGIMAGE=Z:\\nowhere\\x.bmp", TAKE, [], RUN_8BIT),
        ]
        for row, (name, last, actions, boxes, statuses) in enumerate(cases):
            with self.subTest(row=row, case=name):
                sandbox = self.sandbox()
                out = sandbox / "out"
                out.mkdir()
                pnr = str(4100 + row)
                patient = (WINE_TEMP if name == "output directory" else out) / pnr
                trace = self.run_row(sandbox, [f"PNR={pnr}", f"OUTDIR={winpath(out)}\\", "DPI=300", last], actions,
                                     [patient], options=["--fill-to", str(LONG_COMMAND_LINE)])
                line = self.start_line(trace)
                self.assertEqual(len(line), LONG_COMMAND_LINE, f"row {row}: the command line arrived cut\n{trace}")
                self.assertEqual([b[1] for b in trace.boxes], boxes, f"row {row}\n{trace}")
                self.assertEqual(trace.statuses(), statuses, f"row {row}\n{trace}")
                if not statuses:
                    self.assertEqual(trace.messages, [], f"row {row}: message ids stay 0\n{trace}")
                    self.assertEqual(list(out.iterdir()), [], f"row {row}: no patient directory")
                    continue
                self.assertEnded(trace)
                self.assertStored(trace, patient, f"Rtg{pnr}_1.bmp")
                sidecar = (patient / f"Rtg{pnr}_1.xnf").read_bytes().decode("ascii")
                resolution = [k for k in sidecar.split("\r\n") if k.startswith("Resolution=")]
                value = line.rsplit(" ", 1)[1][len("DPI="):] if name == "resolution" else "300"
                self.assertEqual(resolution, ["Resolution=" + value], f"row {row}: the sidecar's resolution")
                if name == "debug image":
                    self.assertIn("call AcquireImage", trace.sim_log, "a missing debug image: the control acquires")

    def test_output_directories_that_are_no_directory(self):
        # Each falls back to the temporary directory after the box, and the
        # image is stored there: a device never counts as the directory.
        long_missing = ("Z:\\" + "\\".join(["d" * 99] * 10))[:1000]
        self.assertEqual(len(long_missing), 1000)
        cases = [  # row, OUTDIR value
            ("1,000 characters, missing", long_missing),
            ("NUL", "NUL"),
            ("NUL with a backslash", "NUL\\"),
            ("CON", "CON"),
            ("a pipe", "\\\\.\\PIPE\\x"),
            ("a pipe with a backslash", "\\\\.\\PIPE\\x\\"),
            ("the pipes' root", "\\\\.\\PIPE\\"),
            ("NUL inside a directory", None),
        ]
        for row, (name, value) in enumerate(cases):
            with self.subTest(row=row, case=name):
                sandbox = self.sandbox()
                if value is None:
                    value = winpath(sandbox) + "\\NUL\\"
                pnr = str(4200 + row)
                patient = WINE_TEMP / pnr
                trace = self.run_row(sandbox, [f"PNR={pnr}", f"OUTDIR={value}", "DPI=300"], TAKE, [patient])
                self.assertEqual(trace.boxes, [("Information", BAD_OUTDIR)], f"row {row}\n{trace}")
                self.assertEqual(trace.statuses(), RUN_8BIT, f"row {row}\n{trace}")
                self.assertStored(trace, patient, f"Rtg{pnr}_1.bmp")
                self.assertEnded(trace)

    def test_output_directory_of_1000_characters_that_exists(self):
        sandbox = self.sandbox()
        deep = sandbox / "long"
        while len(winpath(deep)) < 1000 - 100:
            deep = deep / ("d" * 99)
        deep = deep / ("e" * (999 - len(winpath(deep)) - 1))
        deep.mkdir(parents=True)
        value = winpath(deep) + "\\"
        self.assertEqual(len(value), 1000)
        patient = deep / "4250"
        trace = self.run_row(sandbox, ["PNR=4250", f"OUTDIR={value}", "DPI=300"], TAKE, [patient])
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        self.assertEnded(trace)
        # Windows refuses a path beyond MAX_PATH to a program that has not
        # declared itself long-path aware, so the box and the temporary
        # directory would follow there; Wine takes the directory.
        self.assertEqual(trace.boxes, [], "Wine takes a path of 1,000 characters\n" + str(trace))
        stored = patient / "Rtg4250_1.bmp"
        self.assertTrue(stored.is_file(), trace)
        # No atom holds such a path: the host gets the short form, which
        # names the same file, or none at all.
        images = [m.text for m in trace.messages if m.name == "XRAY_NEW_IMAGE"]
        self.assertEqual(len(images), 1, trace)
        if images[0] is not None:
            self.assertLessEqual(len(images[0]), 255, trace)
            self.assertTrue(images[0].upper().endswith(".BMP"), trace)
        # The profile writer cannot take the sidecar's path: no sidecar, and
        # none written anywhere else (the row's check above).
        self.assertEqual(sorted(p.name for p in patient.iterdir()), ["Rtg4250_1.bmp"], trace)

    def test_debug_images_that_are_no_file(self):
        cases = [  # row, DEBUGIMAGE value (None: the sandbox itself)
            ("a directory", None),
            ("NUL", "NUL"),
            ("CON", "CON"),
            ("COM1", "COM1"),
            ("NUL inside a directory", "nul.bmp"),
            ("a pipe", "\\\\.\\PIPE\\x"),
        ]
        for row, (name, value) in enumerate(cases):
            with self.subTest(row=row, case=name):
                sandbox = self.sandbox()
                out = sandbox / "out"
                out.mkdir()
                if value is None:
                    value = winpath(sandbox)
                elif value == "nul.bmp":
                    value = winpath(sandbox) + "\\nul.bmp"
                pnr = str(4300 + row)
                trace = self.run_row(sandbox, [f"PNR={pnr}", f"OUTDIR={winpath(out)}\\", f"DEBUGIMAGE={value}"], TAKE,
                                     [out / pnr], timeout=40)
                # Not a file: the run acquires through the control.
                self.assertEqual(trace.boxes, [], f"row {row}\n{trace}")
                self.assertEqual(trace.statuses(), RUN_8BIT, f"row {row}\n{trace}")
                self.assertIn("call AcquireImage", trace.sim_log, f"row {row}\n{trace}")
                self.assertStored(trace, out / pnr, f"Rtg{pnr}_1.bmp")
                self.assertEnded(trace)

    def test_debug_image_still_being_written(self):
        # Another program holds the debug image open for writing, open to
        # other readers and writers, and writes it a chunk at a time; the
        # run begins right after it began.
        cases = [  # row, how long it writes (ms), the run's end
            ("done within the program's wait", 1500, "stored"),
            ("longer than the program waits", 20000, "not stored"),
        ]
        for row, (name, ms, end) in enumerate(cases):
            with self.subTest(row=row, case=name):
                sandbox = self.sandbox()
                out = sandbox / "out"
                out.mkdir()
                image = sandbox / "growing.bmp"
                pnr = str(4400 + row)
                patient = out / pnr
                trace = self.run_row(sandbox, [f"PNR={pnr}", f"OUTDIR={winpath(out)}\\", f"DEBUGIMAGE={winpath(image)}"],
                                     [f"write:{winpath(image)}:{ms}"] + (TAKE if end == "stored" else TAKE_UNSAVED),
                                     [patient], unwatched=[image])
                writer = [fields(l) for l in trace.lines if l.startswith("WRITER closed ")]
                self.assertEqual(len(writer), 1, trace)
                self.assertNotIn("call AcquireImage", trace.sim_log, f"row {row}: a debug run\n{trace}")
                if end == "stored":
                    self.assertNotIn("stopped", writer[0], f"row {row}: the writer was not done\n{trace}")
                    self.assertEqual(trace.boxes, [], f"row {row}\n{trace}")
                    self.assertEqual(trace.statuses(), DEBUG_EXPOSURE + ["Image saved"], f"row {row}\n{trace}")
                    # The whole file, as the writer left it: never the part written so far.
                    self.assertStored(trace, patient, f"Rtg{pnr}_1.bmp", image.read_bytes())
                    self.assertEqual(image.stat().st_size, int(writer[0]["bytes"]), trace)
                else:
                    self.assertEqual(trace.statuses(), DEBUG_EXPOSURE + ["Image not saved"], f"row {row}\n{trace}")
                    self.assertEqual(len(trace.boxes), 1, trace)
                    self.assertTrue(trace.boxes[0][1].startswith("Ett fel uppstod n\u00e4r filen "), trace)
                    self.assertEqual(list(patient.glob("*")) if patient.exists() else [], [],
                                     f"row {row}: nothing stored\n{trace}")
                    self.assertEqual(list(WINE_TEMP.glob("RTG_PX_tmp*")), [], f"row {row}: no partial copy\n{trace}")
                self.assertEnded(trace)

    def test_empty_debug_image_is_filed_as_it_is(self):
        # A debug image stands in for an exposure and is copied unchanged;
        # an empty one is a file like any other.
        sandbox = self.sandbox()
        out = sandbox / "out"
        out.mkdir()
        image = sandbox / "empty.bmp"
        image.write_bytes(b"")
        trace = self.run_row(sandbox, ["PNR=4500", f"OUTDIR={winpath(out)}\\", f"DEBUGIMAGE={winpath(image)}"], TAKE,
                             [out / "4500"])
        self.assertEqual(trace.boxes, [], trace)
        self.assertEqual(trace.statuses(), DEBUG_EXPOSURE + ["Image saved"], trace)
        self.assertStored(trace, out / "4500", "Rtg4500_1.bmp", b"")
        self.assertNotIn("call AcquireImage", trace.sim_log, trace)
        self.assertEnded(trace)

    def test_host_window_of_a_plain_button(self):
        # HWND= names a window of another process that is no host: a plain
        # push button. The messages go to it as to any host window (the
        # program cannot tell), and the button takes no harm from them.
        sandbox = self.sandbox()
        out = sandbox / "out"
        out.mkdir()
        trace = self.run_row(sandbox, ["PNR=4600", f"OUTDIR={winpath(out)}\\"], ["click:Ta bild", "waitpanel:Image saved", "sleep:500", "close"],
                             [out / "4600"], options=["--button-host"])
        self.assertEqual(trace.messages, [], f"hostsim's own window was not passed\n{trace}")
        received = [(l.split()[1], fields(l)["text"]) for l in trace.lines if l.startswith("BUTTONMSG ")]
        self.assertEqual(received, [("XRAY_STATUS_CHANGED", s) for s in RUN_8BIT]
                         + [("XRAY_NEW_IMAGE", winpath(out / "4600" / "Rtg4600_1.bmp")),
                            ("XRAY_TRANSFERRED", "<none>")], trace)
        harmful = [l for l in trace.lines if l.startswith("BUTTONGOT ") and "WM_WINDOWPOSCHANGED" not in l]
        self.assertEqual(harmful, [], f"the button was pressed, changed or ended\n{trace}")
        button = [fields(l) for l in trace.lines if l.startswith("BUTTON ")]
        self.assertEqual([(b["text"], b["window"], b["enabled"]) for b in button], [("hostsim button", "1", "1")], trace)
        self.assertEqual(trace.boxes, [], trace)
        self.assertTrue((out / "4600" / "Rtg4600_1.bmp").is_file(), trace)


if __name__ == "__main__":
    main()
