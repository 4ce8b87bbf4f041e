#!/usr/bin/python3
"""The packaging half of scripts/release, which builds the programs and calls
this with what it built.

  release.py package ROOT OUT [VERSION]
      stages, strips, signs and packs the programs of ROOT's build trees into
      OUT: the zips and MSIs of both widths, the tools zip and SHA256SUMS,
      the MSIs signed too. Times inside the packages, and the signing time,
      are SOURCE_DATE_EPOCH's. Without a certificate (see signer()) nothing
      is signed, and it says so.
  release.py explain ZIP ZIP
      names the members that differ between two zips of the same name, so
      that a failed reproducibility check says which program differs.

Run by /usr/bin/python3: Debian's python3-olefile serves that one, not
whichever python3 comes first on PATH.
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import uuid
import zipfile
from pathlib import Path

import olefile
import pefile

# Fixed for good: a later package upgrades an earlier one of its width only
# while these stay. The two widths install side by side, so each has its own.
UPGRADE_CODES = {"win32": "A099829E-8A89-4692-B74B-1EFB98B156FB",
                 "win64": "DFC10D29-EA42-42DB-A2ED-B7D676DA90D7"}
# Product, package and component codes are derived from this, not drawn at
# random, so that a rebuild gives the same installer.
NAMESPACE = uuid.UUID("6ACD4A3A-4FBB-48D5-9BBA-A60D49147723")
WIDTHS = {  # preset, tool prefix, wixl architecture, Program Files folder
    "win32": ("windows-x86", "i686-w64-mingw32", "x86", "ProgramFilesFolder"),
    "win64": ("windows", "x86_64-w64-mingw32", "x64", "ProgramFiles64Folder"),
}
PROGRAM_README = """\
cephlink {version} for Windows, {bits}-bit ({width})
{title}

cephlink links a practice-management system (the host) to a Sirona (Schick
CDR) cephalostat. The host starts it once per patient, for example:

  cephlink.exe PNR=123 HWND=<host window> "OUTDIR=C:\\Bilder\\" DPI=300 ZOOM=1 12BITARS=0

It takes the picture through the vendor's acquisition control, files it in
the patient's directory and reports every step to the host's window.

integration.md is the guide for the developer of a host: the command line,
the messages, the stored files, the message boxes and the run log.
examples\\minimal_host.c is a complete host of about 100 lines.

Install with cephlink-{version}-{width}.msi (per machine, into Program Files,
removed through Windows' list of installed programs), or copy this folder
anywhere: the program needs nothing beside it but the vendor's control.
Clinics use the 32-bit build: the vendor's control is a 32-bit in-process
server and loads only into a 32-bit program.
"""

TOOLS_README = """\
cephlink {version}: tools for integrators' test machines

WARNING: never register cephsim.dll on a machine where the vendor's
cephalostat control (Sirona/Schick CDR) is installed. The simulator registers
itself under the control's own class id and ProgID and takes its place; the
clinic's acquisitions would then run against the simulator. Use a test
machine or a virtual machine, and remove it with regsvr32 /u when done.

hostsim.exe  a host for cephlink: starts it, prints every message it sends to
             the host, dismisses its message boxes and can drive its window
             (hostsim-README.md).
cephsim.dll  a simulated cephalostat control and CDR data objects, an
             in-process COM server driven by a settings file
             (cephsim-README.md).

Take the width of the cephlink under test: win32\\ for the 32-bit program
(the clinics' build), win64\\ for the 64-bit one; cephsim.dll loads into
cephlink's own process. As an administrator:

  regsvr32 win32\\cephsim.dll
  win32\\hostsim.exe --exe "C:\\Program Files (x86)\\cephlink\\cephlink.exe" --do "click:Ta bild" --do "wait:Image saved" --do close -- PNR=123 "OUTDIR=C:\\Bilder\\"

Without --exe, hostsim starts the cephlink.exe beside it.
"""


def build_define(root, preset, name):
    header = (root / "build" / preset / "src/generated/app/Version.h").read_text()
    return re.search(name + r' "([^"]+)"', header).group(1)


def agreed_define(root, name, what):
    """A text of the build's header, which both widths must agree on."""
    values = {build_define(root, preset, name) for preset, *_ in WIDTHS.values()}
    if len(values) != 1:
        sys.exit(f"the two builds disagree on the {what}: {sorted(values)}")
    return values.pop()


def package_title(root):
    """The application's title, as the build gave it to the program."""
    return agreed_define(root, "CEPHLINK_TITLE_TEXT", "title")


def package_version(root, label):
    """The label when one is given, else the version both builds agree on."""
    version = agreed_define(root, "CEPHLINK_VERSION_TEXT", "version")
    return label or version


def crlf(text):
    return text.strip("\n").replace("\n", "\r\n") + "\r\n"


def strip(prefix, source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    # strip stamps the PE header with SOURCE_DATE_EPOCH, not with the clock.
    subprocess.run([f"{prefix}-strip", "--strip-all", "-o", str(target), str(source)], check=True)


class Signer:
    """Authenticode signatures with osslsigncode: SHA-256, the signing time
    fixed, so that the same tree and certificate give the same bytes.

    The key comes from a PKCS#12 file (CEPHLINK_SIGN_PKCS12) or from a
    PKCS#11 token (CEPHLINK_SIGN_PKCS11_MODULE, the module's .so;
    CEPHLINK_SIGN_PKCS11_KEY, the key's pkcs11: URI; CEPHLINK_SIGN_CERT, the
    certificate chain as PEM). The file's password or the token's PIN comes
    from the file CEPHLINK_SIGN_PASSWORD_FILE, else from
    CEPHLINK_SIGN_PASSWORD; it reaches osslsigncode through a pipe
    (-readpass), never on a command line, where every user of the machine
    could read it."""

    def __init__(self, env, epoch):
        self.env, self.epoch = env, epoch
        self.pkcs12 = env.get("CEPHLINK_SIGN_PKCS12", "")
        self.module = env.get("CEPHLINK_SIGN_PKCS11_MODULE", "")
        if self.pkcs12 and self.module:
            sys.exit("sign: CEPHLINK_SIGN_PKCS12 or CEPHLINK_SIGN_PKCS11_MODULE, not both")
        if self.module and not (env.get("CEPHLINK_SIGN_PKCS11_KEY") and env.get("CEPHLINK_SIGN_CERT")):
            sys.exit("sign: a PKCS#11 module needs CEPHLINK_SIGN_PKCS11_KEY and CEPHLINK_SIGN_CERT")
        for name in ("CEPHLINK_SIGN_PKCS12", "CEPHLINK_SIGN_CERT", "CEPHLINK_SIGN_PASSWORD_FILE"):
            if env.get(name) and not Path(env[name]).is_file():
                sys.exit(f"sign: {name} names no file: {env[name]}")

    @property
    def enabled(self):
        return bool(self.pkcs12 or self.module)

    def describe(self):
        if not self.enabled:
            return ("unsigned: no certificate given (CEPHLINK_SIGN_PKCS12, or CEPHLINK_SIGN_PKCS11_MODULE "
                    "for a token); Windows will name no publisher")
        source = f"PKCS#12 {self.pkcs12}" if self.pkcs12 else f"PKCS#11 {self.env['CEPHLINK_SIGN_PKCS11_KEY']}"
        return f"signed: SHA-256, signing time {self.epoch} (SOURCE_DATE_EPOCH), key from {source}"

    def sign(self, path, description):
        if self.pkcs12:
            key = ["-pkcs12", self.pkcs12]
        else:
            key = ["-pkcs11module", self.module, "-key", self.env["CEPHLINK_SIGN_PKCS11_KEY"],
                   "-certs", self.env["CEPHLINK_SIGN_CERT"]]
        signed = path.with_name(path.name + ".signed")
        signed.unlink(missing_ok=True)
        command = ["osslsigncode", "sign", *key, "-h", "sha256", "-time", str(self.epoch), "-n", description,
                   "-in", str(path), "-out", str(signed)]
        password_file = self.env.get("CEPHLINK_SIGN_PASSWORD_FILE", "")
        password = self.env.get("CEPHLINK_SIGN_PASSWORD")
        if password_file:
            result = subprocess.run(command[:2] + ["-readpass", password_file] + command[2:],
                                    capture_output=True, text=True)
        elif password is not None:
            # The pipe holds the password before osslsigncode starts: a few
            # bytes never fill it, so nothing waits on the reader.
            read, write = os.pipe()
            os.write(write, password.encode())
            os.close(write)
            try:
                result = subprocess.run(command[:2] + ["-readpass", f"/dev/fd/{read}"] + command[2:],
                                        capture_output=True, text=True, pass_fds=(read,))
            finally:
                os.close(read)
        else:
            result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if result.returncode != 0 or not signed.is_file():
            sys.exit(f"signing {path.name} failed:\n{result.stdout}{result.stderr}")
        signed.replace(path)


def pe_version(path):
    """The file version of a PE file's version resource, "1.11.1.0", and its
    first language as a decimal LANGID; (None, None) without a resource."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return None, None
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = (f"{fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
               f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}")
    language = ""
    for info in getattr(pe, "FileInfo", [[]])[0]:
        for var in getattr(info, "Var", []):
            translation = var.entry.get(b"Translation")
            if translation:
                language = str(int(translation.split()[0], 16))
    return version, language


def write_text(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode("utf-8"))


def stage(root, version, title, epoch, signer):
    """The folders to pack, by width and "tools", below build/release-stage:
    the programs stripped, then signed."""
    base = root / "build" / "release-stage"
    shutil.rmtree(base, ignore_errors=True)
    folders = {}
    for width, (preset, prefix, _, _) in WIDTHS.items():
        folder = base / f"cephlink-{version}-{width}"
        strip(prefix, root / "build" / preset / "bin" / "cephlink.exe", folder / "cephlink.exe")
        write_text(folder / "README.txt", crlf(PROGRAM_README.format(
            version=version, width=width, bits=width[3:], title=title)))
        shutil.copyfile(root / "docs" / "integration.md", folder / "integration.md")
        write_text(folder / "examples" / "minimal_host.c",
                   (root / "docs" / "examples" / "minimal_host.c").read_text(encoding="utf-8"))
        folders[width] = folder
    tools = base / f"cephlink-{version}-tools"
    for width, (preset, prefix, _, _) in WIDTHS.items():
        for name in ("hostsim.exe", "cephsim.dll"):
            strip(prefix, root / "build" / preset / "bin" / name, tools / width / name)
    write_text(tools / "README.txt", crlf(TOOLS_README.format(version=version)))
    shutil.copyfile(root / "tools" / "hostsim" / "README.md", tools / "hostsim-README.md")
    shutil.copyfile(root / "sim" / "README.md", tools / "cephsim-README.md")
    folders["tools"] = tools
    if signer.enabled:
        for path in sorted(base.rglob("*")):
            if path.suffix in (".exe", ".dll"):
                signer.sign(path, "cephlink" if path.stem == "cephlink" else f"cephlink {path.stem}")
    write_icon(base / "cephlink.ico")
    for path in base.rglob("*"):
        os.utime(path, (epoch, epoch))
    return folders


def write_icon(path):
    """The program's icon (app/Pictures.cpp draws it at run time; the
    executable has no icon resource) as a 32 x 32 .ico for the entry in the
    list of installed programs."""
    dark, rim, bone = (20, 24, 32), (210, 215, 225), (240, 240, 245)

    def in_ellipse(x, y, left, top, right, bottom, inset=0.0):
        cx, cy = (left + right - 1) / 2, (top + bottom - 1) / 2
        rx, ry = (right - left) / 2 - inset, (bottom - top) / 2 - inset
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1

    def in_round_rect(x, y, left, top, right, bottom, radius, inset=0.0):
        if not (left + inset <= x < right - inset and top + inset <= y < bottom - inset):
            return False
        corner_x = min(max(x, left + radius), right - 1 - radius)
        corner_y = min(max(y, top + radius), bottom - 1 - radius)
        return (x - corner_x) ** 2 + (y - corner_y) ** 2 <= (radius - inset) ** 2

    def colour(x, y):
        if 13 <= x < 24 and y == 24 or in_ellipse(x, y, 17, 10, 22, 15):  # bite line, orbit
            return dark
        inside = in_ellipse(x, y, 5, 3, 27, 24) or in_round_rect(x, y, 11, 18, 25, 29, 3)
        if not inside:
            return dark
        within = in_ellipse(x, y, 5, 3, 27, 24, 1) or in_round_rect(x, y, 11, 18, 25, 29, 3, 1)
        return bone if within else rim

    rows = b"".join(bytes((b, g, r, 255)) for y in reversed(range(32)) for x in range(32)
                    for r, g, b in [colour(x, y)])
    image = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 32, 0, len(rows), 0, 0, 0, 0) + rows + bytes(32 * 4)
    header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(image), 22)
    path.write_bytes(header + image)


def files_of(folder):
    return sorted((p for p in folder.rglob("*") if p.is_file()), key=lambda p: p.relative_to(folder).as_posix())


def write_zip(target, folder, epoch):
    # ZIP times are local DOS times from 1980 on; store the commit's in UTC.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(target, "w") as archive:
        for path in files_of(folder):
            info = zipfile.ZipInfo(f"{folder.name}/{path.relative_to(folder).as_posix()}", date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0x20  # the archive bit, as Windows' own zips have it
            archive.writestr(info, path.read_bytes(), compresslevel=9)


def guid(*parts):
    return str(uuid.uuid5(NAMESPACE, " ".join(parts))).upper()


def component_key(folder, path):
    return re.sub(r"[^A-Za-z0-9_.]", "_", path.relative_to(folder).as_posix())


def product_name(width, title):
    """The name in the list of installed programs; the guide gives both."""
    return f"cephlink{' 64-bit' if width == 'win64' else ''} ({title})"


# Where a host finds the installed program: a value under the product's own
# key, in the registry view of the package's width (a 32-bit package's lands
# in WOW6432Node on 64-bit Windows, as a 32-bit host reads it).
INSTALL_KEY = r"Software\Molvena\cephlink"


def wxs(width, folder, version, title):
    _, _, arch, program_files = WIDTHS[width]
    win64 = "yes" if arch == "x64" else "no"
    name = product_name(width, title)

    def component(path, indent):
        rel = path.relative_to(folder).as_posix()
        key = component_key(folder, path)
        return (f'{indent}<Component Id="c_{key}" Guid="{guid("component", width, rel)}" Win64="{win64}">\n'
                f'{indent}  <File Id="f_{key}" Name="{path.name}" Source="{path.relative_to(folder.parent).as_posix()}" KeyPath="yes"/>\n'
                f'{indent}</Component>\n')

    top = [p for p in files_of(folder) if p.parent == folder]
    examples = [p for p in files_of(folder) if p.parent == folder / "examples"]
    refs = "".join(f'      <ComponentRef Id="c_{component_key(folder, p)}"/>\n' for p in top + examples)
    refs += '      <ComponentRef Id="c_installdir"/>\n'
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{guid("product", width, version)}" Name="{name}" Language="1033" Codepage="1252"
           Version="{version}" Manufacturer="Molvena" UpgradeCode="{UPGRADE_CODES[width]}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="{name} {version}" Comments="cephlink {version} ({width})"/>
    <MajorUpgrade DowngradeErrorMessage="A later version of {name} is already installed."/>
    <Media Id="1" Cabinet="cephlink.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Icon Id="cephlink.ico" SourceFile="cephlink.ico"/>
    <Property Id="ARPPRODUCTICON" Value="cephlink.ico"/>
    <!-- The folder is known once costing has resolved INSTALLDIR (also one
         given on msiexec's command line); the entry is written later, by
         RegisterProduct. The help link is the guide installed beside the program. -->
    <CustomAction Id="SetARPINSTALLLOCATION" Property="ARPINSTALLLOCATION" Value="[INSTALLDIR]"/>
    <CustomAction Id="SetARPHELPLINK" Property="ARPHELPLINK" Value="[INSTALLDIR]integration.md"/>
    <InstallExecuteSequence>
      <Custom Action="SetARPINSTALLLOCATION" Sequence="1001"/>
      <Custom Action="SetARPHELPLINK" Sequence="1002"/>
    </InstallExecuteSequence>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="{program_files}">
        <Directory Id="INSTALLDIR" Name="cephlink">
{"".join(component(p, "          ") for p in top)}          <Component Id="c_installdir" Guid="{guid("component", width, "registry InstallDir")}" Win64="{win64}">
            <RegistryValue Root="HKLM" Key="{INSTALL_KEY}" Name="InstallDir" Type="string" Value="[INSTALLDIR]" KeyPath="yes"/>
            <RegistryValue Root="HKLM" Key="{INSTALL_KEY}" Name="Version" Type="string" Value="{version}"/>
          </Component>
          <Directory Id="EXAMPLESDIR" Name="examples">
{"".join(component(p, "            ") for p in examples)}          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Title="cephlink" Level="1">
{refs}    </Feature>
  </Product>
</Wix>
"""


def set_summary(msi, package_code, epoch):
    """wixl draws the package code at random and stamps the summary with the
    clock; both become fixed here, in place (the stream keeps its size)."""
    filetime = (epoch + 11644473600) * 10_000_000
    ole = olefile.OleFileIO(str(msi), write_mode=True)
    name = "\x05SummaryInformation"
    data = bytearray(ole.openstream(name).read())
    section = struct.unpack_from("<I", data, 44)[0]
    count = struct.unpack_from("<I", data, section + 4)[0]
    done = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        at = section + offset
        kind = struct.unpack_from("<I", data, at)[0]
        if pid == 9 and kind == 30:  # revision number: the package code, a string
            text = ("{%s}" % package_code).encode("ascii") + b"\0"
            if struct.unpack_from("<I", data, at + 4)[0] != len(text):
                sys.exit(f"{msi}: unexpected package code length")
            data[at + 8:at + 8 + len(text)] = text
            done.add(pid)
        elif pid in (12, 13) and kind == 64:  # created, last saved: FILETIME
            struct.pack_into("<Q", data, at + 4, filetime)
            done.add(pid)
    if done != {9, 12, 13}:
        sys.exit(f"{msi}: summary information without {sorted({9, 12, 13} - done)}")
    ole.write_stream(name, bytes(data))
    ole.close()


def write_msi(target, width, folder, version, title, epoch):
    source = wxs(width, folder, version, title)
    digest = hashlib.sha256(source.encode())
    for path in files_of(folder):
        digest.update(path.read_bytes())
    descriptor = folder.parent / f"{folder.name}.wxs"
    descriptor.write_text(source, encoding="utf-8")
    # wixl takes the sources relative to the descriptor's directory.
    result = subprocess.run(["wixl", "-a", WIDTHS[width][2], "-o", str(target), descriptor.name],
                            cwd=folder.parent, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"wixl failed for {width}:\n{result.stdout}{result.stderr}")
    correct_tables(target, folder)
    set_summary(target, guid("package", width, version, digest.hexdigest()), epoch)


def correct_tables(msi, folder):
    """What wixl writes otherwise than Windows Installer wants it.

    wixl gives every file a hash and no version. Windows Installer compares
    a versioned file by its version on repair and upgrade, and allows a hash
    only for a file without one: the File rows of versioned files get their
    version and language, and lose their MsiFileHash rows. wixl also marks
    the property-setting actions "no impersonation", which only a deferred
    action can be: they become plain type 51."""
    queries = ["-q", "UPDATE `CustomAction` SET `Type` = 51 WHERE `Type` = 2099"]
    for path in files_of(folder):
        version, language = pe_version(path) if path.suffix in (".exe", ".dll") else (None, None)
        if version is None:
            continue
        key = f"f_{component_key(folder, path)}"
        queries += ["-q", f"UPDATE `File` SET `Version` = '{version}', `Language` = '{language}' WHERE `File` = '{key}'",
                    "-q", f"DELETE FROM `MsiFileHash` WHERE `File_` = '{key}'"]
    result = subprocess.run(["msibuild", str(msi), *queries], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"msibuild failed for {msi.name}:\n{result.stdout}{result.stderr}")


def package(root, out, label):
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    signer = Signer(os.environ, epoch)
    version = package_version(root, label)
    title = package_title(root)
    folders = stage(root, version, title, epoch, signer)
    out.mkdir(parents=True, exist_ok=True)
    for old in [*out.glob("cephlink-*.zip"), *out.glob("cephlink-*.msi"), out / "SHA256SUMS"]:
        old.unlink(missing_ok=True)
    made = []
    for width in ("win32", "win64"):
        made.append(out / f"cephlink-{version}-{width}.zip")
        write_zip(made[-1], folders[width], epoch)
        made.append(out / f"cephlink-{version}-{width}.msi")
        write_msi(made[-1], width, folders[width], version, title, epoch)
        if signer.enabled:
            signer.sign(made[-1], product_name(width, title))
    made.append(out / f"cephlink-{version}-tools.zip")
    write_zip(made[-1], folders["tools"], epoch)
    sums = "".join(f"{hashlib.sha256(p.read_bytes()).hexdigest()}  {p.name}\n" for p in sorted(made))
    (out / "SHA256SUMS").write_text(sums)
    for p in sorted(made):
        print(f"{p.stat().st_size:>10}  {p.name}")
    # The release's own words on its signatures, for whoever publishes it.
    print(signer.describe(), file=sys.stderr)


def explain(first, second):
    a, b = zipfile.ZipFile(first), zipfile.ZipFile(second)
    for name in sorted(set(a.namelist()) | set(b.namelist())):
        ha = hashlib.sha256(a.read(name)).hexdigest() if name in a.namelist() else "missing"
        hb = hashlib.sha256(b.read(name)).hexdigest() if name in b.namelist() else "missing"
        if ha != hb:
            print(f"    {name} differs")


def main(argv):
    if len(argv) in (3, 4) and argv[0] == "package":
        package(Path(argv[1]), Path(argv[2]), argv[3] if len(argv) > 3 else "")
    elif len(argv) == 3 and argv[0] == "explain":
        explain(argv[1], argv[2])
    else:
        sys.exit("usage: release.py package ROOT OUT [VERSION] | release.py explain ZIP ZIP")


if __name__ == "__main__":
    main(sys.argv[1:])
