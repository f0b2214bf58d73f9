#!/usr/bin/env python3
"""The second half of scripts/naming.sh: carries clang-tidy's renames to the
C++ files that clang-tidy did not parse.

    naming_map.py clean FIXES.yaml OUT_DIR
        clang-tidy's renames, checked and deduplicated, as OUT_DIR/renames.yaml
        for clang-apply-replacements
    naming_map.py map FIXES.yaml MAP.json
        old -> new names, with their kind, from clang-tidy's exported fixes
    naming_map.py keywords FIXES.yaml MAP.json
        the fields whose new name would be a keyword (Auto -> auto), named
        after KEYWORDS instead (Auto -> automatic), for every file
    naming_map.py apply-types MAP.json FILE...
        the same for types and enum constants only: for the files clang-tidy
        did parse, where clang-tidy 14 misses some uses of a type (a type
        alias as a qualifier, tcp::socket; a source whose run declined)
    naming_map.py unseen SOURCE_DIR DB_DIR LOG
        the C++ files of the tree that no parsed source covered: not in the
        compile database, a source that failed to parse, or a header no
        parsed source includes (or outside .clang-tidy's header filter)
    naming_map.py apply MAP.json FILE...
        renames in those files, by context, never a bare word: a field only
        after . or ->, an enum constant only after ::, a type only where a
        type stands (before a name, &, *, <, >, {, ::, or after <, struct,
        class, enum, using ... =), a function only before (. A field "Error"
        becomes "error" while the type Error stays, and a variable "job"
        stays while the type "job" becomes "Job".

Each step is idempotent: a name already in style is in no map.
"""
import json
import os
import re
import subprocess
import sys

MESSAGE = re.compile(r"invalid case style for (?P<kind>[a-z ]+) '(?P<old>[A-Za-z_][A-Za-z0-9_]*)'")
TYPE_KINDS = ("class", "struct", "union", "enum", "type alias", "typedef", "abstract class")
CPP = (".cpp", ".h", ".hpp", ".cc", ".c")


def category(kind):
    if kind == "enum constant":
        return "enumerator"
    if kind in TYPE_KINDS:
        return "type"
    if "member" in kind:
        return "member"
    if kind in ("function", "global function", "method", "class method", "virtual method",
                "private method", "protected method", "public method", "constexpr function"):
        return "function"
    if kind in ("namespace", "inline namespace", "macro definition"):
        return "word"
    return None  # variables and parameters live inside the files that declare them


def clean(fixes, out_dir):
    """clang-tidy's renames, checked and deduplicated, for
    clang-apply-replacements. clang-tidy 14 sometimes writes a type's new
    name over a lambda's capture of a variable of that type ([&info] ->
    [&YtInfo]): a replacement whose text is not the old name is dropped (the
    map pass renames the type where it was missed). Two different
    replacements of one place are both dropped and reported."""
    import yaml
    with open(fixes) as f:
        doc = yaml.safe_load(f) or {}
    cache = {}

    def text(path, offset, length):
        if path not in cache:
            with open(path, "rb") as f:
                cache[path] = f.read()
        return cache[path][offset:offset + length].decode("utf-8", "replace")

    chosen, dropped = {}, 0
    for d in doc.get("Diagnostics") or []:
        if d.get("DiagnosticName") != "readability-identifier-naming":
            continue
        msg = d["DiagnosticMessage"]
        m = MESSAGE.search(msg.get("Message", ""))
        if not m:
            continue
        for r in msg.get("Replacements") or []:
            key = (r["FilePath"], r["Offset"], r["Length"])
            if text(*key) != m["old"]:
                dropped += 1
                continue
            if chosen.get(key, r["ReplacementText"]) != r["ReplacementText"]:
                print(f"naming: two renames of {m['old']} at {key[0]}:{key[1]}; left alone")
                chosen[key] = None
                continue
            chosen[key] = r["ReplacementText"]
    reps = [{"FilePath": k[0], "Offset": k[1], "Length": k[2], "ReplacementText": v}
            for k, v in sorted(chosen.items()) if v is not None]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "renames.yaml"), "w") as f:
        yaml.safe_dump({"MainSourceFile": "", "Replacements": reps}, f, sort_keys=False)
    print(f"naming: {len(reps)} places to rename ({dropped} misplaced renames of clang-tidy dropped)")


def build_map(fixes, out):
    import yaml
    with open(fixes) as f:
        doc = yaml.safe_load(f) or {}
    pairs = {}
    for d in doc.get("Diagnostics") or []:
        if d.get("DiagnosticName") != "readability-identifier-naming":
            continue
        msg = d["DiagnosticMessage"]
        m = MESSAGE.search(msg.get("Message", ""))
        reps = msg.get("Replacements") or []
        if not m or not reps:
            continue
        cat = category(m["kind"])
        new = reps[0]["ReplacementText"]
        if cat and new != m["old"]:
            pairs[(cat, m["old"])] = new
    rows = [{"category": c, "old": o, "new": n} for (c, o), n in sorted(pairs.items())]
    with open(out, "w") as f:
        json.dump(rows, f, indent=1)
    print(f"naming: {len(rows)} names in the map")


def keyword_conflicts(fixes, out):
    """Fields clang-tidy cannot rename because the new name is a keyword
    (Auto -> auto): a map that renames them after KEYWORDS, to be applied
    to every file (the declaring header by its declaration, the rest after
    . and ->)."""
    import yaml
    with open(fixes) as f:
        doc = yaml.safe_load(f) or {}
    rows, unknown = {}, set()
    for d in doc.get("Diagnostics") or []:
        msg = d["DiagnosticMessage"]
        m = re.search(r"invalid case style for ([a-z ]*member) '(\w+)'; cannot be fixed because '(\w+)' "
                      r"would conflict with a keyword", msg.get("Message", ""))
        if not m:
            continue
        if m[3] not in KEYWORDS:
            unknown.add(f"{msg['FilePath']}: {m[2]}")
            continue
        new = KEYWORDS[m[3]] + ("_" if m[1].startswith(("private", "protected")) else "")
        rows[("member", m[2], new)] = None
        rows[("member declaration", m[2], new, msg["FilePath"])] = None
    for u in sorted(unknown):
        print(f"naming: {u} would become a keyword: add a name for it to KEYWORDS in scripts/naming_map.py")
    out_rows = [{"category": k[0], "old": k[1], "new": k[2], **({"file": k[3]} if len(k) > 3 else {})}
                for k in rows]
    with open(out, "w") as f:
        json.dump(out_rows, f, indent=1)


def includes(path, src):
    found = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
                if m:
                    for base in (os.path.dirname(path), src):
                        cand = os.path.normpath(os.path.join(base, m[1]))
                        if os.path.isfile(cand):
                            found.append(cand)
                            break
    except OSError:
        pass
    return found


def unseen(src, db_dir, log):
    src = os.path.abspath(src)
    with open(os.path.join(db_dir, "compile_commands.json")) as f:
        db = {os.path.abspath(e["file"]) for e in json.load(f)}
    failed = set()
    # run-clang-tidy prints each source's command line, then its output.
    current = None
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = re.sub(r"\x1b\[[0-9;]*m", "", line)
            if "clang-tidy" in line and "-p=" in line:
                current = line.split()[-1]
            elif current and "[clang-diagnostic-error]" in line:
                failed.add(os.path.abspath(current))
    header_filter = None
    with open(os.path.join(src, ".clang-tidy")) as f:
        for line in f:
            m = re.match(r"HeaderFilterRegex:\s*'(.*)'\s*$", line)
            if m:
                header_filter = re.compile(m[1].replace("''", "'"))
    seen = set()
    todo = [p for p in db if p not in failed]
    while todo:
        p = todo.pop()
        if p in seen:
            continue
        seen.add(p)
        todo += [h for h in includes(p, src)
                 if header_filter is None or header_filter.search(h)]
    files = subprocess.run(["git", "-C", src, "ls-files", "-co", "--exclude-standard", "--", *[f"*{e}" for e in CPP]],
                           check=True, capture_output=True, text=True).stdout.split("\n")
    for rel in sorted(filter(None, files)):
        if rel.startswith(("build", "node_modules/")):
            continue
        path = os.path.join(src, rel)
        if path not in seen and os.path.isfile(path):
            print(path)


# Where a type name stands: before another name, &, *, <, >, {, :: or ...;
# or after <, struct, class, enum, const, dv::; and the
# name of "using X = ..." itself. A library's own name (ip::tcp) stays.
TYPE_AFTER = r"(?=\s*(?:&(?!&)|\*|<|>|\{|::|\.\.\.|[A-Za-z_]))"
TYPE_BEFORE = r"(?:(?<=<)|(?<=< )|(?<=\bstruct )|(?<=\bclass )|(?<=\benum )|(?<=\bconst ))"
# Fields that would become a keyword (Auto -> auto) get these names instead.
KEYWORDS = {"auto": "automatic"}


def rules(rows):
    out = []
    for r in rows:
        old, new = re.escape(r["old"]), r["new"]
        cat = r["category"]
        if cat == "member":
            out.append((re.compile(rf"(\.|->)(\s*){old}\b"), rf"\g<1>\g<2>{new}"))
        elif cat == "member declaration":
            out.append((re.compile(rf"(?<=[\w>&*] ){old}\b(?=\s*(?:=[^=]|;|\{{))"), new))
        elif cat == "enumerator":
            out.append((re.compile(rf"::{old}\b(?!\s*\()"), f"::{new}"))
        elif cat == "type":
            out.append((re.compile(rf"(?<![.\w>:-]){old}\b{TYPE_AFTER}"), new))
            out.append((re.compile(rf"{TYPE_BEFORE}{old}\b"), new))
            out.append((re.compile(rf"(?<=\bdv::){old}\b"), new))
            out.append((re.compile(rf"(?<=\busing ){old}\b(?=\s*=)"), new))
        elif cat == "function":
            out.append((re.compile(rf"(?<![\w]){old}(?=\s*\()"), new))
        elif cat == "word":
            out.append((re.compile(rf"\b{old}\b"), new))
    return out


def strip_strings(text):
    """Spans of string and character literals and comments, left untouched
    (JSON keys are strings and stay as they are)."""
    spans = []
    for m in re.finditer(r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/',
                         text, re.S):
        spans.append((m.start(), m.end()))
    return spans


def apply(map_file, files, only=None):
    with open(map_file) as f:
        rows = [r for r in json.load(f) if only is None or r["category"] in only]
    for path in files:
        path = os.path.abspath(path)
        compiled = rules([r for r in rows if r.get("file", path) == path])
        if not compiled:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        spans = strip_strings(text)
        # Rename only in code: cut the text at literals and comments.
        pieces, last = [], 0
        for a, b in spans:
            pieces.append((text[last:a], True))
            pieces.append((text[a:b], False))
            last = b
        pieces.append((text[last:], True))
        out = []
        for piece, code in pieces:
            if code:
                for rx, rep in compiled:
                    piece = rx.sub(rep, piece)
            out.append(piece)
        new = "".join(out)
        if new != text:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            print(f"naming: renamed by the map in {os.path.relpath(path)}")


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "map":
        build_map(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "clean":
        clean(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "keywords":
        keyword_conflicts(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "unseen":
        unseen(*sys.argv[2:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "apply":
        apply(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "apply-types":
        apply(sys.argv[2], sys.argv[3:], only=("type", "enumerator"))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
