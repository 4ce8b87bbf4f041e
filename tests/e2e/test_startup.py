"""Start-up from the host's command line: settings, directories, the control,
the first status and the window's layout."""

from cephtest import (Scenario, SimulatorUnregistered, WINE_TEMP, build_version, main, winpath)

IDLE_GREEN = 0x008000
ERROR_RED = 0x0000FF
INVALID = "Invalid parameter!\r\rRestart the application with a valid parameter!"
BAD_OUTDIR = "Utkatalogen \u00e4r felaktig!\r\rV\u00e4lj Standardr\u00f6ntgenkatalog i Systemregistret - Bilder!"


def controls(trace):
    return trace.prefixed("CTRL")


def control(trace, text):
    for c in controls(trace):
        if c.get("text") == text:
            return c
    raise AssertionError(f"no control with text {text!r}\n{trace}")


class StartUp(Scenario):
    def test_host_start_reports_idle_before_the_window_shows(self):
        out = self.outdir()
        trace = self.run_host(["PNR=123", f"OUTDIR={winpath(out)}\\", "DPI=300", "ZOOM=1", "12BITARS=0"],
                              actions=["dump", "close"])
        self.assertEqual(trace.boxes, [], trace)
        first = trace.status_messages()[0]
        self.assertEqual((first.text, first.wparam), ("Idle", IDLE_GREEN), trace)
        self.assertEqual(first.visible, "0", f"the first status must reach the host before the window shows\n{trace}")
        self.assertTrue((out / "123").is_dir(), "patient directory")
        self.assertIn("put TwelveBitAcquisition=0", trace.sim_log)
        self.assertEqual(control(trace, "Patientnr: 123")["class"].lower(), "static")
        self.assertEqual(control(trace, f"Utkatalog: {winpath(out)}\\")["class"].lower(), "static")
        self.assertEnded(trace)
        last = trace.messages[-1]
        self.assertEqual(last.wparam, 123)

    def test_window_layout_size_and_focus(self):
        out = self.outdir()
        trace = self.run_host(["PNR=7", f"OUTDIR={winpath(out)}\\"], actions=["dump", "close"])
        window = trace.prefixed("WINDOW")[0]
        self.assertEqual(window["client"], "480x101", trace)
        version = build_version()
        self.assertRegex(version, r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual(window["caption"], f"Molvena Sirona Kefalostatkoppling version {version}", trace)
        self.assertEqual((window["maximizebox"], window["thickframe"]), ("0", "0"), trace)
        focus = trace.prefixed("FOCUS")[0]
        self.assertEqual(focus.get("text"), "&St\u00e4ng", trace)
        expected = [  # text, x, y, w, h, visible
            ("Ta bild", 8, 7, 137, 51, "1"),
            ("Inst\u00e4llningar...", 151, 20, 91, 25, "1"),
            ("Idle", 248, 7, 209, 51, "1"),
            ("&St\u00e4ng", 404, 1, 75, 35, "1"),
        ]
        for row, (text, x, y, w, h, visible) in enumerate(expected):
            c = control(trace, text)
            got = (int(c["x"]), int(c["y"]), int(c["w"]), int(c["h"]), c["visible"])
            self.assertEqual(got, (x, y, w, h, visible), f"row {row}: {text}\n{trace}")
        panels = [c for c in controls(trace) if c["class"] == "TPanel" and c["depth"] == "1"]
        self.assertEqual([(int(p["x"]), int(p["y"]), int(p["w"]), int(p["h"])) for p in panels],
                         [(0, 64, 480, 37), (0, 0, 480, 64)], trace)
        # Creation order is the tab order: the log, the bottom panel with
        # "Stäng", then the top panel with the settings button, "Ta bild" and
        # the status display.
        order = [c.get("text") for c in controls(trace) if c["class"] in ("Button", "TPanel", "ListBox")]
        self.assertEqual(order, ["", "", "&St\u00e4ng", "", "Inst\u00e4llningar...", "Ta bild", "Idle"], trace)
        # The labels lie beneath the close button: a long output directory
        # runs under it, never over it.
        texts = [c.get("text") for c in controls(trace)]
        self.assertLess(texts.index("&St\u00e4ng"), texts.index("Patientnr: 7"), trace)
        listbox = [c for c in controls(trace) if c["class"].lower() == "listbox"][0]
        self.assertEqual(listbox["visible"], "0")
        self.assertEnded(trace)

    def test_no_arguments_uses_the_temporary_directory(self):
        trace = self.run_host([], options=["--no-hwnd"], actions=["dump", "close"])
        self.assertEqual(trace.boxes, [("Information", BAD_OUTDIR)], trace)
        self.assertEqual(trace.messages, [], "no host, no messages")
        labels = [c.get("text") for c in controls(trace)]
        self.assertIn("Patientnr: 0", labels, trace)
        temp = [t for t in labels if t and t.startswith("Utkatalog: ")]
        self.assertEqual(len(temp), 1, trace)
        self.assertTrue(temp[0].endswith("\\"), temp)
        self.assertTrue((WINE_TEMP / "0").is_dir(), "patient directory 0 in the temporary directory")
        self.assertIn("Idle", labels)
        self.assertEqual(trace.exit_code, 0)

    def test_invalid_patient_numbers_stop_start_up(self):
        cases = [["PNR=abc"], ["PNR="], ["PNR=2147483648"], ["PNR=5", "PNR=x"]]
        for row, args in enumerate(cases):
            with self.subTest(row=row, args=args):
                out = self.outdir(f"out{row}")
                trace = self.run_host(args + [f"OUTDIR={winpath(out)}\\"], actions=["dump", "close"])
                self.assertEqual(trace.boxes, [("Information", INVALID)], trace)
                self.assertEqual(trace.messages, [], f"message ids stay 0: nothing reaches the host\n{trace}")
                labels = [c.get("text") for c in controls(trace)]
                self.assertIn("Current patientnr:", labels, trace)
                self.assertIn("Aktuell utdatakatalog:", labels, trace)
                self.assertEqual(list(out.iterdir()), [], "no patient directory")
                self.assertNotIn("create Control", trace.sim_log)
                self.assertEqual(trace.exit_code, 0, trace)

    def test_missing_output_directory_falls_back_to_temporary(self):
        missing = self.work / "does-not-exist"
        trace = self.run_host(["PNR=55", f"OUTDIR={winpath(missing)}\\"], actions=["dump", "close"])
        self.assertEqual(trace.boxes, [("Information", BAD_OUTDIR)], trace)
        self.assertEqual(trace.statuses()[:1], ["Idle"])
        self.assertTrue((WINE_TEMP / "55").is_dir())
        self.assertFalse(missing.exists())
        self.assertEnded(trace)

    def test_output_directory_without_backslash_gets_a_sibling(self):
        out = self.outdir("Bilder")
        trace = self.run_host(["PNR=123", f"OUTDIR={winpath(out)}"], actions=["close"])
        self.assertEqual(trace.boxes, [], trace)
        self.assertTrue((self.work / "Bilder123").is_dir(), "patient directory beside the output directory")
        self.assertEqual(list(out.iterdir()), [])
        self.assertEnded(trace)

    def test_quoted_output_directory_with_blank_and_backslash(self):
        out = self.outdir("Bilder 2")
        trace = self.run_host(["PNR=9", f"OUTDIR={winpath(out)}\\"], actions=["close"])
        self.assertEqual(trace.boxes, [], trace)
        self.assertTrue((out / "9").is_dir())
        self.assertEnded(trace)

    def test_twelve_bit_setting_written_only_when_given(self):
        cases = [("12BITARS=1", "put TwelveBitAcquisition=-1"), ("12BITARS=TRUE", "put TwelveBitAcquisition=-1"),
                 ("12BITARS=no", "put TwelveBitAcquisition=-1"), ("12BITARS=", "put TwelveBitAcquisition=-1"),
                 ("12BITARS=false", "put TwelveBitAcquisition=0"), (None, None)]
        out = self.outdir()
        for row, (arg, expected) in enumerate(cases):
            with self.subTest(row=row, arg=arg):
                args = ["PNR=1", f"OUTDIR={winpath(out)}\\"] + ([arg] if arg else [])
                trace = self.run_host(args, actions=["close"])
                puts = [l for l in trace.sim_log if l.startswith("put TwelveBitAcquisition")]
                self.assertEqual(puts, [expected] if expected else [], trace)
                self.assertEnded(trace)

    def test_control_not_registered(self):
        out = self.outdir()
        with SimulatorUnregistered():
            trace = self.run_host(["PNR=3", f"OUTDIR={winpath(out)}\\"], actions=["dump", "close"])
        self.assertEqual([(m.text, m.wparam) for m in trace.status_messages()], [("Error", ERROR_RED)], trace)
        self.assertEqual(len(trace.boxes), 1, trace)
        caption, text = trace.boxes[0]
        self.assertEqual(caption, "Information")
        prefix = "Error in AcquireCtrl.Create: "
        self.assertTrue(text.startswith(prefix) and len(text) > len(prefix), text)
        self.assertIn("0x80040154", text, "the code, when Wine has no text for it")
        self.assertEnded(trace)

    def test_control_failures_carry_their_description(self):
        cases = [({"FailCreate": "Kein Ger\u00e4t gefunden"}, [], "Kein Ger\u00e4t gefunden"),
                 ({"FailPut.TwelveBitAcquisition": "Mode locked"}, ["12BITARS=1"], "Mode locked")]
        out = self.outdir()
        for row, (control_settings, extra, description) in enumerate(cases):
            with self.subTest(row=row):
                trace = self.run_host(["PNR=4", f"OUTDIR={winpath(out)}\\", *extra], sim={"Control": control_settings},
                                      actions=["close"])
                self.assertEqual(trace.statuses(), ["Error"], trace)
                self.assertEqual(trace.boxes, [("Information", "Error in AcquireCtrl.Create: " + description)], trace)
                self.assertEnded(trace)

    def test_host_window_that_is_no_window(self):
        out = self.outdir()
        for row, hwnd in enumerate(["HWND=0", "HWND=305419896", "HWND=65535"]):
            with self.subTest(row=row, hwnd=hwnd):
                trace = self.run_host([hwnd, "PNR=8", f"OUTDIR={winpath(out)}\\"], options=["--no-hwnd"],
                                      actions=["dump", "close"])
                self.assertEqual(trace.messages, [], trace)
                self.assertEqual(trace.boxes, [])
                self.assertEqual(trace.exit_code, 0, trace)


if __name__ == "__main__":
    main()
