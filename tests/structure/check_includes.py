#!/usr/bin/env python3
"""The folders' rules, checked on the source text.

Every library keeps its public headers under include/kvo/<name>/ and its
private ones (with its sources) under src/. A file may include its own
library's private headers, and a library's tests may too; nothing else may.
The host services (src/shell/host) sit below the shell and include none of
its headers. A CMake file may add only its own library's src/ folder to a
target's include path.

    check_includes.py [--root DIR]   exit 1 and one line per fault
    check_includes.py --self-test    the checker finds faults planted in a scratch tree
"""
import os
import re
import sys
import tempfile

# name: (folder, folders of its tests)
MODULES = {
    "base": ("base", ["tests/support"]),
    "catalog": ("catalog", ["tests/catalog"]),
    "codec": ("src/codec", ["tests/codec"]),
    "render3d": ("src/render3d", ["tests/render3d"]),
    "commands": ("src/commands", ["tests/commands"]),
    "dispatch": ("src/dispatch", ["tests/backend"]),
    "config": ("src/config", []),
    "updater": ("src/updater", ["tests/updater"]),
    "import": ("src/import", ["tests/import"]),
    "jobs": ("src/jobs", []),
    "bulk": ("src/bulk", ["tests/bulk"]),
    "host": ("src/shell/host", ["tests/host"]),
    "shell": ("src/shell", ["tests/shell"]),
}
SOURCE = (".cpp", ".hpp", ".c", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CMAKE_SRC = re.compile(r"(?:\$\{PROJECT_SOURCE_DIR\}|\$\{CMAKE_SOURCE_DIR\})/([\w/]+)/src\b")


def owner(rel):
    """The module a path belongs to (the deepest folder wins), or None."""
    best, depth = None, -1
    for name, (folder, tests) in MODULES.items():
        for root in [folder] + tests:
            if (rel == root or rel.startswith(root + "/")) and root.count("/") > depth:
                best, depth = name, root.count("/")
    return best


def private_dir(name):
    return MODULES[name][0] + "/src"


def check(root):
    faults = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in (".git", "build", "node_modules", "web", "artifacts")]
        for f in filenames:
            path = os.path.join(dirpath, f)
            rel = os.path.relpath(path, root)
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                faults += check_cmake(root, rel)
            elif f.endswith(SOURCE):
                faults += check_source(root, rel)
    return faults


def check_source(root, rel):
    faults = []
    me = owner(rel)
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as fh:
        text = fh.read()
    here = os.path.dirname(rel)
    for inc in INCLUDE.findall(text):
        if ".." in inc.split("/"):
            faults.append(f"{rel}: includes {inc} through ..")
            continue
        if os.path.exists(os.path.join(root, here, inc)) and not here.endswith("/include"):
            target = os.path.normpath(os.path.join(here, inc))
        else:
            target = None
            for name in MODULES:
                candidate = os.path.join(private_dir(name), inc)
                if os.path.exists(os.path.join(root, candidate)):
                    target = candidate
                    break
        if target is not None:
            them = owner(target)
            if target.startswith(private_dir(them) + "/") if them else False:
                if them != me:
                    faults.append(f"{rel}: includes {inc}, a private header of {them}")
        if me == "host" and (inc.startswith("kvo/shell/") or (target and owner(target) == "shell")):
            faults.append(f"{rel}: the host services include the shell's {inc}")
    return faults


def check_cmake(root, rel):
    faults = []
    me = owner(rel)
    with open(os.path.join(root, rel), encoding="utf-8") as fh:
        text = fh.read()
    for folder in CMAKE_SRC.findall(text):
        them = owner(folder + "/src")
        if them is not None and them != me:
            faults.append(f"{rel}: adds {folder}/src, the private headers of {them}")
    return faults


def self_test():
    def put(root, rel, text=""):
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w") as fh:
            fh.write(text)

    with tempfile.TemporaryDirectory() as root:
        put(root, "src/commands/src/utf8.hpp")
        put(root, "src/commands/src/utf8.cpp", '#include "utf8.hpp"\n')
        put(root, "src/shell/src/bridge.hpp")
        put(root, "src/shell/include/kvo/shell/application.hpp")
        put(root, "tests/commands/utf8_test.cpp", '#include "utf8.hpp"\n')
        assert check(root) == [], check(root)
        put(root, "src/dispatch/src/args.cpp", '#include "utf8.hpp"\n')
        put(root, "src/shell/host/src/opener.cpp", '#include "kvo/shell/application.hpp"\n')
        put(root, "src/shell/host/src/dialogs.cpp", '#include "bridge.hpp"\n')
        put(root, "src/config/src/a.cpp", '#include "../../commands/src/utf8.hpp"\n')
        put(root, "tests/host/CMakeLists.txt", "x(${PROJECT_SOURCE_DIR}/src/shell/src)\n")
        found = "\n".join(check(root))
        for expected in ["args.cpp: includes utf8.hpp, a private header of commands",
                         "opener.cpp: the host services include the shell's kvo/shell/application.hpp",
                         "dialogs.cpp: includes bridge.hpp, a private header of shell",
                         "a.cpp: includes ../../commands/src/utf8.hpp through ..",
                         "tests/host/CMakeLists.txt: adds src/shell/src, the private headers of shell"]:
            assert expected in found, f"missed: {expected}\n{found}"
    print("the checker finds every planted fault")


def main(argv):
    if "--self-test" in argv:
        self_test()
        return 0
    root = argv[argv.index("--root") + 1] if "--root" in argv else os.getcwd()
    faults = check(root)
    for f in faults:
        print(f)
    if not faults:
        print("no library includes another's private headers; the host services include no shell header")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
