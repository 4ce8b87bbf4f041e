"""The window at every display scale: a Wine prefix of its own per dpi
(Wine's LogPixels at 96, 120, 144 and 192), the program's layout read from
outside by the host simulator, its fonts and captions measured inside by the
unit tests' own check of the window, and a gesture, a run and a close at each
scale."""

import shutil
import subprocess
from pathlib import Path

from cephtest import BIN, LOADER, WORK, Scenario, main, wine_env, winpath

SCRIPTS = Path(__file__).resolve().parents[2] / "scripts"
ARCH = "win64" if LOADER.endswith("64") else "win32"
WINESERVER = str(Path(LOADER).parent / "wineserver")
DPIS = (96, 120, 144, 192)
PREFIXES = WORK / "dpi-prefixes"
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def scaled(pixels: int, dpi: int) -> int:
    """A 96-dpi figure at dpi, rounded as MulDiv rounds (half up here)."""
    return (pixels * dpi + 48) // 96


def prefix_of(dpi: int) -> Path:
    return PREFIXES / f"dpi{dpi}"


def in_prefix(dpi: int, extra=None) -> dict:
    env = {"WINEPREFIX": str(prefix_of(dpi))}
    env.update(extra or {})
    return env


def make_prefixes():
    """One fresh prefix, copied once per dpi: a prefix takes half a minute to
    make, a copy a moment."""
    shutil.rmtree(PREFIXES, ignore_errors=True)
    base = PREFIXES / "base"
    subprocess.run([str(SCRIPTS / "wine-prefix"), str(base), LOADER, ARCH], check=True, **QUIET)
    for dpi in DPIS:
        shutil.copytree(base, prefix_of(dpi), symlinks=True)
        env = wine_env(in_prefix(dpi))
        # Wine 8 reads HKCU's value, and the hardware profile's Fonts key only
        # where HKCU has none, when its session starts.
        subprocess.run([LOADER, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", str(dpi), "/f"], env=env, check=True, **QUIET)
        subprocess.run([LOADER, "regsvr32", "/s", str(BIN / "cephsim.dll")], env=env, check=True, **QUIET)
        end_session(dpi)


def end_session(dpi: int):
    """Ends the prefix's Wine session: the next one reads the registry anew,
    and no two sessions share the display's input at once."""
    env = wine_env(in_prefix(dpi))
    subprocess.run([WINESERVER, "-k"], env=env, check=False, **QUIET)
    subprocess.run([WINESERVER, "-w"], env=env, check=False, **QUIET)


def end_prefixes():
    for dpi in DPIS:
        end_session(dpi)
    shutil.rmtree(PREFIXES, ignore_errors=True)


def unix_path(windows_path: str) -> Path:
    assert windows_path.startswith("Z:"), windows_path
    return Path(windows_path[2:].replace("\\", "/"))


class Scales(Scenario):
    @classmethod
    def setUpClass(cls):
        make_prefixes()

    @classmethod
    def tearDownClass(cls):
        end_prefixes()

    def test_fonts_and_captions_inside_the_window_at_each_dpi(self):
        # The window's own fonts are handles of its process: the unit tests'
        # check of the window runs inside each prefix.
        for dpi in DPIS:
            with self.subTest(dpi=dpi):
                out, err = self.work / f"wintests{dpi}.txt", self.work / f"wintests{dpi}.err"
                with open(out, "wb") as stdout, open(err, "wb") as stderr:
                    done = subprocess.run(
                        [LOADER, str(BIN / "cephlink_wintests.exe"),
                         "--gtest_filter=MainFormScale.AtTheScreensDpiTheLayoutIsTheLayoutScaled"],
                        env=wine_env(in_prefix(dpi, {"CEPHLINK_EXPECT_DPI": str(dpi)})),
                        stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, timeout=120, check=False)
                end_session(dpi)
                text = out.read_text(encoding="utf-8", errors="replace")
                self.assertEqual(done.returncode, 0, text + err.read_text(errors="replace"))
                self.assertIn(f"the window's dpi: {dpi}", text)
                self.assertIn("[  PASSED  ] 1 test", text)

    def test_layout_gesture_run_and_close_at_each_dpi(self):
        statuses = {}
        for dpi in DPIS:
            with self.subTest(dpi=dpi):
                out = self.outdir(f"out{dpi}")
                trace = self.run_host(["PNR=4711", f"OUTDIR={winpath(out)}\\", "DPI=300", "ZOOM=1"],
                                      actions=["dump", "mouse:ctrl+alt:right:Ta bild", "sleep:300", "dump",
                                               "click:Ta bild", "wait:Image saved", "close"],
                                      sim={"Image": {"Width": "64", "Height": "48"}}, env=in_prefix(dpi))
                end_session(dpi)
                self.assertEqual(trace.prefixed("ERROR"), [], trace)
                shown, debug = trace.prefixed("WINDOW")
                s = lambda pixels: scaled(pixels, dpi)  # noqa: E731
                self.assertClient(shown, s(480), s(64) + s(37), trace)
                self.assertClient(debug, s(480), s(64) + s(37) + s(300), trace)
                controls = trace.prefixed("CTRL")
                first = controls[:len(controls) // 2]
                expected = [  # text, 96-dpi place, in the window as first shown
                    ("Ta bild", (8, 7, 137, 51)),
                    ("Inst\u00e4llningar...", (151, 20, 91, 25)),
                    ("&St\u00e4ng", (404, 1, 75, 35)),
                ]
                for text, place in expected:
                    self.assertPlace(self.control(first, text), place, dpi, f"{text}\n{trace}")
                panels = [c for c in first if c["class"] == "TPanel"]
                self.assertEqual([p["depth"] for p in panels], ["1", "1", "2"], trace)
                for panel, place in zip(panels, [(0, 64, 480, 37), (0, 0, 480, 64), (248, 7, 209, 51)]):
                    self.assertPlace(panel, place, dpi, trace)
                labels = [c for c in first if c["class"].lower() == "static" and c["depth"] == "2"]
                self.assertEqual(len(labels), 2, trace)
                for label, (x, y) in zip(sorted(labels, key=lambda c: int(c["y"])), [(8, 4), (8, 21)]):
                    self.assertNear(int(label["x"]), s(x), f"label x\n{trace}")
                    self.assertNear(int(label["y"]), s(y), f"label y\n{trace}")
                    self.assertGreaterEqual(int(label["h"]), s(13) - 1, trace)
                    self.assertLessEqual(int(label["h"]), s(13) + 1, trace)
                # The debug log, opened by the gesture: 300 pixels scaled.
                log = [c for c in controls[len(controls) // 2:] if c["class"].lower() == "listbox"]
                self.assertEqual(log[0]["visible"], "1", trace)
                self.assertPlace(log[0], (0, 64, 480, 300), dpi, trace)
                # The run, as at 96 dpi.
                images = [m for m in trace.messages if m.name == "XRAY_NEW_IMAGE"]
                self.assertEqual(len(images), 1, trace)
                stored = unix_path(images[0].text)
                self.assertEqual(stored.parent, out / "4711", trace)
                self.assertEqual(stored.read_bytes()[:2], b"BM", trace)
                statuses[dpi] = trace.statuses()
                self.assertEnded(trace)
        for dpi in DPIS[1:]:
            self.assertEqual(statuses.get(dpi), statuses.get(96), f"statuses at {dpi} dpi against 96")

    def control(self, controls, text):
        for c in controls:
            if c.get("text") == text:
                return c
        raise AssertionError(f"no control {text!r}")

    def assertNear(self, actual, expected, message):
        self.assertLessEqual(abs(actual - expected), 1, f"{actual} against {expected}: {message}")

    def assertClient(self, window, width, height, trace):
        got = [int(v) for v in window["client"].split("x")]
        self.assertNear(got[0], width, f"client width\n{trace}")
        self.assertNear(got[1], height, f"client height\n{trace}")

    def assertPlace(self, control, place, dpi, message):
        got = (int(control["x"]), int(control["y"]), int(control["w"]), int(control["h"]))
        want = tuple(scaled(v, dpi) for v in place)
        for name, a, b in zip("xywh", got, want):
            self.assertNear(a, b, f"{name} of {control.get('class')} {control.get('text')!r}: {got} against "
                                  f"{want}\n{message}")


if __name__ == "__main__":
    main()
