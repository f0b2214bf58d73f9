#!/usr/bin/python3
"""Build web/Cairo.ttf: one variable TrueType font (wght 400..900) for the page.

Usage: make_font.py OUT.ttf [node_modules dir]

The npm package @fontsource-variable/cairo ships Cairo as variable woff2
subsets (arabic, latin, latin-ext). The page needs Arabic and Latin text in
one family from one file, and fontTools' generic merger refuses variable
fonts, so the subsets are joined here table by table:

- the arabic subset is the base: it keeps its Arabic shaping (GSUB init/medi/
  fina/rlig, GPOS mark/mkmk/kern), names, axes, avar and vertical metrics;
- every code point the base lacks is added from the latin, then latin-ext
  subset, with its glyph closure (composite components): outline (glyf),
  variations (gvar), metrics (hmtx), advance variations (HVAR) and its
  GDEF glyph class. Latin kerning and Latin-only substitutions (fractions,
  weight-dependent alternates) are not carried over.

All subsets are cut from the same Cairo release, so a glyph name they share
normally names the same outline; when the outlines differ after all, the added
one is renamed so that neither is lost.

Then the merged font is cut down to what the page can show, since the page
waits for the font before its first paint:

- characters: printable ASCII, the whole Arabic block U+0600..U+06FF (every
  letter, the Arabic-Indic and Persian digits, the marks, so that any Arabic
  title a user downloads renders in Cairo), a few punctuation and direction
  marks, and every other character that the page's files (web/) and the
  program's sentences (the C++ sources) contain. Latin letters with accents
  and the presentation-form code points go; the browser takes those from
  the next font in the page's list. Glyphs that the kept layout features
  (all of them) reach from the kept characters stay, so the Arabic
  contextual forms and ligatures are intact.
- weights: the axis is limited to 400..900, the weights the page's rules
  use (normal, 700, 900).

The output depends only on the input files: the head timestamp of the base is
kept and glyphs are added in the subsets' own order.
"""

import copy
import glob
import io
import os
import shutil
import subprocess
import sys
import tempfile

from fontTools import subset
from fontTools.ttLib import TTFont, newTable
from fontTools.varLib import instancer
from fontTools.ttLib.tables import otTables
from fontTools.varLib.varStore import OnlineVarStoreBuilder

PACKAGE = os.path.join("@fontsource-variable", "cairo", "files")
BASE = "arabic"
EXTRA = ("latin", "latin-ext")  # earlier subsets win for a shared code point


def subset_path(node_modules, name):
    return os.path.join(node_modules, PACKAGE, "cairo-%s-wght-normal.woff2" % name)


def load(path, tmp):
    """Open a woff2 file; without Python's brotli, go through woff2_decompress."""
    try:
        import brotli  # noqa: F401  (fontTools needs it for woff2)
        return TTFont(path, recalcTimestamp=False)
    except ImportError:
        pass
    # woff2_decompress writes next to its input: work on a private copy.
    local = os.path.join(tmp, os.path.basename(path))
    shutil.copyfile(path, local)
    subprocess.run(["woff2_decompress", local], check=True,
                   stdout=subprocess.DEVNULL)
    return TTFont(local[: -len(".woff2")] + ".ttf", recalcTimestamp=False)


def same_glyph(a_font, b_font, name_a, name_b):
    """True when the two glyphs compile to the same bytes and carry the same
    variations and metrics (a composite is compared by its component names)."""
    ga, gb = a_font["glyf"], b_font["glyf"]
    if ga[name_a].compile(ga) != gb[name_b].compile(gb):
        return False
    if a_font["hmtx"][name_a] != b_font["hmtx"][name_b]:
        return False
    va = a_font["gvar"].variations.get(name_a, [])
    vb = b_font["gvar"].variations.get(name_b, [])
    return [(v.axes, v.coordinates) for v in va] == [(v.axes, v.coordinates) for v in vb]


def advance_deltas(font, name):
    """The glyph's HVAR advance deltas as {region (tuple of axis triples): delta}."""
    hvar = font["HVAR"].table
    store = hvar.VarStore
    if hvar.AdvWidthMap is not None:
        idx = hvar.AdvWidthMap.mapping[name]
    else:
        idx = font.getGlyphID(name)
    outer, inner = idx >> 16, idx & 0xFFFF
    data = store.VarData[outer]
    regions = store.VarRegionList.Region
    out = {}
    for ri, delta in zip(data.VarRegionIndex, data.Item[inner]):
        key = tuple((a.StartCoord, a.PeakCoord, a.EndCoord)
                    for a in regions[ri].VarRegionAxis)
        out[key] = out.get(key, 0) + delta
    return out


def rebuild_hvar(font, deltas_by_glyph):
    """Replace HVAR by one built from per-glyph region deltas (glyph order)."""
    axis_tags = [a.axisTag for a in font["fvar"].axes]
    regions = []
    for d in deltas_by_glyph.values():
        for key in d:
            if key not in regions:
                regions.append(key)
    builder = OnlineVarStoreBuilder(axis_tags)
    builder.setSupports([
        {tag: triple for tag, triple in zip(axis_tags, key) if triple != (0, 0, 0)}
        for key in regions
    ])
    mapping = {}
    for name in font.getGlyphOrder():
        d = deltas_by_glyph.get(name, {})
        mapping[name] = builder.storeDeltas([round(d.get(key, 0)) for key in regions])
    store = builder.finish()
    remap = store.optimize()
    hvar = otTables.HVAR()
    hvar.Version = 0x00010000
    hvar.VarStore = store
    adv = otTables.VarIdxMap()
    adv.mapping = {name: remap[idx] for name, idx in mapping.items()}
    hvar.AdvWidthMap = adv
    hvar.LsbMap = hvar.RsbMap = None
    table = newTable("HVAR")
    table.table = hvar
    font["HVAR"] = table


def merge(base, extras):
    base_cmap = base.getBestCmap()
    order = list(base.getGlyphOrder())
    taken = set(order)
    deltas = {name: advance_deltas(base, name) for name in order}
    glyph_class = base["GDEF"].table.GlyphClassDef
    new_cmap = {}

    for src in extras:
        src_cmap = src.getBestCmap()
        src_glyf = src["glyf"]
        src_classes = src["GDEF"].table.GlyphClassDef
        src_classes = src_classes.classDefs if src_classes else {}
        renamed = {}  # glyph name in src -> name in the merged font

        def add(name):
            """Add a glyph of src (and its components first); return its new name."""
            if name in renamed:
                return renamed[name]
            glyph = src_glyf[name]
            glyph.expand(src_glyf)
            components = [c.glyphName for c in glyph.components] if glyph.isComposite() else []
            mapped = [add(c) for c in components]
            if name in taken and mapped == components and same_glyph(base, src, name, name):
                renamed[name] = name
                return name
            new = name
            n = 1
            while new in taken:
                new = "%s.m%d" % (name, n)
                n += 1
            glyph = copy.deepcopy(glyph)
            if glyph.isComposite():
                for comp, target in zip(glyph.components, mapped):
                    comp.glyphName = target
            base["glyf"].glyphs[new] = glyph
            base["hmtx"].metrics[new] = src["hmtx"][name]
            base["gvar"].variations[new] = copy.deepcopy(src["gvar"].variations.get(name, []))
            deltas[new] = advance_deltas(src, name)
            if glyph_class is not None and name in src_classes:
                glyph_class.classDefs[new] = src_classes[name]
            order.append(new)
            taken.add(new)
            renamed[name] = new
            return new

        for cp in sorted(src_cmap):
            if cp in base_cmap or cp in new_cmap:
                continue
            new_cmap[cp] = add(src_cmap[cp])

    base.setGlyphOrder(order)
    base["glyf"].glyphOrder = order
    base["maxp"].numGlyphs = len(order)
    for table in base["cmap"].tables:
        if table.isUnicode():
            for cp, name in new_cmap.items():
                if cp <= 0xFFFF or table.format in (12, 13):
                    table.cmap[cp] = name
    rebuild_hvar(base, deltas)
    base["OS/2"].recalcUnicodeRanges(base)
    return base


WEIGHTS = (400, 900)
# Always kept, whatever the sources hold today.
KEPT = (
    set(range(0x20, 0x7F))            # printable ASCII
    | set(range(0x600, 0x700))        # Arabic: letters, digits, marks, punctuation
    | {0xA0, 0xAB, 0xBB, 0xB7, 0xD7}  # no-break space, guillemets, middle dot, times
    | set(range(0x200C, 0x2010))      # joiners and direction marks
    | {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026}
)
# Where the text the page shows comes from.
SOURCES = ("web", "app", "api", "engine", "desktop", "platform", "server")
SOURCE_TYPES = (".html", ".js", ".mjs", ".css", ".h", ".cpp")


def shown_characters(root):
    """KEPT plus every non-ASCII character in the page's and program's sources."""
    cps = set(KEPT)
    for folder in SOURCES:
        for path in sorted(glob.glob(os.path.join(root, folder, "**", "*"), recursive=True)):
            if path.endswith(SOURCE_TYPES) and os.path.isfile(path):
                with open(path, encoding="utf-8", errors="ignore") as f:
                    cps.update(ord(c) for c in f.read() if ord(c) >= 0x80)
    return cps


def cut(font, unicodes):
    """The font limited to these characters and to the WEIGHTS range."""
    opts = subset.Options()
    opts.layout_features = ["*"]
    opts.name_IDs = ["*"]
    opts.glyph_names = False
    opts.notdef_outline = True
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=sorted(unicodes))
    sub.subset(font)
    # The instancer works on a font read back from bytes (it trips over the
    # subsetter's lazily loaded variations otherwise).
    buf = io.BytesIO()
    font.save(buf)
    buf.seek(0)
    font = TTFont(buf, recalcTimestamp=False)
    return instancer.instantiateVariableFont(font, {"wght": WEIGHTS})


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: make_font.py OUT.ttf [node_modules dir]\n")
        return 2
    out = argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    node_modules = argv[2] if len(argv) == 3 else os.path.join(here, "..", "node_modules")
    with tempfile.TemporaryDirectory() as tmp:
        base = load(subset_path(node_modules, BASE), tmp)
        extras = [load(subset_path(node_modules, n), tmp) for n in EXTRA]
        font = merge(base, extras)
        font = cut(font, shown_characters(os.path.join(here, "..")))
        font.flavor = None  # plain TrueType, not the woff2 wrapper it came in
        # Written whole: a temporary file beside the target, then renamed.
        part = out + ".part"
        font.save(part)
    os.replace(part, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
