#!/usr/bin/env python3
"""Prints the application manifest (resource type 24, RT_MANIFEST) of a Windows executable.

Usage: print_manifest.py EXE
"""
import struct
import sys

RT_MANIFEST = 24


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, size, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if rva <= resource_rva < rva + max(size, raw_size):
            break
    else:
        sys.exit(f"{path}: no resources")
    base = raw + resource_rva - rva

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", data, base + offset)
        for k in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * k)
            yield name, target

    def leaves(target):
        if target & 0x80000000:
            for _, child in entries(target & 0x7FFFFFFF):
                yield from leaves(child)
        else:
            data_rva, size = struct.unpack_from("<II", data, base + target)
            yield data[raw + data_rva - rva:raw + data_rva - rva + size]

    found = False
    for type_id, target in entries(0):
        if type_id == RT_MANIFEST:
            for manifest in leaves(target):
                sys.stdout.write(manifest.decode("utf-8"))
                found = True
    if not found:
        sys.exit(f"{path}: no application manifest")


if __name__ == "__main__":
    main(sys.argv[1])
