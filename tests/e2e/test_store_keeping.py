"""No exposure lost, no image under the wrong patient, whatever fails beside
the program: a store that fails, a program that dies between its export and
its store, a second program at the same moment (also through another
spelling of the temporary directory), a file another program holds, a
scanner that holds each new file for a while, and a 12-bit mode that changes
during the exposure.

Each run exports to a file of its own in the temporary directory,
RTG_PX_tmp-<run>.<ext>, with the run's record cephlink-run-<run>.txt beside
it; <run> names the process by its id and creation time. An exported image
whose store did not succeed is kept in %LOCALAPPDATA%\\cephlink\\unsaved\\
with a note of its run, and the next start for its patient offers to file it.
"""

import os
import subprocess
import time

from cephtest import (RUN_8BIT, RUN_DEBUG, HostRun, Scenario, UNSAVED, WINE_TEMP, main, program_pid, read_run_log, unescape,
                      winpath)
from test_store_faults import Mount

SMALL = {"Width": "200", "Height": "200"}
STORE = ["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"]
FAIL = ["click:Ta bild", "wait:Image not saved", "close"]
SIDECAR_KEYS = ["SourceFile", "kV", "mA", "mS", "Resolution", "Zoom", "ManuFacturer", "Modality", "ScannerLabel"]
KEPT_TAIL = " och erbjuds n\u00e4sta g\u00e5ng den h\u00e4r patienten \u00f6ppnas."
COPY_BOX = "Ett fel uppstod n\u00e4r filen "
DIRECTORY_BOX = "Could not create the directory "


def read_note(path):
    """A kept image's note, or a run's record: UTF-16 "KEY=value" lines."""
    note = {}
    for line in path.read_text(encoding="utf-16").splitlines():
        key, _, value = line.partition("=")
        note[key] = value
    return note


def kept_images():
    return {p for p in UNSAVED.iterdir() if p.suffix != ".txt"} if UNSAVED.exists() else set()


def note_of(image):
    return read_note(image.with_name(image.name + ".txt"))


def paused_after_export(ms):
    """The simulator's settings for a run that pauses ms between its export
    and its store, in a vendor call that does not pump. The store follows
    the export within a millisecond, and a scanner that looks every few may
    miss the export on a loaded machine; in the pause it cannot."""
    return {"Image": {**SMALL, "WaitSlot76": f"2:{ms}"}}


def in_temp():
    return sorted(p.name for p in [*WINE_TEMP.glob("RTG_PX_tmp*"), *WINE_TEMP.glob("cephlink-run-*")])


def is_dicom(data: bytes):
    return data[128:132] == b"DICM"


def identify(path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True)
    return out.stdout.strip()


def sidecar(path):
    """The sidecar's lines, as the host's INI reader sees them."""
    return dict(line.split("=", 1) for line in path.read_bytes().decode("latin-1").split("\r\n")[1:] if "=" in line)


def log_events(trace):
    return [line.event for line in read_run_log() if line.pid == program_pid(trace)]


class Keeping(Scenario):
    def clear_shared(self):
        """What one row leaves in the shared folders, gone before the next."""
        for leftover in [*WINE_TEMP.glob("RTG_PX_tmp*"), *WINE_TEMP.glob("cephlink-run-*")]:
            leftover.unlink()
        for kept in UNSAVED.iterdir() if UNSAVED.exists() else []:
            kept.unlink()

    def args(self, pnr, out, *extra, dpi="300"):
        return [f"PNR={pnr}", f"OUTDIR={winpath(out)}\\", f"DPI={dpi}", "ZOOM=1", *extra]

    def assertNothingKept(self, trace=None):
        self.assertEqual(kept_images(), set(), f"a kept image appeared\n{trace or ''}")

    def assertNothingLeftInTemp(self, trace=None):
        self.assertEqual(in_temp(), [], f"left in the temporary directory\n{trace or ''}")

    def assertStoredOnly(self, directory, names, trace):
        self.assertEqual(sorted(p.name for p in directory.iterdir()), sorted(names), trace)

    def assertOneKept(self, pnr, trace):
        kept = kept_images()
        self.assertEqual(len(kept), 1, f"one kept image\n{trace}")
        image = kept.pop()
        self.assertTrue(image.name.startswith(f"{pnr}_"), image.name)
        return image

    def assertBoxNamesKept(self, box, image, trace):
        """The failure's own text, a blank line, then where the picture is."""
        self.assertIn("\r\rBilden finns kvar i ", box, trace)
        self.assertTrue(box.endswith(f"\\unsaved\\{image.name}{KEPT_TAIL}"), f"{box!r}\n{trace}")

    def fail_a_store(self, pnr, out, *extra, sim=None, options=()):
        """A run whose store fails: a file stands where the patient directory belongs."""
        (out / str(pnr)).write_bytes(b"a file where the patient directory belongs")
        return self.run_host(self.args(pnr, out, *extra), sim=sim or {"Image": SMALL}, actions=FAIL, options=options)

    # ---- a failed store keeps the exposure and says where ----

    def test_a_failed_store_keeps_the_exposure_and_the_box_says_where(self):
        cases = [  # why the store fails, 12-bit, the extension, the start of the box
            ("in the way", "0", ".bmp", DIRECTORY_BOX),
            ("in the way", "1", ".dcm", DIRECTORY_BOX),
            ("full disk", "0", ".bmp", COPY_BOX),
            ("full disk", "1", ".dcm", COPY_BOX),
        ]
        for row, (fault, twelve, extension, box) in enumerate(cases):
            with self.subTest(row=row, fault=fault, twelve=twelve):
                self.clear_shared()
                first, second = 500 + 2 * row, 501 + 2 * row
                good = self.outdir(f"good{row}")
                if fault == "full disk":
                    # 64 KB: room for the patient directory, not for the picture.
                    with Mount(self.work / f"disk{row}") as disk:
                        trace = self.run_host(self.args(first, disk, f"12BITARS={twelve}"), sim={"Image": SMALL},
                                              actions=FAIL)
                        self.assertEqual(list((disk / str(first)).iterdir()), [], f"a partial image\n{trace}")
                        outdir = winpath(disk) + "\\"
                else:
                    bad = self.outdir(f"bad{row}")
                    trace = self.fail_a_store(first, bad, f"12BITARS={twelve}")
                    outdir = winpath(bad) + "\\"
                self.assertEqual(trace.statuses()[-1], "Image not saved", trace)
                self.assertEqual(len(trace.boxes), 1, trace)
                self.assertTrue(trace.boxes[0][1].startswith(box), trace)
                self.assertNotIn("XRAY_NEW_IMAGE", trace.names())

                image = self.assertOneKept(first, trace)
                self.assertBoxNamesKept(trace.boxes[0][1], image, trace)
                self.assertEqual(image.suffix, extension)
                content = image.read_bytes()
                self.assertEqual(is_dicom(content), twelve == "1")
                if twelve == "0":
                    self.assertEqual(identify(image), "BMP3 200 200")
                note = note_of(image)
                self.assertEqual({k: note.get(k) for k in ("PNR", "OUTDIR", "DPI", "ZOOM", "12BITARS")},
                                 {"PNR": str(first), "OUTDIR": outdir, "DPI": "300", "ZOOM": "1",
                                  "12BITARS": twelve}, note)
                self.assertTrue(note["Why"].startswith("the store did not succeed: " + box.rstrip()), note)
                self.assertEqual(note["Process id"], str(program_pid(trace)), note)
                events = log_events(trace)
                # The program names the prefix's folder by its own drive, C:.
                self.assertTrue(any(e.startswith("kept ") and f'\\{image.name}" from ' in e for e in events), events)
                if box == DIRECTORY_BOX:
                    # The box keeps its words; the log has the system's too.
                    made = [e for e in events if e.startswith("directory ") and f"{first}" in e and '" not made: ' in e]
                    self.assertEqual(len(made), 1, events)
                    self.assertGreater(len(made[0].split(" not made: ", 1)[1]), 0, made)
                self.assertNothingLeftInTemp(trace)

                # The next run, for another patient: its directory holds only
                # its own picture, and the kept image stays as it was.
                trace = self.run_host(self.args(second, good, f"12BITARS={twelve}"), sim={"Image": SMALL},
                                      actions=STORE)
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                self.assertEqual(trace.boxes, [], "another patient's picture is not offered")
                stored = good / str(second) / f"Rtg{second}_1{extension}"
                expected = [stored.name] + ([] if twelve == "1" else [f"Rtg{second}_1.xnf"])
                self.assertStoredOnly(good / str(second), expected, trace)
                self.assertEqual(image.read_bytes(), content, "the kept image is never touched again")
                self.assertEqual(kept_images(), {image}, trace)
                self.assertNothingLeftInTemp(trace)
                self.assertEnded(trace)

    # ---- a kept picture reaches its patient without a second exposure ----

    def test_a_kept_picture_is_offered_at_its_patients_next_start_and_filed_on_yes(self):
        out = self.outdir()
        pnr = 520
        trace = self.fail_a_store(pnr, out)
        image = self.assertOneKept(pnr, trace)
        self.assertBoxNamesKept(trace.boxes[0][1], image, trace)
        content = image.read_bytes()
        (out / str(pnr)).unlink()  # the cause mended

        # No: nothing filed, the picture stays kept and is asked for again.
        trace = self.run_host(self.args(pnr, out, dpi="150"), actions=["wait:Idle", "waitbox", "sleep:500", "close"],
                              options=["--box-answer", "no"])
        self.assertEqual(len(trace.boxes), 1, trace)
        caption, question = trace.boxes[0]
        self.assertEqual(caption, "Information")
        self.assertTrue(question.startswith(f"Patient {pnr} har en bild som inte sparades, tagen "), question)
        self.assertIn("\r\rVill du spara den i patientens bildkatalog nu?", question)
        self.assertEqual(trace.prefixed("BOX")[0].get("mainvisible"), "1", "asked over the window")
        self.assertEqual(trace.statuses(), ["Idle"], trace)
        self.assertNotIn("XRAY_NEW_IMAGE", trace.names())
        self.assertEqual(kept_images(), {image}, trace)
        self.assertEqual(list((out / str(pnr)).iterdir()), [], trace)
        self.assertIn("answer No", log_events(trace))
        self.assertEnded(trace)

        # Yes: filed as the store files it, with the sidecar of the run that
        # took it (DPI 300, not this start's 150), and announced once.
        trace = self.run_host(self.args(pnr, out, dpi="150"),
                              actions=["wait:Idle", "waitmsg:XRAY_NEW_IMAGE", "sleep:300", "close"],
                              options=["--box-answer", "yes"])
        self.assertEqual(len(trace.boxes), 1, trace)
        self.assertEqual(trace.statuses(), ["Idle", "Image saved"], trace)
        stored = out / str(pnr) / f"Rtg{pnr}_1.bmp"
        images = [m for m in trace.messages if m.name == "XRAY_NEW_IMAGE"]
        self.assertEqual([(m.wparam, m.text) for m in images], [(pnr, winpath(stored))], trace)
        self.assertStoredOnly(out / str(pnr), [stored.name, f"Rtg{pnr}_1.xnf"], trace)
        self.assertEqual(stored.read_bytes(), content)
        keys = sidecar(out / str(pnr) / f"Rtg{pnr}_1.xnf")
        self.assertEqual(list(keys), SIDECAR_KEYS)
        self.assertEqual((keys["SourceFile"], keys["Resolution"], keys["Zoom"], keys["Modality"]),
                         (winpath(stored), "300", "1", "PX"), keys)
        self.assertNotEqual(keys["ScannerLabel"], "", keys)
        self.assertNothingKept(trace)
        self.assertIn("answer Yes", log_events(trace))
        self.assertTrue(any(e.startswith("store ") for e in log_events(trace)), log_events(trace))
        self.assertEnded(trace)

        # A third start asks nothing.
        trace = self.run_host(self.args(pnr, out), actions=["wait:Idle", "sleep:500", "close"])
        self.assertEqual(trace.boxes, [], trace)
        self.assertEqual(len(list((out / str(pnr)).iterdir())), 2, trace)
        self.assertEnded(trace)

    def test_without_a_control_a_kept_picture_is_not_offered_and_the_log_says_why(self):
        out = self.outdir()
        pnr = 530
        self.fail_a_store(pnr, out)
        image = self.assertOneKept(pnr, "")
        (out / str(pnr)).unlink()
        trace = self.run_host(self.args(pnr, out), sim={"Control": {"FailCreate": "absent"}},
                              actions=["wait:Error", "sleep:500", "close"])
        self.assertEqual([b[1] for b in trace.boxes if b[1].startswith("Patient ")], [], trace)
        self.assertEqual(kept_images(), {image})
        events = log_events(trace)
        self.assertTrue(any("not offered: the cephalostat control is not available" in e for e in events), events)

    # ---- a program that dies between its export and its store ----

    def test_a_program_that_dies_between_export_and_store_leaves_its_image_to_the_next_start(self):
        # The second call of slot 76 follows the export. There the program is
        # either ended from outside while the simulator waits, or the vendor's
        # code faults, which ends it too.
        cases = [  # how the program dies, 12-bit, the extension
            ("killed", "0", ".bmp"),
            ("killed", "1", ".dcm"),
            ("crashed", "0", ".bmp"),
        ]
        for row, (death, twelve, extension) in enumerate(cases):
            with self.subTest(row=row, death=death, twelve=twelve):
                self.clear_shared()
                first, second = 600 + 2 * row, 601 + 2 * row
                out = self.outdir(f"out{row}")
                if death == "killed":
                    trace = self.kill_inside_the_wait(self.args(first, out, f"12BITARS={twelve}"))
                    self.assertIn("wait Image.76 call 2 120000", trace.sim_log, trace)
                else:
                    trace = self.run_host(self.args(first, out, f"12BITARS={twelve}"),
                                          sim={"Image": {**SMALL, "CrashSlot76": "2"}}, actions=["click:Ta bild"])
                    self.assertEqual(trace.exit_code, 0xC0000005, trace)
                    self.assertIn("crash CrashSlot76", trace.sim_log, trace)
                pid = program_pid(trace)
                exports = list(WINE_TEMP.glob(f"RTG_PX_tmp-{pid}-*{extension}"))
                records = list(WINE_TEMP.glob(f"cephlink-run-{pid}-*.txt"))
                self.assertEqual((len(exports), len(records)), (1, 1), in_temp())
                content = exports[0].read_bytes()
                record = read_note(records[0])
                self.assertTrue(record["Exported to"].endswith("\\" + exports[0].name), record)
                self.assertEqual((record["PNR"], record["Process id"]), (str(first), str(pid)), record)

                # A new start, for another patient, without any run.
                trace = self.run_host(self.args(second, out), actions=["wait:Idle", "close"])
                self.assertEnded(trace)
                self.assertEqual(trace.boxes, [], "another patient's picture is not offered")
                image = self.assertOneKept(first, trace)
                self.assertEqual(image.read_bytes(), content)
                self.assertEqual(is_dicom(content), twelve == "1")
                note = note_of(image)
                self.assertEqual((note["PNR"], note["12BITARS"]), (str(first), twelve), note)
                self.assertIn(f"(process {pid}) ended before the image was stored", note["Why"])
                self.assertEqual(list((out / str(first)).iterdir()), [], "nothing was stored")
                self.assertNothingLeftInTemp(trace)

    def kill_inside_the_wait(self, args, **run):
        """A run that waits in slot 76 after its export, and the program
        ended there from outside."""
        trace = self.run_host(args, sim={"Image": {**SMALL, "WaitSlot76": "2:120000"}},
                              actions=["click:Ta bild", "wait:New image available", "sleep:2000", "kill"], timeout=150, **run)
        self.assertEqual(trace.exit_code, 1, f"the program was not ended\n{trace}")
        return trace

    def test_a_program_ended_while_another_shows_its_failed_store_leaves_its_image_to_the_next_start(self):
        bad, out = self.outdir("bad"), self.outdir("out")
        (bad / "640").write_bytes(b"in the way")
        # The first shows its failed store's box for 20 s.
        first = HostRun(self.work / "first", self.args(640, bad), actions=FAIL, timeout=120,
                        options=["--box-delay", "20000"], sim={"Image": SMALL})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "BOX " not in first.out.read_text(encoding="utf-8", errors="replace"):
            time.sleep(0.2)
        # The second exposes meanwhile, and is ended before its store.
        second = self.kill_inside_the_wait(self.args(641, out))
        self.assertIn("wait Image.76 call 2 120000", second.sim_log, second)
        self.assertTrue(first.process.poll() is None, "the first still shows its box")
        # The next start keeps the second's picture, and leaves the first's
        # export to its owner, which still runs.
        trace = self.run_host(self.args(642, out), actions=["wait:Idle", "close"])
        self.assertEnded(trace)
        kept = {note_of(image)["PNR"]: image for image in kept_images()}
        self.assertIn("641", kept, trace)
        self.assertEqual(identify(kept["641"]), "BMP3 200 200")
        traces = first.wait()
        self.assertEqual(traces.statuses()[-1], "Image not saved", traces)
        kept = {note_of(image)["PNR"]: image for image in kept_images()}
        self.assertEqual(sorted(kept), ["640", "641"], traces)
        self.assertBoxNamesKept(traces.boxes[0][1], kept["640"], traces)
        self.assertNothingLeftInTemp()

    # ---- a file that another program holds ----

    def test_a_held_leftover_costs_the_new_exposure_nothing_and_is_kept_once_free(self):
        # An earlier version's fixed name, held without sharing for 25 s from
        # before the program starts (hostsim lets it go when it ends).
        leftover = WINE_TEMP / "RTG_PX_tmp.bmp"
        leftover.write_bytes(b"BM" + os.urandom(3000))
        content = leftover.read_bytes()
        out = self.outdir()
        trace = self.run_host(self.args(650, out), sim={"Image": SMALL}, actions=STORE, timeout=90,
                              options=["--hold", f"{winpath(leftover)}:25000"])
        self.assertTrue(trace.prefixed("HOLD"), trace)
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        self.assertEqual(trace.boxes, [], trace)
        self.assertStoredOnly(out / "650", ["Rtg650_1.bmp", "Rtg650_1.xnf"], trace)
        self.assertEqual(identify(out / "650" / "Rtg650_1.bmp"), "BMP3 200 200")
        self.assertEqual(leftover.read_bytes(), content, "the held leftover still exists")
        self.assertEnded(trace)
        # Once free, the next start keeps it as a picture of no known patient.
        trace = self.run_host(self.args(651, out), actions=["wait:Idle", "close"])
        image = self.assertOneKept("unknown", trace)
        self.assertEqual(image.read_bytes(), content)
        self.assertNotIn("PNR=", [k + "=" for k, v in note_of(image).items() if v], note_of(image))
        self.assertNothingLeftInTemp(trace)

    def test_a_hold_during_the_store_leaves_the_window_answering(self):
        # A temporary directory of its own, where a scanner holds each new
        # file for 4 s: the run's record and its export. The pings start
        # after the pause, so that they measure the store's wait alone.
        temp = self.outdir("tmp")
        out = self.outdir()
        pause = 1000
        trace = self.run_host(self.args(660, out), sim=paused_after_export(pause), timeout=90,
                              options=["--env", f"TMP={winpath(temp)}", "--scanner", f"{winpath(temp)}:4000"],
                              actions=["click:Ta bild", "wait:New image available", f"sleep:{pause + 300}", "ping:8000",
                                       "waitmsg:XRAY_NEW_IMAGE", "close"])
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        held = [unescape(l) for l in trace.lines if l.startswith("SCAN held ")]
        self.assertTrue(any("RTG_PX_tmp-" in l for l in held), trace)
        ping = trace.prefixed("PING")
        self.assertEqual(len(ping), 1, trace)
        # Frozen, one round trip would last as long as a hold.
        self.assertGreater(int(ping[0]["n"]), 20, trace)
        self.assertLess(int(ping[0]["max"]), 1000, trace)
        self.assertEqual(ping[0]["lost"], "0", trace)
        self.assertStoredOnly(out / "660", ["Rtg660_1.bmp", "Rtg660_1.xnf"], trace)
        self.assertEqual(list(temp.iterdir()), [], trace)
        self.assertEnded(trace)

    # ---- stored means stored ----

    def test_a_stored_run_keeps_nothing(self):
        out = self.outdir()
        trace = self.run_host(self.args(700, out), sim={"Image": SMALL}, actions=STORE)
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        self.assertStoredOnly(out / "700", ["Rtg700_1.bmp", "Rtg700_1.xnf"], trace)
        self.assertNothingKept(trace)
        self.assertNothingLeftInTemp(trace)
        self.assertEnded(trace)

    def test_a_label_that_fails_after_the_copy_leaves_the_picture_filed_once(self):
        out = self.outdir()
        trace = self.run_host(self.args(710, out),
                              sim={"Image": SMALL, "Control": {"FailScannerLabel": "No label (simulated)"}},
                              actions=["click:Ta bild", "wait:Error", "close"])
        self.assertEqual(trace.statuses(), ["Idle", "Take X-ray now", "New image available", "Error"], trace)
        self.assertEqual([b[1] for b in trace.boxes], ["Error in AcquireImage: No label (simulated)"], trace)
        self.assertNotIn("XRAY_NEW_IMAGE", trace.names())
        stored = out / "710" / "Rtg710_1.bmp"
        self.assertStoredOnly(out / "710", [stored.name, "Rtg710_1.xnf"], trace)
        self.assertEqual(list(sidecar(out / "710" / "Rtg710_1.xnf")), SIDECAR_KEYS[:8])
        self.assertNothingKept(trace)
        # The next start finds the run's export filed and removes it: the
        # picture exists once outside the temporary directory.
        trace = self.run_host(self.args(711, out), actions=["wait:Idle", "close"])
        self.assertNothingKept(trace)
        self.assertNothingLeftInTemp(trace)
        self.assertEqual(identify(stored), "BMP3 200 200")

    # ---- two programs of the session at once ----

    def test_two_programs_reaching_one_temporary_directory_by_two_spellings_each_file_their_own(self):
        debug = self.work / "debug.bmp"
        debug.write_bytes(b"BM" + os.urandom(5000))
        out1, out2 = self.outdir("out1"), self.outdir("out2")
        user = WINE_TEMP.parent.name
        # The first waits inside slot 76 after its export; the second, for
        # another patient, reaches the same folder through Wine's Z: drive
        # and starts, exports and stores meanwhile.
        first = HostRun(self.work / "first", self.args(801, out1), actions=STORE, timeout=90,
                        options=["--env", f"TMP=C:\\users\\{user}\\Temp"],
                        sim={"Image": {**SMALL, "WaitSlot76": "2:12000"}})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (first.sim_log.exists() and "wait Image.76 call 2" in
                                                   first.sim_log.read_text(encoding="utf-8", errors="replace")):
            time.sleep(0.1)
        second = self.run_host(self.args(802, out2, f"DEBUGIMAGE={winpath(debug)}"), actions=STORE, timeout=90,
                               options=["--env", f"TMP={winpath(WINE_TEMP)}"])
        self.assertTrue(first.process.poll() is None, "the second stored while the first still waited")
        traces = [first.wait(), second]
        self.assertIn("wait Image.76 call 2 12000", traces[0].sim_log, traces[0])
        for pnr, out, trace, statuses in ((801, out1, traces[0], RUN_8BIT), (802, out2, traces[1], RUN_DEBUG)):
            self.assertEqual(trace.statuses(), statuses, trace)
            self.assertEqual(trace.boxes, [], trace)
            images = [m for m in trace.messages if m.name == "XRAY_NEW_IMAGE"]
            stored = out / str(pnr) / f"Rtg{pnr}_1.bmp"
            self.assertEqual([(m.wparam, m.text) for m in images], [(pnr, winpath(stored))], trace)
            self.assertEnded(trace)
        self.assertEqual(identify(out1 / "801" / "Rtg801_1.bmp"), "BMP3 200 200")
        self.assertEqual((out2 / "802" / "Rtg802_1.bmp").read_bytes(), debug.read_bytes())
        self.assertNothingKept()
        self.assertNothingLeftInTemp()

    # ---- a scanner that holds each new file ----

    def test_a_scanner_holding_each_new_file_costs_nothing_but_time(self):
        for row, where in enumerate(["patient", "temp", "both"]):
            with self.subTest(row=row, where=where):
                out = self.outdir(f"out{row}")
                pnr = 900 + row
                patient = out / str(pnr)
                options = []
                if where in ("patient", "both"):
                    options += ["--scanner", f"{winpath(patient)}:400"]
                if where in ("temp", "both"):
                    options += ["--scanner", f"{winpath(WINE_TEMP)}:400"]
                # A pause shorter than the hold: the store still meets it.
                trace = self.run_host(self.args(pnr, out), sim=paused_after_export(200), actions=STORE,
                                      options=options, timeout=90)
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                self.assertEqual(trace.boxes, [], trace)
                stored, side = patient / f"Rtg{pnr}_1.bmp", patient / f"Rtg{pnr}_1.xnf"
                self.assertStoredOnly(patient, [stored.name, side.name], trace)
                self.assertEqual(identify(stored), "BMP3 200 200")
                lines = side.read_bytes().decode("latin-1").split("\r\n")
                self.assertEqual(lines[0], "[ImageInformation]")
                self.assertEqual([l.split("=")[0] for l in lines[1:] if l], SIDECAR_KEYS, lines)
                held = [unescape(l) for l in trace.lines if l.startswith("SCAN held ")]
                if where in ("patient", "both"):
                    self.assertTrue(any(winpath(stored) in l for l in held), trace)
                    self.assertTrue(any(winpath(side) in l for l in held), trace)
                if where in ("temp", "both"):
                    self.assertTrue(any("RTG_PX_tmp-" in l for l in held), trace)
                self.assertNothingKept(trace)
                self.assertNothingLeftInTemp(trace)
                self.assertEnded(trace)

    # ---- the 12-bit mode changes during the exposure ----

    def test_the_name_follows_the_content_when_the_mode_changes_during_the_exposure(self):
        for row, (start, extension) in enumerate([("0", ".dcm"), ("1", ".bmp")]):
            with self.subTest(row=row, start=start):
                out = self.outdir(f"out{row}")
                pnr = 950 + row
                trace = self.run_host(self.args(pnr, out, f"12BITARS={start}"),
                                      sim={"Image": SMALL, "Control": {"FlipTwelveBitInAcquire": "1"}},
                                      actions=STORE)
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                self.assertIn("flip TwelveBitAcquisition=" + ("-1" if start == "0" else "0"), trace.sim_log)
                stored = out / str(pnr) / f"Rtg{pnr}_1{extension}"
                self.assertTrue(stored.is_file(), trace)
                self.assertEqual(is_dicom(stored.read_bytes()), extension == ".dcm")
                if extension == ".bmp":
                    self.assertEqual(identify(stored), "BMP3 200 200")
                self.assertNothingLeftInTemp(trace)
                self.assertEnded(trace)


if __name__ == "__main__":
    main()
