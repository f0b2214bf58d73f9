#!/usr/bin/python3
"""Tests for the Windows resources and for check_resources.py.

Links a tiny program with the real resources/dorvala.rc.in, manifest and
icon, and expects check_resources.py to accept it; then links it again with
one thing wrong at a time (a version string, the manifest, the icon, the
subsystem, a DLL import) and expects the checker to reject each with a
message naming the fault. Needs the MinGW-w64 tools; skipped without them.

Run: python3 tests/resources/test_check_resources.py
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECKER = os.path.join(HERE, "check_resources.py")
RC_IN = os.path.join(ROOT, "resources", "dorvala.rc.in")
MANIFEST = os.path.join(ROOT, "resources", "dorvala.manifest")

sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, HERE)
import check_resources  # noqa: E402
import make_icon  # noqa: E402

# The version numbers as CMake fills them into the .rc (resources/windows.cmake).
MAJOR, MINOR, PATCH = check_resources.VERSION
VERSION_VARS = {
    "@DV_VERSION_COMMAS@": f"{MAJOR},{MINOR},{PATCH},0",
    "@DV_VERSION_DOTS@": f"{MAJOR}.{MINOR}.{PATCH}.0",
    "@PROJECT_VERSION@": f"{MAJOR}.{MINOR}.{PATCH}",
    "@DV_COPYRIGHT_YEAR@": "2026",
}
V4 = VERSION_VARS["@DV_VERSION_COMMAS@"]

CC = "x86_64-w64-mingw32-gcc-posix"
CXX = "x86_64-w64-mingw32-g++-posix"
WINDRES = "x86_64-w64-mingw32-windres"
HAVE_TOOLS = all(shutil.which(t) for t in (CC, CXX, WINDRES, "x86_64-w64-mingw32-objdump"))

# One fault each: (case, file, text to replace, replacement, expected message part).
SOURCE_FAULTS = [
    ("icon group name", "rc", "APP ICON", "MAIN ICON", "icon group named 'APP'"),
    ("file version", "rc", f"FILEVERSION     {V4}", f"FILEVERSION     {MAJOR},{MINOR},{PATCH},1",
     f"fixed file version is {MAJOR}.{MINOR}.{PATCH}.1"),
    ("product version", "rc", f"PRODUCTVERSION  {V4}", f"PRODUCTVERSION  {MAJOR},{MINOR + 2},0,0",
     f"fixed product version is {MAJOR}.{MINOR + 2}.0.0"),
    ("file flags", "rc", "FILEFLAGS       0x0L", "FILEFLAGS       0x2L", "FILEFLAGS is 0x2"),
    ("file flags mask", "rc", "FILEFLAGSMASK   0x0L", "FILEFLAGSMASK   0x3fL",
     "FILEFLAGSMASK is 0x3f"),
    ("file os", "rc", "0x40004L", "0x4L", "FILEOS is 0x4,"),
    ("file type", "rc", "FILETYPE        0x1L", "FILETYPE        0x2L", "FILETYPE is 0x2"),
    ("string table language", "rc", 'BLOCK "040904B0"', 'BLOCK "040704B0"',
     "string tables are ['040704B0']"),
    ("description", "rc", '"Dorvala video downloader"', '"Dorvala downloader"',
     "'FileDescription' is 'Dorvala downloader'"),
    ("product name missing", "rc", '      VALUE "ProductName", "Dorvala"\n', "",
     "'ProductName' is missing"),
    ("product version string", "rc", f'"ProductVersion", "{MAJOR}.{MINOR}.{PATCH}"', '"ProductVersion", "1.0"',
     "'ProductVersion' is '1.0'"),
    ("file version string", "rc", f'"FileVersion", "{MAJOR}.{MINOR}.{PATCH}.0"', '"FileVersion", "0.9"',
     "'FileVersion' is '0.9'"),
    ("company missing", "rc", '      VALUE "CompanyName", "Dorvala"\n', "", "'CompanyName' is missing"),
    ("copyright missing", "rc", '      VALUE "LegalCopyright", "Copyright (C) 2026 Dorvala"\n', "",
     "'LegalCopyright' is missing"),
    ("original file name", "rc", '"OriginalFilename", "dorvala.exe"', '"OriginalFilename", "dv.exe"',
     "'OriginalFilename' is 'dv.exe'"),
    ("extra string", "rc", '      VALUE "ProductName", "Dorvala"\n',
     '      VALUE "ProductName", "Dorvala"\n      VALUE "Comments", "x"\n',
     "unexpected version string 'Comments'"),
    ("translation", "rc", "0x0409, 0x04B0", "0x0409, 1252", "translation is 0x0409/0x04e4"),
    ("manifest missing", "rc", '1 24 "@DORVALA_MANIFEST_FILE@"', "",
     "one manifest with id 1, found ids []"),
    ("execution level", "manifest", 'level="asInvoker"', 'level="requireAdministrator"',
     "level is 'requireAdministrator'"),
    ("ui access", "manifest", 'uiAccess="false"', 'uiAccess="true"', "uiAccess is 'true'"),
    ("dpi awareness", "manifest", ">system<", ">permonitorv2<", "dpiAwareness"),
    ("dpi aware", "manifest", ">true</dpiAware>", ">false</dpiAware>", "dpiAware "),
    ("dpi awareness namespace", "manifest",
     '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">',
     '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">', "dpiAwareness"),
    ("supported os missing", "manifest",
     '      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>\n', "",
     "missing ['{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}']"),
    ("supported os older than Windows 10", "manifest",
     '      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>\n',
     '      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>\n'
     '      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>\n',
     "unexpected ['{35138b9a-5d96-4fbd-8e2d-a2440225f93a}']"),
    ("long paths", "manifest", ">true</longPathAware>", ">false</longPathAware>", "longPathAware"),
    ("assembly name", "manifest", 'name="Dorvala"', 'name="Dorvala.App"',
     "assemblyIdentity name is 'Dorvala.App'"),
    ("assembly version", "manifest", 'version="1.0.0.0"', 'version="1.0.0.1"',
     "assemblyIdentity version is '1.0.0.1'"),
    ("processor architecture", "manifest", 'processorArchitecture="*"',
     'processorArchitecture="amd64"', "processorArchitecture is 'amd64'"),
    ("manifest description", "manifest", "<description>Dorvala<", "<description>Other<",
     "description is ['Other']"),
    ("manifest version", "manifest", 'manifestVersion="1.0"', 'manifestVersion="2.0"',
     "manifestVersion='2.0'"),
    ("manifest not xml", "manifest", "</assembly>", "</assembl>", "not well-formed"),
]


def rgba_rows(size):
    return [[(200, 150, 20, 255)] * size for _ in range(size)]


def rgb_png(size):
    raw = b"".join(b"\0" + b"\xc8\x96\x14" * size for _ in range(size))
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + make_icon.png_chunk(b"IHDR", ihdr)
            + make_icon.png_chunk(b"IDAT", make_icon.zlib.compress(raw))
            + make_icon.png_chunk(b"IEND", b""))


def ico_of(images):
    """Icon file with the given (width byte, height byte, bits, payload) images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, bits, payload in images:
        out += struct.pack("<BBBBHHII", w, h, 0, 0, 1, bits, len(payload), offset)
        offset += len(payload)
    return out + b"".join(i[3] for i in images)


def dib_16():
    header = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"\0" * (16 * 16 * 4 + 16 * 4)


def real_frames():
    """The (side, png) frames of the real icon, 256 first."""
    return [(256, make_icon.png_bytes(make_icon.render()))] + [
        (side, make_icon.png_bytes(make_icon.render(side))) for side in make_icon.SMALL_SIZES]


def icon_faults():
    frames = real_frames()
    whole = [(side % 256, side % 256, 32, png) for side, png in frames]
    small = make_icon.png_bytes(rgba_rows(128))

    def swap(i, entry):
        return whole[:i] + [entry] + whole[i + 1:]

    return [
        ("only the 256 frame", ico_of(whole[:1]), "holds 1 images of 256x256; expected 256x256, 48x48"),
        ("a 128 frame for the 48", ico_of(swap(1, (128, 128, 32, small))), "128x128"),
        ("a frame of the wrong size inside", ico_of(swap(1, (48, 48, 32, frames[2][1]))),
         "icon PNG is 32x32, expected 48x48"),
        ("icon without alpha", ico_of(swap(0, (0, 0, 32, rgb_png(256)))), "colour type 2"),
        ("icon as bitmap", ico_of(swap(4, (16, 16, 32, dib_16()))), "not stored as PNG"),
        ("a sixth frame", ico_of(whole + [(128, 128, 32, small)]), "holds 6 images"),
        ("icon entry 24 bits", ico_of(swap(0, (0, 0, 24, frames[0][1]))), "256x256 says 24 bpp"),
    ]


@unittest.skipUnless(HAVE_TOOLS, "MinGW-w64 tools not installed")
class CheckResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dorvala-res-")
        cls.good_ico = os.path.join(cls.tmp, "dorvala.ico")
        with open(cls.good_ico, "wb") as f:
            frames = real_frames()
            f.write(make_icon.ico_bytes(frames[0][1], *frames[1:]))
        with open(RC_IN, encoding="utf-8") as f:
            cls.rc_in = f.read()
        for var, value in VERSION_VARS.items():
            cls.rc_in = cls.rc_in.replace(var, value)
        with open(MANIFEST, encoding="utf-8") as f:
            cls.manifest = f.read()
        c_src = os.path.join(cls.tmp, "main.c")
        with open(c_src, "w") as f:
            f.write("int main(void) { return 0; }\n")
        cxx_src = os.path.join(cls.tmp, "main.cpp")
        with open(cxx_src, "w") as f:
            f.write("#include <iostream>\nint main() { std::cout << 1; }\n")
        cls.c_obj = os.path.join(cls.tmp, "main_c.o")
        cls.cxx_obj = os.path.join(cls.tmp, "main_cxx.o")
        cls.run_tool([CC, "-c", c_src, "-o", cls.c_obj])
        cls.run_tool([CXX, "-c", cxx_src, "-o", cls.cxx_obj])
        cls.count = 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def run_tool(cmd):
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if proc.returncode != 0:
            raise AssertionError(f"{' '.join(cmd)} failed:\n{proc.stderr}")

    def build(self, rc_text=None, manifest=None, ico=None, link=None):
        """Links a test exe with the given resource sources; returns its path."""
        type(self).count += 1
        d = os.path.join(self.tmp, f"case{self.count}")
        os.mkdir(d)
        ico_path = self.good_ico
        if ico is not None:
            ico_path = os.path.join(d, "dorvala.ico")
            with open(ico_path, "wb") as f:
                f.write(ico)
        manifest_path = os.path.join(d, "dorvala.manifest")
        with open(manifest_path, "w", encoding="utf-8") as f:
            f.write(self.manifest if manifest is None else manifest)
        rc_path = os.path.join(d, "dorvala.rc")
        with open(rc_path, "w", encoding="utf-8") as f:
            f.write((self.rc_in if rc_text is None else rc_text)
                    .replace("@DORVALA_ICON_FILE@", ico_path)
                    .replace("@DORVALA_MANIFEST_FILE@", manifest_path))
        res_obj = os.path.join(d, "dorvala.res.o")
        self.run_tool([WINDRES, "-O", "coff", rc_path, res_obj])
        exe = os.path.join(d, "prog.exe")
        self.run_tool(link(res_obj, exe) if link else
                      [CC, "-static", "-mwindows", "-s", "-Wl,--tsaware", self.c_obj, res_obj, "-o", exe])
        return exe

    def check(self, exe):
        return subprocess.run([sys.executable, CHECKER, exe], capture_output=True, text=True)

    def assert_rejected(self, exe, message):
        proc = self.check(exe)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn(message, proc.stderr)

    def test_real_resources_pass(self):
        proc = self.check(self.build())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")

    def test_source_faults_are_reported(self):
        for case, which, old, new, message in SOURCE_FAULTS:
            with self.subTest(case):
                source = self.rc_in if which == "rc" else self.manifest
                self.assertEqual(source.count(old), 1, f"{old!r} not found once in the {which}")
                changed = source.replace(old, new)
                exe = (self.build(rc_text=changed) if which == "rc"
                       else self.build(manifest=changed))
                self.assert_rejected(exe, message)

    def test_icon_faults_are_reported(self):
        for case, ico, message in icon_faults():
            with self.subTest(case):
                self.assert_rejected(self.build(ico=ico), message)

    def test_hand_made_icon_groups(self):
        # windres always fills a group entry from the .ico it reads, so these
        # write the group record and the images as raw resources instead.
        frames = real_frames()
        paths = []
        for side, png in frames:
            paths.append(os.path.join(self.tmp, f"raw-{side}.png"))
            with open(paths[-1], "wb") as f:
                f.write(png)
        big = len(frames[0][1])

        def side_byte(side):
            return "\\%03o" % (side % 256)

        cases = [  # case, the 256 entry's side, its size and image id, extra images, message
            ("matching raw group passes", 256, big, 1, "", None),
            ("entry size differs", 256, big + 4, 1, "", f"256x256 says {big + 4} bytes"),
            ("entry points at a missing image", 256, big, 9, "", "icon image 9, which is missing"),
            ("entry says 128 pixels", 128, big, 1, "", "128x128"),
            ("stray sixth image", 256, big, 1, f'6 3 "{paths[0]}"\n',
             "expected 5 icon image resources, found 6"),
        ]
        for case, first_side, size, ident, extra, message in cases:
            with self.subTest(case):
                images = "".join(f'{n + 1} 3 "{p}"\n' for n, p in enumerate(paths))
                entries = [(first_side, size, ident)] + [
                    (side, len(png), n + 2) for n, (side, png) in enumerate(frames[1:])]
                group = ",\n".join(f'  "{side_byte(w)}{side_byte(w)}\\000\\000", 1, 32, {n}L, {i}'
                                   for w, n, i in entries)
                raw = f"{images}{extra}APP 14\nBEGIN\n  0, 1, {len(entries)},\n{group}\nEND\n"
                exe = self.build(rc_text=self.rc_in.replace('APP ICON "@DORVALA_ICON_FILE@"', raw))
                if message is None:
                    proc = self.check(exe)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                else:
                    self.assert_rejected(exe, message)

    def test_link_faults_are_reported(self):
        cases = [
            ("console subsystem",
             lambda res, exe: [CC, "-static", "-s", "-Wl,--tsaware", self.c_obj, res, "-o", exe],
             "subsystem is 00000003, expected 2"),
            ("MinGW runtime DLLs",
             lambda res, exe: [CXX, "-mwindows", "-s", "-Wl,--tsaware", self.cxx_obj, res, "-o", exe],
             "libstdc++-6.dll"),
            ("not stripped",
             lambda res, exe: [CC, "-static", "-mwindows", "-Wl,--tsaware", self.c_obj, res, "-o", exe],
             "carries debug sections (.debug_"),
            ("not Terminal Server aware",
             lambda res, exe: [CC, "-static", "-mwindows", "-s", self.c_obj, res, "-o", exe],
             "not marked Terminal Server aware"),
        ]
        for case, link, message in cases:
            with self.subTest(case):
                self.assert_rejected(self.build(link=link), message)

    def test_usage_errors(self):
        for args in ([], [os.path.join(self.tmp, "absent.exe")], [self.c_obj + "x", "y"]):
            with self.subTest(args=args):
                proc = subprocess.run([sys.executable, CHECKER, *args],
                                      capture_output=True, text=True)
                self.assertEqual(proc.returncode, 2)

    def test_exe_without_resources(self):
        exe = os.path.join(self.tmp, "bare.exe")
        self.run_tool([CC, "-static", "-mwindows", self.c_obj, "-o", exe])
        proc = self.check(exe)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        for message in ("icon group named 'APP'", "one version record",
                        "one manifest with id 1"):
            self.assertIn(message, proc.stderr)

    def test_not_an_exe(self):
        proc = self.check(self.c_obj)  # an object file: no resources, no PE header
        self.assertNotEqual(proc.returncode, 0)
        self.assertNotEqual(proc.stderr, "")


if __name__ == "__main__":
    unittest.main()
