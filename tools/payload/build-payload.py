#!/usr/bin/env python3
"""The payload build: assembles the installer's 76 customer files, signs the
release manifest over the protected ones, and generates the catalogue source
and the resource script that embed them.

A development build generates a small sample payload; a release build names a
folder of real files (--source). In both, the rows for the uninstaller and the
updater are this build's own programs (--program NAME=PATH), byte for byte.

Outputs:
  OUT/                    the 76 files under their installed names
  GENERATED/PayloadCatalogue.cpp, GENERATED/Payload.rc
Generated files are rewritten only when their content changes.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys

from catalogue import c_wide, read_catalogue, write_if_changed


def sample_text(name):
    """Plain text that says what the sample file stands for."""
    if name == "size-chart.csv":
        return "size,chest_cm,length_cm\r\nS,92,68\r\nM,100,71\r\nL,108,74\r\nXL,116,77\r\n"
    if name.endswith(".csv"):
        return "name,number,size\r\nASHA,7,M\r\nRAVI,10,L\r\n# sample: %s\r\n" % name
    if name.endswith(".json"):
        return '{\n  "sample": "%s",\n  "models": []\n}\n' % name
    return "%s\n\nSample payload file of the development build of Vantrel Tessivo.\n" % name


def sample_bytes(name, size):
    return random.Random(name).randbytes(size)


def with_overlay(program, name):
    """A real PE file made distinct per row by bytes after its image."""
    with open(program, "rb") as f:
        data = f.read()
    return data + ("\0Vantrel sample payload: %s\0" % name).encode("ascii")


# Sample photo packs: a few MiB each, sizes not multiples of anything useful.
SAMPLE_PACK_SIZES = {373: 3_145_728 + 4_099, 374: 2_621_440 + 77, 375: 4_194_304 + 1_001,
                     376: 1_572_864 + 513, 377: 2_097_152 + 9, 378: 1_048_576 + 3}
MODEL_NAMES = ["vantrel-ocr-det.onnx", "vantrel-ocr-rec.onnx", "vantrel-vision.gguf",
               "vantrel-vision-projector.gguf"]


def sample_file(row, args, programs):
    name = row["name"]
    if name in programs:
        with open(programs[name], "rb") as f:
            return f.read()
    if row["id"] == 301:
        with open(args.main_program, "rb") as f:
            return f.read()
    if row["source"] == "photo":
        return sample_bytes(name, SAMPLE_PACK_SIZES[row["id"]])
    if name.endswith(".exe"):
        return with_overlay(args.standin_program, name)
    if name.endswith(".dll"):
        return with_overlay(args.standin_library, name)
    if name.endswith(".onnx") or name.endswith(".gguf"):
        return (b"GGUF" if name.endswith(".gguf") else b"ONNX") + sample_bytes(name, 48_000)
    return sample_text(name).encode("utf-8")


def offline_assets(out):
    lines = []
    for model in MODEL_NAMES:
        with open(os.path.join(out, model), "rb") as f:
            lines.append("%s  %s\r\n" % (hashlib.sha256(f.read()).hexdigest(), model))
    return "".join(lines).encode("ascii")


def rc_path(path):
    return '"' + os.path.abspath(path).replace("\\", "/") + '"'


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--catalogue", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--generated", required=True)
    p.add_argument("--signer", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--edition", required=True)
    p.add_argument("--source", default="", help="folder of real payload files (release build)")
    p.add_argument("--main-program")
    p.add_argument("--standin-program")
    p.add_argument("--standin-library")
    p.add_argument("--program", action="append", default=[], help="NAME=PATH of a program this build made")
    args = p.parse_args()

    rows = read_catalogue(args.catalogue)
    if len(rows) != 76 or sum(r["listed"] for r in rows) != 50:
        sys.exit("build-payload: the catalogue must have 76 rows, 50 of them listed in the release manifest")
    programs = dict(item.split("=", 1) for item in args.program)
    if not args.source and not (args.main_program and args.standin_program and args.standin_library):
        sys.exit("build-payload: a sample payload needs --main-program, --standin-program and --standin-library")
    os.makedirs(args.out, exist_ok=True)
    os.makedirs(args.generated, exist_ok=True)

    # Every file but the offline asset list (it lists the models) and the
    # release manifest pair (it lists everything else).
    derived = {"offline-assets.sha256", "vantrel-release.dat", "vantrel-release.sig"}
    for row in rows:
        if row["name"] in derived:
            continue
        target = os.path.join(args.out, row["name"])
        if args.source and row["name"] not in programs:
            shutil.copyfile(os.path.join(args.source, row["name"]), target + ".tmp")
            os.replace(target + ".tmp", target)
        else:
            write_if_changed(target, sample_file(row, args, programs))
    if args.source:
        shutil.copyfile(os.path.join(args.source, "offline-assets.sha256"), os.path.join(args.out, "offline-assets.sha256"))
    else:
        write_if_changed(os.path.join(args.out, "offline-assets.sha256"), offline_assets(args.out))

    listed = [os.path.join(args.out, r["name"]) for r in rows if r["listed"]]
    manifest_path = os.path.join(args.out, "vantrel-release.dat")
    old_manifest = open(manifest_path, "rb").read() if os.path.exists(manifest_path) else None
    staging = os.path.join(args.generated, "release-staging")
    os.makedirs(staging, exist_ok=True)
    subprocess.run([args.signer, "release", args.key, "--version", args.version, "--edition", args.edition,
                    "--out", staging] + listed, check=True)
    # ECDSA signatures differ on every signing: keep the old pair when the
    # manifest is unchanged, so that an unchanged payload does not rebuild.
    new_manifest = open(os.path.join(staging, "vantrel-release.dat"), "rb").read()
    if new_manifest != old_manifest or not os.path.exists(os.path.join(args.out, "vantrel-release.sig")):
        for name in ("vantrel-release.dat", "vantrel-release.sig"):
            os.replace(os.path.join(staging, name), os.path.join(args.out, name))

    digests, sizes = {}, {}
    for row in rows:
        with open(os.path.join(args.out, row["name"]), "rb") as f:
            data = f.read()
        digests[row["id"]] = hashlib.sha256(data).hexdigest()
        sizes[row["id"]] = len(data)

    catalogue = ["// Generated by the payload build from setup/payload/catalogue.txt; do not edit.",
                 '#include "setup/payload/Payload.h"', "",
                 "namespace vantrel {", "", "namespace {", "",
                 "constexpr PayloadEntry kCatalogue[] = {"]
    for row in rows:
        catalogue.append('    {%d, %s, %s, "%s"},' % (row["id"], c_wide(row["name"]),
                                                      "true" if row["keep"] else "false", digests[row["id"]]))
    catalogue += ["};", "", "constexpr PhotoPackEntry kPhotoPacks[] = {"]
    for row in rows:
        if row["source"] == "photo":
            catalogue.append('    {%d, %s, %dULL, "%s"},' % (row["id"], c_wide(row["name"]), sizes[row["id"]],
                                                             digests[row["id"]]))
    catalogue += ["};", "", "}  // namespace", "",
                  "std::span<const PayloadEntry> PayloadCatalogue() { return kCatalogue; }",
                  "std::span<const PhotoPackEntry> PhotoPackTable() { return kPhotoPacks; }",
                  "std::size_t SignedEntryCount() { return %d; }" % sum(r["listed"] for r in rows), "",
                  "}  // namespace vantrel", ""]
    write_if_changed(os.path.join(args.generated, "PayloadCatalogue.cpp"), "\n".join(catalogue))

    rc = ["// Generated by the payload build; do not edit.", "#include <windows.h>", ""]
    for row in rows:
        if row["source"] == "resource":
            rc.append("%d RCDATA %s" % (row["id"], rc_path(os.path.join(args.out, row["name"]))))
    write_if_changed(os.path.join(args.generated, "Payload.rc"), "\n".join(rc) + "\n")


if __name__ == "__main__":
    main()
