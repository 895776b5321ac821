#!/usr/bin/env python3
"""Serves a directory over HTTPS on 127.0.0.1 (a port the system picks).

usage: https-serve.py DIR CERT KEY PORTFILE
The port is written to PORTFILE once the server listens; requests are logged
on standard error.
"""
import functools
import http.server
import os
import ssl
import sys


def main():
    directory, cert, key, port_file = sys.argv[1:5]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
