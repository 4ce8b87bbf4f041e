"""No exposure lost, no image under the wrong patient, whatever fails beside
the program: a store that fails, a program that dies between its export and
its store, a second program at the same moment, a scanner that holds each
new file for a while, and a 12-bit mode that changes during the exposure.

An exported image whose store did not succeed is kept in
%LOCALAPPDATA%\\cephlink\\unsaved\\ with a note of its run; while a run
stands between its export and its store, a marker beside the temporary
files names it.
"""

import os
import subprocess
import time

from cephtest import HostRun, Scenario, UNSAVED, WINE_TEMP, main, program_pid, read_run_log, unescape, winpath
from test_store_faults import Mount

SMALL = {"Width": "200", "Height": "200"}
MARKER = WINE_TEMP / "cephlink-unstored.txt"
RUN_8BIT = ["Idle", "Take X-ray now", "New image available", "Image saved"]
RUN_DEBUG = ["Idle", "Take X-ray now", "Exponerar, v\u00e4nta...", "Ny bild tillg\u00e4nglig", "Image saved"]
STORE = ["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"]
SIDECAR_KEYS = ["SourceFile", "kV", "mA", "mS", "Resolution", "Zoom", "ManuFacturer", "Modality", "ScannerLabel"]


def read_note(path):
    """A kept image's note (or the marker): UTF-16 "KEY=value" lines."""
    note = {}
    for line in path.read_text(encoding="utf-16").splitlines():
        key, _, value = line.partition("=")
        note[key] = value
    return note


def kept_images():
    return {p for p in UNSAVED.iterdir() if p.suffix != ".txt"} if UNSAVED.exists() else set()


def is_dicom(data: bytes):
    return data[128:132] == b"DICM"


def identify(path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True)
    return out.stdout.strip()


class Keeping(Scenario):
    def setUp(self):
        super().setUp()
        MARKER.unlink(missing_ok=True)
        self.kept_before = kept_images()

    def args(self, pnr, out, *extra):
        return [f"PNR={pnr}", f"OUTDIR={winpath(out)}\\", "DPI=300", "ZOOM=1", *extra]

    def new_kept(self):
        return kept_images() - self.kept_before

    def assertNothingKept(self, trace=None):
        self.assertEqual(self.new_kept(), set(), f"a kept image appeared\n{trace or ''}")
        self.assertFalse(MARKER.exists(), "a marker stayed behind")

    def assertNothingLeftInTemp(self):
        self.assertEqual(sorted(p.name for p in WINE_TEMP.glob("RTG_PX_tmp*")), [], "temporary file left")
        self.assertFalse(MARKER.exists(), "a marker stayed behind")

    def assertStoredOnly(self, directory, names, trace):
        self.assertEqual(sorted(p.name for p in directory.iterdir()), sorted(names), trace)

    # ---- a failed store keeps the exposure through the next run ----

    def test_a_failed_store_keeps_the_exposure_through_the_next_run(self):
        def in_the_way(out, pnr):
            (out / str(pnr)).write_bytes(b"a file where the patient directory belongs")

        cases = [  # why the store fails, 12-bit, the extension, the start of the box
            ("in the way", "0", ".bmp", "Could not create the directory "),
            ("in the way", "1", ".dcm", "Could not create the directory "),
            ("full disk", "0", ".bmp", "Ett fel uppstod n\u00e4r filen "),
            ("full disk", "1", ".dcm", "Ett fel uppstod n\u00e4r filen "),
        ]
        for row, (fault, twelve, extension, box) in enumerate(cases):
            with self.subTest(row=row, fault=fault, twelve=twelve):
                self.kept_before = kept_images()
                first, second = 500 + 2 * row, 501 + 2 * row
                good = self.outdir(f"good{row}")
                if fault == "full disk":
                    # 64 KB: room for the patient directory, not for the picture.
                    with Mount(self.work / f"disk{row}") as disk:
                        trace = self.run_host(self.args(first, disk, f"12BITARS={twelve}"), sim={"Image": SMALL},
                                              actions=["click:Ta bild", "wait:Image not saved", "close"])
                        self.assertEqual(list((disk / str(first)).iterdir()), [], f"a partial image\n{trace}")
                        outdir = winpath(disk) + "\\"
                else:
                    bad = self.outdir(f"bad{row}")
                    in_the_way(bad, first)
                    trace = self.run_host(self.args(first, bad, f"12BITARS={twelve}"), sim={"Image": SMALL},
                                          actions=["click:Ta bild", "wait:Image not saved", "close"])
                    outdir = winpath(bad) + "\\"
                self.assertEqual(trace.statuses()[-1], "Image not saved", trace)
                self.assertEqual(len(trace.boxes), 1, trace)
                self.assertTrue(trace.boxes[0][1].startswith(box), trace)
                self.assertNotIn("XRAY_NEW_IMAGE", trace.names())

                kept = self.new_kept()
                self.assertEqual(len(kept), 1, f"one kept image\n{trace}")
                image = kept.pop()
                temp = WINE_TEMP / f"RTG_PX_tmp{extension}"
                self.assertEqual(image.suffix, extension)
                self.assertTrue(image.name.startswith(f"{first}_"), image.name)
                self.assertEqual(image.read_bytes(), temp.read_bytes(), "kept byte for byte")
                content = image.read_bytes()
                self.assertEqual(is_dicom(content), twelve == "1")
                if twelve == "0":
                    self.assertEqual(identify(image), "BMP3 200 200")
                note = read_note(image.with_name(image.name + ".txt"))
                self.assertEqual({k: note.get(k) for k in ("PNR", "OUTDIR", "DPI", "ZOOM", "12BITARS")},
                                 {"PNR": str(first), "OUTDIR": outdir, "DPI": "300", "ZOOM": "1",
                                  "12BITARS": twelve}, note)
                self.assertTrue(note["Why"].startswith("the store did not succeed: " + box.rstrip()), note)
                events = [line.event for line in read_run_log() if line.pid == program_pid(trace)]
                # The program names the prefix's folder by its own drive, C:.
                self.assertTrue(any(e.startswith("kept ") and f'\\{image.name}" from ' in e for e in events), events)

                # The next run, for another patient, uses the same temporary
                # name: the kept image stays as it was, the other patient's
                # directory holds only its own picture.
                trace = self.run_host(self.args(second, good, f"12BITARS={twelve}"), sim={"Image": SMALL},
                                      actions=STORE)
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                stored = good / str(second) / f"Rtg{second}_1{extension}"
                expected = [stored.name] + ([] if twelve == "1" else [f"Rtg{second}_1.xnf"])
                self.assertStoredOnly(good / str(second), expected, trace)
                self.assertEqual(image.read_bytes(), content, "the kept image is never touched again")
                self.assertEqual(self.new_kept(), {image}, trace)
                self.assertNothingLeftInTemp()
                self.assertEnded(trace)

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
                self.kept_before = kept_images()
                first, second = 600 + 2 * row, 601 + 2 * row
                out = self.outdir(f"out{row}")
                if death == "killed":
                    trace = self.kill_inside_the_wait(self.args(first, out, f"12BITARS={twelve}"), extension)
                    self.assertIn("wait Image.76 call 2 120000", trace.sim_log, trace)
                else:
                    trace = self.run_host(self.args(first, out, f"12BITARS={twelve}"),
                                          sim={"Image": {**SMALL, "CrashSlot76": "2"}}, actions=["click:Ta bild"])
                    self.assertEqual(trace.exit_code, 0xC0000005, trace)
                    self.assertIn("crash CrashSlot76", trace.sim_log, trace)
                temp = WINE_TEMP / f"RTG_PX_tmp{extension}"
                self.assertTrue(temp.exists(), "the export was written")
                content = temp.read_bytes()
                self.assertTrue(read_note(MARKER).get("Exported to", "").endswith("\\" + temp.name), "the marker names it")

                # A new start, for another patient, without any run.
                trace = self.run_host(self.args(second, out), actions=["wait:Idle", "close"])
                self.assertEnded(trace)
                kept = self.new_kept()
                self.assertEqual(len(kept), 1, trace)
                image = kept.pop()
                self.assertEqual(image.read_bytes(), content)
                self.assertEqual(is_dicom(content), twelve == "1")
                note = read_note(image.with_name(image.name + ".txt"))
                self.assertEqual((note["PNR"], note["12BITARS"]), (str(first), twelve), note)
                self.assertIn("ended before the image was stored", note["Why"])
                self.assertEqual(list((out / str(first)).iterdir()), [], "nothing was stored")
                self.assertNothingLeftInTemp()

    def kill_inside_the_wait(self, args, extension):
        """A run that waits in slot 76 after its export, and the program
        ended there from outside."""
        temp = WINE_TEMP / f"RTG_PX_tmp{extension}"
        trace = self.run_host(args, sim={"Image": {**SMALL, "WaitSlot76": "2:120000"}},
                              actions=["click:Ta bild", f"waitfile:{winpath(temp)}", "sleep:2000", "kill"], timeout=150)
        self.assertEqual(trace.exit_code, 1, f"the program was not ended\n{trace}")
        return trace

    @staticmethod
    def in_log(path, text):
        return path.exists() and text in path.read_text(encoding="utf-8", errors="replace")

    def test_a_stored_run_keeps_nothing(self):
        out = self.outdir()
        trace = self.run_host(self.args(700, out), sim={"Image": SMALL}, actions=STORE)
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        self.assertStoredOnly(out / "700", ["Rtg700_1.bmp", "Rtg700_1.xnf"], trace)
        self.assertNothingKept(trace)
        self.assertNothingLeftInTemp()
        self.assertEnded(trace)

    # ---- two programs of the session at once ----

    def test_two_programs_for_two_patients_at_once_each_file_their_own_picture(self):
        debug = self.work / "debug.bmp"
        debug.write_bytes(b"BM" + os.urandom(5000))
        out1, out2 = self.outdir("out1"), self.outdir("out2")
        # The first waits inside slot 76 after its export, holding
        # RTG_PX_tmp.bmp; the second's debug image has the same temporary name.
        first = HostRun(self.work / "run1", self.args(801, out1), actions=STORE, timeout=90,
                        sim={"Image": {**SMALL, "WaitSlot76": "2:12000"}})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.in_log(first.sim_log, "wait Image.76 call 2"):
            time.sleep(0.1)
        second = HostRun(self.work / "run2", self.args(802, out2, f"DEBUGIMAGE={winpath(debug)}"), actions=STORE,
                         timeout=90)
        traces = [first.wait(), second.wait()]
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
        self.assertNotEqual((out1 / "801" / "Rtg801_1.bmp").read_bytes(), debug.read_bytes())
        waited = [line.event for line in read_run_log() if line.pid == program_pid(traces[1])]
        self.assertTrue(any(e.startswith("waiting for another cephlink") for e in waited), waited)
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
                trace = self.run_host(self.args(pnr, out), sim={"Image": SMALL}, actions=STORE, options=options,
                                      timeout=90)
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                self.assertEqual(trace.boxes, [], trace)
                stored, sidecar = patient / f"Rtg{pnr}_1.bmp", patient / f"Rtg{pnr}_1.xnf"
                self.assertStoredOnly(patient, [stored.name, sidecar.name], trace)
                self.assertEqual(identify(stored), "BMP3 200 200")
                lines = sidecar.read_bytes().decode("latin-1").split("\r\n")
                self.assertEqual(lines[0], "[ImageInformation]")
                self.assertEqual([l.split("=")[0] for l in lines[1:] if l], SIDECAR_KEYS, lines)
                held = [unescape(l) for l in trace.lines if l.startswith("SCAN held ")]
                if where in ("patient", "both"):
                    self.assertTrue(any(winpath(stored) in l for l in held), trace)
                    self.assertTrue(any(winpath(sidecar) in l for l in held), trace)
                if where in ("temp", "both"):
                    self.assertTrue(any("RTG_PX_tmp.bmp" in l for l in held), trace)
                self.assertNothingKept(trace)
                self.assertNothingLeftInTemp()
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
                self.assertNothingLeftInTemp()
                self.assertEnded(trace)


if __name__ == "__main__":
    main()
