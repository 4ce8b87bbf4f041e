"""Taking a picture: the run's statuses and messages, the exports, the store,
debug images and every error, through the host simulator under Wine."""

import re
import struct
import subprocess

from cephtest import RUN_8BIT, RUN_DEBUG, LOADER, UNSAVED, Scenario, WINE_TEMP, main, program_pid, wine_env, winpath

SMALL = {"Width": "640", "Height": "480"}


def identify(path):
    out = subprocess.run(["identify", "-format", "%m %w %h", str(path)], capture_output=True, text=True)
    return out.returncode, out.stdout.strip(), out.stderr.strip()


def bmp_bits_per_pixel(path):
    header = path.read_bytes()[:54]
    return struct.unpack_from("<H", header, 28)[0]


def subsequence(needles, haystack):
    it = iter(haystack)
    return all(any(line.startswith(n) for line in it) for n in needles)


class Acquisition(Scenario):
    def args(self, *extra, pnr="123", out="out"):
        self.out = self.outdir(out)
        return [f"PNR={pnr}", f"OUTDIR={winpath(self.out)}\\", "DPI=300", "ZOOM=1", *extra]

    def take(self, args, sim=None, actions=None, **kw):
        return self.run_host(args, sim=sim,
                             actions=actions or ["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"], **kw)

    def assertNoTemporaryFile(self):
        self.assertEqual(list(WINE_TEMP.glob("RTG_PX_tmp*")), [], "temporary file left behind")

    def test_8bit_run_files_a_24bit_bmp_with_its_sidecar(self):
        trace = self.take(self.args("12BITARS=0"), sim={"Image": SMALL})
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        names = trace.names()
        self.assertEqual(names[names.index("XRAY_STATUS_CHANGED", 3):],
                         ["XRAY_STATUS_CHANGED", "XRAY_NEW_IMAGE", "XRAY_TRANSFERRED"], trace)
        stored = self.out / "123" / "Rtg123_1.bmp"
        new_image = [m for m in trace.messages if m.name == "XRAY_NEW_IMAGE"][0]
        self.assertEqual((new_image.wparam, new_image.text), (123, winpath(stored)), trace)
        self.assertEqual(identify(stored), (0, "BMP3 640 480", ""))
        self.assertEqual(bmp_bits_per_pixel(stored), 24)
        sidecar = (self.out / "123" / "Rtg123_1.xnf").read_bytes()
        self.assertTrue(sidecar.startswith(b"[ImageInformation]\r\nSourceFile=" + winpath(stored).encode()), sidecar)
        self.assertIn(b"Resolution=300\r\nZoom=1\r\nManuFacturer=Schick\r\nModality=PX\r\nScannerLabel=", sidecar)
        self.assertNoTemporaryFile()
        order = ["create CDRDataFactory", "call CreateUnassignedImage", "call Image.76", "create CDRViewSetItem",
                 "put ParentWindow=", "call AcquireImage", "done AcquireImage 640x480", "call Image.7",
                 "call Image.76", "call ScannerLabel"]
        self.assertTrue(subsequence(order, trace.sim_log), trace)
        self.assertEqual(trace.sim_log.count("get TwelveBitAcquisition"), 3, "before, after, and in the store")
        releases = [l for l in trace.sim_log if l.startswith("release ") and l != "release Control"]
        self.assertEqual(sorted(releases), ["release CDRDataFactory", "release CDRViewSetItem", "release Image"])
        self.assertEnded(trace)

    def test_bmp_size_is_the_pictures_size_at_96_dpi(self):
        for row, picture in enumerate(["bitmap", "emf"]):
            with self.subTest(row=row, picture=picture):
                trace = self.take(self.args(out=picture), sim={"Image": {"Width": "1201", "Height": "2857", "Picture": picture}})
                stored = self.out / "123" / "Rtg123_1.bmp"
                self.assertEqual(identify(stored), (0, "BMP3 1201 2857", ""), trace)
                self.assertEnded(trace)
        # The same exposure through both routes (rows read from the bitmap,
        # or the metafile played into a bitmap) must give the same pixels.
        bitmap, metafile = ((self.work / kind / "123" / "Rtg123_1.bmp").read_bytes()[54:] for kind in ("bitmap", "emf"))
        self.assertEqual(len(bitmap), len(metafile))
        self.assertTrue(bitmap == metafile, "pixel data differ between the two routes")
        self.assertGreater(len(set(bitmap[::997])), 16, "a picture, not a flat fill")

    def test_12bit_run_files_dicom_without_sidecar(self):
        trace = self.take(self.args("12BITARS=1"), sim={"Image": SMALL})
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        stored = self.out / "123" / "Rtg123_1.dcm"
        dump = subprocess.run(["dcmdump", "+E", str(stored)], capture_output=True, text=True)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertNotRegex(dump.stdout + dump.stderr, "(?i)warn|error")
        self.assertIn("(7fe0,0010)", dump.stdout)
        self.assertEqual(sorted(p.name for p in (self.out / "123").iterdir()), ["Rtg123_1.dcm"])
        # The run's own export, named for the run.
        self.assertTrue(any(l.startswith("call Image.83 ") and re.search(r"\\RTG_PX_tmp-\d+-[0-9A-F]{16}-\d+\.dcm$", l)
                            for l in trace.sim_log), trace.sim_log)
        self.assertNoTemporaryFile()
        self.assertEnded(trace)

    def test_automatic_acquisition_runs_before_the_window_shows(self):
        trace = self.run_host(self.args("AUTOACQUIRE=TRUE"), sim={"Image": SMALL},
                              actions=["waitmsg:XRAY_NEW_IMAGE", "close"])
        statuses = trace.status_messages()
        self.assertEqual([m.text for m in statuses], RUN_8BIT, trace)
        self.assertEqual({m.visible for m in statuses}, {"0"}, trace)
        self.assertTrue((self.out / "123" / "Rtg123_1.bmp").is_file())
        self.assertEnded(trace)

    def test_debug_images(self):
        source_dir = self.work / "debug"
        source_dir.mkdir()
        dcm = source_dir / "sample.dcm"
        dcm.write_bytes(b"not really dicom")
        bare = source_dir / "sample"
        bare.write_bytes(b"no extension")
        cases = [  # debug image, 12-bit argument, stored name, sidecar expected
            (dcm, "12BITARS=0", "Rtg123_1.dcm", True),
            (dcm, "12BITARS=1", "Rtg123_1.dcm", False),
            (bare, "12BITARS=1", "Rtg123_1", False),
        ]
        for row, (image, twelve, stored_name, sidecar) in enumerate(cases):
            with self.subTest(row=row, image=image.name, twelve=twelve):
                trace = self.take(self.args(f"DEBUGIMAGE={winpath(image)}", twelve, out=f"out{row}"))
                self.assertEqual(trace.statuses(), RUN_DEBUG, trace)
                stored = self.out / "123" / stored_name
                self.assertEqual(stored.read_bytes(), image.read_bytes())
                self.assertEqual((self.out / "123" / "Rtg123_1.xnf").exists(), sidecar)
                self.assertFalse(any(l.startswith("create CDRDataFactory") for l in trace.sim_log), trace)
                self.assertTrue(image.exists(), "the debug image itself stays")
                self.assertNoTemporaryFile()
                self.assertEnded(trace)

    def test_debug_image_missing_or_a_directory_acquires(self):
        for row, image in enumerate([self.work / "missing.bmp", self.work]):
            with self.subTest(row=row):
                trace = self.take(self.args(f"DEBUGIMAGE={winpath(image)}"), sim={"Image": SMALL})
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                self.assertIn("call AcquireImage", trace.sim_log)
                self.assertEnded(trace)

    def test_failing_acquisition_goes_straight_to_error(self):
        description = "R\u00f6ntgenr\u00f6ret \u00e4r inte redo"
        leftover = WINE_TEMP / "RTG_PX_tmp.bmp"
        leftover.write_bytes(b"from an earlier run")
        trace = self.take(self.args(), sim={"Control": {"FailAcquireImage": description}},
                          actions=["click:Ta bild", "wait:Error", "close"])
        self.assertEqual(trace.statuses(), ["Idle", "Take X-ray now", "Error"], trace)
        self.assertEqual(trace.boxes, [("Information", "Error in AcquireImage: " + description)], trace)
        self.assertEqual(list((self.out / "123").iterdir()), [])
        # The start kept an older version's leftover, never deleting it; the
        # failed run wrote no file of its own.
        kept = [p for p in UNSAVED.glob("unknown_*") if p.suffix != ".txt"]
        self.assertEqual([p.read_bytes() for p in kept], [b"from an earlier run"], "nothing deleted")
        self.assertEqual(list(WINE_TEMP.glob(f"RTG_PX_tmp-{program_pid(trace)}-*")), [], "nothing written")
        self.assertNotIn("XRAY_NEW_IMAGE", trace.names())
        self.assertEnded(trace)

    def test_leftover_temporary_file_is_kept_and_the_run_stores_its_own(self):
        (WINE_TEMP / "RTG_PX_tmp.bmp").write_bytes(b"from an earlier run")
        trace = self.take(self.args(), sim={"Image": SMALL})
        self.assertEqual(identify(self.out / "123" / "Rtg123_1.bmp"), (0, "BMP3 640 480", ""), trace)
        kept = [p for p in UNSAVED.glob("unknown_*") if p.suffix != ".txt"]
        self.assertEqual([p.read_bytes() for p in kept], [b"from an earlier run"], trace)
        self.assertNoTemporaryFile()
        self.assertEnded(trace)

    def test_errors_of_the_data_objects(self):
        cases = [  # simulator settings, the error's text after "Error in AcquireImage: "
            ({"Factory": {"NoInterface": "1"}}, "Interface not supported"),
            ({"ViewSetItem": {"NoInterface": "1"}}, "Interface not supported"),
            ({"Image": {"Picture": "nopicture-interface"}}, "Interface not supported"),
            ({"Image": {"Picture": "none"}}, "The acquired image holds no picture"),
            ({"Factory": {"NullImage": "1"}}, "The data factory gave no image object"),
            ({"Factory": {"FailCreateUnassignedImage": "Datenbank voll"}}, "Datenbank voll"),
            ({"Image": {"FailSlot76": "Slot 76 kaputt"}}, "Slot 76 kaputt"),
            ({"Image": {"FailSlot7": "Kein Bild"}}, "Kein Bild"),
            ({"Control": {"TwelveBitAcquisition": "1"}, "Image": {"FailSlot83": "DICOM locked"}}, "DICOM locked"),
            ({"Control": {"FailPut.ParentWindow": "No parent"}}, "No parent"),
        ]
        for row, (settings, text) in enumerate(cases):
            with self.subTest(row=row, text=text):
                trace = self.take(self.args(), sim=settings, actions=["click:Ta bild", "wait:Error", "close"])
                self.assertEqual(trace.statuses()[-1], "Error", trace)
                self.assertEqual(trace.boxes, [("Information", "Error in AcquireImage: " + text)], trace)
                self.assertNotIn("XRAY_NEW_IMAGE", trace.names())
                self.assertFalse(any(p.suffix in (".bmp", ".dcm") for p in (self.out / "123").iterdir()))
                releases = [l for l in trace.sim_log if l.startswith("release ") and l != "release Control"]
                created = [l for l in trace.sim_log if l.startswith("create ") and l != "create Control"]
                self.assertEqual(len(releases), len(created), f"every reference released\n{trace}")
                self.assertEnded(trace)

    def test_data_object_missing_from_the_registry(self):
        for row, progid in enumerate(["CDRData.CDRDataFactory", "CDRData.CDRViewSetItem"]):
            with self.subTest(row=row, progid=progid):
                subprocess.run([LOADER, "reg", "delete", f"HKCR\\{progid}", "/f"], env=wine_env(), check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                try:
                    trace = self.take(self.args(), actions=["click:Ta bild", "wait:Error", "close"])
                finally:
                    from cephtest import regsvr32, BIN
                    regsvr32(str(BIN / "cephsim.dll"))
                self.assertEqual(len(trace.boxes), 1, trace)
                text = trace.boxes[0][1]
                self.assertTrue(text.startswith("Error in AcquireImage: "), text)
                self.assertTrue(text.endswith(f', ProgID: "{progid}"'), text)
                self.assertGreater(len(text), len(f'Error in AcquireImage: , ProgID: "{progid}"'), text)
                self.assertEnded(trace)

    def test_store_error_after_the_copy(self):
        trace = self.take(self.args(), sim={"Control": {"FailScannerLabel": "Label unreadable"}, "Image": SMALL},
                          actions=["click:Ta bild", "wait:Error", "close"])
        self.assertEqual(trace.statuses(), ["Idle", "Take X-ray now", "New image available", "Error"], trace)
        self.assertEqual(trace.boxes, [("Information", "Error in AcquireImage: Label unreadable")], trace)
        self.assertTrue((self.out / "123" / "Rtg123_1.bmp").is_file(), "the copied image stays")
        sidecar = (self.out / "123" / "Rtg123_1.xnf").read_text(encoding="latin-1")
        self.assertIn("Modality=PX", sidecar)
        self.assertNotIn("ScannerLabel", sidecar)
        self.assertEqual(len(list(WINE_TEMP.glob(f"RTG_PX_tmp-{program_pid(trace)}-*.bmp"))), 1,
                         "the source is not deleted")
        self.assertNotIn("XRAY_NEW_IMAGE", trace.names())
        self.assertEnded(trace)

    def test_no_control_fails_the_run(self):
        # The click comes once start-up's box has gone: one that arrives while
        # it is open is nested input of start-up, and ignored.
        trace = self.take(self.args(), sim={"Control": {"FailCreate": "absent"}},
                          actions=["waitbox", "sleep:800", "click:Ta bild", "waitbox", "close"])
        self.assertEqual(trace.boxes, [("Information", "Error in AcquireCtrl.Create: absent"),
                                       ("Information", "Error in AcquireImage: The cephalostat control is not available")],
                         trace)
        self.assertEqual(trace.statuses(), ["Error", "Take X-ray now", "Error"], trace)
        self.assertEnded(trace)

    def test_second_click_during_a_run_starts_no_second_run(self):
        trace = self.take(self.args(), sim={"Control": {"AcquireDelayMs": "1500"}, "Image": SMALL},
                          actions=["click:Ta bild", "sleep:300", "click:Ta bild", "waitmsg:XRAY_NEW_IMAGE",
                                   "sleep:500", "close"])
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        self.assertEqual(trace.sim_log.count("call AcquireImage"), 1, trace)
        self.assertEqual(sorted(p.name for p in (self.out / "123").iterdir()), ["Rtg123_1.bmp", "Rtg123_1.xnf"])
        self.assertEnded(trace)

    def test_close_during_a_run_waits_for_its_end(self):
        trace = self.take(self.args(), sim={"Control": {"AcquireDelayMs": "1500"}, "Image": SMALL},
                          actions=["click:Ta bild", "sleep:300", "close"])
        self.assertEqual(trace.statuses(), RUN_8BIT, trace)
        self.assertEqual(trace.names()[-2:], ["XRAY_NEW_IMAGE", "XRAY_TRANSFERRED"], trace)
        log = trace.sim_log
        self.assertLess(log.index("done AcquireImage 640x480"), log.index("release Control"), trace)
        self.assertTrue((self.out / "123" / "Rtg123_1.bmp").is_file())
        self.assertEnded(trace)

    def test_default_size_picture(self):
        trace = self.take(self.args())
        self.assertEqual(identify(self.out / "123" / "Rtg123_1.bmp"), (0, "BMP3 2000 2500", ""), trace)
        self.assertEnded(trace)


if __name__ == "__main__":
    main()
