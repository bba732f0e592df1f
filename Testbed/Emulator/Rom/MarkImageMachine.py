#!/usr/bin/env python3
"""Copies a PE32+ image with another machine type in its COFF header, for the foreign-image test
volume: the early phase's foundation must load such an image but never run it.

  MarkImageMachine.py IMAGE MACHINE OUT      (MACHINE e.g. 0x14C, a 32-bit x86 image)
"""
import struct
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, machine, out = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    with open(source, "rb") as handle:
        image = bytearray(handle.read())
    if len(image) < 0x40 or image[:2] != b"MZ":
        sys.exit("MarkImageMachine: %s: no DOS header" % source)
    header = struct.unpack_from("<I", image, 0x3C)[0]
    if header + 6 > len(image) or image[header:header + 4] != b"PE\0\0":
        sys.exit("MarkImageMachine: %s: no PE header" % source)
    struct.pack_into("<H", image, header + 4, machine)
    with open(out, "wb") as handle:
        handle.write(image)


if __name__ == "__main__":
    main()
