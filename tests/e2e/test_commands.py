"""The window's commands: the debug gesture and debug mode, the settings
dialog, and the shutdown by every route."""

import time

from cephtest import Scenario, main, unescape, winpath

SETTINGS_BOX = ("CephSim settings", "Simulated cephalostat settings")


class Commands(Scenario):
    def args(self, *extra, pnr="42"):
        self.out = self.outdir()
        return [f"PNR={pnr}", f"OUTDIR={winpath(self.out)}\\", *extra]

    def client_height(self, trace):
        return [w["client"] for w in trace.prefixed("WINDOW")]

    def test_gesture_table(self):
        cases = [  # mods, buttons, caption, switches debug mode on
            ("ctrl+alt", "right", "Ta bild", True),
            ("ctrl+alt+shift", "right", "Ta bild", False),
            ("ctrl", "right", "Ta bild", False),
            ("alt", "right", "Ta bild", False),
            ("none", "right", "Ta bild", False),
            # The right press while the left is held is no gesture; the left
            # click itself takes a picture, as a left click always does.
            ("ctrl+alt", "left+right", "Ta bild", False),
            # The first press of a double click is a plain press and counts;
            # the double-click press that follows changes nothing.
            ("ctrl+alt", "dblright", "Ta bild", True),
            ("ctrl+alt", "middle", "Ta bild", False),
            ("ctrl+alt", "right:pen", "Ta bild", False),
            ("ctrl+alt", "right:touch", "Ta bild", False),
            ("ctrl+alt", "right", "Inst\u00e4llningar...", False),
            ("ctrl+alt", "right", "#status", False),
        ]
        for row, (mods, buttons, caption, on) in enumerate(cases):
            with self.subTest(row=row, gesture=f"{mods}:{buttons}:{caption}"):
                if ":" in buttons:
                    buttons, kind = buttons.split(":")
                    gesture = f"mouse:{mods}:{buttons}:{caption}:{kind}"
                else:
                    gesture = f"mouse:{mods}:{buttons}:{caption}"
                trace = self.run_host(self.args(), actions=[gesture, "sleep:300", "dump", "close"],
                                      sim={"Image": {"Width": "64", "Height": "48"}})
                self.assertEqual(trace.prefixed("ERROR"), [], trace)
                self.assertEqual(self.client_height(trace), ["480x401" if on else "480x101"], trace)
                listbox = [c for c in trace.prefixed("CTRL") if c["class"].lower() == "listbox"][0]
                self.assertEqual(listbox["visible"], "1" if on else "0", trace)
                if on:
                    self.assertEqual((int(listbox["y"]), int(listbox["h"])), (64, 300), trace)
                picture = "left" in buttons
                self.assertEqual("Take X-ray now" in trace.statuses(), picture, trace)
                self.assertEnded(trace)

    def test_ctrl_alt_left_click_takes_a_picture(self):
        trace = self.run_host(self.args(), sim={"Image": {"Width": "64", "Height": "48"}},
                              actions=["mouse:ctrl+alt:left:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "dump", "close"])
        self.assertEqual(trace.statuses(), ["Idle", "Take X-ray now", "New image available", "Image saved"], trace)
        self.assertEqual(self.client_height(trace), ["480x101"])
        self.assertEnded(trace)

    def test_debug_mode_logs_lines_and_errors_without_boxes(self):
        trace = self.run_host(self.args(), sim={"Control": {"FailShowPropertiesDialog": "Settings locked"},
                                                 "Image": {"Width": "64", "Height": "48"}},
                              actions=["mouse:ctrl+alt:right:Ta bild", "click:Ta bild", "waitmsg:XRAY_NEW_IMAGE",
                                       "click:Inst\u00e4llningar...", "sleep:500", "log", "close"])
        self.assertEqual(trace.boxes, [], trace)
        log = [unescape(l[len('LOG "'):-1]) for l in trace.lines if l.startswith("LOG ")]
        stored = winpath(self.out / "42" / "Rtg42_1.bmp")
        expected_tail = ["Take X-ray now", "CDRData.CDRDataFactory created", "CDRData.CreateUnassignedImage done",
                         "CDRData.CDRViewSetItem done", "After AcquireImage", "New image available"]
        self.assertEqual(log[:len(expected_tail)], expected_tail, trace)
        self.assertIn("Image saved", log)
        self.assertIn("Image copied to " + stored, log, trace)
        self.assertEqual(log[-1], "Error in ShowSettings: Settings locked", trace)
        self.assertEqual([l for l in trace.lines if l.startswith("LOGSEL ")], [f"LOGSEL {len(log) - 1}"], trace)
        self.assertEnded(trace)

    def test_settings_dialog_and_its_failure(self):
        trace = self.run_host(self.args(), actions=["click:Inst\u00e4llningar...", "waitbox", "sleep:300", "close"])
        self.assertEqual(trace.boxes, [SETTINGS_BOX], trace)
        self.assertIn("done ShowPropertiesDialog", trace.sim_log)
        self.assertEnded(trace)

        trace = self.run_host(self.args(), sim={"Control": {"FailShowPropertiesDialog": "Settings locked"}},
                              actions=["click:Inst\u00e4llningar...", "waitbox", "sleep:300", "close"])
        self.assertEqual(trace.boxes, [("Information", "Error in ShowSettings: Settings locked")], trace)
        self.assertEqual(trace.statuses(), ["Idle"], "the settings command sets no status")
        self.assertEnded(trace)

    def test_settings_without_a_control(self):
        trace = self.run_host(self.args(), sim={"Control": {"FailCreate": "absent"}},
                              actions=["waitbox", "sleep:300", "click:Inst\u00e4llningar...", "waitbox", "sleep:300",
                                       "close"])
        self.assertEqual(trace.boxes[1:], [("Information",
                                            "Error in ShowSettings: The cephalostat control is not available")], trace)
        self.assertEnded(trace)

    def test_every_close_route_gives_the_same_shutdown(self):
        for row, route in enumerate(["click:&St\u00e4ng", "syscmd-close", "close", "alt-s"]):
            with self.subTest(row=row, route=route):
                trace = self.run_host(self.args(pnr="77"), actions=[route])
                self.assertEqual(trace.names(), ["XRAY_STATUS_CHANGED", "XRAY_TRANSFERRED"], trace)
                last = trace.messages[-1]
                self.assertEqual((last.wparam, last.text), (77, None), trace)
                self.assertEqual(trace.sim_log[-1:], ["release Control"], trace)
                self.assertEqual(trace.exit_code, 0, trace)

    def test_second_close_is_harmless(self):
        trace = self.run_host(self.args(), actions=["close", "close", "click:&St\u00e4ng"])
        self.assertEqual(trace.names().count("XRAY_TRANSFERRED"), 1, trace)
        self.assertEqual(trace.sim_log.count("release Control"), 1)
        self.assertEqual(trace.exit_code, 0)

    def test_close_without_host_or_control(self):
        trace = self.run_host(["HWND=0", *self.args()], options=["--no-hwnd"], actions=["close"])
        self.assertEqual((trace.messages, trace.exit_code), ([], 0), trace)
        trace = self.run_host(self.args(), sim={"Control": {"FailCreate": "absent"}},
                              actions=["waitbox", "sleep:300", "close"])
        self.assertEqual(trace.names(), ["XRAY_STATUS_CHANGED", "XRAY_TRANSFERRED"], trace)
        self.assertEqual(trace.messages[-1].wparam, 42)
        self.assertEqual(trace.exit_code, 0)

    def test_close_during_the_settings_dialog_waits_for_it(self):
        trace = self.run_host(self.args(), actions=["click:Inst\u00e4llningar...", "sleep:300", "close", "waitbox",
                                                     "sleep:300"], options=["--box-delay", "800"])
        self.assertEqual(trace.boxes, [SETTINGS_BOX], trace)
        log = trace.sim_log
        self.assertLess(log.index("done ShowPropertiesDialog"), log.index("release Control"), trace)
        self.assertEnded(trace)

    def test_close_while_a_box_is_open_waits_for_the_box(self):
        # The start-up error box shows the window; a close arriving while the
        # box is still unread waits for it.
        trace = self.run_host(self.args(), sim={"Control": {"FailCreate": "absent"}},
                              actions=["close", "sleep:200", "close"], options=["--box-delay", "1000"])
        self.assertEqual(trace.boxes, [("Information", "Error in AcquireCtrl.Create: absent")], trace)
        self.assertEqual(trace.names().count("XRAY_TRANSFERRED"), 1, trace)
        self.assertEnded(trace)

    def test_a_hung_host_does_not_freeze_the_program(self):
        started = time.monotonic()
        # The program stays behind its window for a host that has not taken its
        # messages; lowered here, as support would, so the run ends soon.
        trace = self.run_host(self.args(), options=["--hang-after", "0"], actions=["sleep:500", "close"],
                              timeout=90, env={"CEPHLINK_HOSTLINK_DRAIN_MS": "3000"})
        elapsed = time.monotonic() - started
        self.assertEqual(trace.exit_code, 0, f"the program must end although the host never answers\n{trace}")
        self.assertLess(elapsed, 60, "each wait for the host is bounded")


if __name__ == "__main__":
    main()
