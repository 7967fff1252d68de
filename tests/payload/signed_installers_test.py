#!/usr/bin/env python3
"""The signed programs as a tool of the field sees them, on the host: every
program the build signed verifies with osslsigncode against the development
root, by the signer its build names (the programs that ship by "Vantrel",
their test builds by "Vantrel test build"), and passes the build's own
certificate table check; and the tampered installer copies of
make-signed-installers.py are refused by the check that owns each case (the
same copies that signed_programs_test judges under Wine).

usage: signed_installers_test.py VARIANTS_DIR OSSLSIGNCODE ROOT VANTREL_PACK BIN_DIR
                                 SHIPPED_CERTIFICATE TEST_BUILD_CERTIFICATE
"""
import os
import subprocess
import sys

failures = []
variants, osslsigncode, root, pack, bin_dir, shipped_certificate, test_build_certificate = sys.argv[1:8]
PROGRAMS = ("Vantrel Setup.exe", "Vantrel Updater.exe", "VantrelUninstall.exe")


def check(condition, what):
    if not condition:
        failures.append(what)


def run(*args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode(errors="replace")


def verify(path):
    return run(osslsigncode, "verify", "-CAfile", root, "-in", path)


def subject_of(certificate):
    code, text = run("openssl", "x509", "-in", certificate, "-noout", "-subject", "-nameopt", "compat")
    if code != 0 or not text.startswith("subject="):
        sys.exit("cannot read the subject of %s: %s" % (certificate, text))
    return text.strip()[len("subject="):]


def signer_of(verify_output):
    """The subject of the first signer osslsigncode names."""
    for line in verify_output.splitlines():
        if line.strip().startswith("Subject:"):
            return line.split("Subject:", 1)[1].strip()
    return None


# Every signed program: a valid signature by its own signer, and a
# certificate table the build's check accepts.
for folder, certificate in ((bin_dir, shipped_certificate),
                            (os.path.join(bin_dir, "test-switches"), test_build_certificate)):
    expected = subject_of(certificate)
    for name in PROGRAMS:
        program = os.path.join(folder, name)
        code, text = verify(program)
        check(code == 0 and "Signature verification: ok" in text, "%s does not verify:\n%s" % (program, text))
        check(signer_of(text) == expected, "%s is signed by %s, not %s" % (program, signer_of(text), expected))
        code, text = run(pack, "check-signature", program)
        check(code == 0, "the certificate table check refuses %s: %s" % (program, text))
check("test build" in subject_of(test_build_certificate), "the test builds' signer does not say \"test build\"")

# The tamper table: osslsigncode's verdict, and the build's own check.
VERIFY_CASES = (
    # file, accepted, a line osslsigncode prints
    ("intact.exe", True, "Signature verification: ok"),
    ("archive-byte-changed.exe", False, "MISMATCH"),
    ("byte-after-table.exe", False, "No signature found"),
    ("unsigned.exe", False, "No signature found"),
)
for name, accepted, line in VERIFY_CASES:
    code, text = verify(os.path.join(variants, name))
    check((code == 0) == accepted and line in text,
          "osslsigncode verify %s: exit %d, expected %s with \"%s\":\n%s"
          % (name, code, "acceptance" if accepted else "refusal", line, text))

CHECK_CASES = (
    # file, exit code, what the check says
    ("intact.exe", 0, ""),
    ("data-in-table.exe", 1, "The certificate table holds data after its signature: sign the program again "
                             "from its unsigned build."),
    ("byte-after-table.exe", 1, "The program has no certificate table at its end: sign it after everything else "
                                "is appended to it."),
)
for name, expected_code, sentence in CHECK_CASES:
    path = os.path.join(variants, name)
    code, text = run(pack, "check-signature", path)
    check(code == expected_code and text == ("vantrel-pack: %s: %s\n" % (path, sentence) if sentence else ""),
          "vantrel-pack check-signature %s: exit %d, printed %r" % (name, code, text))

for failure in failures:
    print("FAIL:", failure)
print("%s: %d failures" % (os.path.basename(sys.argv[0]), len(failures)))
sys.exit(1 if failures else 0)
