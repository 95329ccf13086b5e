#!/usr/bin/env python3
"""Turns the text tables in ui/tr/data into C++.

Each table is one text file named by its language code ("en.inc", "ko.inc",
...): one line per text, the key, a tab, the text. In the text "\\n" stands
for a line break and "\\\\" for a backslash; blank lines and lines starting
with "#" are ignored. "en.inc" fixes the keys and their order (the ids); a
translation may list its keys in any order.

Writes keys.h (a named constant per id) and tables.cpp (the compiled tables)
into the output folder. Usage: gen_tables.py DATA_DIR OUT_DIR
"""
import os
import sys

LANGS = ["en", "ko", "ja", "zh-Hans", "zh-Hant", "es", "pt-BR", "fr", "ru", "de", "it", "pl", "tr"]


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            nxt = text[i + 1] if i + 1 < len(text) else ""
            if nxt == "n":
                out.append("\n")
            elif nxt == "\\":
                out.append("\\")
            else:
                sys.exit(f"{where}: a backslash must be followed by n or a backslash")
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n").rstrip("\r")
            if not line or line.startswith("#"):
                continue
            key, tab, text = line.partition("\t")
            if not tab:
                sys.exit(f"{path}:{n}: no tab between the key and the text")
            rows.append((key, unescape(text, f"{path}:{n}")))
    return rows


def c_string(text):
    out = ['"']
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "?":
            out.append("\\?")  # no trigraphs, whatever the compiler's mode
        elif 0x20 <= b < 0x7F:
            out.append(ch)
        else:
            out.append(f'\\{b:03o}')
    out.append('"')
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_tables.py DATA_DIR OUT_DIR")
    data, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    en = read_table(os.path.join(data, "en.inc"))
    keys = [k for k, _ in en]
    ids = {}
    for i, k in enumerate(keys):
        if not k or not all(c.isupper() or c.isdigit() or c == "_" for c in k):
            sys.exit(f"en.inc: {k!r} is not an upper-case key")
        ids.setdefault(k, i)  # a repeated key keeps its first id; the self-check reports it
    if len(keys) > 65535:
        sys.exit("en.inc: too many keys")

    h = ["// Generated from ui/tr/data/en.inc by ui/tr/gen_tables.py: do not edit.",
         "#pragma once", "", "namespace tr {", ""]
    seen = set()
    for i, k in enumerate(keys):
        if k in seen:
            continue
        seen.add(k)
        h.append(f"inline constexpr text {k}{{{i}}};")
    h += ["", "} // namespace tr", ""]

    c = ["// Generated from ui/tr/data by ui/tr/gen_tables.py: do not edit.",
         '#include "ui/tr/data.h"', "", "namespace tr::data {", "",
         f"const std::uint64_t COUNT = {len(keys)};", "",
         f"const char* const KEY[{len(keys)}] = {{"]
    c += [f"    {c_string(k)}," for k in keys]
    c += ["};", "", f"const char* const EN[{len(keys)}] = {{"]
    c += [f"    {c_string(t)}," for _, t in en]
    c += ["};", ""]
    pointers, counts = ["nullptr"], ["0"]
    for code in LANGS[1:]:
        path = os.path.join(data, code + ".inc")
        if not os.path.exists(path):
            pointers.append("nullptr")
            counts.append("0")
            continue
        rows = read_table(path)
        name = "T_" + code.replace("-", "_")
        c.append(f"static const entry {name}[] = {{")
        for key, text in rows:
            if key not in ids:
                sys.exit(f"{code}.inc: {key} is not a key of en.inc")
            c.append(f"    {{{ids[key]}, {c_string(text)}}},")
        if not rows:
            c.append("    {0, nullptr},")
        c += ["};", ""]
        pointers.append(name)
        counts.append(str(len(rows)))
    c.append(f"const entry* const TABLE[{len(LANGS)}] = {{{', '.join(pointers)}}};")
    c.append(f"const std::uint64_t TABLE_COUNT[{len(LANGS)}] = {{{', '.join(counts)}}};")
    c += ["", "} // namespace tr::data", ""]

    write_if_changed(os.path.join(out, "keys.h"), "\n".join(h))
    write_if_changed(os.path.join(out, "tables.cpp"), "\n".join(c))


if __name__ == "__main__":
    main()
