#!/usr/bin/env python3
"""Writes the compile database that the naming check and scripts/naming.sh
run clang-tidy over: every C++ source of the project, each as the build that
compiles it sees it.

    naming_db.py SOURCE_DIR BUILD_DIR OUT_DIR [--windows-all]

- the Linux sources, from BUILD_DIR/compile_commands.json (the test preset);
- the fuzz targets and the benchmark's server, with the flags of a test source
  (they are built by other presets or by hand);
- the Windows-only sources (*_win.cpp, tests/windows/) for the MinGW target,
  parsed by clang with MinGW-w64's headers and libstdc++;
- with --windows-all, every source of the Windows build once more for the
  MinGW target, so that the #ifdef _WIN32 parts of shared files and headers
  are seen too (the rename needs them; the check leaves them out to stay
  quick).

A source named twice is run by clang-tidy once per command. Compiler warnings
are off (-w): clang warns where the project's g++ does not, and only the
names matter here.
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys

TRIPLE = "x86_64-w64-mingw32"
FOLDERS = ["platform", "server", "engine", "desktop", "api", "app", "web"]


def mingw_include_flags(out_dir):
    """Include flags that make clang parse as MinGW-w64's g++ does, without
    the host's /usr/include (glibc's headers break MinGW's)."""
    gcc = sorted(glob.glob(f"/usr/lib/gcc/{TRIPLE}/*-posix"),
                 key=lambda p: [int(x) if x.isdigit() else 0
                                for x in re.split(r"[.-]", os.path.basename(p))])
    if not gcc:
        sys.exit(f"naming_db: no /usr/lib/gcc/{TRIPLE}/*-posix (g++-mingw-w64): run scripts/setup.sh")
    gcc = gcc[-1]
    resource = subprocess.run(["clang++-14", "-print-resource-dir"], check=True,
                              capture_output=True, text=True).stdout.strip()
    # Boost, nlohmann/json and doctest live in /usr/include next to glibc: reach them
    # through a folder of their own, as cmake/mingw-includes.cmake does.
    inc = os.path.join(out_dir, "mingw-include")
    os.makedirs(inc, exist_ok=True)
    for tree in ("boost", "nlohmann", "doctest"):
        link = os.path.join(inc, tree)
        if not os.path.islink(link):
            os.symlink(f"/usr/include/{tree}", link)
    return ["-nostdinc",
            "-isystem", f"{gcc}/include/c++",
            "-isystem", f"{gcc}/include/c++/{TRIPLE}",
            "-isystem", f"{gcc}/include/c++/backward",
            "-isystem", f"{resource}/include",
            "-isystem", f"/usr/{TRIPLE}/include",
            "-isystem", inc]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    windows_all = "--windows-all" in sys.argv
    if len(args) != 3:
        sys.exit(__doc__)
    src, build, out = (os.path.abspath(a) for a in args)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(build, "compile_commands.json")) as f:
        linux = json.load(f)

    def ours(path):
        rel = os.path.relpath(path, src)
        return path.endswith(".cpp") and not rel.startswith(("..", "build")) and "/" in rel

    entries = []
    seen = set()
    template = None
    for e in linux:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        if not ours(path):
            continue
        argv = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        entries.append({"directory": e["directory"], "file": path, "arguments": argv + ["-w"]})
        seen.add(path)
        if template is None and "/tests/" in path:
            template = (e["directory"], argv, path)
    if template is None:
        sys.exit("naming_db: no test source in the build's compile database (DV_TESTS=ON?)")

    def like(directory, argv, old, new):
        out_argv = []
        skip = False
        for a in argv:
            if skip:
                skip = False
                continue
            if a == "-o":
                skip = True
                continue
            out_argv.append(new if a == old else a)
        return {"directory": directory, "file": new, "arguments": out_argv}

    # Linux sources that the test preset does not build.
    extra = sorted(glob.glob(f"{src}/tests/fuzz/*.cpp") + glob.glob(f"{src}/bench/**/*.cpp", recursive=True))
    for path in extra:
        if path not in seen:
            entries.append(like(*template, path))

    # Sources for the MinGW target.
    win = sorted(glob.glob(f"{src}/*/*_win.cpp") + glob.glob(f"{src}/tests/windows/*.cpp"))
    if windows_all:
        for folder in FOLDERS:
            win += [p for p in sorted(glob.glob(f"{src}/{folder}/*.cpp"))
                    if not p.endswith(("_posix.cpp", "_win.cpp"))]
        win = sorted(set(win))
    inc = mingw_include_flags(out)
    # A source's own definitions and include folders (DV_APP_VERSION, ...)
    # from its Linux command, but not the test build's switch nor the host's
    # /usr/include.
    own = {}
    for e in entries:
        flags = []
        argv = e["arguments"]
        for i, a in enumerate(argv):
            if a.startswith("-D") and a not in ("-DDV_TEST_BUILD", "-DBOOST_ASIO_NO_DEPRECATED"):
                flags.append(a if a != "-D" else "-D" + argv[i + 1])
            elif a.startswith("-I") and len(a) > 2 and not a.startswith("-I/usr/") and a != f"-I{src}":
                flags.append(a)
        own.setdefault(e["file"], flags)
    for path in win:
        argv = ["clang++", f"--target={TRIPLE}", "-std=c++20", *inc, f"-I{src}",
                "-DBOOST_ASIO_NO_DEPRECATED", "-D_WIN32_WINNT=0x0601", "-DWIN32_LEAN_AND_MEAN",
                "-DNOMINMAX", "-DUNICODE", "-D_UNICODE", *own.get(path, []), "-w", "-c", path]
        entries.append({"directory": out, "file": path, "arguments": argv})

    with open(os.path.join(out, "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)


if __name__ == "__main__":
    main()
