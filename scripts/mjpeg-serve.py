#!/usr/bin/env python3
"""Serves a folder of JPEG pictures as one Motion JPEG stream over HTTP, the way a network camera
does (multipart/x-mixed-replace), to any number of clients at once, at a fixed rate, from the
first picture again after the last. Every client gets the same pictures at the same moments.
For measurements only: scripts/measure-cpu.sh runs it on its own processor, scripts/soak.sh
--http runs it with dropped connections.

    mjpeg-serve.py FOLDER PORT [RATE] [--drop-every SECONDS [--down SECONDS] [--log FILE]]
                                                  (http://127.0.0.1:PORT/video.mjpg)

--drop-every cuts every client's connection every SECONDS, as a camera that falls off the
network does, and then closes each new connection without an answer for --down seconds
(default 5). --log FILE gets one line per event: "<unix time> connect" for each client served,
"<unix time> drop" for each cut.
"""
import argparse
import glob
import http.server
import os
import socket
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("port", type=int)
parser.add_argument("rate", type=float, nargs="?", default=15.0)
parser.add_argument("--drop-every", type=float, default=0.0)
parser.add_argument("--down", type=float, default=5.0)
parser.add_argument("--log")
args = parser.parse_args()
folder, port, rate = args.folder, args.port, args.rate
pictures = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(folder, "*.jpg")))]
if not pictures:
    raise SystemExit("mjpeg-serve: no .jpg pictures in " + folder)

log_lock = threading.Lock()


def log(what):
    if not args.log:
        return
    with log_lock, open(args.log, "a") as f:
        f.write("%.3f %s\n" % (time.time(), what))


# One clock for all clients: a picture number that advances at the rate. A drop raises the
# generation; every client served in an older one is cut.
tick = threading.Condition()
current = 0
generation = 0
down_until = 0.0


def advance():
    global current
    start = time.monotonic()
    while True:
        n = int((time.monotonic() - start) * rate) + 1
        time.sleep(max(0.0, start + n / rate - time.monotonic()))
        with tick:
            current = n
            tick.notify_all()


def drop_now_and_then():
    global generation, down_until
    while True:
        time.sleep(args.drop_every)
        with tick:
            generation += 1
            down_until = time.monotonic() + args.down
            tick.notify_all()
        log("drop")


class Stream(http.server.BaseHTTPRequestHandler):
    def handle(self):
        with tick:
            refused = time.monotonic() < down_until
        if refused:
            return  # closed without a word, as an unreachable camera's forwarder does
        super().handle()

    def do_GET(self):
        with tick:
            mine = generation
        log("connect")
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        seen = current
        try:
            while True:
                with tick:
                    tick.wait_for(lambda: current != seen or generation != mine)
                    if generation != mine:
                        self.connection.shutdown(socket.SHUT_RDWR)
                        self.close_connection = True
                        return
                    seen = current
                jpeg = pictures[seen % len(pictures)]
                self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg))
                self.wfile.write(jpeg)
                self.wfile.write(b"\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass

    def log_message(self, *args):
        pass


threading.Thread(target=advance, daemon=True).start()
if args.drop_every > 0:
    threading.Thread(target=drop_now_and_then, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Stream)
server.daemon_threads = True
server.serve_forever()
