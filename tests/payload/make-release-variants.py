#!/usr/bin/env python3
"""Makes signed release manifests that differ from the payload's own in one
way each, signed with the build's release key, for the signed-release tests.

usage: make-release-variants.py PAYLOAD_DIR OUT_DIR SIGNER KEY
Each variant is OUT_DIR/NAME.dat with its signature OUT_DIR/NAME.sig.
"""
import hashlib
import os
import subprocess
import sys

payload, out, signer, key = sys.argv[1:5]
os.makedirs(out, exist_ok=True)
manifest = open(os.path.join(payload, "vantrel-release.dat"), "rb").read()
lines = manifest.split(b"\n")[:-1]  # the manifest ends with a line feed
header, entries = lines[:3], lines[3:]


def digest_of(name):
    return hashlib.sha256(open(os.path.join(payload, name), "rb").read()).hexdigest().encode()


def replace_entry(name, new_line):
    return [new_line if line.endswith(b"  " + name) else line for line in entries]


def text(all_lines):
    return b"\n".join(all_lines) + b"\n"


variants = {
    "resigned": text(lines),
    "fifty-one-lines": text(lines + [entries[-1]]),
    "forty-nine-lines": text(header + entries[:-1]),
    "header-only": text(header),
    "photo-declaration-differs": text(header + replace_entry(b"vantrel-photo-230.dll", b"a" * 64 + b"  vantrel-photo-230.dll")),
    "unknown-file": text(header + replace_entry(b"ggml-rpc.dll", digest_of("ggml-rpc.dll") + b"  unknown-extra.dll")),
    "uninstaller-listed": text(header + replace_entry(b"ggml-rpc.dll", digest_of("VantrelUninstall.exe") + b"  VantrelUninstall.exe")),
    "file-changed": text(header + replace_entry(b"ggml.dll", digest_of("llama.dll") + b"  ggml.dll")),
    # A changed file before a line that fails on its own: the earlier line is reported.
    "changed-before-unknown": text(header + replace_entry(b"ggml.dll", digest_of("llama.dll") + b"  ggml.dll")[:-1]
                                   + [b"0" * 64 + b"  unknown-extra.dll"]),
    "upper-case-digest": text(header + replace_entry(b"ggml.dll", digest_of("ggml.dll").upper() + b"  ggml.dll")),
    "short-entry": text(header + entries[:-1] + [b"abc"]),
    "one-space": text(header + replace_entry(b"ggml.dll", digest_of("ggml.dll") + b" ggml.dll")),
    "wrong-version": text([header[0], b"version=7.81", header[2]] + entries),
    "no-edition-line": text(header[:2] + entries),
    "other-edition": text(header[:2] + [b"edition=customer"] + entries),
    "crlf": b"".join(line + b"\r\n" for line in lines),
    "oversized": text(lines) + b"#" * 65536,
}
for name, data in variants.items():
    path = os.path.join(out, name + ".dat")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run([signer, "sign", key, path], check=True)

# Pairs whose signature does not fit: a changed byte under the old signature,
# and the right signature written in upper case.
base_sig = open(os.path.join(out, "resigned.sig"), "rb").read()
changed = bytearray(variants["resigned"])
changed[len(changed) // 2] ^= 1
for name, data, sig in (("unsigned-change", bytes(changed), base_sig),
                        ("upper-case-signature", variants["resigned"], base_sig.upper()),
                        ("signature-with-line-feed", variants["resigned"], base_sig + b"\n")):
    open(os.path.join(out, name + ".dat"), "wb").write(data)
    open(os.path.join(out, name + ".sig"), "wb").write(sig)
