#!/usr/bin/env python3
"""Puts the emulator ROM together: 2 MiB mapped below 4 GiB, the early volume at its start, the
used part of the DXE volume after it, the SEC stand-in at the top (reset vector at 0xFFFFFFF0),
the rest the erase byte. The SEC's layout record (at 0xFFFFFFC0) gets where the volumes lie in the
ROM and the DXE volume's full size.

  AssembleRom.py --early FV --dxe FV --dxe-map MAP --sec BIN -o ROM
"""
import argparse
import os
import re
import struct
import sys

ROM_SIZE = 0x200000
ROM_BASE = 0x100000000 - ROM_SIZE
LAYOUT_ADDRESS = 0xFFFFFFC0
LAYOUT_MAGIC = b"QorSECv1"
ERASE = 0xFF


def fail(message):
    sys.exit("AssembleRom: " + message)


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def volume_line(map_path):
    """The fields of the map's first (outermost) volume line."""
    with open(map_path) as handle:
        for line in handle:
            if line.startswith("volume "):
                return dict(re.findall(r"(\w[\w-]*)=(\S+)", line))
    fail(map_path + ": no volume line")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--early", "--dxe", "--dxe-map", "--sec", "-o"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()

    early = read(args.early)
    dxe = read(args.dxe)
    sec = bytearray(read(args.sec))
    dxe_used = int(volume_line(args.dxe_map)["used"], 16)
    dxe_stored = dxe[: (dxe_used + 0xFFF) & ~0xFFF]

    sec_base = 0x100000000 - len(sec)
    dxe_offset = len(early)
    if dxe_offset + len(dxe_stored) > ROM_SIZE - len(sec):
        fail("the early volume (0x%x), the DXE volume's used part (0x%x) and SEC (0x%x) exceed 0x%x bytes"
             % (len(early), len(dxe_stored), len(sec), ROM_SIZE))
    layout = LAYOUT_ADDRESS - sec_base
    if sec[layout + 24: layout + 32] != LAYOUT_MAGIC:
        fail(args.sec + ": no layout record at 0x%x" % LAYOUT_ADDRESS)
    sec[layout: layout + 20] = struct.pack("<5I", ROM_BASE, len(early), ROM_BASE + dxe_offset, len(dxe_stored),
                                          len(dxe))

    rom = bytearray([ERASE]) * ROM_SIZE
    rom[0: len(early)] = early
    rom[dxe_offset: dxe_offset + len(dxe_stored)] = dxe_stored
    rom[ROM_SIZE - len(sec):] = sec
    with open(args.o + ".tmp", "wb") as handle:
        handle.write(rom)
    os.replace(args.o + ".tmp", args.o)


if __name__ == "__main__":
    main()
