#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
"""Sets the time stamps a PE file (.exe, .dll) carries to one time: the COFF header's, the export
directory's, the resource directory's and each debug directory entry's, so that the same sources
give the same files whenever they are linked or stripped; the header's checksum is made anew.

    pe-timestamp.py SECONDS-SINCE-1970 FILE...
"""
import struct
import sys


def rva_to_offset(sections, rva):
    for virtual_address, virtual_size, raw_offset, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    return None


def set_stamps(path, stamp):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: not a PE file")
    coff = pe + 4
    sections_count, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    struct.pack_into("<I", data, coff + 4, stamp)
    optional = coff + 20
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    section_table = optional + optional_size
    sections = []
    for i in range(sections_count):
        entry = section_table + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        sections.append((virtual_address, virtual_size, raw_offset, raw_size))

    def directory(index):
        rva, size = struct.unpack_from("<II", data, directories + 8 * index)
        return (rva_to_offset(sections, rva), size) if rva else (None, 0)

    for index in (0, 2):  # export, resource: a time stamp at offset 4
        offset, _ = directory(index)
        if offset is not None:
            struct.pack_into("<I", data, offset + 4, stamp)
    offset, size = directory(6)  # debug: entries of 28 bytes, a time stamp at offset 4
    if offset is not None:
        for entry in range(offset, offset + size - 27, 28):
            struct.pack_into("<I", data, entry + 4, stamp)
    if data[optional + 64:optional + 68] != b"\0\0\0\0":
        struct.pack_into("<I", data, optional + 64, checksum(data, optional + 64))
    open(path, "wb").write(data)


def checksum(data, field):
    """The PE checksum: 16-bit words added with their carries, the field itself left out, plus
    the file's length."""
    padded = bytes(data) + b"\0" * (len(data) % 2)
    words = struct.unpack_from(f"<{len(padded) // 2}H", padded)
    total = sum(words) - words[field // 2] - words[field // 2 + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


stamp = int(sys.argv[1])
for name in sys.argv[2:]:
    set_stamps(name, stamp)
