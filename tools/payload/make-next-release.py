#!/usr/bin/env python3
"""Makes the release after this build's one, for update tests and the demo:
a release folder like the payload build's (every file under its installed
name, with the signed release manifest pair), of the next version.

Against the payload it differs in:
  - the main program: one whose version resource says the next version
    (--main-program), signed as the build signs the programs that ship
    (--sign-program, the build's signing script), so that an update installs
    a signed program;
  - ggml.dll: one byte changed, the size kept (a library that changed);
  - vantrel-ocr-characters.txt and THIRD-PARTY-NOTICES.txt: a line added;
  - sample-team-roster.csv: a file the payload does not have;
  - vantrel-release.dat and .sig: the same files listed, for the next
    version, signed with the build's key.
Everything else, the models and photo packs included, is the same, so an
update between the two releases reuses them.

usage: make-next-release.py --payload DIR --out DIR --main-program EXE
           --sign-program SCRIPT --signer SIGNER --key KEY --version V --edition E
Files are rewritten only when their content changes; the main program is
signed with its own modification time as the signing time, so that signing
the same program again gives the same bytes.
"""
import argparse
import os
import shutil
import subprocess
import sys

CHANGED_TEXTS = {
    "vantrel-ocr-characters.txt": b"\xe2\x82\xb9\n",
    "THIRD-PARTY-NOTICES.txt": b"\nNotices reviewed for the next release.\n",
}
CHANGED_LIBRARY = "ggml.dll"
ADDED_FILES = {"sample-team-roster.csv": b"name,number,size\r\nMEERA,11,S\r\nARJUN,23,XL\r\n"}
RELEASE_PAIR = ("vantrel-release.dat", "vantrel-release.sig")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_if_changed(path, data):
    if os.path.exists(path) and read(path) == data:
        return
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def signed_program(program, sign_program, description):
    """The bytes of a signed copy of a program (the build's signing script
    signs in place and checks the certificate table it wrote)."""
    copy = program + ".next-release"
    shutil.copyfile(program, copy)
    try:
        subprocess.run([sign_program, copy, description, str(int(os.stat(program).st_mtime))], check=True)
        return read(copy)
    finally:
        os.remove(copy)


def link_or_copy(source, target):
    """Unchanged files share the payload's data where the file system allows:
    a real payload of gigabytes then costs no second copy."""
    if os.path.exists(target) and os.path.samefile(source, target):
        return
    try:
        os.link(source, target + ".tmp")
    except OSError:
        shutil.copyfile(source, target + ".tmp")
    os.replace(target + ".tmp", target)


def listed_names(manifest):
    """The file names of a release manifest's entry lines."""
    lines = manifest.split(b"\n")
    return [line[66:].decode("ascii") for line in lines[3:] if line]


def main():
    p = argparse.ArgumentParser(description=__doc__)
    for option in ("--payload", "--out", "--main-program", "--sign-program", "--signer", "--key", "--version",
                   "--edition"):
        p.add_argument(option, required=True)
    args = p.parse_args()

    names = [n for n in os.listdir(args.payload) if n not in RELEASE_PAIR]
    if "Vantrel Tessivo.exe" not in names or CHANGED_LIBRARY not in names:
        sys.exit("make-next-release: %s is not a payload folder" % args.payload)
    os.makedirs(args.out, exist_ok=True)
    for name in names:
        source = os.path.join(args.payload, name)
        target = os.path.join(args.out, name)
        if name == "Vantrel Tessivo.exe":
            write_if_changed(target, signed_program(args.main_program, args.sign_program, "Vantrel Tessivo"))
        elif name == CHANGED_LIBRARY:
            changed = bytearray(read(source))
            changed[-2] ^= 0x01
            write_if_changed(target, bytes(changed))
        elif name in CHANGED_TEXTS:
            write_if_changed(target, read(source) + CHANGED_TEXTS[name])
        else:
            link_or_copy(source, target)
    for name, data in ADDED_FILES.items():
        write_if_changed(os.path.join(args.out, name), data)
    expected = set(names) | set(ADDED_FILES) | set(RELEASE_PAIR)
    for name in os.listdir(args.out):
        if name not in expected:
            os.remove(os.path.join(args.out, name))

    # The same protected files as this build's release, for the next version.
    listed = listed_names(read(os.path.join(args.payload, RELEASE_PAIR[0])))
    staging = args.out.rstrip("/") + ".staging"
    os.makedirs(staging, exist_ok=True)
    subprocess.run([args.signer, "release", args.key, "--version", args.version, "--edition", args.edition,
                    "--out", staging] + [os.path.join(args.out, n) for n in listed], check=True)
    # ECDSA signatures differ on every signing: keep the pair while the
    # manifest is unchanged, so that an unchanged release stays byte for byte.
    manifest = os.path.join(args.out, RELEASE_PAIR[0])
    if not os.path.exists(manifest) or read(manifest) != read(os.path.join(staging, RELEASE_PAIR[0])) \
            or not os.path.exists(os.path.join(args.out, RELEASE_PAIR[1])):
        for name in RELEASE_PAIR:
            os.replace(os.path.join(staging, name), os.path.join(args.out, name))
    for name in os.listdir(staging):
        os.remove(os.path.join(staging, name))
    os.rmdir(staging)


if __name__ == "__main__":
    main()
