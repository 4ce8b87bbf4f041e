"""The host link under hosts that are slow, hung, busy in a modal loop, gone
or never back, and the run log that support reads afterwards.

Every row of the table is one run of the same shape: the host simulator
waits for "Idle", takes a picture, closes the program, and misbehaves in its
own way meanwhile. Each row names the messages the host must see (each once,
in order, none nested in the handler of another) and its own checks."""

from cephtest import (HostRun, RUN_LOG, Scenario, fields, main, program_pid, read_run_log, unescape, winpath)

PNR = 77
RUN = [("XRAY_STATUS_CHANGED", "Idle"), ("XRAY_STATUS_CHANGED", "Take X-ray now"),
       ("XRAY_STATUS_CHANGED", "New image available"), ("XRAY_STATUS_CHANGED", "Image saved"),
       ("XRAY_NEW_IMAGE", "<image>"), ("XRAY_TRANSFERRED", None)]
START = ["wait:Idle", "click:Ta bild"]


def log_events(pid):
    """The events of the newest run with that process id: Wine hands out the
    same small ids again, so an earlier run's lines may carry it too."""
    events = [line.event for line in read_run_log() if line.pid == pid]
    starts = [i for i, event in enumerate(events) if event.startswith("start ")]
    return events[starts[-1]:] if starts else events


def kinds(events):
    """Each event's first word and its quoted text, e.g. ("status", "Idle")."""
    out = []
    for event in events:
        word, _, rest = event.partition(" ")
        if word == "delivered":
            name, _, rest = rest.partition(" ")
            text = rest.rsplit(" in ", 1)[0]
            out.append((word, name, unescape(text[1:-1]) if text.startswith('"') else text))
        elif word in ("status", "store"):
            out.append((word, unescape(rest[1:-1])))
    return out


def index_of(lines, prefix, start=0):
    for i in range(start, len(lines)):
        if lines[i].startswith(prefix):
            return i
    return -1


class HostLink(Scenario):
    def args(self):
        return [f"PNR={PNR}", f"OUTDIR={winpath(self.outdir())}\\"]

    def image(self):
        return winpath(self.work / "out" / str(PNR) / f"Rtg{PNR}_1.bmp")

    def expected(self, count=len(RUN)):
        return [(name, self.image() if text == "<image>" else text) for name, text in RUN[:count]]

    # Row checks: each gets the trace and the run log's events of the run,
    # returns None or what was wrong.
    def synchronous(self, trace, events):
        """Each message handled before the program went on: the log has every
        delivery before the next step, and no wait ran out."""
        image = self.image()
        want = [("status", "Idle"), ("delivered", "XRAY_STATUS_CHANGED", "Idle"),
                ("status", "Take X-ray now"), ("delivered", "XRAY_STATUS_CHANGED", "Take X-ray now"),
                ("status", "New image available"), ("delivered", "XRAY_STATUS_CHANGED", "New image available"),
                ("status", "Image saved"), ("delivered", "XRAY_STATUS_CHANGED", "Image saved"),
                ("store", image), ("delivered", "XRAY_NEW_IMAGE", image),
                ("delivered", "XRAY_TRANSFERRED", str(PNR))]
        got = kinds(events)
        if got != want:
            return f"log order {got}, expected {want}"
        if any(e.startswith("host unresponsive") for e in events):
            return "a wait ran out"
        slow = [e for e in events if e.startswith("delivered") and int(e.rsplit(" in ", 1)[1].split()[0]) < 2000]
        return f"deliveries faster than the host's 2.5 s: {slow}" if slow else None

    def served_during_the_hang(self, trace, events):
        """The status display, the store and the close ran while the host was
        hung; the messages came after it."""
        lines = trace.lines
        hang, wake = index_of(lines, 'HANG at="Take X-ray now"'), index_of(lines, 'WAKE at="Take X-ray now"')
        status = index_of(lines, 'STATUS text="Image saved"')
        gone = index_of(lines, "ACTION sleep:100")  # runs once waitgone saw the window go
        if not -1 < hang < status < gone < wake:
            return f"HANG {hang}, STATUS {status}, window gone {gone}, WAKE {wake}: not in that order"
        first_after = index_of(lines, "MSG ", wake)
        if first_after == -1 or fields(lines[first_after]).get("text") != "New image available":
            return "the messages queued during the hang did not follow it"
        if not (self.work / "out" / str(PNR) / f"Rtg{PNR}_1.bmp").exists():
            return "no image stored"
        store = index_of(events, "store ")
        delivered = index_of(events, 'delivered XRAY_STATUS_CHANGED "Take X-ray now"')
        if not -1 < store < delivered:
            return f"store at {store} not before the hung message's delivery at {delivered} in the log"
        return None

    def modal_loop_held_the_rest(self, trace, events):
        lines = trace.lines
        end = index_of(lines, 'MODALEND at="New image available"')
        saved = index_of(lines, 'MSG XRAY_STATUS_CHANGED wparam=0x00008000 text="Image saved"')
        return None if -1 < end < saved else f"MODALEND {end} not before \"Image saved\" {saved}"

    def undelivered(self, why, count):
        def check(trace, events):
            lost = [e for e in events if e.startswith("undelivered ")]
            names = [e.split()[1] for e in lost]
            want = [name for name, _ in RUN[len(RUN) - count:]]
            if names != want or not all(e.endswith(why) for e in lost):
                return f"undelivered {lost}, expected {want} each ending {why!r}"
            if events[-1:] != [f"end exit=0 undelivered={count}"]:
                return f"last event {events[-1:]}"
            return None
        return check

    def test_hosts_that_do_not_answer_at_once(self):
        hung = ["wait:Take X-ray now", "waitpanel:Image saved", "status", "click:&St\u00e4ng", "waitgone", "sleep:100"]
        cases = [
            # row, what, hostsim options, actions, environment, messages the host sees, row check
            (1, "a slow host, 2.5 s per message", ["--slow", "2500"],
             START + ["waitmsg:XRAY_NEW_IMAGE", "click:&St\u00e4ng"], {}, len(RUN), self.synchronous),
            (2, "a host hung for 60 s, closed meanwhile", ["--hang-at", "Take X-ray now:60000"],
             START + hung, {}, len(RUN), self.served_during_the_hang),
            (3, "a 15 s modal loop in the handler of \"New image available\"",
             ["--modal-at", "New image available:15000"],
             START + ["waitpanel:Image saved", "click:&St\u00e4ng"], {}, len(RUN), self.modal_loop_held_the_rest),
            (4, "the host window destroyed with messages queued", ["--hang-at", "Take X-ray now:30000"],
             START + hung + ["destroyhost"], {}, 2, self.undelivered("the host window is gone", 4)),
            (5, "a host that never wakes, the end's bound lowered", ["--hang-after", "1"],
             START + ["waitpanel:Image saved", "click:&St\u00e4ng", "waitgone"],
             {"CEPHLINK_HOSTLINK_DRAIN_MS": "3000"}, 1,
             self.undelivered("the host did not take it within 3000 ms of the end", 5)),
        ]
        for row, what, options, actions, env, seen, check in cases:
            with self.subTest(row=row, what=what):
                self.setUp()
                trace = self.run_host(self.args(), actions=actions, options=options, env=env, timeout=120)
                events = log_events(program_pid(trace))
                got = [(m.name, m.text) for m in trace.messages]
                self.assertEqual(got, self.expected(seen), f"row {row}: messages\n{trace}")
                depths = [fields(l)["depth"] for l in trace.lines if l.startswith("MSG ")]
                self.assertEqual(set(depths), {"1"}, f"row {row}: a message arrived nested\n{trace}")
                self.assertEqual(trace.exit_code, 0, f"row {row}: exit code\n{trace}")
                problem = check(trace, events)
                self.assertIsNone(problem, f"row {row}: {problem}\n{trace}\n-- run log --\n" + "\n".join(events))

    def test_two_programs_write_the_log_at_once(self):
        before = len(read_run_log())
        actions = START + ["waitmsg:XRAY_NEW_IMAGE", "click:&St\u00e4ng"]
        # Each run exports to a file of its own; the second exports DICOM, so
        # that the two runs differ in what they log too.
        runs = [HostRun(self.work / f"run{n}", [f"PNR={PNR + n}", f"OUTDIR={winpath(self.outdir(f'out{n}'))}\\",
                                                f"12BITARS={n - 1}"],
                        actions=actions) for n in (1, 2)]
        traces = [run.wait() for run in runs]
        lines = read_run_log()[before:]
        broken = [line.event for line in lines if line.pid == -1]
        self.assertEqual(broken, [], "lines that are not whole log lines")
        for n, trace in enumerate(traces, 1):
            self.assertEqual(trace.exit_code, 0, f"run {n}\n{trace}")
            pid = program_pid(trace)
            mine = [line for line in lines if line.pid == pid]
            starts = [i for i, line in enumerate(mine) if line.event.startswith("start ")]
            mine = mine[starts[-1]:] if starts else mine
            self.assertEqual({line.pnr for line in mine[1:]}, {PNR + n}, f"run {n}: patient numbers")
            self.assertTrue(mine and mine[0].event.startswith("start "), f"run {n}: first line {mine[:1]}")
            self.assertEqual(mine[-1].event, "end exit=0 undelivered=0", f"run {n}: last line")
            delivered = [e.event.split()[1] for e in mine if e.event.startswith("delivered ")]
            self.assertEqual(delivered, [name for name, _ in RUN], f"run {n}: deliveries")

    def test_the_log_rotates_at_its_bound(self):
        # One line short of the bound, with three older files beside it.
        filler = b"x" * 99 + b"\r\n"
        body = filler * (1024 * 1024 // len(filler))
        RUN_LOG.parent.mkdir(parents=True, exist_ok=True)
        RUN_LOG.write_bytes(body)
        for n in (1, 2, 3):
            RUN_LOG.with_name(f"cephlink.log.{n}").write_bytes(f"old {n}\r\n".encode())
        trace = self.run_host(self.args(), actions=["wait:Idle", "close"])
        self.assertEqual(trace.exit_code, 0, trace)
        cases = [
            (1, "cephlink.log.1", body),
            (2, "cephlink.log.2", b"old 1\r\n"),
            (3, "cephlink.log.3", b"old 2\r\n"),
        ]
        for row, name, want in cases:
            got = RUN_LOG.with_name(name).read_bytes()
            self.assertEqual((len(got), got[:20]), (len(want), want[:20]), f"row {row}: {name}")
            self.assertEqual(got, want, f"row {row}: {name}")
        self.assertFalse(RUN_LOG.with_name("cephlink.log.4").exists(), "more than three older files kept")
        current = read_run_log()
        self.assertEqual(current[0].pid, program_pid(trace), "the new file starts with this run")
        self.assertTrue(current[0].event.startswith("start "), current[0])


if __name__ == "__main__":
    main()
