#!/usr/bin/env python3
"""Checks the build's library layout.

Reads every CMake file below --root and the layout manifest that configuring writes (one block per library:
its folders, flat folders, named files and sources) and names each breach of the rules:
- no LINK_GROUP, RESCAN or LINK_INTERFACE_MULTIPLICITY, except the one shell/engine group in
  korva_link_shell_and_engine (cmake/Korva.cmake);
- no library named twice in one link call;
- a test program (korva_test or a function over it) links one library (a few pairs are allowed: the shell's tests link the engine after the shell for
  their engine double's surfaces; the script runtime's tests run it over the foundation's memory manager, as the
  game does; script code tested over the real modules links the data builder, which links them);
- a library's sources lie in its own folders; only korva_foundation names single files; no source is in two
  libraries;
- no program links with --allow-multiple-definition, which hides duplicate definitions (named in the CMake files
  or, with --build-file, in the generated build's link lines): a test double replaces an engine function through
  a weak default or by being the only definition linked.
Exit status 0 when the layout holds, 1 with one line per breach otherwise.
"""
import argparse
import os
import re
import sys

BANNED = ("LINK_GROUP", "RESCAN", "LINK_INTERFACE_MULTIPLICITY")
MULTIPLE_DEFINITIONS = "allow-multiple-definition"
GROUP_FUNCTION = "korva_link_shell_and_engine"
KEYWORDS = {"PRIVATE", "PUBLIC", "INTERFACE", "LIBS", "DEPS", "PUBLIC_DEPS", "SOURCES", "LABELS", "DIRS",
            "FLAT_DIRS", "FILES", "EXCLUDE", "REGISTRATION", "FRAMES", "OUTPUT"}
# korva_test and the functions over it that define test programs (cmake/Korva.cmake, the folders' lists).
TEST_DEFINERS = ("korva_test", "korva_gles_test", "korva_game_test", "korva_script_api_test", "korva_audio_test")
LINK_KEYWORDS = {"LIBS", "DEPS", "PUBLIC_DEPS"}
SKIP_DIRS = {".git", "bad-sample"}
# Script API tests in a whole player: the data builder writes the data folder the player under test runs. Script
# code over the real modules (particles, physics): the data builder links them.
ALLOWED_PAIRS = (["korva_shell", "korva_engine"], ["korva_scriptruntime", "korva_foundation"],
                 ["korva_databuilder", "korva_scriptapi"], ["korva_databuilder", "korva_game"])


def cmake_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                yield os.path.join(folder, name)


def strip_comments(text):
    return "\n".join(re.sub(r"(^|\s)#.*$", "", line) for line in text.splitlines())


def calls(text, names):
    """Yields (name, line, argument text) for each call of the named commands."""
    pattern = re.compile(r"\b(%s)\s*\(" % "|".join(map(re.escape, names)))
    for match in pattern.finditer(text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield match.group(1), text.count("\n", 0, match.start()) + 1, text[match.end():i - 1]


def check_cmake(path, rel, errors):
    text = strip_comments(open(path, encoding="utf-8").read())
    # The group function's body, where the one LINK_GROUP:RESCAN may stand.
    group = (0, 0)
    if rel == os.path.join("cmake", "Korva.cmake"):
        start = re.search(r"\bfunction\s*\(\s*%s\b" % GROUP_FUNCTION, text)
        if start:
            end = text.find("endfunction", start.end())
            group = (start.start(), end if end >= 0 else len(text))
    for word in BANNED:
        for match in re.finditer(r"\b%s\b" % word, text):
            line = text.count("\n", 0, match.start()) + 1
            inside_group = word != "LINK_INTERFACE_MULTIPLICITY" and group[0] <= match.start() < group[1]
            if not inside_group:
                errors.append("%s:%d: %s outside the one shell/engine group" % (rel, line, word))
    for match in re.finditer(re.escape(MULTIPLE_DEFINITIONS), text):
        errors.append("%s:%d: --%s hides duplicate definitions"
                      % (rel, text.count("\n", 0, match.start()) + 1, MULTIPLE_DEFINITIONS))
    for name, line, body in calls(text, ["target_link_libraries", "korva_library", "korva_module", GROUP_FUNCTION]
                                  + list(TEST_DEFINERS)):
        tokens = body.split()
        if name == "target_link_libraries":
            libs = [t for t in tokens[1:] if t not in KEYWORDS]
        elif name == GROUP_FUNCTION:
            libs = ["korva_shell", "korva_engine"] + tokens[1:]
        else:
            libs, current = [], None
            for t in tokens[1:]:
                if t in KEYWORDS:
                    current = t
                elif current in LINK_KEYWORDS:
                    libs.append(t)
        seen = set()
        for lib in libs:
            if lib in seen:
                errors.append("%s:%d: %s names %s twice" % (rel, line, name, lib))
            seen.add(lib)
        if name in TEST_DEFINERS:
            own = [lib for lib in libs if lib.startswith("korva_")]
            if len(own) > 1 and own not in ALLOWED_PAIRS:
                errors.append("%s:%d: test %s links %s; a test links the one library it tests"
                              % (rel, line, tokens[0], " ".join(own)))


def read_manifest(path):
    libraries, current = [], None
    for line in open(path, encoding="utf-8"):
        key, _, value = line.rstrip("\n").partition(" ")
        items = [v for v in value.split(",") if v]
        if key == "library":
            current = {"name": value, "dirs": [], "flat": [], "files": [], "sources": []}
            libraries.append(current)
        elif current is not None and key in current:
            current[key] = items
    return libraries


def check_manifest(libraries, errors):
    owner = {}
    for lib in libraries:
        name = lib["name"]
        if lib["files"] and name != "korva_foundation":
            errors.append("%s names single files (%s); only korva_foundation may" % (name, ", ".join(lib["files"])))
        for source in lib["sources"]:
            folder = os.path.dirname(source)
            inside = (any(source.startswith(d.rstrip("/") + "/") for d in lib["dirs"]) or folder in lib["flat"]
                      or (name == "korva_foundation" and source in lib["files"]))
            if not inside:
                errors.append("%s: %s lies outside the library's folders" % (name, source))
            if source in owner:
                errors.append("%s is built in both %s and %s" % (source, owner[source], name))
            owner.setdefault(source, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the source tree (its CMake files are read)")
    parser.add_argument("--manifest", required=True, help="layout-manifest.txt of a configured build")
    parser.add_argument("--build-file", help="the generated build file (build.ninja) whose link lines are read")
    args = parser.parse_args()
    errors = []
    for path in sorted(cmake_files(args.root)):
        check_cmake(path, os.path.relpath(path, args.root), errors)
    if args.build_file and os.path.exists(args.build_file):
        for number, line in enumerate(open(args.build_file, encoding="utf-8", errors="replace"), 1):
            if MULTIPLE_DEFINITIONS in line:
                errors.append("%s:%d: a link line has --%s" % (os.path.basename(args.build_file), number,
                                                                MULTIPLE_DEFINITIONS))
    check_manifest(read_manifest(args.manifest), errors)
    for error in errors:
        print(error)
    print("layout: %d problem(s)" % len(errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
