"""The control hosted as an OLE container hosts it, through the host simulator
under Wine: the simulator's strict mode refuses everything until InitNew, and
its call log shows the hosting calls in their order."""

from cephtest import RUN_8BIT, Scenario, main, winpath

SMALL = {"Width": "640", "Height": "480"}
HOSTING_PREFIXES = ("IOleObject::", "IPersistStreamInit::", "ambient ")

SITE_AFTER = ["IOleObject::GetMiscStatus 1", "IPersistStreamInit::InitNew", "IOleObject::SetClientSite site=1",
              "ambient USERMODE=-1", "IOleObject::Close 1", "IOleObject::SetClientSite site=0"]
SITE_FIRST = ["IOleObject::GetMiscStatus 1", "IOleObject::SetClientSite site=1", "ambient USERMODE=-1",
              "IPersistStreamInit::InitNew", "IOleObject::Close 1", "IOleObject::SetClientSite site=0"]


def hosting_calls(log):
    return [line for line in log if line.startswith(HOSTING_PREFIXES)]


def first_index(log, prefixes):
    return next(i for i, line in enumerate(log) if line.startswith(prefixes))


class Hosting(Scenario):
    def args(self, *extra, out="out"):
        self.out = self.outdir(out)
        return ["PNR=123", f"OUTDIR={winpath(self.out)}\\", "DPI=300", "ZOOM=1", *extra]

    def test_a_run_with_each_kind_of_control(self):
        rows = [  # settings of [Control], the hosting calls expected in the log
            ({"Strict": "1"}, SITE_AFTER),
            ({"Strict": "1", "SetClientSiteFirst": "1"}, SITE_FIRST),
            ({"SetClientSiteFirst": "1"}, SITE_FIRST),
            # A control without IOleObject and IPersistStreamInit is used as a bare object.
            ({"NoOleInterfaces": "1"}, []),
        ]
        for row, (control, expected) in enumerate(rows, 1):
            with self.subTest(row=row, control=control):
                trace = self.run_host(self.args("12BITARS=0", out=f"out{row}"), sim={"Control": control, "Image": SMALL},
                                      actions=["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"])
                log = trace.sim_log
                self.assertEqual(trace.boxes, [], trace)
                self.assertEqual(trace.statuses(), RUN_8BIT, trace)
                self.assertIn("XRAY_NEW_IMAGE", trace.names(), trace)
                self.assertTrue((self.out / "123" / "Rtg123_1.bmp").is_file(), trace)
                self.assertEnded(trace)
                self.assertEqual(hosting_calls(log), expected, trace)
                self.assertEqual([line for line in log if line.startswith("reject ")], [], trace)
                self.assertEqual(log[-1:], ["release Control"], trace)
                if not expected:
                    continue
                # Initialised before the first property (the start-up's put), closed
                # and detached only after the run, before the last release.
                first_property = first_index(log, ("get ", "put "))
                self.assertLess(log.index("IPersistStreamInit::InitNew"), first_property, trace)
                self.assertLess(log.index("done AcquireImage 640x480"), log.index("IOleObject::Close 1"), trace)
                self.assertLess(log.index("IOleObject::SetClientSite site=0"), log.index("release Control"), trace)

    def test_a_failing_hosting_step_is_the_creations_error(self):
        rows = [  # settings of [Control], the box's text
            ({"Strict": "1", "FailInitNew": "Not licensed (simulated)"},
             "Error in AcquireCtrl.Create: The cephalostat control could not be initialised: Not licensed (simulated)"),
            ({"Strict": "1", "SetClientSiteFirst": "1", "FailSetClientSite": "No container wanted"},
             "Error in AcquireCtrl.Create: The cephalostat control refused its client site: No container wanted"),
        ]
        for row, (control, box) in enumerate(rows, 1):
            with self.subTest(row=row, control=control):
                trace = self.run_host(self.args(out=f"out{row}"), sim={"Control": control},
                                      actions=["waitbox", "sleep:300", "close"])
                self.assertEqual(trace.boxes, [("Information", box)], trace)
                self.assertEqual(trace.statuses(), ["Error"], trace)
                log = trace.sim_log
                # Given up as carefully as a working one: closed, then released.
                self.assertLess(log.index("IOleObject::Close 1"), log.index("release Control"), trace)
                self.assertEqual(log.count("release Control"), 1, trace)
                self.assertEnded(trace)


if __name__ == "__main__":
    main()
