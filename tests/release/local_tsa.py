#!/usr/bin/env python3
"""A local RFC 3161 time-stamp authority for the release test: answers each POSTed
TimeStampReq with `openssl ts -reply`, signed by a test TSA certificate.

  local_tsa.py --port N --cert tsa.pem --key tsa.key --ca ca.pem --work DIR
"""
import argparse
import http.server
import os
import subprocess
import tempfile

CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {work}/serial
crypto_device = builtin
signer_cert = {cert}
certs = {ca}
signer_key = {key}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("port", "cert", "key", "ca", "work"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    config = os.path.join(args.work, "tsa.cnf")
    with open(config, "w") as f:
        f.write(CONFIG.format(work=args.work, cert=args.cert, key=args.key, ca=args.ca))
    with open(os.path.join(args.work, "serial"), "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            request = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with tempfile.TemporaryDirectory(dir=args.work) as tmp:
                query = os.path.join(tmp, "query.tsq")
                reply = os.path.join(tmp, "reply.tsr")
                with open(query, "wb") as f:
                    f.write(request)
                result = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                                         "-out", reply], capture_output=True)
                if result.returncode != 0:
                    self.send_error(500, result.stderr.decode(errors="replace")[:200])
                    return
                with open(reply, "rb") as f:
                    body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    http.server.HTTPServer(("127.0.0.1", int(args.port)), Handler).serve_forever()


if __name__ == "__main__":
    main()
