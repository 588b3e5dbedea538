#!/usr/bin/env python3
"""Runs other detectors, as black boxes, on the snippets that
`icv_detect_accuracy --write DIR` wrote, and prints the same table: the
share of snippets for which a detector names an encoding that Python's
codecs decode to the snippet's text (binary: right when it names none).

    bench/detect_peers.py DIR

For the measurement only; the detectors are no dependency of the project.
Each is used where installed: uchardet (the command), chardet,
charset_normalizer and ICU (python3-icu).
"""
import codecs
import os
import shutil
import subprocess
import sys

LENGTHS = ["16", "32", "128", "1024"]


def decodes_to(name, data, text):
    if not name:
        return False
    try:
        codecs.lookup(name)
    except LookupError:
        return False
    try:
        got = data.decode(name)
    except (UnicodeDecodeError, LookupError, ValueError):
        return False
    if got.startswith("\ufeff") and not text.startswith("\ufeff"):
        got = got[1:]
    return got == text


def uchardet_names(paths):
    out = subprocess.run(["uchardet"] + paths, capture_output=True, text=True).stdout.splitlines()
    names = []
    for line in out:
        name = line.rsplit(":", 1)[-1].strip() if len(paths) > 1 else line.strip()
        names.append(None if name.lower() in ("unknown", "") else name)
    return names


def main():
    root = sys.argv[1]
    detectors = {}
    if shutil.which("uchardet"):
        detectors["uchardet"] = None
    try:
        import chardet
        detectors["chardet " + chardet.__version__] = lambda b: chardet.detect(b)["encoding"]
    except ImportError:
        pass
    try:
        import charset_normalizer
        def cn(b):
            best = charset_normalizer.from_bytes(b).best()
            return best.encoding if best is not None else None
        detectors["charset_normalizer " + charset_normalizer.__version__] = cn
    except ImportError:
        pass
    try:
        import icu
        def icu_detect(b):
            if not b:
                return None
            try:
                m = icu.CharsetDetector(b).detect()
            except icu.ICUError:
                return None
            return m.getName() if m is not None else None
        detectors["ICU " + icu.ICU_VERSION] = icu_detect
    except ImportError:
        pass
    labels = [d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))]
    order = ["ASCII", "ISO-2022-KR", "EUC-KR", "CP949", "JOHAB", "UTF-8", "UTF-16LE", "UTF-16BE",
             "UTF-16 (mark)", "UTF-32 (mark)", "binary"]
    labels.sort(key=lambda l: order.index(l) if l in order else len(order))
    for det, fn in detectors.items():
        print(f"\n{det}\n\n| encoding | " + " | ".join(f"{n} bytes" for n in LENGTHS) + " |")
        print("|---|" + "---|" * len(LENGTHS))
        total = right_all = 0
        for label in labels:
            row = []
            for n in LENGTHS:
                d = os.path.join(root, label, n)
                files = sorted((f for f in os.listdir(d) if f.endswith(".bin")), key=lambda f: int(f[:-4]))
                paths = [os.path.join(d, f) for f in files]
                if fn is None:
                    names = uchardet_names(paths)
                else:
                    names = [fn(open(p, "rb").read()) for p in paths]
                right = 0
                for p, name in zip(paths, names):
                    data = open(p, "rb").read()
                    if label == "binary":
                        ok = name is None or name.lower() in ("binary", "unknown")
                    else:
                        text = open(p[:-4] + ".txt", "rb").read().decode("utf-8")
                        ok = decodes_to(name, data, text)
                    right += ok
                row.append(f"{100.0 * right / max(1, len(paths)):.1f}%")
                total += len(paths)
                right_all += right
            print(f"| {label} | " + " | ".join(row) + " |")
        print(f"\nall snippets: {100.0 * right_all / max(1, total):.1f}%")


if __name__ == "__main__":
    main()
