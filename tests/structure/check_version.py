#!/usr/bin/env python3
"""The version is written once, in project() of the top CMakeLists.txt; the
package files of the page and of the end-to-end tests must carry the same.

    check_version.py <source root> <project version>
"""
import json
import sys


def main(root, version):
    faults = []
    for rel in ["web/package.json", "web/package-lock.json", "tests/e2e/package.json",
                "tests/e2e/package-lock.json"]:
        with open(f"{root}/{rel}", encoding="utf-8") as fh:
            data = json.load(fh)
        found = [data.get("version")]
        if rel.endswith("lock.json"):
            found.append(data.get("packages", {}).get("", {}).get("version"))
        for v in found:
            if v != version:
                faults.append(f"{rel}: version {v}, but CMakeLists.txt says {version}")
    for f in faults:
        print(f)
    if not faults:
        print(f"every package file says {version}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
