"""A pyftpdlib server on 127.0.0.1 that takes uploads at a bounded rate, so
that a browser test has time to click Cancel during a transfer.

Prints "PORT <n>" once it listens (a port below 32768, which the control's
16-bit port field holds), then serves until it is stopped.
"""
import argparse
import logging
import random
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--bytes-per-second", type=int, required=True)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Data(ThrottledDTPHandler):
        read_limit = args.bytes_per_second

    class Handler(FTPHandler):
        authorizer = None

    Handler.authorizer = authorizer
    Handler.dtp_handler = Data
    Handler.use_gmt_times = True
    Handler.permit_foreign_addresses = False
    Handler.auth_failed_timeout = 0
    server = None
    for _ in range(200):
        try:
            server = FTPServer(("127.0.0.1", random.randrange(20000, 32768)), Handler)
            break
        except OSError:
            continue
    if server is None:
        sys.exit("no free port below 32768")
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
