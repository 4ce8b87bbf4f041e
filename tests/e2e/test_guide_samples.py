"""The integrator's guide against the real thing: its hostsim sample run as
printed there, and its C# and Delphi quoting functions built (Mono's mcs,
Free Pascal in Delphi mode, both on Linux: the functions are plain string
work) and their command lines read by the program itself."""

import re
import shutil
import subprocess
from pathlib import Path

from cephtest import PREFIX, Scenario, main, winpath

GUIDE = Path(__file__).resolve().parents[2] / "docs" / "integration.md"

HOSTSIM_SAMPLE_AFTER = "prints\n\n"
NUMBERS = re.compile(r"\b(pid|t)=\d+")


def guide():
    return GUIDE.read_text(encoding="utf-8")


def indented_block(text, after):
    """The indented code block that follows the first occurrence of after."""
    start = text.index(after) + len(after)
    lines = []
    for line in text[start:].split("\n"):
        if not line.startswith("    "):
            break
        lines.append(line[4:])
    return lines


def fenced_block(text, language):
    blocks = re.findall(r"^```" + language + r"\n(.*?)^```$", text, re.S | re.M)
    assert len(blocks) == 1, f"{len(blocks)} {language} blocks in the guide"
    return blocks[0]


CSHARP_MAIN = """
using System;
using System.Collections.Generic;
static class GuideSample
{
%s
    // Each line of input: the host window's number, then the arguments, split by US (0x1F).
    static int Main()
    {
        string line;
        while ((line = Console.In.ReadLine()) != null)
        {
            var fields = line.Split('\\x1f');
            var arguments = new string[fields.Length - 1];
            Array.Copy(fields, 1, arguments, 0, arguments.Length);
            try { Console.WriteLine(CommandLineArguments(new IntPtr(long.Parse(fields[0])), arguments)); }
            catch (ArgumentException) { Console.WriteLine("refused"); }
        }
        return 0;
    }
}
"""

PASCAL_MAIN = """
program GuideSample;
{$mode delphi}
uses SysUtils, Classes;
type HWND = PtrUInt;
%s
var
  Line: string;
  Fields: TStringList;
  Arguments: array of string;
  I: Integer;
begin
  Fields := TStringList.Create;
  Fields.StrictDelimiter := True;
  Fields.Delimiter := #31;
  while not Eof(Input) do
  begin
    ReadLn(Line);
    Fields.DelimitedText := Line;
    SetLength(Arguments, Fields.Count - 1);
    for I := 1 to Fields.Count - 1 do
      Arguments[I - 1] := Fields[I];
    try
      WriteLn(CephlinkCommandLine('C:\\cephlink\\cephlink.exe', HWND(PtrInt(StrToInt64(Fields[0]))), Arguments));
    except
      on EArgumentException do WriteLn('refused');
    end;
  end;
end.
"""

# host window, arguments, the arguments' part of the command line (None: refused)
QUOTING = [
    (65640, ["PNR=123", "OUTDIR=C:\\Bilder\\", "DPI=300"], 'PNR=123 OUTDIR=C:\\Bilder\\ DPI=300'),
    (65640, ["PNR=123", "OUTDIR=C:\\Bilder 2\\", "DPI=300"], 'PNR=123 "OUTDIR=C:\\Bilder 2\\" DPI=300'),
    # A handle with bit 31 set goes as a negative number.
    (-2147155406, ["PNR=9", "OUTDIR=C:\\Tab\there\\"], 'PNR=9 "OUTDIR=C:\\Tab\there\\"'),
    (65640, ["DEBUGIMAGE=C:\\a \"b\".bmp"], None),
]


def run_sample(command, rows, cwd):
    text = "".join("\x1f".join([str(hwnd), *args]) + "\n" for hwnd, args, _ in rows)
    done = subprocess.run(command, input=text, capture_output=True, text=True, cwd=cwd, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


class GuideSamples(Scenario):
    def test_the_hostsim_sample_prints_what_the_guide_shows(self):
        text = guide()
        expected = indented_block(text, HOSTSIM_SAMPLE_AFTER)
        self.assertTrue(expected and expected[0].startswith("START "), expected)
        # The command the guide gives: its actions and the program's arguments.
        command = " ".join(indented_block(text, "with the width of the cephlink under test:\n\n")[1:])
        command = command.replace("^ ", "")
        actions = [a or b for a, b in re.findall(r'--do (?:"([^"]+)"|(\S+))', command)]
        arguments = [a.strip('"') for a in command.split(" -- ", 1)[1].split()]
        self.assertEqual((actions, arguments), (["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"],
                                                ["PNR=123", "OUTDIR=C:\\Bilder\\"]), command)
        # The guide's own output directory, in the prefix's C: drive.
        bilder = PREFIX / "drive_c" / "Bilder"
        shutil.rmtree(bilder, ignore_errors=True)
        bilder.mkdir()
        try:
            trace = self.run_host(arguments, sim={"Image": {"Width": "640", "Height": "480"}}, actions=actions)
            stored = bilder / "123" / "Rtg123_1.bmp"
            self.assertTrue(stored.is_file(), trace)
        finally:
            shutil.rmtree(bilder, ignore_errors=True)
        actual = [NUMBERS.sub(r"\1=<n>", line) for line in trace.lines]
        want = [NUMBERS.sub(r"\1=<n>", line) for line in expected]
        for row in range(max(len(actual), len(want))):
            self.assertEqual(actual[row] if row < len(actual) else None, want[row] if row < len(want) else None,
                             f"line {row}\n" + "\n".join(trace.lines))

    def test_the_csharp_and_delphi_quoting_gives_what_the_program_reads(self):
        text = guide()
        build = self.work / "build"
        build.mkdir()
        (build / "sample.cs").write_text(CSHARP_MAIN % fenced_block(text, "csharp"), encoding="utf-8")
        (build / "sample.pas").write_text(PASCAL_MAIN % fenced_block(text, "pascal"), encoding="utf-8")
        for command in (["mcs", "-nologo", "-out:sample.exe", "sample.cs"], ["fpc", "-v0", "-osample", "sample.pas"]):
            done = subprocess.run(command, capture_output=True, text=True, cwd=build, timeout=300)
            self.assertEqual(done.returncode, 0, f"{command}\n{done.stdout}{done.stderr}")
        csharp = run_sample(["mono", "sample.exe"], QUOTING, build)
        pascal = run_sample([str(build / "sample")], QUOTING, build)
        for row, (hwnd, _, part) in enumerate(QUOTING):
            want = "refused" if part is None else f"HWND={hwnd} {part}"
            self.assertEqual(csharp[row], want, f"row {row}: C#")
            self.assertEqual(pascal[row], "refused" if part is None else f'"C:\\cephlink\\cephlink.exe" {want}',
                             f"row {row}: Delphi")

        # The program reads what the functions made: a folder with a blank and
        # its final backslash arrives whole.
        out = self.outdir("Bilder 2")
        rows = [(0, ["PNR=123", f"OUTDIR={winpath(out)}\\", "DPI=300"], None)]
        raw = run_sample(["mono", "sample.exe"], rows, build)[0].split(" ", 1)[1]
        self.assertIn(f'"OUTDIR={winpath(out)}\\"', raw)
        trace = self.run_host([], actions=["dump", "close"], options=["--raw", raw])
        self.assertEqual(trace.boxes, [], trace)
        labels = [c.get("text") for c in trace.prefixed("CTRL")]
        self.assertIn(f"Utkatalog: {winpath(out)}\\", labels, trace)
        self.assertIn("Patientnr: 123", labels, trace)
        self.assertTrue((out / "123").is_dir(), "the patient directory inside the folder with a blank")
        self.assertEnded(trace)


if __name__ == "__main__":
    main()
