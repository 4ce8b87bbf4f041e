#!/usr/bin/python3
"""What Windows' loader reads of each PE file named on the command line, as
one JSON object per file: the hardening flags of its optional header, its
sections that are both writable and executable, whether it carries base
relocations, the DLLs it imports and the functions it takes from
advapi32.dll, and (for FILE=TWIN) whether its code is
byte for byte that of TWIN, the same program before it was stripped.

Run by /usr/bin/python3: Debian's python3-pefile serves that one, not
whichever python3 comes first on PATH.
"""

import json
import sys

import pefile

FLAGS = {
    "DYNAMIC_BASE": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"],
    "NX_COMPAT": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"],
    "HIGH_ENTROPY_VA": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"],
    "TERMINAL_SERVER_AWARE": pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"],
}
WRITE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
EXECUTE = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
RELOCS_STRIPPED = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
BASERELOC = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]


def load(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return pe


def code(pe):
    return {s.Name.rstrip(b"\0").decode(): s.get_data()[:s.Misc_VirtualSize]
            for s in pe.sections if s.Characteristics & EXECUTE}


def describe(argument):
    path, _, twin = argument.partition("=")
    pe = load(path)
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[BASERELOC]
    facts = {
        "path": path,
        "machine": pefile.MACHINE_TYPE.get(pe.FILE_HEADER.Machine, hex(pe.FILE_HEADER.Machine)),
        "dll": pe.is_dll(),
        "flags": sorted(name for name, bit in FLAGS.items() if characteristics & bit),
        "writable_executable": [s.Name.rstrip(b"\0").decode() for s in pe.sections
                                if s.Characteristics & WRITE and s.Characteristics & EXECUTE],
        "relocations": relocations.Size > 0 and not pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED,
        "imports": sorted(e.dll.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])),
        "advapi32": sorted(i.name.decode() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
                           if e.dll.decode().lower() == "advapi32.dll" for i in e.imports if i.name),
    }
    if twin:
        facts["code_of_twin"] = code(pe) == code(load(twin))
    return facts


if __name__ == "__main__":
    print(json.dumps([describe(a) for a in sys.argv[1:]], indent=1))
