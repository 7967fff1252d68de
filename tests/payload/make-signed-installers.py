#!/usr/bin/env python3
"""Makes copies of the signed installer that differ from it in one way each,
for the suites that judge the same files three ways: signed_installers_test
(osslsigncode and the build's own certificate table check, on the host) and
signed_programs_test (WinVerifyTrust and the installer's own archive reading,
under Wine).

usage: make-signed-installers.py INSTALLER OSSLSIGNCODE OUT_DIR
writes into OUT_DIR:
  intact.exe               the installer as the build signed it
  archive-byte-changed.exe one byte of the setup archive changed (the low
                           byte of the packed program's size)
  byte-after-table.exe     one zero byte after the certificate table
  data-in-table.exe        eight bytes inside the certificate table, after
                           the signature, with the table's lengths grown to
                           cover them
  unsigned.exe             the signature removed by osslsigncode
"""
import os
import struct
import subprocess
import sys

installer, osslsigncode, out = sys.argv[1:4]
os.makedirs(out, exist_ok=True)
image = open(installer, "rb").read()


def security_entry(data):
    """The file offset of the security directory entry of a PE32+ image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 24)[0] != 0x20B:
        sys.exit("make-signed-installers: %s is no 64-bit program" % installer)
    return pe + 24 + 112 + 4 * 8


entry_at = security_entry(image)
table_offset, table_size = struct.unpack_from("<II", image, entry_at)
if table_size == 0 or table_offset + table_size != len(image):
    sys.exit("make-signed-installers: %s is not signed" % installer)


def write(name, data):
    with open(os.path.join(out, name + ".tmp"), "wb") as f:
        f.write(data)
    os.replace(os.path.join(out, name + ".tmp"), os.path.join(out, name))


write("intact.exe", image)

# The index is the 56 bytes before the table minus the footer; its entry's
# offset is 16 bytes into it, and the packed size 4 bytes into the entry.
packed_entry = struct.unpack_from("<Q", image, table_offset - 56 + 16)[0]
changed = bytearray(image)
changed[packed_entry + 4] ^= 0x01
write("archive-byte-changed.exe", bytes(changed))

write("byte-after-table.exe", image + b"\0")

hidden = bytearray(image + b"HIDDEN!!")
struct.pack_into("<I", hidden, entry_at + 4, table_size + 8)
length = struct.unpack_from("<I", hidden, table_offset)[0]
struct.pack_into("<I", hidden, table_offset, length + 8)
write("data-in-table.exe", bytes(hidden))

target = os.path.join(out, "unsigned.exe")
subprocess.run([osslsigncode, "remove-signature", "-in", installer, "-out", target + ".tmp"],
               check=True, stdout=subprocess.DEVNULL)
os.replace(target + ".tmp", target)
