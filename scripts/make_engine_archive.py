#!/usr/bin/python3
"""Build the engine archive that is embedded in the program image.

Usage:
  make_engine_archive.py OUT.zip --node-modules DIR --linux
  make_engine_archive.py OUT.zip --node-modules DIR --windows --ytdlp-exe PATH

The archive is a plain zip (deflate, no folder entries, no comment) holding the
engine programs under the names the program looks for on its platform, and a
small recipe, in this order:

  --linux:   "ffmpeg"       DIR/@ffmpeg-installer/linux-x64/ffmpeg
             "deno"         DIR/@deno/linux-x64-glibc/deno
             "yt-dlp"       a Python zipapp made from Debian's yt_dlp module
             "engine.json"  the recipe
  --windows: "ffmpeg.exe"   DIR/@ffmpeg-installer/win32-x64/ffmpeg.exe
             "deno.exe"     DIR/@deno/win32-x64/deno.exe
             "yt-dlp.exe"   the given PATH
             "engine.json"  the recipe

Deno is the JavaScript runtime yt-dlp needs for some sites (it finds it on the
search path, where the program puts the engine folder first).

The recipe names the version of each program: {"deno": ..., "ffmpeg": ...,
"yt-dlp": ...}. The program reads the yt-dlp version from it to decide whether
this archive's yt-dlp is newer than one that updated itself since an older
release of the program extracted it. The npm programs carry their package's
version; the Linux yt-dlp the version of Debian's module; a Windows yt-dlp.exe
the FileVersion of its version resource, or "" when it has none.

The Linux yt-dlp is Debian's module packed as a zipapp, the same shape as
upstream's "yt-dlp" release file: a "#!/usr/bin/env python3" line followed by
a zip with the yt_dlp package and a __main__.py calling yt_dlp.main. Debian
marks its copy as packaged ("VARIANT" and "UPDATE_HINT" in yt_dlp/version.py),
which makes "-U" refuse to update; with both set to None yt-dlp sees that it
runs from a zip and replaces that file in place, as it does upstream. Every
source gets its compiled bytecode beside it in the zip
(engine/ytdlp_bytecode.py, compiled by the Python running this script, which
is Debian's python3 like the one the zipapp runs under).

The big entries are deflated side by side on threads (zlib works outside
Python's lock), so building takes about as long as deflating the largest one.

The output depends only on the inputs: every entry carries the same fixed time,
entries go in a fixed order, and the file appears under its name only when it
is complete (written to OUT.tmp, then renamed).
"""

import argparse
import concurrent.futures
import io
import json
import os
import re
import struct
import sys
import zipapp
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))
import ytdlp_bytecode  # noqa: E402  (the program's own copy, engine/ytdlp_bytecode.py)

YTDLP_MODULE = "/usr/lib/python3/dist-packages/yt_dlp"
INTERPRETER = "/usr/bin/env python3"
ENTRY_POINT = "yt_dlp:main"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry can carry
DOS_TIME, DOS_DATE = 0, (0 << 9) | (1 << 5) | 1
CHUNK = 1 << 20
# Level 6 (zlib's default) makes the archive 3.3 MB smaller than level 1 for
# twice the time; with the entries deflated in parallel it costs a few seconds
# per build, and the archive is rebuilt only when one of its inputs changes.
LEVEL = 6
VERSION_RE = re.compile(r"^\d{4}\.\d{1,2}\.\d{1,2}(\.\d+)?$")


class BuildError(Exception):
    pass


def file_info(name, mode, compress_type):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.create_system = 3  # Unix, so that the mode bits below mean something
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= 0x10  # MS-DOS directory flag
    info.compress_type = compress_type
    return info


def patched_version_py(text):
    """version.py with the packager's variant and update hint removed."""
    out = text
    for key in ("VARIANT", "UPDATE_HINT"):
        out, n = re.subn(r"(?m)^%s\s*=.*$" % key, "%s = None" % key, out)
        if n == 0:
            out += "\n%s = None\n" % key
    return out


def module_version(module_dir):
    with open(os.path.join(module_dir, "version.py"), encoding="utf-8") as f:
        m = re.search(r"(?m)^__version__\s*=\s*['\"]([^'\"]+)['\"]", f.read())
    if not m:
        raise BuildError("no __version__ in %s/version.py" % module_dir)
    return m.group(1)


def build_ytdlp_zipapp(module_dir):
    """The yt-dlp zipapp as bytes, with bytecode.

    Equivalent to copying the module, dropping __pycache__, patching
    version.py and running
        python3 -m zipapp DIR -p '/usr/bin/env python3' -m 'yt_dlp:main'
    except that zipapp stamps entries with file times and the current time
    and lists them in directory order; here both are fixed. Then every
    source gets its .pyc beside it.
    """
    if not os.path.isfile(os.path.join(module_dir, "__init__.py")):
        raise BuildError("no yt_dlp module in %s (install Debian's yt-dlp)" % module_dir)
    if not os.path.isfile(os.path.join(module_dir, "version.py")):
        raise BuildError("no version.py in %s" % module_dir)

    paths = []  # (archive name, source path or None for a folder)
    for root, dirs, files in os.walk(module_dir):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        rel = os.path.relpath(root, module_dir)
        prefix = "yt_dlp" if rel == "." else "yt_dlp/" + rel.replace(os.sep, "/")
        paths.append((prefix + "/", None))
        for f in files:
            if f.endswith((".pyc", ".pyo")):
                continue
            paths.append((prefix + "/" + f, os.path.join(root, f)))
    paths.sort(key=lambda p: p[0])

    buf = io.BytesIO()
    buf.write(b"#!" + INTERPRETER.encode(sys.getfilesystemencoding()) + b"\n")
    with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_STORED) as z:
        for name, src in paths:
            if src is None:
                z.writestr(file_info(name, 0o40755, zipfile.ZIP_STORED), b"")
                continue
            with open(src, "rb") as f:
                data = f.read()
            if name == "yt_dlp/version.py":
                data = patched_version_py(data.decode("utf-8")).encode("utf-8")
            z.writestr(file_info(name, 0o100644, zipfile.ZIP_STORED), data)
        mod, _, fn = ENTRY_POINT.partition(":")
        main_py = zipapp.MAIN_TEMPLATE.format(module=mod, fn=fn)
        z.writestr(file_info("__main__.py", 0o100644, zipfile.ZIP_STORED), main_py.encode("utf-8"))
    plain = buf.getvalue()
    return ytdlp_bytecode.with_bytecode(plain) or plain


def pe_file_version(data):
    """The FileVersion string of a Windows executable's version resource when
    it looks like a yt-dlp version ("YYYY.MM.DD[.N]"), else ""."""
    key = "FileVersion".encode("utf-16-le") + b"\0\0"
    at = data.find(key)
    while at >= 0:
        i = at + len(key)
        while data[i:i + 2] == b"\0\0":  # padding to a 32-bit boundary
            i += 2
        end = i
        while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        value = data[i:end].decode("utf-16-le", "replace").strip()
        if VERSION_RE.match(value):
            return value
        at = data.find(key, at + 1)
    return ""


def package_version(package_dir):
    with open(os.path.join(package_dir, "package.json"), encoding="utf-8") as f:
        return json.load(f).get("version", "")


def engine_entries(args):
    """([(entry name, source path, bytes)], recipe) in archive order; one of
    path and bytes is None."""
    nm = args.node_modules
    if args.linux:
        ffmpeg_pkg = os.path.join(nm, "@ffmpeg-installer", "linux-x64")
        deno_pkg = os.path.join(nm, "@deno", "linux-x64-glibc")
        names = ("ffmpeg", "deno", "yt-dlp")
        ytdlp = (None, build_ytdlp_zipapp(YTDLP_MODULE))
        ytdlp_version = module_version(YTDLP_MODULE)
    else:
        ffmpeg_pkg = os.path.join(nm, "@ffmpeg-installer", "win32-x64")
        deno_pkg = os.path.join(nm, "@deno", "win32-x64")
        names = ("ffmpeg.exe", "deno.exe", "yt-dlp.exe")
        with open(args.ytdlp_exe, "rb") as f:
            exe = f.read()
        if exe[:2] != b"MZ":
            raise BuildError("%s is not a Windows executable" % args.ytdlp_exe)
        ytdlp = (args.ytdlp_exe, None)
        ytdlp_version = pe_file_version(exe)
    for pkg in (ffmpeg_pkg, deno_pkg):
        if not os.path.isdir(pkg):
            raise BuildError("%s: no such package (run scripts/setup.sh)" % pkg)
    recipe = {
        "deno": package_version(deno_pkg),
        "ffmpeg": package_version(ffmpeg_pkg),
        "yt-dlp": ytdlp_version,
    }
    entries = [
        (names[0], os.path.join(ffmpeg_pkg, names[0]), None),
        (names[1], os.path.join(deno_pkg, names[1]), None),
        (names[2],) + ytdlp,
    ]
    return entries, recipe


def deflate(path, data):
    """(crc32, size, deflated bytes) of a file or of bytes, in one pass."""
    comp = zlib.compressobj(LEVEL, zlib.DEFLATED, -15)
    out = []
    crc = 0
    size = 0
    src = open(path, "rb") if path is not None else io.BytesIO(data)
    with src:
        while True:
            chunk = src.read(CHUNK)
            if not chunk:
                break
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
            out.append(comp.compress(chunk))
    out.append(comp.flush())
    return crc, size, b"".join(out)


def write_zip(f, items):
    """Writes a zip of deflated entries: items are (name, crc, size, deflated)."""
    central = []
    for name, crc, size, packed in items:
        if size >= 0xFFFFFFFF or len(packed) >= 0xFFFFFFFF:
            raise BuildError("%s: too large for a zip without zip64" % name)
        raw = name.encode("utf-8")
        offset = f.tell()
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, DOS_TIME, DOS_DATE,
                            crc, len(packed), size, len(raw), 0))
        f.write(raw)
        f.write(packed)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, 0, 8,
                                   DOS_TIME, DOS_DATE, crc, len(packed), size, len(raw), 0, 0, 0, 0,
                                   0o100755 << 16, offset) + raw)
    cd_start = f.tell()
    for c in central:
        f.write(c)
    cd_size = f.tell() - cd_start
    if cd_start >= 0xFFFFFFFF:
        raise BuildError("archive too large for a zip without zip64")
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), cd_size, cd_start, 0))


def main(argv):
    p = argparse.ArgumentParser(description="Build the engine archive (yt-dlp, ffmpeg and deno).")
    p.add_argument("out", help="the zip file to write")
    p.add_argument("--node-modules", required=True, help="the npm node_modules folder")
    which = p.add_mutually_exclusive_group(required=True)
    which.add_argument("--linux", action="store_true")
    which.add_argument("--windows", action="store_true")
    p.add_argument("--ytdlp-exe", help="yt-dlp.exe to carry (with --windows)")
    args = p.parse_args(argv)
    if args.windows and not args.ytdlp_exe:
        p.error("--windows needs --ytdlp-exe")
    if args.linux and args.ytdlp_exe:
        p.error("--ytdlp-exe goes with --windows only")

    tmp = args.out + ".tmp"
    try:
        entries, recipe = engine_entries(args)
        for name, path, _ in entries:
            if path is not None and not os.path.isfile(path):
                raise BuildError("%s: no such file (for %s)" % (path, name))
        recipe_bytes = (json.dumps(recipe, sort_keys=True, separators=(",", ":")) + "\n").encode("utf-8")
        entries.append(("engine.json", None, recipe_bytes))
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(entries)) as pool:
            packed = [pool.submit(deflate, path, data) for _, path, data in entries]
            items = [(name,) + job.result() for (name, _, _), job in zip(entries, packed)]
        with open(tmp, "wb") as f:
            write_zip(f, items)
        with zipfile.ZipFile(tmp) as z:  # read it back: a broken writer fails the build, not the program
            if z.testzip() is not None:
                raise BuildError("the written archive does not read back")
        os.replace(tmp, args.out)
    except (BuildError, OSError, zipfile.BadZipFile) as e:
        try:
            os.remove(tmp)
        except OSError:
            pass
        print("make_engine_archive: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
