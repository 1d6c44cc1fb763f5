#!/usr/bin/env python3
"""Serves a folder of JPEG pictures as one Motion JPEG stream over HTTP, the way a network camera
does (multipart/x-mixed-replace), to any number of clients at once, at a fixed rate, from the
first picture again after the last. Every client gets the same pictures at the same moments.
For measurements only: scripts/measure-cpu.sh runs it on its own processor.

    mjpeg-serve.py FOLDER PORT [RATE]      (http://127.0.0.1:PORT/video.mjpg)
"""
import glob
import http.server
import os
import sys
import threading
import time

folder, port = sys.argv[1], int(sys.argv[2])
rate = float(sys.argv[3]) if len(sys.argv) > 3 else 15.0
pictures = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(folder, "*.jpg")))]
if not pictures:
    sys.exit("mjpeg-serve: no .jpg pictures in " + folder)

# One clock for all clients: a picture number that advances at the rate.
tick = threading.Condition()
current = 0


def advance():
    global current
    start = time.monotonic()
    while True:
        n = int((time.monotonic() - start) * rate) + 1
        time.sleep(max(0.0, start + n / rate - time.monotonic()))
        with tick:
            current = n
            tick.notify_all()


class Stream(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        seen = current
        try:
            while True:
                with tick:
                    tick.wait_for(lambda: current != seen)
                    seen = current
                jpeg = pictures[seen % len(pictures)]
                self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg))
                self.wfile.write(jpeg)
                self.wfile.write(b"\r\n")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


threading.Thread(target=advance, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Stream)
server.daemon_threads = True
server.serve_forever()
