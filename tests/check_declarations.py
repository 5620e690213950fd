#!/usr/bin/env python3
"""Each function is declared in one header, owned by the module that defines it.

Reads every header and source file below the given folders and reports
  - a function declared in two headers (a re-declaration, or two headers that
    may disagree about it);
  - a source file that declares a function of a header itself instead of
    including that header.
C-linkage functions count by name alone (the linker sees no namespace);
others by namespace and name. Exit status 1 when anything is reported.

Usage: check_declarations.py ROOT FOLDER... (folders relative to ROOT)
"""
import os
import re
import sys

CONTROL_WORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert",
                 "typedef", "using", "operator", "new", "delete", "throw", "case"}


def strip(text):
    """Comments, string and character literals and preprocessor lines blanked;
    extern "C" kept as the marker externC."""
    text = re.sub(r'extern\s+"C"', "externC", text)
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            out.append(" ")
            i = n if j < 0 else j + 2
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append('""')
            i = j + 1
        elif c == "#" and (not out or "".join(out[-200:]).rstrip(" \t").endswith("\n") or not "".join(out).strip()):
            # a preprocessor line, with its continuations
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] == "\\":
                    j = k + 1
                    continue
                j = k
                break
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


DECL = re.compile(r"(?:^|[\s*&:>])([A-Za-z_]\w*)\s*\((.*)\)\s*(?:const\s*)?(?:noexcept\s*)?$", re.S)


def declarations(text):
    """(scope, name, linkageC) of every function declared at namespace scope."""
    text = strip(text)
    found = []
    # stack entries: ("ns", name) | ("c", None) | ("body", None)
    stack = []
    stmt = []
    depth_paren = 0
    for c in text:
        if c == "(":
            depth_paren += 1
        elif c == ")":
            depth_paren -= 1
        if depth_paren > 0:
            stmt.append(c)
            continue
        if c == "{":
            head = "".join(stmt).strip()
            m = re.match(r"^(?:inline\s+)?namespace\s*([\w:]*)$", head)
            if m:
                stack.append(("ns", m.group(1) or "(anonymous)"))
            elif head == "externC":
                stack.append(("c", None))
            else:
                stack.append(("body", None))
            stmt = []
        elif c == "}":
            if stack:
                stack.pop()
            stmt = []
        elif c == ";":
            head = " ".join("".join(stmt).split())
            stmt = []
            if any(kind == "body" for kind, _ in stack):
                continue
            linkage_c = any(kind == "c" for kind, _ in stack) or head.startswith("externC ")
            head = re.sub(r"^externC\s+", "", head)
            if not head or head.split()[0] in CONTROL_WORDS or "=" in head.split("(")[0]:
                continue
            if head.startswith(("template", "friend", "struct ", "class ", "enum ", "union ")):
                continue
            m = DECL.search(head)
            if not m or m.group(1) in CONTROL_WORDS:
                continue
            before = head[: m.start(1)].strip()
            if not before:
                continue  # a call or macro, not a declaration
            scope = "::".join(name for kind, name in stack if kind == "ns")
            found.append((scope, m.group(1), linkage_c))
        else:
            stmt.append(c)
    return found


def main():
    root = sys.argv[1]
    headers, sources = {}, {}
    for folder in sys.argv[2:]:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for f in sorted(files):
                path = os.path.join(base, f)
                rel = os.path.relpath(path, root)
                if f.endswith((".hpp", ".h")):
                    headers[rel] = path
                elif f.endswith((".cpp", ".c")):
                    sources[rel] = path

    def key(scope, name, linkage_c):
        return name if linkage_c else f"{scope}::{name}"

    owners = {}
    for rel, path in sorted(headers.items()):
        with open(path, encoding="utf-8", errors="replace") as fh:
            for k in {key(*d) for d in declarations(fh.read())}:
                owners.setdefault(k, []).append(rel)

    problems = []
    for k, files in sorted(owners.items()):
        if len(files) > 1:
            problems.append(f"{k}: declared in {', '.join(files)}")
    for rel, path in sorted(sources.items()):
        with open(path, encoding="utf-8", errors="replace") as fh:
            for k in sorted({key(*d) for d in declarations(fh.read())}):
                if k in owners:
                    problems.append(f"{k}: declared again in {rel} (owner: {owners[k][0]})")
    for p in problems:
        print(p)
    print(f"{len(headers)} headers, {len(sources)} sources read; {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
