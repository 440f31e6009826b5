#!/usr/bin/env python3
"""The data of bench/same_output.sh: reshaped copies of gen_matrix's files, small hand-written data
folders of the formats' corners, and the texts a shape is queried with.

  same_output_data.py reshape KIND ALPHABET DECIMAL ENCODING EOL IN OUT
      KIND pairs|converted; ALPHABET keep|latin|cyrillic (the names only); DECIMAL keep|comma|point;
      ENCODING cp1251|utf8|utf8bom; EOL crlf|lf|crcrlf|mixed. IN is gen_matrix's output (Windows-1251,
      CR LF).
  same_output_data.py sparse N OUT
      a Windows-1251 pair list of N objects in which each object is given only its next three: few
      lines, an N x N converted file.
  same_output_data.py edges DIR
      one folder per corner, DIR/NAME/data/..., with the names printed one a line.
  same_output_data.py transcript RUNS OUT
      joins the outputs of the commands run, kept in RUNS, into one file, and prints how many.
  same_output_data.py differences OLD_TRANSCRIPT NEW_TRANSCRIPT SHOWN TALLY
      how many commands gave different outputs (appended to TALLY too), and the first SHOWN of them.
  same_output_data.py texts DATA_DIR TEXTS PAIRS
      the search texts (UTF-8, one a line, the empty text too) and the distances input (FROM<TAB>TO
      lines) for the data in DATA_DIR, taken from its objects and a fixed list.

Everything is seeded: the same call writes the same bytes.
"""

import os
import random
import sys

CRLF = b"\r\n"
BOM = b"\xef\xbb\xbf"

# ---------------------------------------------------------------------------------------------------
# Letters

# A Latin spelling of each Cyrillic letter (lower case); hard and soft signs get letters of their own
# so that no word becomes empty.
TRANSLIT = {
    "а": "a", "б": "b", "в": "v", "г": "g", "д": "d", "е": "e", "ё": "yo", "ж": "zh", "з": "z",
    "и": "i", "й": "y", "к": "k", "л": "l", "м": "m", "н": "n", "о": "o", "п": "p", "р": "r",
    "с": "s", "т": "t", "у": "u", "ф": "f", "х": "kh", "ц": "ts", "ч": "ch", "ш": "sh", "щ": "shch",
    "ъ": "j", "ы": "y", "ь": "q", "э": "e", "ю": "yu", "я": "ya",
}
# A Cyrillic letter for each Latin one.
CYRILLIC_FOR = dict(zip("abcdefghijklmnopqrstuvwxyz", "абцдефгхийклмнопярстувшкыз"))

# The Russian layout's letter on each key of the US layout, and back.
US_KEYS = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`"
RU_KEYS = "йцукенгшщзхъфывапролджэячсмитьбюё"
TO_RU = dict(zip(US_KEYS, RU_KEYS))
TO_US = dict(zip(RU_KEYS, US_KEYS))


def same_case(model, text):
    return text.upper() if model.isupper() and len(text) == 1 else (
        text[:1].upper() + text[1:] if model.isupper() else text)


def to_latin(s):
    return "".join(same_case(c, TRANSLIT[c.lower()]) if c.lower() in TRANSLIT else c for c in s)


def to_cyrillic(s):
    return "".join(same_case(c, CYRILLIC_FOR[c.lower()]) if c.lower() in CYRILLIC_FOR else c for c in s)


def other_layout(s):
    """s typed with the other keyboard layout switched on."""
    out = []
    for c in s:
        low = c.lower()
        if low in TO_US and not ("a" <= low <= "z"):
            k = TO_US[low]
        elif low in TO_RU:
            k = TO_RU[low]
        else:
            k = low
        out.append(k.upper() if c != low else k)
    return "".join(out)


# ---------------------------------------------------------------------------------------------------
# Reshaping gen_matrix's files


def lines_of(data):
    assert data.endswith(CRLF)
    return data[:-2].split(CRLF)


def join_lines(lines, eol):
    ends = {"crlf": [CRLF], "lf": [b"\n"], "crcrlf": [b"\r\r\n"], "mixed": [CRLF, b"\n", b"\r\r\n"]}[eol]
    return b"".join(line + ends[k % len(ends)] for k, line in enumerate(lines))


def reshape(kind, alphabet, decimal, encoding, eol, src, dst):
    with open(src, "rb") as f:
        lines = [line.decode("cp1251") for line in lines_of(f.read())]
    name_map = {"keep": lambda s: s, "latin": to_latin, "cyrillic": to_cyrillic}[alphabet]
    dec_map = {"keep": lambda s: s, "comma": lambda s: s.replace(".", ","),
               "point": lambda s: s.replace(",", ".")}[decimal]
    out = []
    in_matrix = False
    for line in lines:
        if kind == "pairs":
            f = line.split(";")
            f[1], f[4], f[7] = name_map(f[1]), name_map(f[4]), dec_map(f[7])
            line = ";".join(f)
        elif in_matrix:
            line = dec_map(line)
        elif line == "":
            in_matrix = True
        else:
            key, name = line.split(";", 1)
            line = key + ";" + name_map(name)
        out.append(line)
    if encoding == "cp1251":
        encoded = [line.encode("cp1251") for line in out]
        head = b""
    else:
        encoded = [line.encode("utf-8") for line in out]
        head = BOM if encoding == "utf8bom" else b""
    with open(dst, "wb") as f:
        f.write(head + join_lines(encoded, eol))


def sparse(n, dst):
    rng = random.Random(7)
    out = []
    for a in range(n):
        for step in (1, 2, 3):
            b = (a + step) % n
            out.append("RU;Узел %d;S%d;RU;Узел %d;S%d;км;%d,%d" % (a, a, b, b, rng.randrange(100000),
                                                                   rng.randrange(10)))
    with open(dst, "wb") as f:
        f.write(join_lines([line.encode("cp1251") for line in out], "lf"))


# ---------------------------------------------------------------------------------------------------
# Hand-written data folders


def pair(a, b, dist, na=None, nb=None):
    """A pair-list line between objects a and b (their IDs), named after them unless told."""
    return "0;%s;%s;0;%s;%s;0;%s" % (na if na is not None else "Город " + a, a,
                                     nb if nb is not None else "Город " + b, b, dist)


def complete(ids, names=None, seed=1):
    rng = random.Random(seed)
    names = names or {}
    return [pair(a, b, "%d,%d" % (rng.randrange(20000), rng.randrange(10)), names.get(a), names.get(b))
            for a in ids for b in ids if a != b]


def crlf(lines, enc="cp1251"):
    return b"".join(line.encode(enc) + CRLF for line in lines)


def edges():
    """NAME -> ({path in the shape's folder: bytes, or None for a folder}, {path: mtime})."""
    ids = ["101", "102", "103", "104", "105"]
    base = complete(ids)
    numbers = ["abc", "", " 12", "12 ", "+5", "-3", "1e3", "1E-2", "NAN", "INF", "-INF", "nan",
               "0,000001", "99999999999999999999,5", "1,2,3", "1.5.", ".5", "5.", "0x10", "1 000",
               "12,5", "12.5", "-0", "1e400", "1e-400", "7" * 30]
    num_ids = ["N%d" % k for k in range(7)]
    num_lines = []
    k = 0
    for a in num_ids:
        for b in num_ids:
            if a != b:
                num_lines.append(pair(a, b, numbers[k % len(numbers)]))
                k += 1
    outside = {"U1": "Łódź", "U2": "Zürich", "U3": "東京", "U4": "Москва 🚀", "U5": "Αθήνα"}
    outside_lines = complete(list(outside), outside, seed=3)
    mixed_ends = [line.encode("cp1251") + [b"\n", CRLF, b"\r\r\n", b"\r\r\r\n"][k % 4]
                  for k, line in enumerate(base)]
    converted = ("X1;Первый\r\nx1;Дубль по регистру\r\nX3;\r\n;Без ID\r\nX5;Пятый;лишнее\r\n\r\n"
                 ";1;2,5;3.5;;лишняя\r\n"
                 "4;;6\r\n"
                 "7;8;abc;9;10\r\n"
                 "\r\n"
                 "1;2;3;4;5\r\n").encode("cp1251")
    long_name = "Долгое имя " * 500
    long_field = "Д" * 1_200_000  # makes lines longer than a read chunk, in a field never read
    stale_list = crlf(base)
    user_converted = crlf(["1;Другой", "2;Второй", "", ";5", "6;"])
    shapes = {
        "edge-empty-line-in-the-middle": {"data/Vardel.csv": crlf(base[:6] + [""] + base[6:])},
        "edge-empty-first-line": {"data/Vardel.csv": CRLF + crlf(base)},
        "edge-ctrl-z-in-a-line": {"data/Vardel.csv": crlf(base[:4]) + base[4].encode("cp1251")[:12] +
                                  b"\x1a" + crlf(base[5:])},
        "edge-ctrl-z-at-the-end": {"data/Vardel.csv": crlf(base) + b"\x1a" + crlf(complete(["9", "8"]))},
        "edge-ctrl-z-in-utf8": {"data/Vardel.csv": crlf(outside_lines[:3], "utf-8") +
                                outside_lines[3].encode("utf-8")[:-3] + b"\xd0\x1a\x9f" + CRLF},
        "edge-trailing-separators": {"data/Vardel.csv": crlf([line + ";" * (1 + k % 3)
                                                              for k, line in enumerate(base)])},
        "edge-missing-cells": {"data/Vardel.csv": crlf([line for k, line in enumerate(base) if k % 3]
                                                       + [pair("106", "101", "")])},
        "edge-too-few-fields": {"data/Vardel.csv": crlf(base[:5] + ["0;Обрыв;110;0;Конец;111;0"] + base[5:])},
        "edge-two-fields": {"data/Vardel.csv": crlf(base[:3] + ["0;Один"] + base[3:])},
        "edge-duplicate-ids": {"data/Vardel.csv": crlf(
            [pair("ab", "CD", "1,5", "Первое", "Второе"), pair("AB", "cd", "2,5", "Третье", "Четвёртое"),
             pair("cd", "ab", "3,5", "Пятое", "Шестое"), pair("ab", "ab", "0", "Сам", "Себе"),
             pair("Ab", "EF", "4", "Ещё", "Другое"), pair("ef", "AB", "5", "Эф", "Аб")])},
        "edge-numbers": {"data/Vardel.csv": crlf(num_lines)},
        "edge-no-line-end-last": {"data/Vardel.csv": crlf(base)[:-2]},
        "edge-cr-only": {"data/Vardel.csv": b"\r".join(line.encode("cp1251") for line in base)},
        "edge-mixed-line-ends": {"data/Vardel.csv": b"".join(mixed_ends)},
        "edge-empty-file": {"data/Vardel.csv": b""},
        "edge-bom-only": {"data/Vardel.csv": BOM},
        "edge-no-data": {"data": None},
        "edge-utf8-outside-1251": {"data/Vardel.csv": crlf(outside_lines, "utf-8")},
        "edge-utf8-outside-1251-bom": {"data/Vardel.csv": BOM + crlf(outside_lines, "utf-8")},
        "edge-utf8-one-bad-byte": {"data/Vardel.csv": crlf(outside_lines[:5], "utf-8") + b"\xff" +
                                   crlf(outside_lines[5:], "utf-8")},
        "edge-ascii-only": {"data/Vardel.csv": crlf(complete(["a1", "b2", "c3"], {"a1": "New York",
                                                                                  "b2": "Berlin",
                                                                                  "c3": "Paris"}))},
        "edge-odd-names": {"data/Vardel.csv": crlf(complete(["s1", "s2", "", "s4", "s 5"],
                                                            {"s1": "  Пробелы  ", "s2": "", "": "Без ID",
                                                             "s4": "Таб\tвнутри", "s 5": "ёЁ"}))},
        "edge-single-line": {"data/Vardel.csv": pair("1", "2", "42,42").encode("cp1251")},
        "edge-long-lines": {"data/Vardel.csv": crlf([line.replace(";0;", ";%s;" % long_field, 1)
                                                     for line in complete(["L1", "L2", "L3"], {"L2": long_name})])},
        "edge-converted-given": {"data/FormatedVardel.csv": converted},
        "edge-converted-utf8": {"data/FormatedVardel.csv": BOM + converted.decode("cp1251").replace(
            "Первый", "Łódź").encode("utf-8")},
        "edge-converted-no-matrix": {"data/FormatedVardel.csv": b"1;One\r\n2;Two\r\n"},
        "edge-converted-empty-object-lines": {"data/FormatedVardel.csv": b"\r\n1;2\r\n3;4\r\n"},
        "edge-stale-converted": {"data/Vardel.csv": stale_list, "data/FormatedVardel.csv": user_converted},
        "edge-fresh-converted": {"data/Vardel.csv": stale_list, "data/FormatedVardel.csv": user_converted},
        "edge-pair-list-linked": {"src/list.csv": crlf(base), "data/Vardel.csv": ("link", "../src/list.csv")},
        "edge-converted-name-is-a-folder": {"data/Vardel.csv": crlf(base), "data/FormatedVardel.csv": None},
    }
    times = {
        "edge-stale-converted": {"data/FormatedVardel.csv": 1_600_000_000, "data/Vardel.csv": 1_700_000_000},
        "edge-fresh-converted": {"data/FormatedVardel.csv": 1_700_000_000, "data/Vardel.csv": 1_600_000_000},
    }
    return {name: (files, times.get(name, {})) for name, files in shapes.items()}


def write_edges(root):
    for name, (files, times) in edges().items():
        for path, content in files.items():
            full = os.path.join(root, name, path)
            if content is None:
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if isinstance(content, tuple):
                os.symlink(content[1], full)
            else:
                with open(full, "wb") as f:
                    f.write(content)
        for path, t in times.items():
            os.utime(os.path.join(root, name, path), (t, t))
        os.makedirs(os.path.join(root, name, "data"), exist_ok=True)
        print(name)


# ---------------------------------------------------------------------------------------------------
# Texts to query


def decode(data):
    """A data file's text, by the rule the programs read it by (near enough to choose texts)."""
    if data.startswith(BOM):
        return data[3:].decode("utf-8", "replace")
    try:
        text = data.decode("utf-8")
        if any(ord(c) > 127 for c in text):
            return text
    except UnicodeDecodeError:
        pass
    return data.decode("cp1251", "replace")


def objects_of(data_dir):
    """(ID, name) of the objects in the data folder, in the order the file gives them."""
    converted = os.path.join(data_dir, "FormatedVardel.csv")
    pairs = os.path.join(data_dir, "Vardel.csv")
    path = converted if os.path.isfile(converted) else pairs if os.path.isfile(pairs) else None
    if path is None:
        return []
    with open(path, "rb") as f:
        text = decode(f.read().split(b"\x1a")[0])
    lines = [line.rstrip("\r") for line in text.split("\n")]
    seen, objs = set(), []

    def add(key, name):
        if key.lower() not in seen:
            seen.add(key.lower())
            objs.append((key, name))

    for line in lines:
        if line == "":
            break
        f = line.split(";")
        if path == converted:
            add(f[0], f[1] if len(f) > 1 else "")
        elif len(f) > 5:
            add(f[2], f[1])
            add(f[5], f[4])
    return objs


def slip(word, rng):
    """word with one letter replaced by its neighbour on the keyboard."""
    rows = ["qwertyuiop", "asdfghjkl", "zxcvbnm", "йцукенгшщзхъ", "фывапролджэ", "ячсмитьбю"]
    idx = [k for k, c in enumerate(word) if any(c.lower() in r for r in rows)]
    if not idx:
        return word
    k = idx[rng.randrange(len(idx))]
    row = next(r for r in rows if word[k].lower() in r)
    j = row.index(word[k].lower())
    return word[:k] + row[j + 1 if j + 1 < len(row) else j - 1] + word[k + 1:]


FIXED = ["", " ", "  ", "Москва", "москва", "vjcrdf", "ьфшт", "Berlin", "berlin", "Khabarovsk",
         "Habarovsk", "П-Кмчатский", "П-Камчатский", "Н.Новгород", "Ростов Дону", "zzzzzzzzzzzz", "sq",
         "Saint 1", "1", "12", "100001", "100000", "K7", "ab12", "а", "ё", "Ё", "Ua", "-", ".", "Łódź",
         "東京", "a;b", "x-1", "Тверь 1 Уфа", "Омск Уфа", "North Lake", "Город 101", "Город",
         "город 10", "--all"]


def texts(data_dir, texts_out, pairs_out):
    objs = objects_of(data_dir)
    rng = random.Random(len(objs))
    n = len(objs)
    picks = sorted({0, 1, n // 3, n // 2, n - 1, rng.randrange(n), rng.randrange(n)}) if n else []
    picks = [p for p in picks if 0 <= p < n]
    out = []
    for p in picks:
        key, name = objs[p]
        out += [key, key.lower(), key.upper(), " " + key]
        name = name[:60]  # a text, not a copy of a long name
        words = name.split()
        if not words:
            continue
        out += [name, name.lower(), name.upper(), name[:4], words[0], words[-1], other_layout(name),
                to_latin(name), name.replace(" ", "")]
        out.append(slip(name, rng))
        out.append(name[:len(name) // 2] + name[len(name) // 2 + 1:])
        if len(words) > 1:
            cut = " ".join(w[:3] for w in words)
            out += [cut, other_layout(cut), to_latin(cut),
                    words[0][:1] + "." + "".join(words[1:]),
                    words[0][:1] + "-" + words[-1],
                    " ".join(w[:6] for w in words[:-1]) + " " + slip(words[-1][:7], rng)]
    seen, unique = set(), []
    for t in out + FIXED:
        t = t.replace("\n", " ").replace("\r", " ")
        if t not in seen:
            seen.add(t)
            unique.append(t)
    with open(texts_out, "w", encoding="utf-8", newline="") as f:
        f.write("".join(t + "\n" for t in unique))
    # Every pair of the picked objects, by ID and by name, then lines of odd shapes.
    lines = []
    chosen = [objs[p] for p in picks]
    for a in chosen:
        for b in chosen:
            lines.append(a[0] + "\t" + b[0])
            lines.append(a[1][:60] + "\t" + other_layout(b[1][:60]))
    lines += ["", "\t", "no tab here", "Москва\tТокио", "a\tb\tc", "zzzzzzzzzzzz\t1", "1\tzzzzzzzzzzzz",
              (chosen[0][0] + "\t" + chosen[-1][0] + "\r") if chosen else "x\ty\r", " \t "]
    with open(pairs_out, "w", encoding="utf-8", newline="") as f:
        f.write("\n".join(lines))  # the last line has no line end


# ---------------------------------------------------------------------------------------------------
# The transcript of a run


def transcript(runs, out):
    """Joins the commands run (RUNS/NNNNN.args: the arguments, each ended by NUL; .stdin; .stdout;
    .stderr; .rc) into one file, each piece led by its length, so that two transcripts are the same
    bytes exactly when every command and every output is."""
    names = sorted(n[:-5] for n in os.listdir(runs) if n.endswith(".args"))
    with open(out, "wb") as f:
        for name in names:
            def piece(ext):
                with open(os.path.join(runs, name + ext), "rb") as g:
                    return g.read()
            args = piece(".args").split(b"\0")[:-1]
            f.write(b"=== kolvane-query" + b"".join(b" [" + a + b"]" for a in args))
            stdin = piece(".stdin").strip()
            f.write((b" < " + stdin if stdin != b"/dev/null" else b"") + b"\n")
            for ext in (".stdout", ".stderr"):
                data = piece(ext)
                f.write(b"%s %d\n" % (ext[1:].encode(), len(data)) + data)
            f.write(b"exit " + piece(".rc").strip() + b"\n")
    print(len(names))


def commands_of(path):
    """The commands of a transcript: (command line, stdout, stderr, exit line) each."""
    with open(path, "rb") as f:
        data = f.read()
    out, i = [], 0

    def line():
        nonlocal i
        j = data.index(b"\n", i)
        text, i = data[i:j], j + 1
        return text

    while i < len(data):
        head = line()
        outputs = []
        for _ in range(2):
            n = int(line().split()[1])
            outputs.append(data[i:i + n])
            i += n
        out.append((head, outputs[0], outputs[1], line()))
    return out


def excerpt(data, at):
    """The bytes of data about position at, as one line of text."""
    text = data[max(0, at - 50):at + 70].decode("utf-8", "replace").replace("\n", " | ")
    return ("..." if at > 50 else "") + text + ("..." if at + 70 < len(data) else "")


def differences(old, new, shown, tally):
    """Which commands of two transcripts gave different outputs: how many of each command (counted
    without and with --exact), also appended to the file tally as NAME<TAB>COUNT lines, and the first few of
    them, each output where it first differs."""
    a, b = commands_of(old), commands_of(new)
    if [x[0] for x in a] != [y[0] for y in b]:
        print("the transcripts hold different commands")
        return
    differ = [(x, y) for x, y in zip(a, b) if x != y]
    kinds = {}
    for x, _ in differ:
        head = x[0]
        if b"] < " in head:
            head = head[:head.rindex(b"] < ") + 1]
        words = [w.rstrip(b"]") for w in head.split(b" [")[1:]]
        command = next((w.decode() for w in words if w in (b"search", b"distance", b"distances", b"convert")),
                       "usage")
        if b"--exact" in words:
            command += " --exact"
        kinds[command] = kinds.get(command, 0) + 1
    with open(tally, "a") as f:
        f.write("".join("%s\t%d\n" % kv for kv in kinds.items()))
    print("%d of %d commands differ (%s)" % (len(differ), len(a),
                                            ", ".join("%s: %d" % kv for kv in sorted(kinds.items()))))
    for x, y in differ[:shown]:
        print(x[0].decode("utf-8", "replace"))
        for name, k in (("stdout", 1), ("stderr", 2), ("exit code", 3)):
            if x[k] == y[k]:
                continue
            at = next((i for i, (p, q) in enumerate(zip(x[k], y[k])) if p != q), min(len(x[k]), len(y[k])))
            print("  %s differs at byte %d" % (name, at))
            print("    old: " + excerpt(x[k], at))
            print("    new: " + excerpt(y[k], at))


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "reshape" and len(argv) == 9:
        reshape(*argv[2:9])
    elif cmd == "sparse" and len(argv) == 4:
        sparse(int(argv[2]), argv[3])
    elif cmd == "edges" and len(argv) == 3:
        write_edges(argv[2])
    elif cmd == "transcript" and len(argv) == 4:
        transcript(argv[2], argv[3])
    elif cmd == "differences" and len(argv) == 6:
        differences(argv[2], argv[3], int(argv[4]), argv[5])
    elif cmd == "texts" and len(argv) == 5:
        texts(argv[2], argv[3], argv[4])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
