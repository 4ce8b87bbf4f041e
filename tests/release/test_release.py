"""The packages of scripts/release as a clinic and an integrator get them: what
they hold, the program unpacked from its zip, the program installed from its
MSI (install, run, upgrade, remove) and the sample host of the guide, under
Wine in a prefix of their own.

Environment: CEPHLINK_RELEASE_WIDTH (win64 or win32), CEPHLINK_RELEASE_DIST
(the packages), CEPHLINK_RELEASE_WORK (scratch), WINEPREFIX and
CEPHLINK_WINE_LOADER (a prefix of that width); CEPHLINK_RELEASE_CA, the CA
the packages were signed under (scripts/test's throwaway one), when they are
signed.
"""

import calendar
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
WIDTH = os.environ["CEPHLINK_RELEASE_WIDTH"]
DIST = Path(os.environ["CEPHLINK_RELEASE_DIST"])
WORK = Path(os.environ["CEPHLINK_RELEASE_WORK"])
VERSION = re.search(r"project\(cephlink VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
UNPACKED = WORK / "unpacked"
PROGRAM_DIR = UNPACKED / f"cephlink-{VERSION}-{WIDTH}"
TOOLS_DIR = UNPACKED / f"cephlink-{VERSION}-tools"

# The end-to-end helpers, pointed at the unpacked program with the packaged
# tools beside it, as the tools' read-me tells an integrator to place them.
os.environ["CEPHLINK_BIN"] = str(PROGRAM_DIR)
os.environ.setdefault("CEPHLINK_E2E_WORK", str(WORK / "e2e-work"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import cephtest  # noqa: E402
from cephtest import LOADER, PREFIX, Scenario, file_version, wine_env, winpath, write_ini  # noqa: E402

TRIPLE = {"win32": "i686-w64-mingw32", "win64": "x86_64-w64-mingw32"}
MACHINE = {"win32": "i386", "win64": "i386:x86-64"}
PROGRAM_FILES = PREFIX / "drive_c" / "Program Files"
INSTALLED = PROGRAM_FILES / "cephlink"
INSTALLED_EXE = "C:\\Program Files\\cephlink\\cephlink.exe"
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
PROGRAM_FILES_OF_PACKAGE = ["README.txt", "cephlink.exe", "examples/minimal_host.c", "integration.md"]
SMALL_IMAGE = {"Image": {"Width": "640", "Height": "480"}}
SIGNING_CA = os.environ.get("CEPHLINK_RELEASE_CA")
SIGN_WITH_RELEASE = ("import os, pathlib, runpy, sys; release = runpy.run_path(sys.argv[1]); "
                     "release['Signer'](os.environ, int(sys.argv[3])).sign(pathlib.Path(sys.argv[2]), 'cephlink')")
# The product's own key, where a host reads the install folder; in the
# package's registry view.
INSTALL_KEY = "HKLM\\Software\\Molvena\\cephlink"
VIEW = {"win32": "32", "win64": "64"}
GUIDE = ROOT / "docs" / "integration.md"


def package(kind):
    return DIST / f"cephlink-{VERSION}-{kind}"


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)


def wine(*args, env=None, timeout=180):
    # Output through files: Wine's helpers inherit pipes and keep them open.
    out = WORK / "wine.out"
    with open(out, "wb") as sink:
        result = subprocess.run([LOADER, *args], stdout=sink, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=wine_env(env), timeout=timeout, check=False)
    return result.returncode, out.read_text(errors="replace")


def msi_table(msi, table):
    text = run(["msiinfo", "export", str(msi), table], check=True).stdout
    return [line.split("\t") for line in text.splitlines()[3:]]


def msi_stream(msi, name):
    return subprocess.run(["msiinfo", "extract", str(msi), name], capture_output=True, check=True).stdout


def msi_property(msi, name):
    return dict((row[0], row[1]) for row in msi_table(msi, "Property"))[name]


def registered(product_code):
    """DisplayVersion of the uninstall entry, or None without one."""
    rc, out = wine("reg", "query", UNINSTALL_KEY + product_code, "/v", "DisplayVersion")
    if rc != 0:
        return None
    match = re.search(r"DisplayVersion\s+REG_SZ\s+(\S+)", out)
    return match.group(1) if match else "<no DisplayVersion>"


def uninstall_entry(product_code):
    rc, out = wine("reg", "query", UNINSTALL_KEY + product_code)
    return dict(re.findall(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*?)[ \t]*$", out, re.M)) if rc == 0 else None


def source_date_epoch():
    return int(os.environ.get("SOURCE_DATE_EPOCH") or
               run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, check=True).stdout)


def verify(path, ca):
    """osslsigncode's verdict on a file's signature against a CA: its exit
    code and its report."""
    done = run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)])
    return done.returncode, done.stdout + done.stderr


def reg_values(key, view=None):
    rc, out = wine("reg", "query", key, *([f"/reg:{view}"] if view else []))
    return dict(re.findall(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*?)[ \t]*$", out, re.M)) if rc == 0 else None


def tree(path):
    return sorted(p.relative_to(path).as_posix() for p in path.rglob("*")) if path.exists() else None


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    UNPACKED.mkdir(parents=True)
    # Python's own reader: a bare Debian has no unzip.
    for kind in (f"{WIDTH}.zip", "tools.zip"):
        with zipfile.ZipFile(package(kind)) as archive:
            archive.extractall(UNPACKED)
    for name in ("hostsim.exe", "cephsim.dll"):
        shutil.copyfile(TOOLS_DIR / WIDTH / name, PROGRAM_DIR / name)
    cephtest.regsvr32(str(PROGRAM_DIR / "cephsim.dll"))


class Contents(unittest.TestCase):
    def test_dist_holds_the_five_packages_and_their_sums(self):
        expected = sorted([f"cephlink-{VERSION}-{k}" for k in ("win32.zip", "win64.zip", "win32.msi",
                                                                "win64.msi", "tools.zip")] + ["SHA256SUMS"])
        self.assertEqual(sorted(p.name for p in DIST.iterdir()), expected)
        check = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=DIST)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(len(check.stdout.splitlines()), 5, check.stdout)

    def test_zips_hold_the_program_the_guide_and_the_tools(self):
        rows = [  # zip, members below its one folder
            ("win32.zip", PROGRAM_FILES_OF_PACKAGE),
            ("win64.zip", PROGRAM_FILES_OF_PACKAGE),
            ("tools.zip", ["README.txt", "cephsim-README.md", "hostsim-README.md", "win32/cephsim.dll",
                           "win32/hostsim.exe", "win64/cephsim.dll", "win64/hostsim.exe"]),
        ]
        for row, (kind, members) in enumerate(rows):
            with zipfile.ZipFile(package(kind)) as archive:
                names = sorted(archive.namelist())
                self.assertIsNone(archive.testzip(), f"row {row}: {kind}")
            folder = f"cephlink-{VERSION}-{kind[:-4]}/"
            self.assertEqual(names, [folder + m for m in members], f"row {row}: {kind}")
        guide = (PROGRAM_DIR / "integration.md").read_text(encoding="utf-8")
        self.assertEqual(guide, (ROOT / "docs" / "integration.md").read_text(encoding="utf-8"))

    def test_the_tools_read_me_warns_against_the_vendors_machines(self):
        text = (TOOLS_DIR / "README.txt").read_bytes().decode("utf-8")
        self.assertIn("WARNING: never register cephsim.dll on a machine where the vendor's\r\n"
                      "cephalostat control (Sirona/Schick CDR) is installed.", text)

    def test_programs_are_stripped_of_their_width_and_stamped_with_the_commit(self):
        epoch = source_date_epoch()
        rows = [(PROGRAM_DIR / "cephlink.exe", WIDTH)] + [
            (TOOLS_DIR / w / n, w) for w in ("win32", "win64") for n in ("hostsim.exe", "cephsim.dll")]
        for row, (path, width) in enumerate(rows):
            objdump = f"{TRIPLE[width]}-objdump"
            header = run([objdump, "-f", str(path)], check=True).stdout
            self.assertIn(f"architecture: {MACHINE[width]},", header, f"row {row}: {path.name} {width}")
            sections = run([objdump, "-h", str(path)], check=True).stdout
            self.assertNotIn(".debug_", sections, f"row {row}: {path.name} {width} carries debug information")
            stamp = re.search(r"^Time/Date\s+(.*)$", run([objdump, "-p", str(path)], check=True).stdout, re.M)
            with open(path, "rb") as pe:
                data = pe.read(4096)
            offset = int.from_bytes(data[0x3C:0x40], "little")
            self.assertEqual(int.from_bytes(data[offset + 8:offset + 12], "little"), epoch,
                             f"row {row}: {path.name} {width}: {stamp.group(1) if stamp else '?'}")

    def test_installers_name_the_version_the_upgrade_code_and_program_files(self):
        # The guide gives each width's upgrade code to the clinics' IT.
        guide = (ROOT / "docs" / "integration.md").read_text(encoding="utf-8")
        for row, (width, folder, template) in enumerate([("win32", "ProgramFilesFolder", "Intel;1033"),
                                                         ("win64", "ProgramFiles64Folder", "x64;1033")]):
            msi = package(f"{width}.msi")
            code = re.search(rf"`{width}`:\s+`(\{{[0-9A-F-]+\}})`", guide)
            self.assertIsNotNone(code, f"row {row}: no upgrade code for {width} in the guide")
            properties = dict((r[0], r[1]) for r in msi_table(msi, "Property"))
            expected = {"ProductVersion": VERSION, "UpgradeCode": code.group(1), "ALLUSERS": "1",
                        "Manufacturer": "Molvena"}
            self.assertEqual({k: properties.get(k) for k in expected}, expected, f"row {row}: {width}")
            directories = {r[0]: r[1] for r in msi_table(msi, "Directory")}
            self.assertEqual((directories["INSTALLDIR"], directories[folder]), (folder, "TARGETDIR"), f"row {row}")
            upgrade = sorted((r[1], r[2], r[4]) for r in msi_table(msi, "Upgrade"))
            self.assertEqual(upgrade, [("", VERSION, "1"), (VERSION, "", "2")], f"row {row}: major upgrade")
            actions = [r[0] for r in msi_table(msi, "InstallExecuteSequence")]
            self.assertIn("RemoveExistingProducts", actions, f"row {row}")
            files = sorted(r[2] for r in msi_table(msi, "File"))
            self.assertEqual(files, sorted(Path(m).name for m in PROGRAM_FILES_OF_PACKAGE), f"row {row}")
            summary = run(["msiinfo", "suminfo", str(msi)], check=True).stdout
            self.assertIn(f"Template: {template}\n", summary, f"row {row}")


    def test_installers_version_their_programs_and_fill_the_entry_of_installed_programs(self):
        guide = GUIDE.read_text(encoding="utf-8")
        for row, width in enumerate(("win32", "win64")):
            msi = package(f"{width}.msi")
            with zipfile.ZipFile(package(f"{width}.zip")) as archive:
                program = Path(archive.extract(f"cephlink-{VERSION}-{width}/cephlink.exe", WORK / "tables" / width))
            files = {r[2]: (r[4], r[5]) for r in msi_table(msi, "File")}
            hashed = sorted(r[0] for r in msi_table(msi, "MsiFileHash"))
            # A versioned file is compared by its version; a hash is for the others alone.
            self.assertEqual(files["cephlink.exe"], (file_version(program), "1053"), f"row {row}: {width}")
            self.assertEqual({n: v for n, v in files.items() if n != "cephlink.exe"},
                             {n: ("", "") for n in ("README.txt", "integration.md", "minimal_host.c")}, f"row {row}")
            self.assertEqual(hashed, ["f_README.txt", "f_examples_minimal_host.c", "f_integration.md"], f"row {row}")
            properties = dict((r[0], r[1]) for r in msi_table(msi, "Property"))
            self.assertEqual(properties.get("ARPPRODUCTICON"), "cephlink.ico", f"row {row}")
            self.assertEqual([r[0] for r in msi_table(msi, "Icon")], ["cephlink.ico"], f"row {row}")
            icon = msi_stream(msi, "Icon.cephlink.ico")
            self.assertEqual(icon[:8], bytes([0, 0, 1, 0, 1, 0, 32, 32]), f"row {row}: one 32 x 32 icon")
            # Set once costing has resolved INSTALLDIR, before RegisterProduct writes the entry.
            actions = {r[0]: (r[1], r[2], r[3]) for r in msi_table(msi, "CustomAction")}
            self.assertEqual(actions, {"SetARPINSTALLLOCATION": ("51", "ARPINSTALLLOCATION", "[INSTALLDIR]"),
                                       "SetARPHELPLINK": ("51", "ARPHELPLINK", "[INSTALLDIR]integration.md")},
                             f"row {row}")
            sequence = {r[0]: int(r[2]) for r in msi_table(msi, "InstallExecuteSequence")}
            for action in actions:
                self.assertLess(sequence["CostFinalize"], sequence[action], f"row {row}: {action}")
                self.assertLess(sequence[action], sequence["RegisterProduct"], f"row {row}: {action}")
            registry = sorted((r[1], r[2], r[3], r[4]) for r in msi_table(msi, "Registry"))
            self.assertEqual(registry, [("2", "Software\\Molvena\\cephlink", "InstallDir", "[INSTALLDIR]"),
                                        ("2", "Software\\Molvena\\cephlink", "Version", VERSION)], f"row {row}")
            # The 64-bit package's component writes the 64-bit view (msidbComponentAttributes64bit).
            component = {r[0]: int(r[3]) for r in msi_table(msi, "Component")}["c_installdir"]
            self.assertEqual(bool(component & 256), width == "win64", f"row {row}: attributes {component}")
            name = properties["ProductName"]
            self.assertIn("cephlink", name, f"row {row}")
            self.assertTrue(f"`{name}`" in guide, f"row {row}: the guide names the entry {name!r}")


# DLLs that Windows (7 to 11) loads from System32 alone, whatever lies
# beside the program: the only ones the program may import.
KNOWN_DLLS = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
              "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll",
              "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"}
PRESETS = {"win32": "windows-x86", "win64": "windows"}
# An executable section that is writable too: what the control binary holds.
UNHARDENED_C = r"""
__asm__(".section .wx,\"dwx\"\n.byte 0x90\n.text");
#include <windows.h>
int main(void) {
  char buffer[64];
  DWORD handle;
  lstrcpyA(buffer, "x");
  return (int)GetFileVersionInfoSizeA(buffer, &handle);
}
"""


def pe_facts(arguments):
    """pe_flags.py's facts, one per FILE or FILE=TWIN argument."""
    done = run(["/usr/bin/python3", str(ROOT / "tests" / "release" / "pe_flags.py"), *arguments], check=True)
    return json.loads(done.stdout)


def canary_checks(path, width):
    """The calls to the stack protector's failure routine in a program with
    its symbols: one per function that carries a canary."""
    listing = run([f"{TRIPLE[width]}-objdump", "-d", "--no-show-raw-insn", str(path)], check=True).stdout
    return len(re.findall(r"\bcall\s+[0-9a-f]+ <_{1,3}stack_chk_fail>", listing))


def hardening_problems(facts, canaries, width):
    """What a shipped PE file lacks; empty when it is hardened."""
    name = Path(facts["path"]).name
    required = ["DYNAMIC_BASE", "NX_COMPAT"] + (["HIGH_ENTROPY_VA"] if width == "win64" else [])
    if name == "cephlink.exe":
        required.append("TERMINAL_SERVER_AWARE")
    problems = [f"no {flag}" for flag in required if flag not in facts["flags"]]
    if not facts["relocations"]:
        problems.append("no base relocations")
    problems += [f"section {s} writable and executable" for s in facts["writable_executable"]]
    if facts.get("code_of_twin") is False:
        problems.append("code differs from the build's")
    if canaries == 0:
        problems.append("no stack protector")
    # libssp's seed of the canary: a cryptographic provider loaded before
    # every start of the program and every load of a DLL of ours.
    if "CryptAcquireContextA" in facts["advapi32"]:
        problems.append("canary seeded through CryptAcquireContextA")
    if name == "cephlink.exe":
        problems += [f"imports {dll}, not a known DLL" for dll in facts["imports"] if dll.lower() not in KNOWN_DLLS]
    return problems


class Hardening(unittest.TestCase):
    """Every PE file of the packages, as shipped, read by an independent
    reader (pefile): what the loader makes of it."""

    def test_every_shipped_binary_is_hardened(self):
        shipped = WORK / "hardening"
        shutil.rmtree(shipped, ignore_errors=True)
        rows = []  # width, shipped file, its build twin with symbols
        for kind in ("win32.zip", "win64.zip", "tools.zip"):
            with zipfile.ZipFile(package(kind)) as archive:
                for member in sorted(archive.namelist()):
                    if not member.endswith((".exe", ".dll")):
                        continue
                    path = Path(archive.extract(member, shipped))
                    width = kind[:-4] if kind != "tools.zip" else Path(member).parent.name
                    rows.append((width, path, ROOT / "build" / PRESETS[width] / "bin" / path.name))
        self.assertEqual(len(rows), 6, rows)
        # The control: a program built here without any of it fails each check.
        control = WORK / "unhardened" / "cephlink.exe"
        control.parent.mkdir(parents=True, exist_ok=True)
        (control.parent / "unhardened.c").write_text(UNHARDENED_C)
        build = run([f"{TRIPLE['win64']}-gcc", "-O2", "-fno-stack-protector", "-Wl,--disable-dynamicbase",
                     "-Wl,--disable-nxcompat", "-Wl,--disable-high-entropy-va", "-Wl,--disable-reloc-section", "-o",
                     str(control), str(control.parent / "unhardened.c"), "-lversion"])
        self.assertEqual(build.returncode, 0, build.stderr)
        # A second, linked as ours are but with libssp's canary.
        seeded = WORK / "libssp" / "seeded.exe"
        seeded.parent.mkdir(parents=True, exist_ok=True)
        build = run([f"{TRIPLE['win64']}-gcc", "-O2", "-fstack-protector-strong", "-Wl,--dynamicbase",
                     "-Wl,--nxcompat", "-Wl,--high-entropy-va", "-static", "-o", str(seeded),
                     str(control.parent / "unhardened.c"), "-lversion"])
        self.assertEqual(build.returncode, 0, build.stderr)

        controls = {control: "control (unhardened)", seeded: "control (libssp's canary)"}
        facts = pe_facts([f"{path}={twin}" for _, path, twin in rows] + [str(c) for c in controls])
        table = []
        for (width, path, twin), fact in zip(rows + [("win64", c, c) for c in controls], facts):
            canaries = canary_checks(twin, width)
            label = controls.get(path) or path.relative_to(shipped).as_posix()
            table.append((label, fact, canaries, hardening_problems(fact, canaries, width)))
        header = ("file", "DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA", "TSAWARE", "relocs", "W+X", "canaries",
                  "imports")
        lines = [header] + [(label, *("yes" if f in fact["flags"] else "-" for f in
                                      ("DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA", "TERMINAL_SERVER_AWARE")),
                             "yes" if fact["relocations"] else "-", ",".join(fact["writable_executable"]) or "-",
                             str(canaries), " ".join(fact["imports"])) for label, fact, canaries, _ in table]
        widths = [max(len(line[i]) for line in lines) for i in range(len(header) - 1)]
        print("\n" + "\n".join("  " + "  ".join(c.ljust(w) for c, w in zip(line, widths)) + "  " + line[-1]
                               for line in lines), file=sys.stderr)

        for row, (label, _, _, problems) in enumerate(table[:-2]):
            self.assertEqual(problems, [], f"row {row}: {label}")
        self.assertIn("canary seeded through CryptAcquireContextA", table[-1][3], "the second control")
        self.assertEqual(table[-2][3], ["no DYNAMIC_BASE", "no NX_COMPAT", "no HIGH_ENTROPY_VA",
                                        "no TERMINAL_SERVER_AWARE", "no base relocations",
                                        "section .wx writable and executable", "no stack protector",
                                        "imports VERSION.dll, not a known DLL"], "the control")


@unittest.skipUnless(SIGNING_CA, "the packages are not signed (no CEPHLINK_RELEASE_CA)")
class Signatures(unittest.TestCase):
    """Every program of the packages and both installers, checked by
    osslsigncode against the CA they were signed under, and refused against
    another one."""

    def test_every_shipped_program_and_installer_is_signed_at_the_commits_time(self):
        shipped = WORK / "signed"
        shutil.rmtree(shipped, ignore_errors=True)
        rows = []
        for kind in ("win32.zip", "win64.zip", "tools.zip"):
            with zipfile.ZipFile(package(kind)) as archive:
                rows += [Path(archive.extract(m, shipped)) for m in sorted(archive.namelist())
                         if m.endswith((".exe", ".dll"))]
        rows += [package("win32.msi"), package("win64.msi")]
        self.assertEqual(len(rows), 8, rows)
        epoch = source_date_epoch()
        for row, path in enumerate(rows):
            rc, report = verify(path, SIGNING_CA)
            self.assertEqual(rc, 0, f"row {row}: {path.name}\n{report}")
            self.assertIn("Signature verification: ok", report, f"row {row}: {path.name}")
            self.assertRegex(report, r"Message digest algorithm\s*: SHA256", f"row {row}: {path.name}")
            signed_at = re.search(r"Signing time: (\w+ +\d+ \d\d:\d\d:\d\d \d+) GMT", report)
            self.assertIsNotNone(signed_at, f"row {row}: {path.name}\n{report}")
            self.assertEqual(calendar.timegm(time.strptime(signed_at[1], "%b %d %H:%M:%S %Y")), epoch,
                             f"row {row}: {path.name}: signed at {signed_at[1]}, the commit's time is {epoch}")

    def test_a_signature_under_another_ca_and_a_program_without_one_fail(self):
        other = WORK / "other-ca"
        other.mkdir(parents=True, exist_ok=True)
        made = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(other / "ca.key"),
                    "-out", str(other / "ca.pem"), "-days", "1", "-subj", "/CN=another CA"])
        self.assertEqual(made.returncode, 0, made.stderr)
        with zipfile.ZipFile(package(f"{WIDTH}.zip")) as archive:
            program = Path(archive.extract(f"cephlink-{VERSION}-{WIDTH}/cephlink.exe", WORK / "signed-controls"))
        rows = [  # file, CA: each must fail
            (program, other / "ca.pem"),
            (package(f"{WIDTH}.msi"), other / "ca.pem"),
            (ROOT / "build" / PRESETS[WIDTH] / "bin" / "cephlink.exe", SIGNING_CA),
        ]
        for row, (path, ca) in enumerate(rows):
            rc, report = verify(path, ca)
            self.assertNotEqual(rc, 0, f"row {row}: {path} verified against {ca}\n{report}")
            self.assertNotIn("Signature verification: ok", report, f"row {row}")


    def test_a_key_on_a_token_signs_the_same_bytes_as_the_pkcs12_file(self):
        # SoftHSM stands in for the hardware token, holding the throwaway
        # certificate's key; the PIN goes to osslsigncode as the release's
        # password does (CEPHLINK_SIGN_PASSWORD, through a pipe).
        signing = Path(SIGNING_CA).parent
        token = WORK / "token"
        shutil.rmtree(token, ignore_errors=True)
        (token / "tokens").mkdir(parents=True)
        (token / "softhsm2.conf").write_text(f"directories.tokendir = {token / 'tokens'}\n")
        env = dict(os.environ, SOFTHSM2_CONF=str(token / "softhsm2.conf"), SOURCE_DATE_EPOCH=str(source_date_epoch()))
        steps = [
            ["softhsm2-util", "--init-token", "--free", "--label", "cephlink", "--pin", "2468", "--so-pin", "1357"],
            ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", str(signing / "sign.key"), "-out", str(token / "key.pem")],
            ["softhsm2-util", "--import", str(token / "key.pem"), "--token", "cephlink", "--label", "signing", "--id",
             "01", "--pin", "2468"],
            [f"{TRIPLE[WIDTH]}-strip", "--strip-all", "-o", str(token / "cephlink.exe"),
             str(ROOT / "build" / PRESETS[WIDTH] / "bin" / "cephlink.exe")],
        ]
        for step in steps:
            done = run(step, env=env)
            self.assertEqual(done.returncode, 0, f"{step}\n{done.stdout}{done.stderr}")
        (token / "chain.pem").write_text((signing / "sign.pem").read_text() + Path(SIGNING_CA).read_text())
        token_env = {k: v for k, v in env.items() if not k.startswith("CEPHLINK_SIGN_")}
        token_env.update(CEPHLINK_SIGN_PKCS11_MODULE="/usr/lib/softhsm/libsofthsm2.so",
                         CEPHLINK_SIGN_PKCS11_KEY="pkcs11:token=cephlink;object=signing;type=private",
                         CEPHLINK_SIGN_CERT=str(token / "chain.pem"), CEPHLINK_SIGN_PASSWORD="2468")
        # The release's own signing step, as scripts/release runs it for a token.
        done = run(["/usr/bin/python3", "-c", SIGN_WITH_RELEASE, str(ROOT / "scripts" / "release.py"),
                    str(token / "cephlink.exe"), env["SOURCE_DATE_EPOCH"]], env=token_env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        rc, report = verify(token / "cephlink.exe", SIGNING_CA)
        self.assertEqual(rc, 0, report)
        with zipfile.ZipFile(package(f"{WIDTH}.zip")) as archive:
            shipped = archive.read(f"cephlink-{VERSION}-{WIDTH}/cephlink.exe")
        self.assertEqual((token / "cephlink.exe").read_bytes(), shipped)


class UnpackedProgram(unittest.TestCase):
    def test_start_up_and_acquisition_scenarios_pass_against_the_unpacked_program(self):
        for row, suite in enumerate(("test_startup.py", "test_acquisition.py")):
            env = dict(os.environ, CEPHLINK_BIN=str(PROGRAM_DIR), PYTHONDONTWRITEBYTECODE="1",
                       CEPHLINK_E2E_WORK=str(WORK / "e2e-unpacked"))
            result = run([sys.executable, str(ROOT / "tests" / "e2e" / suite)], env=env, timeout=900)
            summary = [l for l in result.stderr.splitlines() if l.startswith("Ran ")]
            print(f"\n  {suite} against {PROGRAM_DIR.name}: {summary[-1] if summary else '?'}", file=sys.stderr)
            self.assertEqual(result.returncode, 0, f"row {row}: {suite}\n{result.stderr[-6000:]}")


class SampleHost(unittest.TestCase):
    """docs/examples/minimal_host.c, from the package, built for both widths
    and run with this width against the unpacked program."""

    def test_builds_for_both_widths_and_prints_the_protocol(self):
        source = PROGRAM_DIR / "examples" / "minimal_host.c"
        for row, width in enumerate(("win32", "win64")):
            build = run([f"{TRIPLE[width]}-gcc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-municode", "-o",
                         str(WORK / f"minimal_host-{width}.exe"), str(source)])
            self.assertEqual(build.returncode, 0, f"row {row}: {width}\n{build.stderr}")
        work = WORK / "sample"
        out = work / "out"
        out.mkdir(parents=True)
        write_ini(work / "sim.ini", SMALL_IMAGE)
        trace = work / "trace.txt"
        env = wine_env({"CEPHSIM_CONFIG": winpath(work / "sim.ini")})
        with open(trace, "wb") as sink:
            host = subprocess.Popen([LOADER, str(WORK / f"minimal_host-{WIDTH}.exe"), winpath(PROGRAM_DIR / "cephlink.exe"),
                                     "PNR=4711", f"OUTDIR={winpath(out)}\\", "DPI=300", "ZOOM=1", "12BITARS=0",
                                     "AUTOACQUIRE=TRUE"], stdout=sink, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, env=env)
            try:
                # The user closes the window once the image is in: taskkill
                # without /f asks the program's windows to close.
                pid = self.wait_for(trace, host, r"XRAY_NEW_IMAGE .*\n.*?", r"process id (\d+)")
                rc, said = wine("taskkill", "/pid", str(pid))
                self.assertEqual(rc, 0, said)
                host.wait(timeout=60)
            finally:
                if host.poll() is None:
                    host.kill()
        lines = trace.read_text(encoding="utf-8").splitlines()
        stored = out / "4711" / "Rtg4711_1.bmp"
        expected = [
            "started cephlink, process id <pid>, HWND=<hwnd>",
            'XRAY_STATUS_CHANGED colour=0x008000 text="Idle"',
            'XRAY_STATUS_CHANGED colour=0x00FFFF text="Take X-ray now"',
            'XRAY_STATUS_CHANGED colour=0x4080FF text="New image available"',
            'XRAY_STATUS_CHANGED colour=0x008000 text="Image saved"',
            f'XRAY_NEW_IMAGE patient=4711 path="{winpath(stored)}"',
            "XRAY_TRANSFERRED patient=4711",
            "cephlink ended, exit code 0",
        ]
        # The handle as the sample passed it: signed decimal, and the same
        # number that reached the program (its run log's start line). Wine's
        # handles never have bit 31 set, so the negative form is not seen here.
        started = re.fullmatch(r"started cephlink, process id (\d+), HWND=(-?\d+)", lines[0] if lines else "")
        self.assertIsNotNone(started, "\n".join(lines))
        starts = [l.event for l in cephtest.read_run_log() if l.pid == int(started[1]) and l.event.startswith("start ")]
        self.assertTrue(starts and f" HWND={started[2]} " in starts[-1], f"{starts[-1:]} for HWND={started[2]}")
        actual = [re.sub(r"process id \d+, HWND=-?\d+", "process id <pid>, HWND=<hwnd>", l) for l in lines]
        for row in range(max(len(expected), len(actual))):
            self.assertEqual(actual[row] if row < len(actual) else None, expected[row] if row < len(expected) else None,
                             f"row {row}\n" + "\n".join(lines))
        self.assertEqual(host.returncode, 0)
        self.assertTrue(stored.is_file())
        # The guide's sample output is this one, for its patient 123 in C:\Bilder\.
        text = GUIDE.read_text(encoding="utf-8")
        start = text.index('AUTOACQUIRE=TRUE\n\n') + len('AUTOACQUIRE=TRUE\n\n')
        sample = []
        for line in text[start:].split("\n"):
            if not line.startswith("    "):
                break
            sample.append(line[4:])
        sample = [re.sub(r"process id \d+, HWND=-?\d+", "process id <pid>, HWND=<hwnd>", line)
                  .replace("C:\\Bilder\\123\\Rtg123_1.bmp", winpath(stored)).replace("patient=123", "patient=4711")
                  for line in sample]
        self.assertEqual(sample, actual, "the guide's sample output")

    def wait_for(self, trace, host, pattern, pid_pattern, limit=90):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            text = trace.read_text(encoding="utf-8", errors="replace") if trace.exists() else ""
            if re.search(pattern, text):
                return int(re.search(pid_pattern, text).group(1))
            if host.poll() is not None:
                break
            time.sleep(0.1)
        self.fail("no XRAY_NEW_IMAGE from the sample host:\n" + (trace.read_text() if trace.exists() else ""))


class Installed(Scenario):
    """The MSI in the prefix's own msiexec, silently, as a clinic's IT runs it."""

    def setUp(self):
        super().setUp()
        self.msi = package(f"{WIDTH}.msi")
        self.product = msi_property(self.msi, "ProductCode")
        self.before = tree(PROGRAM_FILES)

    def tearDown(self):
        # Whatever a failed test left installed must not reach the next one.
        for msi in (self.msi, *self.work.glob("earlier/*.msi")):
            if registered(msi_property(msi, "ProductCode")) is not None:
                wine("msiexec", "/x", winpath(msi), "/qn")
        super().tearDown()

    def msiexec(self, *args):
        return wine("msiexec", *args, "/qn")

    def assertRemovedWithoutTrace(self):
        self.assertFalse(INSTALLED.exists(), tree(INSTALLED))
        self.assertEqual(tree(PROGRAM_FILES), self.before, "Program Files differs from before the installation")
        self.assertIsNone(uninstall_entry(self.product), "uninstall entry left behind")

    def test_install_run_from_program_files_and_uninstall(self):
        rc, out = self.msiexec("/i", winpath(self.msi))
        self.assertEqual(rc, 0, out)
        self.assertEqual(tree(INSTALLED), ["README.txt", "cephlink.exe", "examples", "examples/minimal_host.c",
                                           "integration.md"])
        self.assertEqual((INSTALLED / "cephlink.exe").read_bytes(), (PROGRAM_DIR / "cephlink.exe").read_bytes())
        entry = uninstall_entry(self.product) or {}
        expected = {"DisplayVersion": VERSION, "Publisher": "Molvena",
                    "DisplayName": msi_property(self.msi, "ProductName")}
        self.assertEqual({k: entry.get(k) for k in expected}, expected, entry)

        out_dir = self.outdir()
        start = self.run_host(["PNR=77", f"OUTDIR={winpath(out_dir)}\\"], actions=["dump", "close"],
                              exe=INSTALLED_EXE, sim=SMALL_IMAGE)
        self.assertEqual(start.statuses(), ["Idle"], start)
        window = start.prefixed("WINDOW")
        self.assertEqual(window[0]["caption"] if window else None,
                         f"Molvena Sirona Kefalostatkoppling version {VERSION}", start)
        self.assertEnded(start)

        take = self.run_host(["PNR=77", f"OUTDIR={winpath(out_dir)}\\", "12BITARS=0"], exe=INSTALLED_EXE,
                             sim=SMALL_IMAGE, actions=["click:Ta bild", "waitmsg:XRAY_NEW_IMAGE", "close"])
        stored = out_dir / "77" / "Rtg77_1.bmp"
        self.assertEqual(take.statuses(), ["Idle", "Take X-ray now", "New image available", "Image saved"], take)
        images = [(m.wparam, m.text) for m in take.messages if m.name == "XRAY_NEW_IMAGE"]
        self.assertEqual(images, [(77, winpath(stored))], take)
        identify = run(["identify", "-format", "%m %w %h", str(stored)])
        self.assertEqual(identify.stdout.strip(), "BMP3 640 480", identify.stderr)
        self.assertEnded(take)

        rc, out = self.msiexec("/x", winpath(self.msi))
        self.assertEqual(rc, 0, out)
        self.assertRemovedWithoutTrace()

    def test_installdir_moves_the_program_and_the_registry_says_where(self):
        folder = "C:\\cephlink elsewhere\\"
        rc, out = self.msiexec("/i", winpath(self.msi), f"INSTALLDIR={folder}")
        self.assertEqual(rc, 0, out)
        moved = PREFIX / "drive_c" / "cephlink elsewhere"
        self.assertTrue((moved / "cephlink.exe").is_file(), tree(moved))
        self.assertFalse(INSTALLED.exists(), tree(INSTALLED))
        entry = uninstall_entry(self.product) or {}
        expected = {"DisplayName": msi_property(self.msi, "ProductName"), "InstallLocation": folder,
                    "HelpLink": folder + "integration.md"}
        self.assertEqual({k: entry.get(k) for k in expected}, expected, entry)
        # Where a host reads the folder, in the package's own registry view.
        self.assertEqual(reg_values(INSTALL_KEY, VIEW[WIDTH]), {"InstallDir": folder, "Version": VERSION})
        # Wine's msiexec writes the icon where Windows reads it for the list
        # (the product's ProductIcon); Windows adds DisplayIcon too.
        rc, out = wine("reg", "query", "HKCR\\Installer\\Products", "/s")
        icons = re.findall(r"ProductIcon\s+REG_SZ\s+(.*?)\s*$", out, re.M)
        ours = [i for i in icons if self.product in i]
        self.assertEqual(len(ours), 1, icons)
        cached = PREFIX / "drive_c" / ours[0][3:].replace("\\", "/")
        icon = msi_stream(self.msi, "Icon.cephlink.ico")
        self.assertEqual(cached.read_bytes(), icon)

        # Wine's msiexec resolves INSTALLDIR anew on removal and would look in
        # Program Files; Windows takes the folder from the installed product.
        rc, out = self.msiexec("/x", winpath(self.msi), f"INSTALLDIR={folder}")
        self.assertEqual(rc, 0, out)
        self.assertIsNone(reg_values(INSTALL_KEY, VIEW[WIDTH]))
        # Wine leaves the emptied folder behind; Windows removes it.
        self.assertEqual([p for p in tree(moved) or [] if (moved / p).is_file()], [])
        self.assertRemovedWithoutTrace()

    def test_a_later_package_upgrades_an_earlier_one_and_not_the_other_way(self):
        major, minor, patch = (int(n) for n in VERSION.split("."))
        lower = (f"{major}.{minor}.{patch - 1}" if patch else
                 f"{major}.{minor - 1}.0" if minor else f"{major - 1}.0.0")
        # Without a certificate: the earlier packages are unsigned, and the release says so.
        unsigned = {k: v for k, v in os.environ.items() if not k.startswith("CEPHLINK_SIGN_")}
        made = run([str(ROOT / "scripts" / "release"), "--out", str(self.work / "earlier"),
                    "--package-version", lower], cwd=ROOT, env=dict(unsigned, CEPHLINK_SKIP_INSTALL="1"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertIn("unsigned: no certificate given", made.stderr)
        earlier = self.work / "earlier" / f"cephlink-{lower}-{WIDTH}.msi"
        if SIGNING_CA:
            rc, report = verify(earlier, SIGNING_CA)
            self.assertNotEqual(rc, 0, report)
        earlier_product = msi_property(earlier, "ProductCode")
        self.assertNotEqual(earlier_product, self.product)

        rows = [  # step, package, expected result, expected (earlier, current) registration
            ("install the earlier version", earlier, 0, (lower, None)),
            ("install this version over it", self.msi, 0, (None, VERSION)),
            ("install the earlier version again", earlier, "refused", (None, VERSION)),
            ("uninstall this version", None, 0, (None, None)),
        ]
        for row, (step, msi, result, expected) in enumerate(rows):
            rc, out = self.msiexec("/x", winpath(self.msi)) if msi is None else self.msiexec("/i", winpath(msi))
            self.assertEqual(rc == 0 if result == 0 else rc != 0, True, f"row {row}: {step}: exit code {rc}\n{out}")
            state = (registered(earlier_product), registered(self.product))
            self.assertEqual(state, expected, f"row {row}: {step}: (earlier, current) registration")
            if expected != (None, None):
                self.assertTrue((INSTALLED / "cephlink.exe").is_file(), f"row {row}: {step}: {tree(INSTALLED)}")
        self.assertRemovedWithoutTrace()


if __name__ == "__main__":
    unittest.main(verbosity=2)
