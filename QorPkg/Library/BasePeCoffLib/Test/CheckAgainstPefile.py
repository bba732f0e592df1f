#!/usr/bin/python3
"""Checks the loader against python3-pefile and llvm-readobj on real PE32+ files: every section's
bytes in the loaded image (placement, zero fill, relocated values) against the sections and
relocations pefile decodes, the relocation list against llvm-readobj's, the entry point, the
fixup values and the CodeView file name.

usage: CheckAgainstPefile.py PECOFFDUMP WORKDIR IMAGE...   (missing images are skipped)
"""
import os
import re
import shutil
import struct
import subprocess
import sys

import pefile

WIDTH = {1: 2, 2: 2, 3: 4, 10: 8}


def readobj_relocations(path):
    """(rva, type) pairs as llvm-readobj lists them, or None without the tool."""
    tool = shutil.which("llvm-readobj") or next(
        (p for p in (f"/usr/bin/llvm-readobj-{v}" for v in range(30, 10, -1)) if os.path.exists(p)), None)
    if tool is None:
        return None
    text = subprocess.run([tool, "--coff-basereloc", path], check=True, capture_output=True, text=True).stdout
    names = {"ABSOLUTE": 0, "HIGH": 1, "LOW": 2, "HIGHLOW": 3, "HIGHADJ": 4, "DIR64": 10}
    pairs = []
    for kind, address in re.findall(r"Type:\s*(\w+)\s*\n\s*Address:\s*0x([0-9A-Fa-f]+)", text):
        if names.get(kind, -1) != 0:
            pairs.append((int(address, 16), names.get(kind, -1)))
    return pairs


def check(dump, workdir, path):
    prefix = os.path.join(workdir, os.path.basename(path))
    subprocess.run([dump, path, prefix], check=True)
    facts = dict(line.split(" ", 1) for line in open(prefix + ".txt").read().splitlines())
    base = int(facts["base"])
    loaded = open(prefix + ".bin", "rb").read()
    fixups = open(prefix + ".fixups", "rb").read()

    pe = pefile.PE(path)
    assert pe.OPTIONAL_HEADER.Magic == 0x20B and pe.FILE_HEADER.Machine == 0x8664, "not a PE32+ x64 file"
    assert int(facts["entry"]) == pe.OPTIONAL_HEADER.AddressOfEntryPoint, "entry point"
    relocations = []
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for entry in block.entries:
            if entry.type != 0:
                relocations.append((entry.rva, entry.type))

    # The image as the PE rules place it: each section's raw data (up to its virtual size) at
    # its exact virtual address, zero-filled, then every relocation adjusted by the move. (pefile's
    # own mapped image rounds addresses of sections aligned below a page, as another loader does.)
    raw = open(path, "rb").read()
    expected = bytearray(pe.OPTIONAL_HEADER.SizeOfImage)
    for section in pe.sections:
        size = section.Misc_VirtualSize or section.SizeOfRawData
        data = raw[section.PointerToRawData:section.PointerToRawData + min(size, section.SizeOfRawData)]
        expected[section.VirtualAddress:section.VirtualAddress + size] = data.ljust(size, b"\0")
    delta = base - pe.OPTIONAL_HEADER.ImageBase
    for rva, kind in relocations:
        width = WIDTH[kind]
        value = int.from_bytes(expected[rva:rva + width], "little")
        if kind == 1:
            value += (delta >> 16) & 0xFFFF
        else:
            value += delta
        expected[rva:rva + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
    for section in pe.sections:
        start = section.VirtualAddress
        size = section.Misc_VirtualSize or section.SizeOfRawData
        ours = loaded[start:start + size]
        theirs = bytes(expected[start:start + size])
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        if ours != theirs:
            first = next(i for i in range(size) if ours[i:i + 1] != theirs[i:i + 1])
            raise AssertionError(f"{path}: section {name} differs at +0x{first:x}")

    listed = readobj_relocations(path)
    if listed is not None:
        assert listed == relocations, f"{path}: llvm-readobj and pefile disagree on the relocations"
    offset = 0
    for rva, kind in relocations:
        width = WIDTH[kind]
        offset = (offset + width - 1) & ~(width - 1)
        value = fixups[offset:offset + width]
        assert value == loaded[rva:rva + width], f"{path}: fixup value of 0x{rva:x}"
        offset += width

    pdb = ""
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type == 2 and entry.entry is not None:
            pdb = entry.entry.PdbFileName.rstrip(b"\0").decode()
            break
    assert facts["pdb"] == pdb, f"{path}: CodeView name {facts['pdb']!r}, expected {pdb!r}"
    print(f"{path}: {len(pe.sections)} sections, {len(relocations)} relocations agree")


def main():
    dump, workdir, images = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(workdir, exist_ok=True)
    checked = 0
    for path in images:
        if not os.path.exists(path):
            print(f"{path}: not present, skipped")
            continue
        check(dump, workdir, path)
        checked += 1
    if checked == 0:
        print("no image to check")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
