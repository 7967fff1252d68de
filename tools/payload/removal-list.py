#!/usr/bin/env python3
"""Generates the uninstaller's removal list from the payload catalogue: the
installed file names with their keep flags. The uninstaller needs neither the
installer's payload library nor its digests.

  removal-list.py --catalogue setup/payload/catalogue.txt --out RemovalList.cpp
"""
import argparse

from catalogue import c_wide, read_catalogue, write_if_changed


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--catalogue", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    lines = ["// Generated from setup/payload/catalogue.txt by tools/payload/removal-list.py; do not edit.",
             '#include "uninstall/Removal.h"', "",
             "namespace vantrel {", "", "namespace {", "",
             "constexpr RemovalRow kRows[] = {"]
    for row in read_catalogue(args.catalogue):
        lines.append("    {%s, %s}," % (c_wide(row["name"]), "true" if row["keep"] else "false"))
    lines += ["};", "", "}  // namespace", "",
              "std::span<const RemovalRow> RemovalList() { return kRows; }", "",
              "}  // namespace vantrel", ""]
    write_if_changed(args.out, "\n".join(lines))


if __name__ == "__main__":
    main()
