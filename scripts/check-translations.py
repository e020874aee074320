#!/usr/bin/env python3
"""Checks that the pupil's window can be read in every language it ships.

1. No user-visible literal in src/ bypasses the catalog: a string literal holding Japanese
   text, or a plain literal handed to a caption setter (setText, setAccessibleName, ...), must
   stand inside tr(), QCoreApplication::translate() or QT_TR_NOOP()/QT_TRANSLATE_NOOP().
   What stays untranslated on purpose is listed in NOT_TRANSLATED below, each with its reason.
2. Every catalog in translations/ is complete: lupdate run on src/ into a copy of it finds no
   new message and no vanished one, and lrelease reports no unfinished or untranslated message.

Usage: check-translations.py SRC_DIR TRANSLATIONS_DIR LUPDATE LRELEASE
Prints every fault as file:line (or the catalog's name) and exits 1 when there is one.
"""

import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# (file under src/, literal) -> why it is not translated.
NOT_TRANSLATED = {
    ("app/AppTitle.h", "Pelirow コンピュータ室内メール"):
        "the application's name, which names its data folder (the mail page's cookie); the "
        "title a pupil sees is translated",
    ("web/WebPageView.cpp", "spam_Mail"):
        "the lesson's recipient: an address the server knows, not a word",
}

# Calls whose string arguments go through the catalog.
CATALOG_CALLS = ("tr", "translate", "QT_TR_NOOP", "QT_TRANSLATE_NOOP", "QT_TRANSLATE_NOOP3",
                 "QT_TR_N_NOOP", "QT_TRANSLATE_N_NOOP", "qtTrId")

# Setters whose argument a pupil reads or hears.
CAPTION_SETTERS = ("setText", "setWindowTitle", "setAccessibleName", "setAccessibleDescription",
                   "setToolTip", "setStatusTip", "setWhatsThis", "setPlaceholderText",
                   "setEditText", "addItem", "addItems", "insertItem", "setItemText",
                   "setTabText", "setTitle", "setLabelText", "setInformativeText",
                   "setDetailedText", "setWindowIconText", "showMessage", "Announce")

# Kana, CJK ideographs, CJK punctuation and the full-width forms.
JAPANESE = re.compile("[\u3001-\u303f\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff"
                      "\uff01-\uffef]")

TOKEN = re.compile(r"""
      (?P<comment>//[^\n]*|/\*.*?\*/)
    | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
    | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:[^"\\\n]|\\.)*)")
    | (?P<char>'(?:[^'\\\n]|\\.)+')
    | (?P<word>[A-Za-z_][A-Za-z_0-9]*)
    | (?P<open>[(\[{])
    | (?P<close>[)\]}])
    | (?P<other>\S)
""", re.S | re.X)


def tokens(text):
    """(kind, value, line) of every token but comments and whitespace; adjacent literals are
    joined into one, as the compiler joins them."""
    result = []
    for match in TOKEN.finditer(text):
        kind = match.lastgroup
        if kind in ("comment", "char"):
            continue
        line = text.count("\n", 0, match.start()) + 1
        if kind in ("raw", "string"):
            value = match.group("rawbody") if kind == "raw" else match.group("body")
            if result and result[-1][0] == "string":
                result[-1] = ("string", result[-1][1] + value, result[-1][2])
                continue
            result.append(("string", value, line))
        elif kind in ("open", "close", "other"):
            result.append((kind, match.group(0), line))
        else:
            result.append((kind, match.group(0), line))
    return result


def argument_spans(toks, names):
    """Index ranges of the parenthesised arguments of every call to one of `names`."""
    spans = []
    for i, (kind, value, _) in enumerate(toks):
        if kind != "word" or value not in names or i + 1 >= len(toks) or toks[i + 1][1] != "(":
            continue
        depth = 0
        for j in range(i + 1, len(toks)):
            if toks[j][0] == "open":
                depth += 1
            elif toks[j][0] == "close":
                depth -= 1
                if depth == 0:
                    spans.append((i, i + 2, j))
                    break
    return spans


def literal_faults(src):
    faults = []
    met = set()
    for path in sorted(list(src.rglob("*.cpp")) + list(src.rglob("*.h"))):
        rel = path.relative_to(src).as_posix()
        toks = tokens(path.read_text(encoding="utf-8"))
        in_catalog = set()
        for _, first, last in argument_spans(toks, CATALOG_CALLS):
            in_catalog.update(range(first, last))
        # The first argument of a caption setter, up to its first comma at the call's depth.
        shown = {}
        for call, first, last in argument_spans(toks, CAPTION_SETTERS):
            depth = 0
            for k in range(first, last):
                kind, value, _ = toks[k]
                if kind == "open":
                    depth += 1
                elif kind == "close":
                    depth -= 1
                elif value == "," and depth == 0:
                    break
                elif kind == "string":
                    shown[k] = toks[call][1]
        for k, (kind, value, line) in enumerate(toks):
            if kind != "string" or k in in_catalog:
                continue
            if (rel, value) in NOT_TRANSLATED:
                met.add((rel, value))
                continue
            if JAPANESE.search(value):
                faults.append(f"src/{rel}:{line}: Japanese text outside the catalog: \"{value}\"")
            elif k in shown and value.strip():
                faults.append(f"src/{rel}:{line}: {shown[k]}() is given a plain literal: "
                              f"\"{value}\"")
    for rel, value in NOT_TRANSLATED.keys() - met:
        faults.append(f"src/{rel}: \"{value}\" is listed as not translated but is not there")
    return faults


def catalog_faults(src, translations, lupdate, lrelease):
    faults = []
    catalogs = sorted(translations.glob("*.ts"))
    if not catalogs:
        return [f"{translations}: no catalog (*.ts)"]
    with tempfile.TemporaryDirectory() as work:
        for catalog in catalogs:
            copy = pathlib.Path(work) / catalog.name
            shutil.copyfile(catalog, copy)
            run = subprocess.run([lupdate, "-locations", "none", str(src), "-ts", str(copy)],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                faults.append(f"{catalog.name}: lupdate failed: {run.stdout}{run.stderr}")
                continue
            for message in ET.parse(copy).getroot().iter("message"):
                source = message.findtext("source")
                translation = message.find("translation")
                state = translation.get("type") if translation is not None else "missing"
                if state in ("vanished", "obsolete"):
                    faults.append(f"{catalog.name}: \"{source}\" is no longer in src/ "
                                  "(build the target update_translations)")
                elif state == "unfinished" or not (translation.text or "").strip():
                    faults.append(f"{catalog.name}: \"{source}\" is not translated")
            run = subprocess.run([lrelease, str(copy), "-qm", str(copy.with_suffix(".qm"))],
                                 capture_output=True, text=True)
            report = run.stdout + run.stderr
            counts = re.search(r"\((\d+) finished and (\d+) unfinished\)", report)
            ignored = re.search(r"Ignored (\d+) untranslated", report)
            if run.returncode != 0 or not counts:
                faults.append(f"{catalog.name}: lrelease failed: {report}")
            elif int(counts.group(2)) or (ignored and int(ignored.group(1))):
                faults.append(f"{catalog.name}: lrelease: {' '.join(report.split())}")
            else:
                print(f"{catalog.name}: {counts.group(1)} messages, all translated")
    return faults


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    src, translations = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    faults = literal_faults(src) + catalog_faults(src, translations, sys.argv[3], sys.argv[4])
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-translations: {len(faults)} fault(s)")
        sys.exit(1)
    print("check-translations: every user-visible text goes through the catalog")


if __name__ == "__main__":
    main()
