#!/usr/bin/python3
"""Checks images the builder moved to run in place against python3-pefile: pefile relocates the
linked file to the same base, and its memory-mapped image must equal the bytes the builder stored
(file and section alignment are equal, so the stored file is the mapped image).

usage: CheckRebase.py LINKED.efi STORED.bin BASE [LINKED STORED BASE ...]
"""
import sys

import pefile


def check(linked, stored, base):
    pe = pefile.PE(linked)
    pe.relocate_image(base)
    mapped = pefile.PE(data=pe.write()).get_memory_mapped_image()
    data = open(stored, "rb").read()
    if pefile.PE(data=data).OPTIONAL_HEADER.ImageBase != base:
        return f"{stored}: image base is not {base:#x}"
    if mapped[:len(data)] != data or any(mapped[len(data):]):
        first = next((i for i in range(min(len(data), len(mapped))) if data[i] != mapped[i]), None)
        return f"{stored}: differs from {linked} relocated to {base:#x} (first at {first})"
    return None


def main():
    args = sys.argv[1:]
    if not args or len(args) % 3:
        print(__doc__)
        return 2
    failures = [f for f in (check(args[i], args[i + 1], int(args[i + 2], 0)) for i in range(0, len(args), 3)) if f]
    for f in failures:
        print(f)
    print(f"{len(args) // 3 - len(failures)} of {len(args) // 3} images match")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
