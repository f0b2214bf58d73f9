#!/usr/bin/python3
"""Tests for scripts/make_icon.py: file forms, determinism and the artwork.

Run: python3 tests/resources/test_make_icon.py
"""

import os
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "make_icon.py")

sys.path.insert(0, HERE)
import check_resources  # noqa: E402


def make(out_dir):
    return subprocess.run([sys.executable, SCRIPT, out_dir], capture_output=True, text=True)


def decode_rgba(png):
    """Pixels of an 8-bit RGBA PNG written with filter type 0 on every row."""
    off, idat, width = 8, b"", None
    while off < len(png):
        (length,) = struct.unpack_from(">I", png, off)
        kind, body = png[off + 4: off + 8], png[off + 8: off + 8 + length]
        if kind == b"IHDR":
            width = struct.unpack_from(">I", body)[0]
        elif kind == b"IDAT":
            idat += body
        off += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 4
    rows = []
    for y in range(len(raw) // stride):
        line = raw[y * stride: (y + 1) * stride]
        assert line[0] == 0, f"row {y} uses filter {line[0]}"
        rows.append([tuple(line[1 + x * 4: 5 + x * 4]) for x in range(width)])
    return rows


class MakeIconTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="dorvala-icon-")
        cls.out = os.path.join(cls.tmp.name, "a", "b")  # made by the script
        proc = make(cls.out)
        assert proc.returncode == 0, proc.stderr
        with open(os.path.join(cls.out, "dorvala.png"), "rb") as f:
            cls.png = f.read()
        with open(os.path.join(cls.out, "dorvala.ico"), "rb") as f:
            cls.ico = f.read()
        cls.pixels = decode_rgba(cls.png)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_png_is_256_square_rgba(self):
        self.assertEqual(check_resources.png_problems(self.png), [])
        self.assertEqual(len(self.pixels), 256)
        self.assertEqual(len(self.pixels[0]), 256)

    def test_ico_holds_that_png_and_the_small_frames(self):
        self.assertEqual(struct.unpack_from("<HHH", self.ico, 0), (0, 1, 5))
        entries = [struct.unpack_from("<BBBBHHII", self.ico, 6 + 16 * i) for i in range(5)]
        self.assertEqual(entries[0], (0, 0, 0, 0, 1, 32, len(self.png), 6 + 16 * 5))
        self.assertEqual(self.ico[entries[0][7]: entries[0][7] + entries[0][6]], self.png)
        self.assertEqual([e[0] for e in entries[1:]], [48, 32, 24, 16])
        end = entries[0][7] + entries[0][6]
        for w, h, colours, _r, planes, bits, size, offset in entries[1:]:
            with self.subTest(side=w):
                self.assertEqual((h, colours, planes, bits, offset), (w, 0, 1, 32, end))
                frame = self.ico[offset: offset + size]
                self.assertEqual(check_resources.png_problems(frame, w), [])
                rows = decode_rgba(frame)
                # Drawn at that size: transparent corners, the gold tile and
                # the dark mark down the middle column.
                self.assertEqual(rows[0][0][3], 0)
                middle = [p for p in (r[w // 2] for r in rows) if p[3] == 255]
                self.assertTrue(any(p[0] > 200 for p in middle) and any(p[0] < 80 for p in middle), w)
                end = offset + size
        self.assertEqual(end, len(self.ico))

    def test_output_is_deterministic(self):
        with tempfile.TemporaryDirectory() as other:
            self.assertEqual(make(other).returncode, 0)
            for name in ("dorvala.png", "dorvala.ico"):
                with open(os.path.join(other, name), "rb") as f:
                    self.assertEqual(f.read(), self.png if name.endswith("png") else self.ico)

    def test_rewrite_leaves_only_the_two_files(self):
        self.assertEqual(make(self.out).returncode, 0)  # over existing files
        self.assertEqual(sorted(os.listdir(self.out)), ["dorvala.ico", "dorvala.png"])
        for name in os.listdir(self.out):
            mode = stat.S_IMODE(os.stat(os.path.join(self.out, name)).st_mode)
            self.assertEqual(mode, 0o644, name)

    def test_web_icons(self):
        # The page's icons: the same artwork drawn at 32 and 192 pixels, and
        # an icon file holding the 256 and the 32 images.
        with tempfile.TemporaryDirectory(prefix="dorvala-webicon-") as out:
            proc = subprocess.run([sys.executable, SCRIPT, "--web", out], capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["favicon.ico", "icon-192.png", "icon-32.png"])
            read = lambda n: open(os.path.join(out, n), "rb").read()  # noqa: E731
            pngs = {side: read(f"icon-{side}.png") for side in (32, 192)}
            for side, png in pngs.items():
                rows = decode_rgba(png)
                self.assertEqual((len(rows), len(rows[0])), (side, side))
                # Transparent corners, a gold tile and the dark mark in the middle column.
                self.assertEqual(rows[0][0][3], 0)
                middle = [p for p in (r[side // 2] for r in rows) if p[3] == 255]
                self.assertTrue(any(p[0] > 200 for p in middle) and any(p[0] < 80 for p in middle), side)
            ico = read("favicon.ico")
            self.assertEqual(struct.unpack_from("<HHH", ico), (0, 1, 2))
            entries = [struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i) for i in range(2)]
            self.assertEqual([e[0] for e in entries], [0, 32])
            self.assertEqual(ico[entries[0][7]: entries[0][7] + entries[0][6]], self.png)
            self.assertEqual(ico[entries[1][7]: entries[1][7] + entries[1][6]], pngs[32])

    def test_usage_error(self):
        proc = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
        self.assertEqual(proc.returncode, 2)
        self.assertIn("usage", proc.stderr)

    def test_artwork(self):
        def gold(p):
            r, g, b, a = p
            return a == 255 and r > 200 and 130 <= g <= 185 and b < 60

        def ink(p):
            return p[3] == 255 and max(p[:3]) < 60

        cases = [  # (x, y, what, test)
            (0, 0, "outside the tile", lambda p: p[3] == 0),
            (255, 255, "outside the tile", lambda p: p[3] == 0),
            (12, 12, "cut away by the rounded corner", lambda p: p[3] == 0),
            (128, 20, "tile above the arrow", gold),
            (30, 128, "tile left of the arrow", gold),
            (128, 80, "arrow shaft", ink),
            (128, 160, "arrow head", ink),
            (128, 200, "tray bottom", ink),
            (68, 175, "tray side", ink),
            (128, 228, "tile below the tray", gold),
        ]
        for x, y, what, test in cases:
            with self.subTest(at=(x, y), what=what):
                self.assertTrue(test(self.pixels[y][x]), self.pixels[y][x])

    def test_gradient_runs_from_light_top_to_dark_bottom(self):
        top, bottom = self.pixels[12][128], self.pixels[243][128]
        self.assertGreater(sum(top[:3]), sum(bottom[:3]) + 40)
        for value, want in zip(top[:3], (0xF5, 0xB3, 0x24)):
            self.assertLessEqual(abs(value - want), 3)
        for value, want in zip(bottom[:3], (0xD9, 0x8E, 0x04)):
            self.assertLessEqual(abs(value - want), 3)

    def test_edges_are_antialiased(self):
        alphas = {p[3] for row in self.pixels for p in row}
        self.assertGreater(len([a for a in alphas if 0 < a < 255]), 20)
        # Across the rounded corner (on the diagonal) the alpha ramps up
        # through partial values; the straight sides sit on pixel borders.
        ramp = [self.pixels[i][i][3] for i in range(16, 30)]
        self.assertEqual(ramp, sorted(ramp))
        self.assertEqual((ramp[0], ramp[-1]), (0, 255))
        self.assertTrue(any(0 < a < 255 for a in ramp), ramp)


if __name__ == "__main__":
    unittest.main()
