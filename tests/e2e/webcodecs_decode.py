#!/usr/bin/python3
"""Decodes a live stream file with WebCodecs in headless Chromium, as the desktop app would.

  webcodecs_decode.py [--wait SECONDS] [--optimize-for-latency] FILE

Serves webcodecs_decode.html and FILE on 127.0.0.1 and lets Chromium's VideoDecoder take the
stream one chunk at a time: each chunk's frame is awaited (up to SECONDS, default 2) before the
next chunk goes in, and flush() comes only after the last. configure() gets exactly codec,
codedWidth, codedHeight and description, as in the app; --optimize-for-latency adds that hint
for comparison.

Prints the page's result as one JSON object: frames, configures, supported (isConfigSupported
per configuration), chunks (per chunk: chunk, index, key, timestamp in µs, width and height
configured, out, heldBack, lateBy (later chunks in before its frame came out, or "flush"),
outputTimestamp, codedWidth/Height, displayWidth/Height, error), outputs, flushOutputs,
heldBack (chunks whose frame was not out before the next went in), errors, sizes (display
sizes in order), truncatedTail, timedOut, decodeMs, timeline (["in", chunk], ["out",
timestamp], ["flush"] as they happened); and from this script seconds and failures (why the
stream would not play live; empty when it would).

Exit 0 when failures is empty, 1 otherwise, 77 when chromium is not installed, 2 on bad usage.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import live_stream  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webcodecs_decode.html")


def serve(stream, page):
    """An HTTP server on a free port of 127.0.0.1: GET / the page, GET /stream the stream,
    POST /result the page's answer (then `done` is set)."""
    state = {"result": None, "done": threading.Event()}

    class Handler(http.server.BaseHTTPRequestHandler):
        def _send(self, status, body, kind):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/":
                self._send(200, page, "text/html; charset=utf-8")
            elif path == "/stream":
                self._send(200, stream, "application/octet-stream")
            else:
                self._send(404, b"", "text/plain")

        def do_POST(self):
            if self.path != "/result":
                self._send(404, b"", "text/plain")
                return
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            try:
                state["result"] = json.loads(body)
            except ValueError:
                state["result"] = {"errors": [f"unreadable result: {body[:200]!r}"]}
            self._send(200, b"", "text/plain")
            state["done"].set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, state


def stop(process):
    """Ends Chromium and the helpers it started (its own process group)."""
    if process.poll() is not None:
        return
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def failures(result, frames, configurations):
    """Why the stream would not play live in the app; empty when it would."""
    found = []
    if result.get("timedOut"):
        found.append("the page ran out of time")
    if result.get("errors"):
        found.append(f"{len(result['errors'])} errors")
    if result.get("heldBack"):
        found.append(f"{len(result['heldBack'])} chunks held back")
    chunks = result.get("chunks", [])
    if len(chunks) != frames:
        found.append(f"{len(chunks)} chunks submitted, the stream has {frames} frames")
    missing = [c["chunk"] for c in chunks if not c.get("out")]
    if missing:
        found.append(f"{len(missing)} chunks without a frame")
    if result.get("configures") != configurations:
        found.append(f"{result.get('configures')} configures, the stream has {configurations} "
                     f"configurations")
    return found


def main(argv):
    args = argv[1:]
    wait, latency = 2.0, False
    try:
        while len(args) > 1 and args[0].startswith("--"):
            if args[0] == "--wait":
                wait = float(args[1])
                args = args[2:]
            elif args[0] == "--optimize-for-latency":
                latency = True
                args = args[1:]
            else:
                raise ValueError(args[0])
    except (ValueError, IndexError):
        args = []
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    chromium = shutil.which("chromium")
    if not chromium:
        print("chromium is not installed", file=sys.stderr)
        return 77
    try:
        with open(args[0], "rb") as f:
            stream = f.read()
    except OSError as error:
        print(error, file=sys.stderr)
        return 2
    # The page parses on its own, as the app does; these counts are what it should arrive at.
    malformed = None
    try:
        messages = live_stream.parse(stream)
    except live_stream.Truncated as cut:
        messages = cut.messages
    except live_stream.Malformed as error:
        messages = []
        malformed = str(error)
    frames = sum(1 for m in messages if m["type"] == live_stream.FRAME)
    configurations = len(messages) - frames

    timeout = 60 + 0.05 * frames
    with open(PAGE, "rb") as f:
        server, state = serve(stream, f.read())
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="webcodecs-") as scratch:
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        # The page stops itself 10 s before the hard limit so that a slow run still reports.
        url = (f"http://127.0.0.1:{server.server_address[1]}/?wait={round(wait * 1000)}"
               f"&budget={round((timeout - 10) * 1000)}&latency={int(latency)}")
        log = open(os.path.join(scratch, "chromium.log"), "w+b")
        process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", f"--user-data-dir={os.path.join(scratch, 'profile')}", url],
            env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)
        late = False
        try:
            while not state["done"].wait(0.2):
                late = time.monotonic() > started + timeout
                if late or process.poll() is not None:
                    break
        finally:
            stop(process)
            server.shutdown()
            server.server_close()
        result = state["result"]
        if result is None:
            log.seek(0)
            tail = log.read().decode(errors="replace")[-3000:]
            why = (f"no result within {timeout:.0f} s" if late else
                   f"chromium exited with status {process.returncode}")
            result = {"errors": [why], "chromiumLog": tail}
        log.close()
    result["seconds"] = round(time.monotonic() - started, 2)
    result["failures"] = failures(result, frames, configurations)
    if malformed:
        result["failures"].insert(0, f"malformed stream: {malformed}")
    print(json.dumps(result))
    return 1 if result["failures"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
