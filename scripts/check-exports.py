#!/usr/bin/env python3
"""Checks what the installed libraries export.

usage: check-exports.py <include dir> <library dir> [plug-in class ...]

Every defined dynamic symbol of every installed library must be declared by a public header:
an unmangled name must appear in a header, and each part of a C++ name (namespace, class,
function) too; instantiations of the standard library's templates are let through, and so are
the classes a plug-in's contract names (given after the folders). Among the
linkable libraries (not the plug-ins, which share their contract's names by design), no unmangled
name may be exported by two of them, GetVersion aside. Exits 1 and lists what is wrong.
"""
import os
import re
import subprocess
import sys

SHARED_OK = {"GetVersion"}
PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ",
            "non-virtual thunk to ", "virtual thunk to ", "guard variable for ")


def header_names(include_dir):
    names = set()
    for base, _, files in os.walk(include_dir):
        for f in files:
            if f.endswith(".h"):
                with open(os.path.join(base, f), encoding="latin-1") as fh:
                    names.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", fh.read()))
    return names


def symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                         capture_output=True, text=True).stdout
    raw = [line.split()[-1] for line in out.splitlines() if line.strip()]
    raw = [s.split("@")[0] for s in raw]
    dem = subprocess.run(["c++filt"], input="\n".join(raw), check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return list(zip(raw, dem))


def strip_templates(text):
    out, depth = [], 0
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def name_parts(demangled):
    for p in PREFIXES:
        if demangled.startswith(p):
            demangled = demangled[len(p):]
    head = strip_templates(re.sub(r"\[abi:[^\]]*\]", "", demangled))
    head = head.split("(")[0]
    head = re.sub(r"\boperator\b.*$", "", head)
    # A return type may stand before the name of a template function.
    head = head.strip().split(" ")[-1]
    return [p for p in head.split("::") if p]


def main():
    include_dir, libdir = sys.argv[1], sys.argv[2]
    known = header_names(include_dir)
    plugin_classes = set(sys.argv[3:])
    problems = []
    owners = {}
    libs = sorted(f for f in os.listdir(libdir)
                  if f.endswith(".so") and not os.path.islink(os.path.join(libdir, f))
                  or re.search(r"\.so\.\d+\.\d+\.\d+$", f))
    # Release and Debug libraries installed side by side are compared within their configuration.
    stems = {re.sub(r"\.so.*$", "", f) for f in libs}
    config = {f: "debug" if re.sub(r"\.so.*$", "", f)[:-1] in stems else "release" for f in libs}
    for lib in libs:
        path = os.path.join(libdir, lib)
        plugin = lib.endswith(".so")
        for raw, dem in symbols(path):
            if raw.startswith("_Z"):
                parts = name_parts(dem)
                if not parts or parts[0] in ("std", "__gnu_cxx", "__cxxabiv1"):
                    continue
                if plugin and parts[0] in plugin_classes:
                    continue
                unknown = [p for p in parts if p not in known and not p.startswith("~")]
                unknown += [p[1:] for p in parts if p.startswith("~") and p[1:] not in known]
                if unknown:
                    problems.append(f"{lib}: {dem} ({', '.join(unknown)} not in a public header)")
            else:
                if raw not in known:
                    problems.append(f"{lib}: {raw} is not declared by a public header")
                if not plugin and raw not in SHARED_OK:
                    owners.setdefault((config[lib], raw), []).append(lib)
    for (_, name), where in sorted(owners.items()):
        if len(where) > 1:
            problems.append(f"{name} exported by {', '.join(where)}")
    for p in problems:
        print("check-exports:", p)
    print(f"check-exports: {len(libs)} libraries, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
