#!/usr/bin/env python3
# Prints the ranges of util/FileNameCase.cpp: Unicode's simple upper-case mapping of every
# BMP character (one UTF-16 unit to one unit), from Python's Unicode database. The same
# mapping as glibc's towupper in C.UTF-8.
#   python3 tools/make-case-table.py
import unicodedata


def simple_upper(cp):
    c = chr(cp)
    # The full mapping where it is one character; else the title-case form where that is one
    # character (Greek letters with iota subscript); else none (ß, ligatures).
    for mapped in (c.upper(), c.title()):
        if len(mapped) == 1:
            return ord(mapped) if ord(mapped) < 0x10000 else cp
    return cp


pairs = [(cp, simple_upper(cp)) for cp in range(0x10000)
         if not 0xD800 <= cp < 0xE000 and simple_upper(cp) != cp]
# Runs of characters with the same distance to their upper case, one or two apart.
ranges = []
for cp, up in pairs:
    if ranges:
        first, last, step, delta = ranges[-1]
        gap = cp - last
        if up - cp == delta and (gap == step or (first == last and gap in (1, 2))):
            ranges[-1] = [first, cp, gap, delta]
            continue
    ranges.append([cp, cp, 1, up - cp])
print(f"// Unicode {unicodedata.unidata_version}: {len(pairs)} characters in {len(ranges)} ranges.")
for first, last, step, delta in ranges:
    print(f"    {{0x{first:04X}, 0x{last:04X}, {step}, {delta}}},")
