#!/usr/bin/env python3
"""Writes hostile binary property lists of about 1 MiB each into a folder, for memory measurements.

usage: make_hostile_plists.py FOLDER
Each file is a well-formed container around an attack: huge claimed counts, heavy sharing, aliased or
overlapping objects, deep nesting, many tiny objects, a large text to convert.
"""
import os
import struct
import sys

MIB = 1 << 20


def width(value):
    for size in (1, 2, 3, 4, 8):
        if value < 1 << (8 * size):
            return size
    return 8


def assemble(objects, ref_size=None, offsets=None, top=0):
    """objects: list of bytes; offsets: optional list replacing the computed offsets."""
    out = bytearray(b'bplist00')
    computed = []
    for obj in objects:
        computed.append(len(out))
        out += obj
    offsets = offsets if offsets is not None else computed
    table = len(out)
    offset_size = width(table)
    for off in offsets:
        out += off.to_bytes(offset_size, 'big')
    out += struct.pack('>6xBBQQQ', offset_size, ref_size or width(len(offsets)), len(offsets), top, table)
    return bytes(out)


def ref(index, size):
    return index.to_bytes(size, 'big')


def counted(marker, count):
    if count < 15:
        return bytes([marker | count])
    return bytes([marker | 0xF, 0x13]) + count.to_bytes(8, 'big')


def huge_claimed_counts():
    # 65,000 arrays, dictionaries and strings claiming 2^62 elements each, all referenced from the root.
    n = 65_000
    kinds = [0xAF, 0xDF, 0x5F, 0x6F, 0x4F]
    objs = [counted(0xA0, n)]
    objs[0] += b''.join(ref(i + 1, 3) for i in range(n))
    for i in range(n):
        objs.append(bytes([kinds[i % len(kinds)], 0x13]) + (1 << 62).to_bytes(8, 'big'))
    return assemble(objs, ref_size=3)


def wide_sharing():
    # One array of 340,000 references to one string: every reference is real, nothing is expanded.
    n = (MIB - 64) // 3
    objs = [counted(0xA0, n) + ref(1, 3) * n, b'\x58shared!!']
    return assemble(objs, ref_size=3)


def deep_sharing():
    # 24 levels, each an array of about 21,000 references to the next: 21,000^24 paths through 25 objects.
    levels = 24
    per = (MIB // levels) // 2
    objs = [counted(0xA0, per) + ref(i + 1, 2) * per for i in range(levels)]
    objs.append(b'\x09')
    return assemble(objs, ref_size=2)


def aliased_offsets():
    # 170,000 offset-table entries pointing at one array of 170,000 references: a reader that caches by entry
    # index alone would build 170,000^2 references.
    n = 170_000
    big = counted(0xA0, n) + b''.join(ref(i + 1, 3) for i in range(n))
    objs = [big, b'\x09']
    offsets = [8] + [8] * (n - 1) + [8 + len(big)]
    objs_bytes = assemble(objs, ref_size=3, offsets=offsets)
    return objs_bytes


def overlapping_arrays():
    # 20,000 arrays starting 4 bytes apart inside one run of bytes, each claiming 45,000 or more references
    # that are the same bytes again, read as references to the arrays after it: an acyclic graph whose
    # arrays share their bytes. Bytes at position p: AF 11 (array, 2-byte count) and the index of array p+1,
    # which is also its count; references read in pairs as 0xAF11 (a Boolean) and the next arrays.
    first, arrays = 0xB000, 20_000
    body = bytearray()
    for p in range((MIB - 64) // 4):
        body += bytes([0xAF, 0x11]) + (first + min(p + 1, arrays - 1)).to_bytes(2, 'big')
    out = bytearray(b'bplist00') + body
    boolean_at = len(out)
    out += b'\x09'
    count = first + arrays
    offsets = [boolean_at] * count
    for p in range(arrays):
        offsets[first + p] = 8 + 4 * p
    table = len(out)
    for off in offsets:
        out += off.to_bytes(3, 'big')
    out += struct.pack('>6xBBQQQ', 3, 2, count, first, table)
    return bytes(out)


def deep_nesting():
    # 150,000 arrays each holding the next.
    n = 150_000
    objs = [b'\xA1' + ref(i + 1, 3) for i in range(n - 1)] + [b'\xA0']
    return assemble(objs, ref_size=3)


def many_tiny_objects():
    # A root array of 149,000 distinct one-byte objects.
    n = 149_000
    objs = [counted(0xA0, n) + b''.join(ref(i + 1, 3) for i in range(n))]
    objs += [b'\x08' if i % 2 else b'\x09' for i in range(n)]
    return assemble(objs, ref_size=3)


def many_small_strings():
    n = 70_000
    objs = [counted(0xA0, n) + b''.join(ref(i + 1, 3) for i in range(n))]
    objs += [b'\x56' + ('%06d' % i).encode() for i in range(n)]
    return assemble(objs, ref_size=3)


def large_utf16_text():
    # 524,000 UTF-16 units of U+20AC: 1 MiB in, 1.5 MiB of UTF-8 out.
    n = 524_000
    return assemble([counted(0x60, n) + '\u20ac'.encode('utf-16-be') * n])


FILES = {
    'huge-claimed-counts': huge_claimed_counts,
    'wide-sharing': wide_sharing,
    'deep-sharing': deep_sharing,
    'aliased-offsets': aliased_offsets,
    'overlapping-arrays': overlapping_arrays,
    'deep-nesting': deep_nesting,
    'many-tiny-objects': many_tiny_objects,
    'many-small-strings': many_small_strings,
    'large-utf16-text': large_utf16_text,
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, make in FILES.items():
        data = make()
        with open(os.path.join(folder, name + '.bplist'), 'wb') as f:
            f.write(data)
        print(f'{name}.bplist {len(data)} bytes')


if __name__ == '__main__':
    main()
