#!/usr/bin/env python3
"""Prints the lower-case mapping table of records/unicode_lowercase.cpp from Python's Unicode database.

Usage: python3 records/unicode_lowercase_gen.py > /tmp/table.inc, then replace the two tables between the
"generated" markers in records/unicode_lowercase.cpp with the output. The mapping is the full, locale-independent
one of str.lower() applied to each code point on its own (UnicodeData plus the unconditional SpecialCasing
entries); the context rule for a final sigma is not applied.
"""
import unicodedata


def main():
    singles = []
    multiples = []
    for code in range(0x110000):
        if 0xD800 <= code <= 0xDFFF:
            continue
        lower = chr(code).lower()
        if lower == chr(code):
            continue
        if len(lower) == 1:
            singles.append((code, ord(lower)))
        else:
            multiples.append((code, [ord(c) for c in lower]))

    # Runs of code points with one delta, each next to the previous (stride 1) or every other (stride 2).
    ranges = []
    for code, lower in singles:
        delta = lower - code
        if ranges:
            first, last, run_delta, stride = ranges[-1]
            gap = code - last
            if run_delta == delta and ((stride == 0 and gap in (1, 2)) or (stride != 0 and gap == stride)):
                ranges[-1] = (first, code, delta, gap)
                continue
        ranges.append((code, code, delta, 0))

    print(f"// generated from Unicode {unicodedata.unidata_version} by records/unicode_lowercase_gen.py")
    print("constexpr LowercaseRange lowercaseRanges[] = {")
    for first, last, delta, stride in ranges:
        print(f"    {{0x{first:04X}, 0x{last:04X}, {delta}, {max(stride, 1)}}},")
    print("};")
    print("constexpr LowercaseExpansion lowercaseExpansions[] = {")
    for code, lower in multiples:
        parts = ", ".join(f"0x{c:04X}" for c in lower)
        print(f"    {{0x{code:04X}, {{{parts}}}, {len(lower)}}},")
    print("};")
    print("// end of generated tables")


if __name__ == "__main__":
    main()
