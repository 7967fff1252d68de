#!/usr/bin/env python3
"""The production nginx configuration of the update server (deploy/nginx/
vantrel-updates.conf), run through deploy/nginx/local-nginx as the demo runs
it, answers as the README promises: the manifest pair never cached, objects
immutable for a year and served in single byte ranges, the patch index pair
like the manifest pair, exactly the published
bytes, nothing else served, only GET and HEAD.

usage: update_server_config_test.py REPOSITORY
"""
import hashlib
import http.client
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(keys):
    def run(*args):
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=update server test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout", keys + "/ca.key", "-out", keys + "/ca.pem")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-keyout", keys + "/server.key", "-out", keys + "/server.csr")
    with open(keys + "/server.ext", "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", keys + "/server.csr", "-CA", keys + "/ca.pem", "-CAkey", keys + "/ca.key",
        "-CAcreateserial", "-days", "1", "-extfile", keys + "/server.ext", "-out", keys + "/server.pem")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    repository = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vantrel-nginx-")
    os.chmod(work, 0o755)
    keys, root, server = work + "/keys", work + "/root", work + "/server"
    os.makedirs(keys)
    make_certificates(keys)

    manifest, signature = b"VANTREL-UPDATE-1\nversion=7.81\n", b"ab" * 64
    obj = bytes(range(256)) * 4
    digest = hashlib.sha256(obj).hexdigest()
    write(root + "/server-id/latest.dat", manifest)
    write(root + "/server-id/latest.sig", signature)
    deltas, deltas_signature = b"VANTREL-DELTAS-1\n", b"cd" * 64
    write(root + "/server-id/deltas.dat", deltas)
    write(root + "/server-id/deltas.sig", deltas_signature)
    write(root + "/objects/" + digest, obj)
    write(root + "/objects/notes.txt", b"not an object")
    write(root + "/objects/" + digest.upper(), obj)
    write(root + "/server-id/other.dat", b"other")
    write(root + "/index.html", b"<html></html>")
    for folder, _, _ in os.walk(work):
        os.chmod(folder, 0o755)

    port = free_port()
    subprocess.run([repository + "/deploy/nginx/local-nginx", server, str(port), keys + "/server.pem",
                    keys + "/server.key", root], check=True)
    conf = server + "/nginx.conf"
    subprocess.run(["nginx", "-t", "-q", "-e", server + "/error.log", "-c", conf], check=True)
    subprocess.run(["nginx", "-e", server + "/error.log", "-c", conf], check=True)
    try:
        context = ssl.create_default_context(cafile=keys + "/ca.pem")
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

        def request(method, path, headers=None):
            connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=10)
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            body = response.read()
            connection.close()
            return response, body

        for path, body in (("/server-id/latest.dat", manifest), ("/server-id/latest.sig", signature),
                           ("/server-id/deltas.dat", deltas), ("/server-id/deltas.sig", deltas_signature)):
            response, data = request("GET", path, {"Accept-Encoding": "gzip"})
            check(response.status == 200 and data == body, path + ": the published bytes")
            check(response.getheader("Cache-Control") == "no-store", path + ": never cached")
            check(response.getheader("Content-Type") == "application/octet-stream", path + ": bytes")
            check(response.getheader("Content-Encoding") is None, path + ": not compressed")

        path = "/objects/" + digest
        response, data = request("GET", path, {"Accept-Encoding": "gzip"})
        check(response.status == 200 and data == obj, "object: the published bytes")
        check(response.getheader("Cache-Control") == "public, max-age=31536000, immutable",
              "object: immutable for a year")
        check(response.getheader("Accept-Ranges") == "bytes", "object: ranges offered")
        check(response.getheader("Content-Encoding") is None, "object: not compressed")
        response, data = request("GET", path, {"Range": "bytes=1000-"})
        check(response.status == 206 and data == obj[1000:], "object: resumed from a byte")
        check(response.getheader("Content-Range") == "bytes 1000-1023/1024", "object: its range")
        response, data = request("GET", path, {"Range": "bytes=0-1,5-6"})
        check(response.status == 200 and data == obj, "object: several ranges get the whole file")
        response, data = request("HEAD", path)
        check(response.status == 200 and data == b"", "object: HEAD answered")
        for method in ("POST", "PUT", "DELETE"):
            response, _ = request(method, path)
            check(response.status in (403, 405), "object: %s refused" % method)

        for path in ("/", "/index.html", "/objects/notes.txt", "/objects/" + digest.upper(), "/objects/",
                     "/server-id/", "/server-id/other.dat", "/objects/" + digest + "/", "/keys/ca.key"):
            response, _ = request("GET", path)
            check(response.status == 404, path + ": not served")
    finally:
        subprocess.run(["nginx", "-e", server + "/error.log", "-c", conf, "-s", "stop"], check=False)
        subprocess.run(["rm", "-rf", work], check=False)

    for failure in failures:
        print("FAILED:", failure)
    print("%d checks failed" % len(failures) if failures else "update server configuration: all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
