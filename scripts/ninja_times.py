#!/usr/bin/env python3
"""Prints the slowest compilations of a ninja build folder from its .ninja_log.

Usage: scripts/ninja_times.py BUILD_DIR [how many, default 10]

Each line of the log holds start and end (ms since the build began), mtime and output. Only the
last entry of each output counts, as ninja itself reads it; the total is compiler time summed
over every object file, and the span the wall-clock time of the last build."""
import sys
from pathlib import Path


def read_log(build_dir):
    entries = {}
    for line in (Path(build_dir) / ".ninja_log").read_text().splitlines():
        if line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 4:
            continue
        start, end, output = int(fields[0]), int(fields[1]), fields[3]
        entries[output] = (start, end)
    return entries


def source_name(output):
    # CMakeFiles/<target>.dir/<path>.cpp.o -> <path>.cpp (relative to the source tree);
    # CMakeFiles/<target>.dir/Unity/unity_<group>_cxx.cxx.o -> unity <group> (<target>)
    target, _, name = output.rpartition(".dir/")
    target = target.rpartition("/")[2]
    for suffix in (".o", ".obj"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    if name.startswith("Unity/unity_"):
        group = name.removeprefix("Unity/unity_").removesuffix("_cxx.cxx")
        return f"unity {group} ({target})"
    return name.replace("__/", "../").removeprefix("src/")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build_dir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    entries = read_log(build_dir)
    compiles = {o: e for o, e in entries.items() if o.endswith((".o", ".obj", ".gch", ".pch"))}
    times = sorted(((end - start) / 1000, source_name(o)) for o, (start, end) in compiles.items())
    times.reverse()
    total = sum(t for t, _ in times)
    span = (max(e for _, e in entries.values()) - min(s for s, _ in entries.values())) / 1000 \
        if entries else 0
    for seconds, name in times[:count]:
        print(f"{seconds:7.1f} s  {name}")
    print(f"{len(times)} compilations, {total:.1f} s of compiler time, build span {span:.1f} s")


if __name__ == "__main__":
    main()
