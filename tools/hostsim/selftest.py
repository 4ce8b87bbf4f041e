#!/usr/bin/env python3
"""hostsim's own test: runs hostsim against hostsim_testprog under Wine and
checks the trace it prints. Each case is a row: hostsim's arguments and the
checks on its exit code, stdout and stderr. A failure names the row, what was
expected and prints the whole trace.

Exit codes: 0 all rows passed, 1 a row failed, 77 this machine cannot run
the build's Wine (ctest shows the test as skipped)."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def quoted(text):
    """A text as hostsim quotes it in its trace."""
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif code < 32:
            out.append("\\x%02X" % code)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def status(text, colour="0x00008000", visible=1):
    return "MSG XRAY_STATUS_CHANGED wparam=%s text=%s visible=%d" % (colour, quoted(text), visible)


def gesture_log(caption, message, wparam, ctrl, alt, shift, extra="0x00000000"):
    return "LOG " + quoted("%s %s wParam=0x%04X ctrl=%d alt=%d shift=%d extra=%s"
                           % (caption, message, wparam, ctrl, alt, shift, extra))


MK_LBUTTON, MK_RBUTTON, MK_SHIFT, MK_CONTROL, MK_MBUTTON = 0x1, 0x2, 0x4, 0x8, 0x10
ODD_TEXT = 'Tecken: "a\\b"\r\n\x01 åäö €\U0001F600'
BOX = 'BOX caption="Information" text=' + quoted("Bilden är tagen") + " mainvisible=1"


# Checks: each takes the run (rc, lines, err) and returns None or what was wrong.
def rc_is(expected):
    def check(run):
        return None if run["rc"] == expected else "exit code %d, expected %d" % (run["rc"], expected)
    return check


def has(line):
    def check(run):
        return None if line in run["lines"] else "no line %r" % line
    return check


def lacks_prefix(prefix):
    def check(run):
        bad = [l for l in run["lines"] if l.startswith(prefix)]
        return "unexpected %r" % bad[0] if bad else None
    return check


def matches(pattern):
    def check(run):
        return None if any(re.fullmatch(pattern, l) for l in run["lines"]) else "no line matching %r" % pattern
    return check


def in_order(*lines):
    def check(run):
        at = 0
        for line in lines:
            try:
                at = run["lines"].index(line, at) + 1
            except ValueError:
                return "no %r after line %d (order %r)" % (line, at, lines)
        return None
    return check


def first_is(pattern):
    def check(run):
        got = run["lines"][0] if run["lines"] else "<nothing>"
        return None if re.fullmatch(pattern, got) else "first line %r, expected %r" % (got, pattern)
    return check


def last_is(line):
    def check(run):
        got = run["lines"][-1] if run["lines"] else "<nothing>"
        return None if got == line else "last line %r, expected %r" % (got, line)
    return check


def count_is(prefix, expected):
    def check(run):
        n = sum(1 for l in run["lines"] if l.startswith(prefix))
        return None if n == expected else "%d lines %r, expected %d" % (n, prefix, expected)
    return check


def logsel_is_last(run):
    logs = [l for l in run["lines"] if l.startswith("LOG ")]
    want = "LOGSEL %d" % (len(logs) - 1)
    return None if want in run["lines"] else "no %r" % want


def msg_fields_all(pattern):
    """Every raw MSG line ends in depth=N t=MS, and the depths match pattern."""
    def check(run):
        msgs = [l for l in run["raw"] if l.startswith("MSG ")]
        bad = [l for l in msgs if not re.search(r" depth=%s t=\d+$" % pattern, l)]
        if not msgs:
            return "no MSG lines"
        return "MSG line %r, expected depth=%s t=..." % (bad[0], pattern) if bad else None
    return check


def raw_matches(pattern):
    def check(run):
        return None if any(re.fullmatch(pattern, l) for l in run["raw"]) else "no raw line matching %r" % pattern
    return check


def in_order_matching(*patterns):
    def check(run):
        at = 0
        for pattern in patterns:
            found = [i for i in range(at, len(run["lines"])) if re.fullmatch(pattern, run["lines"][i])]
            if not found:
                return "no line matching %r after line %d" % (pattern, at)
            at = found[0] + 1
        return None
    return check


ATOM = r"0x0000C[0-9A-F]{3}"


def cmdline_is(length, pattern):
    """The stand-in logged a command line of that length, matching pattern."""
    def check(run):
        logged = [l for l in run["lines"] if l.startswith('LOG "CMDLINE ')]
        if not logged:
            return "no CMDLINE line"
        line = re.sub(r"\\(.)", r"\1", logged[0][len('LOG "CMDLINE '):-1])
        if len(line) != length:
            return "command line of %d characters, expected %d" % (len(line), length)
        return None if re.fullmatch(pattern, line) else "command line %r does not match %r" % (line, pattern)
    return check


def written_size_is_file_size(name):
    def check(run):
        closed = [l for l in run["lines"] if l.startswith("WRITER closed ")]
        size = os.path.getsize(os.path.join(run["work"], name))
        want = "bytes=%d" % size
        return None if closed and closed[0].endswith(want) else "no WRITER closed line with %s" % want
    return check


def stderr_has(text):
    def check(run):
        return None if text in run["err"] else "stderr %r lacks %r" % (run["err"], text)
    return check


CASES = [
    ("protocol, layout, box, log",
     ["--do", "wait:Shown", "--do", "dump", "--do", "status", "--do", "click:Ta bild",
      "--do", "wait:Image saved", "--do", "click:Nix", "--do", "log", "--do", "click:&Stäng",
      "--", "PNR=123", "OUTDIR=C:\\a b\\"],
     [rc_is(0), first_is(r"START pid=\d+"), last_is("EXIT code=0"),
      in_order(status("Idle", visible=0), status(ODD_TEXT, visible=0), status("Shown")),
      matches(r'WINDOW class=TfrmVelkoraMain caption="Testprog för hostsim" client=480x101 '
              r'style=0x[0-9A-F]{8} exstyle=0x[0-9A-F]{8} visible=1 maximizebox=0 thickframe=0 '
              r'x=-?\d+ y=-?\d+ w=\d+ h=\d+'),
      has('CTRL depth=1 class=TPanel text="" id=0 x=0 y=0 w=480 h=64 visible=1 enabled=1 tabstop=0'),
      has('CTRL depth=2 class=Button text="Ta bild" id=2 x=8 y=7 w=137 h=51 visible=1 enabled=1 tabstop=1'),
      has('CTRL depth=1 class=ListBox text="" id=10 x=0 y=64 w=480 h=0 visible=0 enabled=1 tabstop=0'),
      has('CTRL depth=2 class=Static text="Patientnr: 123" id=0 x=8 y=21 w=200 h=13 visible=1 enabled=1 tabstop=0'),
      has('FOCUS class=Button text="&Stäng"'),
      has('STATUS text="Shown"'),
      in_order("ACTION click:Ta bild", status("Take X-ray now", "0x0000FFFF"), BOX, status("Image saved"),
               "MSG XRAY_NEW_IMAGE wparam=123 text=" + quoted("C:\\dir\\Rtg123_1.bmp")),
      in_order("ACTION click:Nix", 'ERROR no button "Nix"'),
      # Blank-holding arguments quoted, the final backslash left alone.
      matches(r'LOG "CMDLINE \\"[A-Z]:\\\\.*hostsim_testprog\.exe\\" HWND=\d+ PNR=123 '
              r'\\"OUTDIR=C:\\\\a b\\\\\\""'),
      in_order("LOG " + quoted("Take X-ray now"), "LOG " + quoted("Image saved")),
      logsel_is_last,
      in_order("ACTION click:&Stäng", "MSG XRAY_TRANSFERRED wparam=123 lparam=0", "EXIT code=0")]),

    ("gesture modifiers reach the receiver",
     ["--do", "wait:Shown",
      "--do", "mouse:ctrl+alt:right:Ta bild",
      "--do", "mouse:ctrl+alt+shift:right:Ta bild",
      "--do", "mouse:shift:right:Ta bild",
      "--do", "mouse:alt:right:Ta bild",
      "--do", "mouse:none:dblright:Ta bild",
      "--do", "mouse:none:right:Ta bild",
      "--do", "mouse:ctrl+alt:left+right:Inställningar...",
      "--do", "mouse:ctrl+alt:right:Ta bild:pen",
      "--do", "mouse:ctrl:middle:Ta bild:touch",
      "--do", "mouse:ctrl+alt:left:Ta bild",
      "--do", "wait:Image saved", "--do", "log", "--do", "alt-s", "--", "PNR=7"],
     [rc_is(0), lacks_prefix("ERROR"),
      in_order(gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_CONTROL | MK_RBUTTON, 1, 1, 0),
               gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_CONTROL | MK_SHIFT | MK_RBUTTON, 1, 1, 1),
               gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_SHIFT | MK_RBUTTON, 0, 0, 1),
               gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_RBUTTON, 0, 1, 0),
               gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_RBUTTON, 0, 0, 0),
               gesture_log("Ta bild", "WM_RBUTTONDBLCLK", MK_RBUTTON, 0, 0, 0),
               # Right after a double click, a press is a press again.
               gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_RBUTTON, 0, 0, 0),
               gesture_log("Inställningar...", "WM_LBUTTONDOWN", MK_CONTROL | MK_LBUTTON, 1, 1, 0),
               gesture_log("Inställningar...", "WM_RBUTTONDOWN", MK_CONTROL | MK_LBUTTON | MK_RBUTTON, 1, 1, 0),
               gesture_log("Ta bild", "WM_RBUTTONDOWN", MK_CONTROL | MK_RBUTTON, 1, 1, 0, "0xFF515700"),
               gesture_log("Ta bild", "WM_MBUTTONDOWN", MK_CONTROL | MK_MBUTTON, 1, 0, 0, "0xFF515780"),
               gesture_log("Ta bild", "WM_LBUTTONDOWN", MK_CONTROL | MK_LBUTTON, 1, 1, 0),
               "LOG " + quoted("Take X-ray now")),
      in_order(BOX, status("Image saved")),
      # Alt+S reached the mnemonic of "&Stäng".
      in_order("ACTION alt-s", "MSG XRAY_TRANSFERRED wparam=7 lparam=0", "EXIT code=0")]),

    ("a box is handled while the program waits in a send to a slow host",
     ["--slow", "800", "--box-delay", "100", "--do", "wait:Shown", "--do", "click:Box+Send",
      "--do", "waitbox", "--do", "wait:BoxClosedDuringSend", "--do", "close", "--", "PNR=5"],
     [rc_is(0),
      in_order(status("InSend", "0x0000FFFF"), 'BOX caption="Information" text=' + quoted("Ruta under sändning") + " mainvisible=1",
               status("BoxClosedDuringSend"), "MSG XRAY_TRANSFERRED wparam=5 lparam=0", "EXIT code=0")]),

    ("a hung host: actions, boxes and the end still go on",
     # syscmd-close after the box: a window disabled by a modal box ignores it, as on Windows.
     ["--hang-after", "1", "--do", "click:Ta bild", "--do", "waitbox", "--do", "sleep:500",
      "--do", "syscmd-close", "--", "PNR=6"],
     [rc_is(0), count_is("MSG ", 1),
      in_order(status("Idle", visible=0), "HANG after=1", "ACTION click:Ta bild", BOX,
               "ACTION syscmd-close", "EXIT code=0")]),

    ("timeout ends the program",
     ["--timeout", "3", "--", "PNR=1"],
     [rc_is(3), last_is("TIMEOUT"), lacks_prefix("EXIT")]),

    ("a program that ends first skips the actions",
     ["--do", "click:Ta bild", "--do", "close", "--", "PNR=1", "QUIT", "EXIT=7"],
     [rc_is(0), in_order(status("Idle", visible=0), "SKIP click:Ta bild", "SKIP close", "EXIT code=7"),
      lacks_prefix("ACTION")]),

    ("--no-hwnd and --raw shape the command line",
     ["--no-hwnd", "--raw", '"" PNR=1', "--do", "log", "--do", "close", "--", "a b", 'c"d', "PNR=3"],
     [rc_is(0), lacks_prefix("MSG "),
      matches(r'LOG "CMDLINE \\"[A-Z]:\\\\.*hostsim_testprog\.exe\\" \\"a b\\" c\\"d PNR=3 \\"\\" PNR=1"')]),

    ("a hang at one message holds that handler only; later messages come after it, unnested",
     ["--hang-at", "Shown:1500", "--do", "wait:Shown", "--do", "status", "--do", "close", "--", "PNR=8"],
     [rc_is(0), msg_fields_all("1"),
      in_order(status("Shown"), 'HANG at="Shown" ms=1500', "ACTION status", 'STATUS text="Shown"',
               'WAKE at="Shown"', "MSG XRAY_TRANSFERRED wparam=8 lparam=0", "EXIT code=0")]),

    ("a modal loop in a handler: the stand-in's bounded send gives up, its next message arrives nested",
     ["--modal-at", "Shown:2500", "--do", "wait:Shown", "--do", "close", "--", "PNR=9"],
     [rc_is(0),
      # The stand-in ends right after its last send: the box is still up.
      in_order(status("Shown"), 'MODAL at="Shown" ms=2500', "MSG XRAY_TRANSFERRED wparam=9 lparam=0"),
      lacks_prefix("MODALEND"),
      raw_matches(r"MSG XRAY_TRANSFERRED wparam=9 lparam=0 depth=2 t=\d+")]),

    ("destroyhost ends a hang and the host window",
     ["--hang-at", "Shown:20000", "--do", "wait:Shown", "--do", "destroyhost", "--do", "sleep:300",
      "--do", "close", "--", "PNR=10"],
     [rc_is(0), in_order('HANG at="Shown" ms=20000', "ACTION destroyhost", 'WAKE at="Shown"', "DESTROYED host",
                         "EXIT code=0"),
      lacks_prefix("MSG XRAY_TRANSFERRED")]),

    ("--winevents and --close-on",
     ["--winevents", "--close-on", "Shown", "--", "PNR=11"],
     [rc_is(0),
      has('WINEVENT namechange class=TPanel text="Idle" idObject=-4 idChild=0'),
      in_order(status("Shown"), 'CLOSEON text="Shown" main=1', "MSG XRAY_TRANSFERRED wparam=11 lparam=0",
               "EXIT code=0")]),

    ("acc, focus, key and appclose",
     ["--do", "wait:Shown", "--do", "acc", "--do", "focus:Ta bild", "--do", "dump", "--do", "key:tab",
      "--do", "dump", "--do", "appclose", "--", "PNR=12"],
     [rc_is(0), lacks_prefix("ERROR"),
      # Wine's standard proxy gives every control the client role (10).
      matches(r'ACC class=Button text="Ta bild" name="Ta bild" role=\d+'),
      matches(r'ACC class=Button text="&Stäng" name="Stäng" role=\d+'),
      matches(r'FOCUSED text="Ta bild" via=(attach|tab)'),
      in_order("ACTION focus:Ta bild", 'FOCUS class=Button text="Ta bild"', "ACTION key:tab",
               'FOCUS class=Button text="Inställningar..."', "ACTION appclose", "EXIT code=0")]),

    ("--fill-to makes the command line that long",
     ["--fill-to", "300", "--do", "log", "--do", "close", "--", "PNR=13", "XKEY=ab"],
     [rc_is(0), cmdline_is(300, r'"[A-Z]:\\.*hostsim_testprog\.exe" HWND=\d+ PNR=13 XKEY=ab+')]),
    ("--fill-to below the command line's length", ["--fill-to", "10", "--", "PNR=1"],
     [rc_is(2), stderr_has("--fill-to 10: the command line is")]),

    ("--button-host: the button gets the messages, the host window none",
     ["--button-host", "--do", "waitpanel:Shown", "--do", "close", "--", "PNR=14"],
     [rc_is(0), lacks_prefix("MSG "),
      in_order_matching(r'BUTTONMSG XRAY_STATUS_CHANGED wparam=0x00008000 lparam=%s text="Idle"' % ATOM,
                        r'BUTTONMSG XRAY_STATUS_CHANGED wparam=0x00008000 lparam=%s text="Shown"' % ATOM,
                        r"BUTTONMSG XRAY_TRANSFERRED wparam=0x0000000E lparam=0x00000000 text=<none>",
                        r'BUTTON text="hostsim button" window=1 enabled=1 style=0x[0-9A-F]{8}', r"EXIT code=0")]),

    ("write: a file held open for writing that grows",
     ["--do", "write:{work}/growing.bin:400", "--do", "sleep:1000", "--do", "close", "--", "PNR=15"],
     [rc_is(0), in_order_matching(r'WRITER open "Z:\\\\.*\\\\growing\.bin" ms=400',
                                  r'WRITER closed "Z:\\\\.*\\\\growing\.bin" bytes=[1-9][0-9]*', r"EXIT code=0"),
      written_size_is_file_size("growing.bin")]),

    ("usage error", ["--bogus"], [rc_is(2), stderr_has('unknown option "--bogus"'), count_is("", 0)]),
    ("launch error", ["--exe", "/nonexistent/cephlink.exe"], [rc_is(2), stderr_has("cannot start")]),
    ("bad --hang-at", ["--hang-at", "Idle"], [rc_is(2), stderr_has("--hang-at wants TEXT:MS")]),
    ("bad key", ["--do", "key:bogus"], [rc_is(2), stderr_has('unknown key "bogus"')]),
]


def start_xvfb():
    """Starts Xvfb on a display it picks itself; returns the process."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = f.readline().strip()
    if not display:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display
    return proc


def display_usable():
    if not os.environ.get("DISPLAY") or not shutil.which("xdpyinfo"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def run_case(loader, hostsim, testprog, args, workdir):
    out_path = os.path.join(workdir, "out.txt")
    err_path = os.path.join(workdir, "err.txt")
    command = [loader, hostsim]
    if "--exe" not in args:
        command += ["--exe", testprog]
    command += ["--timeout", "30"] if "--timeout" not in args else []
    command += [a.replace("{work}", workdir) for a in args]
    # Files, not pipes: Wine's helper processes inherit pipes and outlive the run.
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        rc = subprocess.run(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, timeout=90).returncode
    with open(out_path, encoding="utf-8") as f:
        raw = f.read().splitlines()
    # The rows compare MSG lines without their nesting and arrival time;
    # the rows about those read them from "raw".
    lines = [re.sub(r" depth=\d+ t=\d+$", "", line) for line in raw]
    with open(err_path, encoding="utf-8", errors="replace") as f:
        err_text = f.read()
    return {"rc": rc, "lines": lines, "raw": raw, "err": err_text, "work": workdir}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hostsim", required=True)
    parser.add_argument("--testprog", required=True)
    parser.add_argument("--wine-prefix-script", required=True)
    parser.add_argument("--arch", required=True)
    opts = parser.parse_args()

    prefix = os.environ["WINEPREFIX"]
    loader = os.environ["CEPHLINK_WINE_LOADER"]
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    if not os.path.exists(loader):
        print("SKIP: no Wine loader %s on this machine" % loader)
        return SKIP
    try:
        subprocess.run([loader, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as error:
        print("SKIP: %s cannot run here: %s" % (loader, error))
        return SKIP

    xvfb = None if display_usable() else start_xvfb()
    try:
        subprocess.run([opts.wine_prefix_script, prefix, loader, opts.arch], check=True,
                       stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        failures = 0
        with tempfile.TemporaryDirectory() as workdir:
            for number, (name, args, checks) in enumerate(CASES, 1):
                run = run_case(loader, opts.hostsim, opts.testprog, args, workdir)
                problems = [p for p in (check(run) for check in checks) if p]
                print("%s case %d: %s" % ("FAIL" if problems else "ok", number, name))
                if problems:
                    failures += 1
                    print("  args: %r" % args)
                    for p in problems:
                        print("  " + p)
                    print("  trace (rc=%d):" % run["rc"])
                    for line in run["lines"]:
                        print("    " + line)
                    if run["err"]:
                        print("  stderr: " + run["err"].strip())
        return 1 if failures else 0
    finally:
        if xvfb is not None:
            # Let this prefix's Wine session end before its display goes.
            server = os.path.join(os.path.dirname(loader), "wineserver")
            try:
                subprocess.run([server, "-w"], timeout=30, stdin=subprocess.DEVNULL)
            except (OSError, subprocess.TimeoutExpired):
                pass
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
