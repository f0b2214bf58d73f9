#!/usr/bin/python3
"""Checks the Windows resources and PE header of a built dorvala.exe.

Usage: python3 tests/resources/check_resources.py path/to/dorvala.exe

Dumps the resources with `windres -J coff -O res` and reads the binary
records Windows itself reads (group icon, icon image, VS_VERSIONINFO,
RT_MANIFEST), then reads `objdump -p` for the PE kind, the subsystem and the
imported DLLs, the Terminal Server awareness flag, and `objdump -h` for
debug sections that a release must not carry. The version numbers are
those of project() in the repository's CMakeLists.txt. Prints every
mismatch and exits 1 if there is any, 0 if all is well, 2 on a usage or
tool error. The tools can be overridden with the
WINDRES and OBJDUMP environment variables.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

ICON_GROUP_NAME = "APP"
# The frames of the program icon, each a PNG of its own size.
ICON_SIZES = (256, 48, 32, 24, 16)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project_version(cmake_lists=os.path.join(ROOT, "CMakeLists.txt")):
    """The (major, minor, patch) of project(... VERSION x.y.z ...)."""
    with open(cmake_lists, encoding="utf-8") as f:
        m = re.search(r"^project\(\s*dorvala\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\b", f.read(), re.M)
    if not m:
        raise SystemExit(f"check_resources: no project(dorvala VERSION x.y.z) in {cmake_lists}")
    return tuple(int(x) for x in m.groups())


VERSION = project_version()
FILE_VERSION = VERSION + (0,)
PRODUCT_VERSION = VERSION + (0,)
FILE_OS = 0x40004  # VOS_NT_WINDOWS32
FILE_TYPE = 0x1  # VFT_APP
STRING_TABLE = "040904B0"  # US English, Unicode
STRINGS = {
    "CompanyName": "Dorvala",
    "FileDescription": "Dorvala video downloader",
    "FileVersion": ".".join(map(str, FILE_VERSION)),
    "LegalCopyright": "Copyright (C) 2026 Dorvala",
    "OriginalFilename": "dorvala.exe",
    "ProductName": "Dorvala",
    "ProductVersion": ".".join(map(str, VERSION)),
}
# IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE (link with --tsaware).
TSAWARE = 0x8000
TRANSLATIONS = [(0x0409, 0x04B0)]

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
ASSEMBLY_IDENTITY = {
    "type": "win32",
    "name": "Dorvala",
    "version": "1.0.0.0",
    "processorArchitecture": "*",
}
# Windows 10 and later only: the engine and the browsers need no less.
SUPPORTED_OS = {
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and later
}

# DLLs that every Windows installation carries. Anything else (libstdc++,
# libgcc_s, libwinpthread, zlib1 ...) would have to ship beside the exe.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll",
    "crypt32.dll", "dbghelp.dll", "dwmapi.dll", "gdi32.dll", "iphlpapi.dll",
    "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ntdll.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll",
    "shlwapi.dll", "ucrtbase.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "winspool.drv", "ws2_32.dll",
}


class ToolError(Exception):
    pass


# ---------------------------------------------------------------------------
# .res reading


def _res_id(data, off):
    """Reads a type or name field: 0xFFFF + ordinal, or a NUL-ended UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, off)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", data, off + 2)
        return ordinal, off + 4
    end = off
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[off:end].decode("utf-16-le"), end + 2


def _align4(n):
    return (n + 3) & ~3


def read_res(data):
    """Returns the resources of a .res file as (type, name, language, bytes)."""
    out = []
    off = 0
    while off + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, off)
        rtype, p = _res_id(data, off + 8)
        name, p = _res_id(data, p)
        p = _align4(p)
        _data_version, _flags, lang = struct.unpack_from("<IHH", data, p)
        body = data[off + header: off + header + size]
        if not (size == 0 and rtype == 0 and name == 0):  # the leading empty record
            out.append((rtype, name, lang, body))
        off = _align4(off + header + size)
    return out


def dump_resources(exe):
    windres = os.environ.get("WINDRES", "x86_64-w64-mingw32-windres")
    with tempfile.TemporaryDirectory() as tmp:
        res = os.path.join(tmp, "dump.res")
        proc = subprocess.run([windres, "-J", "coff", "-O", "res", exe, res],
                              capture_output=True, text=True)
        if proc.returncode != 0 and "no resource section" in proc.stderr:
            return []  # a PE image without resources: every check below reports it
        if proc.returncode != 0:
            raise ToolError(f"{windres} could not read the resources of {exe}: "
                            f"{proc.stderr.strip()}")
        with open(res, "rb") as f:
            return read_res(f.read())


# ---------------------------------------------------------------------------
# Icon


def png_problems(png, side=256):
    """Checks that `png` is a sound side x side 8-bit RGBA PNG."""
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        return ["the icon image is not stored as PNG"]
    chunks = []
    off = 8
    while off + 12 <= len(png):
        (length,) = struct.unpack_from(">I", png, off)
        kind = png[off + 4: off + 8]
        body = png[off + 8: off + 8 + length]
        (crc,) = struct.unpack_from(">I", png, off + 8 + length)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return [f"the icon PNG chunk {kind!r} has a bad CRC"]
        chunks.append((kind, body))
        off += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        return ["the icon PNG does not start with IHDR and end with IEND"]
    width, height, depth, colour, _c, _f, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    problems = []
    if (width, height) != (side, side):
        problems.append(f"the icon PNG is {width}x{height}, expected {side}x{side}")
    if colour != 6 or depth != 8:
        problems.append(f"the icon PNG has colour type {colour} at {depth} bits, "
                        "expected colour type 6 (RGBA) at 8 bits")
    if problems:
        return problems
    try:
        raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    except zlib.error as e:
        return [f"the icon PNG image data does not inflate: {e}"]
    if interlace == 0 and len(raw) != height * (1 + width * 4):
        problems.append(f"the icon PNG holds {len(raw)} bytes of pixel rows, "
                        f"expected {height * (1 + width * 4)}")
    return problems


def icon_problems(res):
    groups = [r for r in res if r[0] == RT_GROUP_ICON]
    icons = {r[1]: r[3] for r in res if r[0] == RT_ICON}
    if [g[1] for g in groups] != [ICON_GROUP_NAME]:
        return [f"expected exactly one icon group named {ICON_GROUP_NAME!r}, "
                f"found {[g[1] for g in groups]!r}"]
    data = groups[0][3]
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or len(data) != 6 + 14 * count:
        return [f"icon group {ICON_GROUP_NAME!r} is malformed"]
    entries = [struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i) for i in range(count)]
    sides = [e[0] or 256 for e in entries]  # a byte 0 stands for 256
    problems = []
    if sorted(sides) != sorted(ICON_SIZES) or any(e[0] != e[1] for e in entries):
        problems.append(f"icon group {ICON_GROUP_NAME!r} holds {count} images of "
                        + ", ".join(f"{e[0] or 256}x{e[1] or 256}" for e in entries)
                        + f"; expected {', '.join(f'{s}x{s}' for s in ICON_SIZES)}")
    if len(icons) != count:
        problems.append(f"expected {count} icon image resources, found {len(icons)}")
    for side, (_w, _h, colours, _r, planes, bits, size, ident) in zip(sides, entries):
        if bits != 32 or planes != 1 or colours != 0:
            problems.append(f"icon group entry {side}x{side} says {bits} bpp, {planes} plane(s), "
                            f"{colours} palette colours; expected 32 bpp, 1 plane, no palette")
        png = icons.get(ident)
        if png is None:
            problems.append(f"icon group points at icon image {ident}, which is missing")
            continue
        if len(png) != size:
            problems.append(f"icon group entry {side}x{side} says {size} bytes, the image has {len(png)}")
        problems += png_problems(png, side)
    return problems


# ---------------------------------------------------------------------------
# Version record


class Block:
    def __init__(self, key, vtype, value, children):
        self.key, self.type, self.value, self.children = key, vtype, value, children


def read_block(data, off):
    """Reads one VS_VERSIONINFO-style node: length, value length, type, key, value, children."""
    length, value_len, vtype = struct.unpack_from("<HHH", data, off)
    end = off + length
    key_end = off + 6
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[off + 6: key_end].decode("utf-16-le")
    p = _align4(key_end + 2)
    value_bytes = value_len * 2 if vtype == 1 else value_len  # text values count WORDs
    value = data[p: p + value_bytes]
    p = _align4(p + value_bytes)
    children = []
    while p + 6 <= end:
        child, p = read_block(data, p)
        children.append(child)
    return Block(key, vtype, value, children), _align4(end)


def version_problems(res):
    records = [r for r in res if r[0] == RT_VERSION]
    if len(records) != 1:
        return [f"expected one version record, found {len(records)}"]
    try:
        root, _ = read_block(records[0][3], 0)
    except (struct.error, UnicodeDecodeError) as e:
        return [f"the version record cannot be read: {e}"]
    problems = []
    if root.key != "VS_VERSION_INFO" or len(root.value) != 52:
        return ["the version record has no VS_FIXEDFILEINFO"]
    (sig, _struc, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, file_os, file_type,
     subtype, _d1, _d2) = struct.unpack("<13I", root.value)
    if sig != 0xFEEF04BD:
        problems.append(f"VS_FIXEDFILEINFO signature is {sig:#x}")

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    fixed = [
        ("file version", quad(fv_ms, fv_ls), FILE_VERSION),
        ("product version", quad(pv_ms, pv_ls), PRODUCT_VERSION),
        ("FILEFLAGSMASK", mask, 0),
        ("FILEFLAGS", flags, 0),
        ("FILEOS", file_os, FILE_OS),
        ("FILETYPE", file_type, FILE_TYPE),
        ("FILESUBTYPE", subtype, 0),
    ]
    for what, got, want in fixed:
        if got != want:
            fmt = (lambda v: ".".join(map(str, v))) if isinstance(want, tuple) else hex
            problems.append(f"fixed {what} is {fmt(got)}, expected {fmt(want)}")

    by_key = {}
    for child in root.children:
        by_key.setdefault(child.key, []).append(child)
    if set(by_key) != {"StringFileInfo", "VarFileInfo"} or any(len(v) != 1 for v in by_key.values()):
        problems.append(f"version record blocks are {[c.key for c in root.children]!r}, "
                        "expected one StringFileInfo and one VarFileInfo")
    for sfi in by_key.get("StringFileInfo", [])[:1]:
        tables = [t.key for t in sfi.children]
        if tables != [STRING_TABLE]:
            problems.append(f"string tables are {tables!r}, expected [{STRING_TABLE!r}]")
        else:
            strings = {s.key: s.value.decode("utf-16-le").rstrip("\0")
                       for s in sfi.children[0].children}
            for name, want in STRINGS.items():
                if name not in strings:
                    problems.append(f"version string {name!r} is missing")
                elif strings[name] != want:
                    problems.append(f"version string {name!r} is {strings[name]!r}, "
                                    f"expected {want!r}")
            for name in sorted(set(strings) - set(STRINGS)):
                problems.append(f"unexpected version string {name!r} = {strings[name]!r}")
    for vfi in by_key.get("VarFileInfo", [])[:1]:
        pairs = [struct.unpack_from("<HH", v.value, i)
                 for v in vfi.children if v.key == "Translation"
                 for i in range(0, len(v.value) - 3, 4)]
        if pairs != TRANSLATIONS:
            problems.append("translation is " + ", ".join(f"{a:#06x}/{b:#06x}" for a, b in pairs)
                            + ", expected 0x0409/0x04b0")
    return problems


# ---------------------------------------------------------------------------
# Manifest


def manifest_problems(res):
    records = [r for r in res if r[0] == RT_MANIFEST]
    if [r[1] for r in records] != [1]:
        return [f"expected one manifest with id 1, found ids {[r[1] for r in records]!r}"]
    try:
        text = records[0][3].decode("utf-8")
        root = ET.fromstring(text.lstrip("\ufeff").encode("utf-8"))
    except (UnicodeDecodeError, ET.ParseError) as e:
        return [f"the manifest is not well-formed UTF-8 XML: {e}"]
    problems = []
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        problems.append(f"manifest root is {root.tag} manifestVersion={root.get('manifestVersion')!r}")

    ident = root.findall(f"{{{ASM_V1}}}assemblyIdentity")
    if len(ident) != 1:
        problems.append(f"expected one assemblyIdentity, found {len(ident)}")
    else:
        for attr, want in ASSEMBLY_IDENTITY.items():
            if ident[0].get(attr) != want:
                problems.append(f"assemblyIdentity {attr} is {ident[0].get(attr)!r}, expected {want!r}")
    descr = [d.text for d in root.findall(f"{{{ASM_V1}}}description")]
    if descr != ["Dorvala"]:
        problems.append(f"manifest description is {descr!r}, expected ['Dorvala']")

    # trustInfo is accepted by Windows in both the asm.v2 and asm.v3 namespace.
    levels = []
    for ns in ("urn:schemas-microsoft-com:asm.v2", ASM_V3):
        levels += root.findall(f"{{{ns}}}trustInfo/{{{ns}}}security/"
                               f"{{{ns}}}requestedPrivileges/{{{ns}}}requestedExecutionLevel")
    if len(levels) != 1:
        problems.append(f"expected one requestedExecutionLevel, found {len(levels)}")
    else:
        for attr, want in (("level", "asInvoker"), ("uiAccess", "false")):
            if levels[0].get(attr) != want:
                problems.append(f"requestedExecutionLevel {attr} is {levels[0].get(attr)!r}, "
                                f"expected {want!r}")

    settings = f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/"
    for tag, ns, want in (("dpiAware", WS_2005, "true"), ("dpiAwareness", WS_2016, "system"),
                          ("longPathAware", WS_2016, "true")):
        found = [(e.text or "").strip() for e in root.findall(f"{settings}{{{ns}}}{tag}")]
        if found != [want]:
            problems.append(f"{tag} (namespace {ns}) is {found!r}, expected [{want!r}]")

    ids = [e.get("Id") for e in root.findall(
        f"{{{COMPAT}}}compatibility/{{{COMPAT}}}application/{{{COMPAT}}}supportedOS")]
    if sorted(ids) != sorted(SUPPORTED_OS):
        missing = sorted(SUPPORTED_OS - set(ids))
        extra = sorted(set(ids) - SUPPORTED_OS)
        problems.append(f"supportedOS ids differ: missing {missing}, unexpected {extra}"
                        + (", duplicated entries" if len(ids) != len(set(ids)) else ""))
    return problems


# ---------------------------------------------------------------------------
# PE header and imports


def pe_problems(objdump_text):
    problems = []
    if not re.search(r"file format pei-x86-64\b", objdump_text):
        problems.append("not a PE image for x86-64 (objdump does not say pei-x86-64)")
    if not re.search(r"^Magic\s+020b\b", objdump_text, re.M):
        problems.append("optional header magic is not 020b (PE32+)")
    m = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", objdump_text, re.M)
    if not m or int(m.group(1), 16) != 2:
        problems.append(f"subsystem is {m.group(1) if m else 'unknown'}, expected 2 (Windows GUI)")
    m = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", objdump_text, re.M)
    if not m or not int(m.group(1), 16) & TSAWARE:
        problems.append("not marked Terminal Server aware (link with -Wl,--tsaware)")
    dlls = re.findall(r"^\s*DLL Name:\s*(\S+)", objdump_text, re.M)
    if not dlls:
        problems.append("no imported DLLs found in the objdump output")
    foreign = sorted({d for d in dlls
                      if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")})
    if foreign:
        problems.append("imports DLLs that are not part of Windows (link -static?): "
                        + ", ".join(foreign))
    return problems


def section_problems(objdump_headers):
    """A release build is stripped: the static C++ runtime alone brings some
    450 KB of DWARF sections that no user needs."""
    debug = re.findall(r"^\s*\d+\s+(\.debug_\w+)", objdump_headers, re.M)
    if debug:
        return [f"carries debug sections ({', '.join(debug)}): strip the release build (link with -s)"]
    return []


def read_pe(exe, what="-p"):
    objdump = os.environ.get("OBJDUMP", "x86_64-w64-mingw32-objdump")
    proc = subprocess.run([objdump, what, exe], capture_output=True, text=True)
    if proc.returncode != 0:
        raise ToolError(f"{objdump} {what} {exe} failed: {proc.stderr.strip()}")
    return proc.stdout


# ---------------------------------------------------------------------------


def check(exe):
    res = dump_resources(exe)
    problems = []
    for part, fn in (("icon", icon_problems), ("version", version_problems),
                     ("manifest", manifest_problems)):
        try:
            problems += [f"{part}: {p}" for p in fn(res)]
        except (struct.error, IndexError, UnicodeDecodeError) as e:
            problems.append(f"{part}: the resource is truncated or malformed ({e})")
    problems += [f"pe: {p}" for p in pe_problems(read_pe(exe))]
    problems += [f"pe: {p}" for p in section_problems(read_pe(exe, "-h"))]
    return problems


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_resources.py path/to/dorvala.exe\n")
        return 2
    exe = argv[1]
    if not os.path.isfile(exe):
        sys.stderr.write(f"check_resources: {exe}: no such file\n")
        return 2
    try:
        problems = check(exe)
    except ToolError as e:
        sys.stderr.write(f"check_resources: {e}\n")
        return 2
    for p in problems:
        sys.stderr.write(f"FAIL {p}\n")
    if problems:
        sys.stderr.write(f"check_resources: {exe}: {len(problems)} problem(s)\n")
        return 1
    print(f"check_resources: {exe}: icon, version record, manifest and PE header as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
