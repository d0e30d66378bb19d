#!/usr/bin/env python3
"""Writes FileSetting.txt, the default signature file: one 173-byte record per file type
(layout in src/core/carve/Signatures.h). Run from this folder: ./make-file-setting.py"""
import struct

MiB = 1 << 20
W = 0x2A  # matches any byte

# extension, start signature, start offset, end signature,
# (size offset, size bytes, header size, size includes header), skip size, maximum size, category
TYPES = [
    ("jpg", [0xFF, 0xD8, 0xFF], 0, [0xFF, 0xD9], None, 0, 20 * MiB, "Images"),
    ("png", [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A], 0,
     [0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82], None, 0, 20 * MiB, "Images"),
    ("gif", [0x47, 0x49, 0x46, 0x38, W, 0x61], 0, [0x00, 0x3B], None, 0, 10 * MiB, "Images"),
    ("bmp", [0x42, 0x4D, W, W, W, W, 0x00, 0x00, 0x00, 0x00], 0, [], (2, 4, 0, 1), 0, 20 * MiB,
     "Images"),
    ("tif", [0x49, 0x49, W, 0x00], 0, [], None, 0, 20 * MiB, "Images"),
    ("tif", [0x4D, 0x4D, 0x00, W], 0, [], None, 0, 20 * MiB, "Images"),
    ("psd", [0x38, 0x42, 0x50, 0x53, 0x00, 0x01], 0, [], None, 0, 50 * MiB, "Images"),
    ("pdf", [0x25, 0x50, 0x44, 0x46, 0x2D], 0, [0x25, 0x25, 0x45, 0x4F, 0x46], None, 0,
     50 * MiB, "Documents"),
    ("doc", [0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1], 0, [], None, 0, 20 * MiB,
     "Documents"),
    ("zip", [0x50, 0x4B, 0x03, 0x04], 0, [0x50, 0x4B, 0x05, 0x06], None, 0, 100 * MiB,
     "Archives"),
    ("rar", [0x52, 0x61, 0x72, 0x21, 0x1A, 0x07], 0, [], None, 0, 100 * MiB, "Archives"),
    ("7z", [0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C], 0, [], None, 0, 100 * MiB, "Archives"),
    ("gz", [0x1F, 0x8B, 0x08], 0, [], None, 0, 100 * MiB, "Archives"),
    ("mp3", [0x49, 0x44, 0x33], 0, [], None, 2 * MiB, 10 * MiB, "Audio"),
    ("wav", [0x52, 0x49, 0x46, 0x46, W, W, W, W, 0x57, 0x41], 0, [], (4, 4, 8, 0), 0,
     200 * MiB, "Audio"),
    ("ogg", [0x4F, 0x67, 0x67, 0x53, 0x00, 0x02], 0, [], None, 0, 50 * MiB, "Audio"),
    ("flac", [0x66, 0x4C, 0x61, 0x43], 0, [], None, 0, 50 * MiB, "Audio"),
    ("avi", [0x52, 0x49, 0x46, 0x46, W, W, W, W, 0x41, 0x56], 0, [], (4, 4, 8, 0), 0,
     1024 * MiB, "Video"),
    ("mp4", [0x66, 0x74, 0x79, 0x70], 4, [], None, 0, 1024 * MiB, "Video"),
    ("mkv", [0x1A, 0x45, 0xDF, 0xA3], 0, [], None, 0, 1024 * MiB, "Video"),
    ("db", [0x53, 0x51, 0x4C, 0x69, 0x74, 0x65, 0x20, 0x66, 0x6F, 0x72], 0, [], None, 0,
     100 * MiB, "Databases"),
]


def utf16(text, units):
    raw = text.encode("utf-16-le")[: 2 * units]
    return raw + b"\0" * (2 * units - len(raw))


def record(index, ext, start, offset, end, size, skip, maximum, category):
    size_offset, size_bytes, header, includes = size or (-1, 0, 0, 0)
    out = utf16(ext[:4], 5)
    out += struct.pack("<HB", offset, len(ext))
    out += bytes(start).ljust(10, b"\0") + bytes(end).ljust(10, b"\0")
    out += struct.pack("<BBBiiiBIqq", len(start), len(end), index, size_offset, size_bytes,
                       header, includes, 0, maximum, skip)
    out += utf16(category[:50], 50) + b"\0" * 4
    assert len(out) == 173
    return out


with open("FileSetting.txt", "wb") as f:
    for i, t in enumerate(TYPES):
        f.write(record(i, *t))
