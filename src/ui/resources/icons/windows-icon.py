#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright 2026 The Vostrel developers
"""Writes vostrel.ico, the Windows program's icon, from the PNG icons beside it: MAINICON's
32 x 32 with 16 colours, and 16, 48 and 256 pixels for the other places Windows shows it.
Each image is stored as the PNG it is (Windows Vista and later read such icons).

    python3 src/ui/resources/icons/windows-icon.py
"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
images = [here / "vostrel-16.png", here.parent / "MAINICON.png", here / "vostrel-48.png",
          here / "vostrel-256.png"]
data = [image.read_bytes() for image in images]
header = struct.pack("<HHH", 0, 1, len(data))
offset = len(header) + 16 * len(data)
entries = b""
for png in data:
    width, height = struct.unpack(">II", png[16:24])  # the IHDR chunk
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
(here.parent / "vostrel.ico").write_bytes(header + entries + b"".join(data))
