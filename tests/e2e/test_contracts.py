"""What a form library keeps for free and the program keeps itself: one
lifecycle whatever the moment of a close, the taskbar entry's commands,
Enter on a focused button, the error box over a visible window, and what a
screen reader reads of the controls."""

from cephtest import Scenario, main, winpath

SMALL = {"Image": {"Width": "64", "Height": "48"}}


class Contracts(Scenario):
    def args(self, *extra, pnr="42"):
        self.out = self.outdir()
        return [f"PNR={pnr}", f"OUTDIR={winpath(self.out)}\\", *extra]

    def stored(self, pnr="42"):
        directory = self.out / pnr
        return sorted(p.name for p in directory.iterdir()) if directory.exists() else []

    def test_a_close_on_the_first_status_ends_the_program_before_anything_else(self):
        debug = self.work / "debug.bmp"
        debug.write_bytes(b"BM" + bytes(60))
        cases = [  # row, extra arguments
            (1, []),
            (2, ["AUTOACQUIRE=TRUE"]),
            (3, [f"DEBUGIMAGE={winpath(debug)}"]),
            (4, ["AUTOACQUIRE=TRUE", f"DEBUGIMAGE={winpath(debug)}"]),
        ]
        for row, extra in cases:
            with self.subTest(row=row, extra=extra):
                trace = self.run_host(self.args(*extra), options=["--close-on", "Idle"], sim=SMALL)
                self.assertEqual(trace.prefixed("CLOSEON")[0]["main"], "1", trace)
                self.assertEqual(trace.names(), ["XRAY_STATUS_CHANGED", "XRAY_TRANSFERRED"], trace)
                self.assertEqual(trace.statuses(), ["Idle"], trace)
                self.assertEqual(trace.boxes, [], trace)
                self.assertEqual(self.stored(), [], f"nothing is stored once a close is under way\n{trace}")
                self.assertEnded(trace)

    def test_the_taskbar_entry_closes_the_program_by_the_usual_route(self):
        for row, action in enumerate(["appclose", "appsyscmd-close"], 1):
            with self.subTest(row=row, action=action):
                trace = self.run_host(self.args(), actions=["wait:Idle", action])
                self.assertEqual(trace.prefixed("ERROR"), [], trace)
                self.assertEqual(trace.statuses(), ["Idle"], trace)
                self.assertEnded(trace)

    def test_enter_clicks_the_focused_button(self):
        cases = [  # row, caption, what follows, statuses
            (1, "&St\u00e4ng", [], ["Idle"]),
            (2, "Ta bild", ["wait:Image saved", "close"], ["Idle", "Take X-ray now", "New image available", "Image saved"]),
        ]
        for row, caption, rest, statuses in cases:
            with self.subTest(row=row, caption=caption):
                trace = self.run_host(self.args(), sim=SMALL,
                                      actions=["wait:Idle", f"focus:{caption}", "key:enter", *rest])
                self.assertEqual(trace.prefixed("ERROR"), [], trace)
                self.assertEqual(trace.statuses(), statuses, trace)
                self.assertEnded(trace)

    def test_a_failing_automatic_run_shows_its_box_over_the_visible_window(self):
        trace = self.run_host(self.args("AUTOACQUIRE=TRUE"),
                              sim={"Control": {"FailAcquireImage": "The detector is not ready"}},
                              actions=["waitbox", "close"])
        boxes = trace.prefixed("BOX")
        self.assertEqual(len(boxes), 1, trace)
        self.assertTrue(boxes[0]["text"].startswith("Error in AcquireImage: The detector is not ready"), trace)
        self.assertEqual(boxes[0]["mainvisible"], "1", f"the window is shown before its error box\n{trace}")
        self.assertEqual(trace.statuses(), ["Idle", "Take X-ray now", "Error"], trace)
        self.assertEnded(trace)

    def test_screen_readers_find_every_control_and_hear_each_status(self):
        trace = self.run_host(self.args(), sim=SMALL, options=["--winevents"],
                              actions=["wait:Idle", "click:Ta bild", "wait:Image saved", "sleep:300", "acc", "close"])
        acc = {(a["class"], a["text"]): a for a in trace.prefixed("ACC")}
        expected_names = {
            ("Button", "Ta bild"): "Ta bild",
            ("Button", "Inst\u00e4llningar..."): "Inst\u00e4llningar...",
            ("Button", "&St\u00e4ng"): "St\u00e4ng",
            ("TPanel", "Image saved"): "Image saved",
        }
        for row, (control, name) in enumerate(expected_names.items(), 1):
            with self.subTest(row=row, control=control):
                self.assertIn(control, acc, trace)
                self.assertEqual(acc[control].get("name"), name, trace)
                self.assertNotEqual(acc[control].get("role"), "<none>", trace)
        # Wine gap: its standard proxy gives every control the client role
        # (10); Windows gives the buttons 43 and the status display 41.
        # An event is read when it arrives, by then the panel may show a later
        # status: one event per status, and the last one names the last.
        announced = [w["text"] for w in trace.prefixed("WINEVENT")
                     if w.get("class") == "TPanel" and w.get("idObject") == "-4"]
        self.assertGreaterEqual(len(announced), len(trace.statuses()), trace)
        self.assertEqual(announced[-1:], ["Image saved"], trace)
        self.assertEnded(trace)


if __name__ == "__main__":
    main()
