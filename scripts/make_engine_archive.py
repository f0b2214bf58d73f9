#!/usr/bin/python3
"""Build the engine archive that is embedded in the program image.

Usage:
  make_engine_archive.py OUT.zip --node-modules DIR --linux
  make_engine_archive.py OUT.zip --node-modules DIR --windows --ytdlp-exe PATH

The archive is a plain zip (deflate, no folder entries, no comment) holding the
two engine programs under the names the program looks for on its platform, in
this order:

  --linux:   "ffmpeg"     DIR/@ffmpeg-installer/linux-x64/ffmpeg
             "yt-dlp"     a Python zipapp made from Debian's yt_dlp module
  --windows: "ffmpeg.exe" DIR/@ffmpeg-installer/win32-x64/ffmpeg.exe
             "yt-dlp.exe" the given PATH

The Linux yt-dlp is Debian's module packed as a zipapp, the same shape as
upstream's "yt-dlp" release file: a "#!/usr/bin/env python3" line followed by
a zip with the yt_dlp package and a __main__.py calling yt_dlp.main. Debian
marks its copy as packaged ("VARIANT" and "UPDATE_HINT" in yt_dlp/version.py),
which makes "-U" refuse to update; with both set to None yt-dlp sees that it
runs from a zip and replaces that file in place, as it does upstream.

The output depends only on the inputs: every entry carries the same fixed time,
entries go in a fixed order, and the file appears under its name only when it
is complete (written to OUT.tmp, then renamed).
"""

import argparse
import io
import os
import re
import sys
import zipapp
import zipfile

YTDLP_MODULE = "/usr/lib/python3/dist-packages/yt_dlp"
INTERPRETER = "/usr/bin/env python3"
ENTRY_POINT = "yt_dlp:main"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry can carry
CHUNK = 1 << 20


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


def build_ytdlp_zipapp(module_dir):
    """The yt-dlp zipapp as bytes.

    Equivalent to copying the module, dropping __pycache__, patching
    version.py and running
        python3 -m zipapp DIR -p '/usr/bin/env python3' -m 'yt_dlp:main'
    except that zipapp stamps entries with file times and the current time
    and lists them in directory order; here both are fixed.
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
    return buf.getvalue()


def add_stream(z, name, src):
    """Deflates an open binary file into the archive in chunks."""
    info = file_info(name, 0o100755, zipfile.ZIP_DEFLATED)
    with z.open(info, "w") as out:
        while True:
            chunk = src.read(CHUNK)
            if not chunk:
                break
            out.write(chunk)


def engine_entries(args):
    """(entry name, source path, bytes) in archive order; one of the last two is None."""
    nm = args.node_modules
    if args.linux:
        ffmpeg = os.path.join(nm, "@ffmpeg-installer", "linux-x64", "ffmpeg")
        ytdlp = build_ytdlp_zipapp(YTDLP_MODULE)
        return [("ffmpeg", ffmpeg, None), ("yt-dlp", None, ytdlp)]
    ffmpeg = os.path.join(nm, "@ffmpeg-installer", "win32-x64", "ffmpeg.exe")
    with open(args.ytdlp_exe, "rb") as f:
        if f.read(2) != b"MZ":
            raise BuildError("%s is not a Windows executable" % args.ytdlp_exe)
    return [("ffmpeg.exe", ffmpeg, None), ("yt-dlp.exe", args.ytdlp_exe, None)]


def main(argv):
    p = argparse.ArgumentParser(description="Build the engine archive (yt-dlp and ffmpeg).")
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
        entries = engine_entries(args)
        for name, path, _ in entries:
            if path is not None and not os.path.isfile(path):
                raise BuildError("%s: no such file (for %s)" % (path, name))
        with open(tmp, "wb") as f:
            with zipfile.ZipFile(f, "w", compression=zipfile.ZIP_DEFLATED, allowZip64=False) as z:
                for name, path, data in entries:
                    if path is not None:
                        with open(path, "rb") as src:
                            add_stream(z, name, src)
                    else:
                        add_stream(z, name, io.BytesIO(data))
        os.replace(tmp, args.out)
    except (BuildError, OSError, zipfile.LargeZipFile) as e:
        try:
            os.remove(tmp)
        except OSError:
            pass
        print("make_engine_archive: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
