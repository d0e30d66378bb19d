#!/usr/bin/env python3
"""Writes src/core/fs/hfsplus/ComposeTable.inc: the canonical combining classes and the
canonical pair compositions of Unicode (Hangul excluded: it is composed by rule), from
Python's unicodedata. HFS+ keeps names decomposed; the table composes them back."""
import os
import sys
import unicodedata

ccc_ranges = []  # (first, last, class)
for cp in range(0x110000):
    c = unicodedata.combining(chr(cp))
    if not c:
        continue
    if ccc_ranges and ccc_ranges[-1][1] == cp - 1 and ccc_ranges[-1][2] == c:
        ccc_ranges[-1][1] = cp
    else:
        ccc_ranges.append([cp, cp, c])

pairs = []
for cp in range(0x110000):
    if 0xAC00 <= cp <= 0xD7A3:
        continue
    d = unicodedata.decomposition(chr(cp))
    if not d or d.startswith("<"):
        continue
    parts = [int(x, 16) for x in d.split()]
    if len(parts) == 2 and unicodedata.normalize("NFC", chr(parts[0]) + chr(parts[1])) == chr(cp):
        pairs.append((parts[0], parts[1], cp))
pairs.sort()

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "core", "fs",
                   "hfsplus", "ComposeTable.inc")
with open(out, "w") as f:
    f.write(f"// Made by scripts/make-compose-table.py from Unicode {unicodedata.unidata_version}.\n")
    f.write("// clang-format off\n")
    f.write("constexpr CombiningRange kCombining[] = {\n")
    for a, b, c in ccc_ranges:
        f.write(f"    {{0x{a:X}, 0x{b:X}, {c}}},\n")
    f.write("};\n")
    f.write("constexpr Composition kCompositions[] = {\n")
    for a, b, c in pairs:
        f.write(f"    {{0x{a:X}, 0x{b:X}, 0x{c:X}}},\n")
    f.write("};\n// clang-format on\n")
print(len(ccc_ranges), len(pairs), file=sys.stderr)
