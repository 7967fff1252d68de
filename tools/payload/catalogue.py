"""The payload catalogue setup/payload/catalogue.txt, read in one place for
every generator: one row per customer file, five fields separated by |."""
import os
import sys


def read_catalogue(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("|")
            if len(fields) != 5:
                sys.exit("catalogue.txt: a row needs five fields separated by |: " + line)
            rid, name, source, keep, listed = fields
            if keep not in ("yes", "no"):
                sys.exit("catalogue.txt: the keep field must be yes or no: " + line)
            rows.append({"id": int(rid), "name": name, "source": source,
                         "keep": keep == "yes", "listed": listed == "yes"})
    return rows


def c_wide(text):
    """A C++ wide string literal of the text."""
    return 'L"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_if_changed(path, data):
    """Rewrites the file only when its content changes, so that an unchanged
    catalogue rebuilds nothing."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
