"""Compiled bytecode inside a Python zip application (the shape of the
engine's release file: a "#!" line followed by a zip with the sources).

The program runs this text with "python -c", and it must then not look like
a run of the engine to anything that lists processes: the engine's name
appears nowhere in it.

Python never writes bytecode for code it imports from a zip, so such a
program compiles every module it imports at every start: about half of a
short engine run. It does load a "NAME.pyc" stored next to "NAME.py" inside
the zip when the .pyc's header carries the running interpreter's magic
number, and falls back to the source when it does not. So the zip gets one
.pyc per source, compiled by the interpreter that will run it.

The .pyc files are unchecked hash-based ones: the zip is only ever replaced
whole (by the build, a self-update or this preparation), never edited, so
there is no separate source to check them against.

Used twice: by the build, which packs the engine archive (import it and call
with_bytecode), and by the program after a self-update replaced the file with
one without bytecode, or when the interpreter on this machine is another
version than the build's. The program runs it as

    PYTHON -I -S -c "<this file>"     (the zipapp's path in DV_ZIPAPP)

which rewrites the file through "<path>.part" and a rename, with the same
permission bits, unless it is ready already or is no zip at all. Exit status
0 when the file is ready afterwards (or is no zip), 1 with a line on standard
error when it could not be written.
"""

import importlib.util
import io
import os
import sys
import zipfile

MAGIC = importlib.util.MAGIC_NUMBER


def _is_ready(zin):
    """True when the zip has bytecode and all of it is this interpreter's."""
    pycs = [i for i in zin.infolist() if i.filename.endswith(".pyc")]
    if not pycs:
        return False
    for info in pycs:
        with zin.open(info) as f:
            if f.read(len(MAGIC)) != MAGIC:
                return False
    return True


def _pyc(source, name):
    """Unchecked hash-based bytecode of one source, or None when it does not
    compile under this interpreter (Python then uses the source as before)."""
    try:
        code = compile(source, name, "exec", dont_inherit=True)
    except (SyntaxError, ValueError):
        return None
    from importlib import _bootstrap_external
    return bytes(_bootstrap_external._code_to_hash_pyc(code, importlib.util.source_hash(source), False))


def with_bytecode(data):
    """The zipapp in data (bytes) with bytecode beside every source, or None
    when data is no zip or has this interpreter's bytecode already.

    Entries keep their order, times, modes and compression; a stale .pyc of
    another interpreter is dropped, and each new one follows its source,
    stored uncompressed like the sources of a zipapp.
    """
    try:
        zin = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile:
        return None
    with zin:
        if _is_ready(zin):
            return None
        infos = [i for i in zin.infolist() if not i.filename.endswith(".pyc")]
        # What comes before the zip: the "#!" line of the zipapp.
        start = min((i.header_offset for i in zin.infolist()), default=0)
        buf = io.BytesIO()
        buf.write(data[:start])
        with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_STORED) as zout:
            for info in infos:
                body = zin.read(info)
                zout.writestr(info, body)
                if not info.filename.endswith(".py"):
                    continue
                pyc = _pyc(body, info.filename)
                if pyc is None:
                    continue
                out = zipfile.ZipInfo(info.filename + "c", date_time=info.date_time)
                out.create_system = info.create_system
                out.external_attr = info.external_attr
                out.compress_type = zipfile.ZIP_STORED
                zout.writestr(out, pyc)
    return buf.getvalue()


def _prepare_file(path):
    with open(path, "rb") as f:
        data = f.read()
    new = with_bytecode(data)
    if new is None:
        return 0
    mode = os.stat(path).st_mode & 0o7777
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(new)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(part, mode)
    os.replace(part, path)
    return 0


def _main():
    path = os.environ.get("DV_ZIPAPP", "")
    if not path:
        print("DV_ZIPAPP is not set", file=sys.stderr)
        return 1
    try:
        return _prepare_file(path)
    except (OSError, zipfile.BadZipFile, EOFError) as e:
        print("bytecode: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(_main())
