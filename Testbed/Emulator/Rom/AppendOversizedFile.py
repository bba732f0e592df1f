#!/usr/bin/env python3
"""Copies a firmware volume with one more file header in its free space: a valid header (its
checksum right, its state that of the files before it) whose size runs 4 KiB past the volume's
end. The early phase's file walk must end there instead of reading outside the volume, so the
files before it still dispatch.

  AppendOversizedFile.py VOLUME OUT
"""
import struct
import sys

HEADER = 24
GUID = bytes.fromhex("3A9C5B0E7D4F4E2B9C1A60F5B8D2E471")


def fail(message):
    sys.exit("AppendOversizedFile: " + message)


def header_checksum(header):
    # The 8-bit sum of the header, with the file checksum and the state taken as 0, is 0.
    scratch = bytearray(header)
    scratch[16] = scratch[17] = scratch[23] = 0
    return (-sum(scratch)) & 0xFF


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as handle:
        volume = bytearray(handle.read())
    if volume[0x28:0x2C] != b"_FVH":
        fail("no volume header")
    length = struct.unpack_from("<Q", volume, 0x20)[0]
    offset = struct.unpack_from("<H", volume, 0x30)[0]
    extension = struct.unpack_from("<H", volume, 0x34)[0]
    if extension:
        offset = extension + struct.unpack_from("<I", volume, extension + 16)[0]
    state = None
    while True:
        offset = (offset + 7) & ~7
        if offset + HEADER > min(length, len(volume)):
            fail("no free space")
        header = volume[offset:offset + HEADER]
        if header == b"\xff" * HEADER:
            break
        if header_checksum(header) != header[16]:
            fail("file at 0x%x: bad header checksum" % offset)
        state = header[23]
        size = header[20] | header[21] << 8 | header[22] << 16
        if header[19] & 0x01:  # a large file: the size follows the header
            size = struct.unpack_from("<Q", volume, offset + HEADER)[0]
        offset += size
    if state is None:
        fail("no file to take the state from")
    size = length - offset + 0x1000
    if size > 0xFFFFFF:
        fail("volume too large for a 24-bit size")
    header = bytearray(GUID + b"\0\0" + bytes([0x06, 0x00]) + size.to_bytes(3, "little") + b"\0")
    header[16] = header_checksum(header)
    header[17] = 0xAA  # no file checksum
    header[23] = state
    volume[offset:offset + HEADER] = header
    with open(sys.argv[2], "wb") as handle:
        handle.write(volume)


if __name__ == "__main__":
    main()
