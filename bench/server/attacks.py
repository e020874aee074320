#!/usr/bin/env python3
"""Attacks on pelirow-server's memory, run by attack-bench.sh (by hand, loopback only).

    python3 attacks.py chunk-line    --port PORT --pid PID [--connections 4] [--seconds 10]
    python3 attacks.py chunk-trailer --port PORT --pid PID [--connections 4] [--seconds 10]
    python3 attacks.py flood         --port PORT --pid PID [--sends 1000] [--connections 4]
    python3 attacks.py slow-readers  --port PORT --pid PID [--readers 1000] [--seconds 5]

chunk-line     CONNECTIONS connections each send the head of a chunked POST of the mail page and
               then a chunk-size line that never ends ("1;" and "a" after "a"), as fast as the
               server reads, for SECONDS seconds.
chunk-trailer  the same, but the chunked body ends ("0\\r\\n") and its trailer section never does.
flood          SENDS sends, each a body of 64 KiB of '"' (sent as %22), from one address to as
               many made-up recipients (r0001, r0002, ...) that never read their mail; CONNECTIONS
               keep-alive connections send one after another.
slow-readers   one address gets MAILS mails of 64 KiB of '"', so that a poll of it lists about
               800 KB; then READERS connections, each with a small receive buffer, poll as that
               address and never read the reply. For SECONDS seconds an ordinary pupil on another
               computer (PUPIL_SOURCE, 127.0.0.2) polls, a poll every INTERVAL (0.1) s, timing
               each.

The server's memory is its VmRSS and VmHWM (the peak) from /proc/PID/status, in KiB; PID is the
server's process. Each attack prints what it saw and then one line "RESULT key=value ..." for the
script. Standard library only. Every connection it opens, it closes.
"""

import argparse
import collections
import os
import resource
import selectors
import socket
import statistics
import sys
import time
import urllib.parse

PATH = "/webmail/webmail.php"
SENT = "送信しました".encode()
TOKEN_FIELD = b'name="token" value="'
ENTRY_END = b"#s#"
BODY_64K_QUOTES = b"%22" * 65536  # 64 KiB of '"', form-encoded


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < needed:
        sys.exit(f"{os.path.basename(sys.argv[0])}: {needed} open files needed, "
                 f"the hard limit is {hard} (ulimit -Hn)")


class Memory:
    """The server's VmRSS and VmHWM in KiB; every reading counts towards the sampled peak."""

    def __init__(self, pid):
        self.path = f"/proc/{pid}/status"
        self.sampled_peak = 0
        self.last_sample = 0.0

    def read(self):
        values = {}
        with open(self.path) as status:
            for line in status:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    values[name] = int(value.split()[0])
        self.sampled_peak = max(self.sampled_peak, values["VmRSS"])
        return values["VmRSS"], values["VmHWM"]

    def rss(self):
        return self.read()[0]

    def sample(self, every=0.05):
        """Reads at most every `every` seconds, however often it is called."""
        now = time.monotonic()
        if now - self.last_sample >= every:
            self.last_sample = now
            self.read()


def mib(n):
    return f"{n / (1024 * 1024):.1f} MiB"


def form(own, to="", subject="", body=b"", token=""):
    """The mail page's form as the program posts it; `body` is already form-encoded."""
    fields = urllib.parse.urlencode({"own": own, "to": to, "subject": subject}).encode()
    return fields + b"&body=" + body + b"&token=" + token.encode() + b"&MailSend=x"


def post(form_body):
    head = (f"POST {PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(form_body)}\r\n\r\n")
    return head.encode() + form_body


def parse_reply(data):
    """(status, body, length) of the reply at the start of `data`, or None while incomplete.
    The server frames every reply by Content-Length."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = bytes(data[:end]).decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    total = end + 4 + length
    if len(data) < total:
        return None
    return status, bytes(data[end + 4:total]), total


def token_of(page):
    at = page.rfind(TOKEN_FIELD)
    if at < 0:
        return ""
    at += len(TOKEN_FIELD)
    return page[at:page.index(b'"', at)].decode()


def exchange(sock, request):
    """One request and its whole reply on a blocking socket: (status, body)."""
    sock.sendall(request)
    data = bytearray()
    while True:
        reply = parse_reply(data)
        if reply:
            return reply[0], reply[1]
        chunk = sock.recv(1 << 18)
        if not chunk:
            raise ConnectionError("the server closed the connection")
        data += chunk


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def wait_for_descriptors(pid, baseline, timeout=60):
    """Waits until the server holds no more descriptors than `baseline`, that is until it has
    closed the attack's connections; the milliseconds that took, or -1 past `timeout` s."""
    started = time.monotonic()
    while descriptors(pid) > baseline:
        if time.monotonic() - started > timeout:
            return -1
        time.sleep(0.01)
    return (time.monotonic() - started) * 1000


def answers_again(port, source=None, timeout=120):
    """Milliseconds until the server answers a request for its start page on a new connection,
    or -1 if it does not within `timeout` seconds."""
    asked = time.monotonic()
    try:
        with connect(port, source=source) as sock:
            sock.settimeout(timeout)
            exchange(sock, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    except OSError:
        return -1
    return (time.monotonic() - asked) * 1000


def connect(port, receive_buffer=None, source=None):
    """A connection to the server; from `source` (another loopback address, another computer
    to the server) when given."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        if receive_buffer:
            # Before connecting, so that the window the server sees stays small.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if source:
            sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
    except OSError:
        sock.close()
        raise
    return sock


def reader_state(sock):
    """What became of a connection that never read: "bytes" (its reply is arriving), "closed"
    (the server ended it before any byte), or "waiting"."""
    try:
        data = sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except BlockingIOError:
        return "waiting"
    except OSError:
        return "closed"
    return "bytes" if data else "closed"


# --- chunk-line, chunk-trailer ------------------------------------------------------------------

CHUNKED_HEAD = b"POST /webmail/webmail.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"


class Endless:
    """One connection that sends `start` and then `filler` over and over, never ending the line."""

    def __init__(self, port, start, filler, selector, started):
        self.sock = connect(port)
        self.sock.setblocking(False)
        self.pending = memoryview(start)
        self.filler = memoryview(filler)
        self.started = started
        self.sent = 0
        self.answer = b""
        self.status = None  # the status line of an answer, if any
        self.answered_at = None
        self.answered_after = None  # bytes sent when the answer came
        self.closed_at = None
        self.how = None  # "closed", "reset"
        self.selector = selector
        selector.register(self.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, self)

    def end(self, how):
        if self.closed_at is None:
            self.closed_at = time.monotonic() - self.started
            self.how = how
            self.selector.unregister(self.sock)
            self.sock.close()

    def close(self):
        """Ours to close, once the attack is over, if the server has not."""
        if self.closed_at is None:
            self.selector.unregister(self.sock)
            self.sock.close()

    def on_event(self, mask):
        if mask & selectors.EVENT_READ:
            try:
                data = self.sock.recv(65536)
            except ConnectionResetError:
                return self.end("reset")
            if not data:
                return self.end("closed")
            if self.answered_at is None:
                self.answered_at = time.monotonic() - self.started
                self.answered_after = self.sent
            self.answer = (self.answer + data)[:200]
            self.status = self.answer.split(b"\r\n", 1)[0].decode("latin-1")
        if mask & selectors.EVENT_WRITE:
            try:
                n = self.sock.send(self.pending)
            except BlockingIOError:
                n = 0
            except (BrokenPipeError, ConnectionResetError):
                return self.end("reset")
            self.sent += n
            self.pending = self.pending[n:]
            if not self.pending:
                self.pending = self.filler

    def describe(self, seconds):
        parts = []
        if self.answered_at is not None:
            parts.append(f"answered \"{self.status}\" at {self.answered_at:.3f} s, "
                         f"after {mib(self.answered_after)} sent")
        else:
            parts.append("no answer")
        if self.closed_at is not None:
            parts.append(f"{self.how} by the server at {self.closed_at:.3f} s, "
                         f"after {mib(self.sent)} sent")
        else:
            parts.append(f"still open after {seconds:g} s, {mib(self.sent)} sent")
        return "; ".join(parts)


def endless_attack(args, start, what):
    memory = Memory(args.pid)
    rss_before = memory.rss()
    baseline = descriptors(args.pid)
    filler = b"a" * (256 * 1024)
    selector = selectors.DefaultSelector()
    started = time.monotonic()
    connections = [Endless(args.port, start, filler, selector, started)
                   for _ in range(args.connections)]
    deadline = started + args.seconds
    while time.monotonic() < deadline and any(c.closed_at is None for c in connections):
        for key, mask in selector.select(timeout=0.05):
            key.data.on_event(mask)
        memory.sample()
    for c in connections:
        c.close()
    # The attack is over: once the server has closed its side too and answers again, what it
    # still holds is what it kept.
    released_ms = wait_for_descriptors(args.pid, baseline)
    again_ms = answers_again(args.port)
    rss_after, peak = memory.read()

    print(f"{args.connections} connections, {what}, {args.seconds:g} s:")
    for i, c in enumerate(connections, 1):
        print(f"  connection {i}: {c.describe(args.seconds)}")
    answered = collections.Counter(c.status.split()[1] for c in connections
                                   if c.status and len(c.status.split()) > 1)
    closed = sum(1 for c in connections if c.closed_at is not None)
    last_close = max((c.closed_at for c in connections if c.closed_at is not None), default=-1)
    most_sent = max(c.sent for c in connections)
    print(f"  after the attack the server closed the connections in {released_ms:.0f} ms, "
          f"then answered a new request in {again_ms:.0f} ms")
    print(f"  server RSS: {rss_before} KiB before, peak {peak} KiB (sampled {memory.sampled_peak}), "
          f"{rss_after} KiB once it answered again")
    answers = ",".join(f"{status}x{n}" for status, n in sorted(answered.items())) or "none"
    print(f"RESULT rss_before_kib={rss_before} peak_kib={peak} sampled_peak_kib={memory.sampled_peak} "
          f"rss_after_kib={rss_after} answers={answers} closed={closed}/{args.connections} "
          f"last_close_s={last_close:.3f} most_sent_mib={most_sent / 1048576:.1f} "
          f"released_ms={released_ms:.0f} again_ms={again_ms:.0f}")


def chunk_line(args):
    # "1;" opens a chunk extension; its name goes on and on, and the line never ends.
    endless_attack(args, CHUNKED_HEAD + b"1;", "a chunk-size line that never ends")


def chunk_trailer(args):
    # The last chunk, then a trailer field whose value goes on and on.
    endless_attack(args, CHUNKED_HEAD + b"0\r\nX-Pad: ", "a trailer section that never ends")


# --- flood ----------------------------------------------------------------------------------------


class Sender:
    """A keep-alive connection making one request at a time, driven by a selector."""

    def __init__(self, port, selector, source=None):
        self.sock = connect(port, source=source)
        self.sock.setblocking(False)
        self.selector = selector
        self.token = ""
        self.pending = memoryview(b"")
        self.data = bytearray()
        selector.register(self.sock, selectors.EVENT_READ, self)

    def send(self, request):
        self.pending = memoryview(request)
        self.data.clear()
        self.write()

    def write(self):
        try:
            n = self.sock.send(self.pending)
        except BlockingIOError:
            n = 0
        self.pending = self.pending[n:]
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.pending else 0)
        self.selector.modify(self.sock, events, self)

    def on_event(self, mask):
        """(status, body) once the reply is whole, else None; ConnectionError if closed."""
        if mask & selectors.EVENT_WRITE and self.pending:
            self.write()
        if mask & selectors.EVENT_READ:
            chunk = self.sock.recv(1 << 18)
            if not chunk:
                raise ConnectionError("closed by the server")
            self.data += chunk
            reply = parse_reply(self.data)
            if reply:
                return reply[0], reply[1]
        return None

    def close(self):
        self.selector.unregister(self.sock)
        self.sock.close()


def flood(args):
    memory = Memory(args.pid)
    rss_before = memory.rss()
    selector = selectors.DefaultSelector()
    statuses = collections.Counter()
    sent_ok = 0
    next_send = 0

    def send_next(sender):
        nonlocal next_send
        next_send += 1
        sender.send(post(form(args.own, to=f"r{next_send:04d}", subject=f"flood {next_send}",
                              body=BODY_64K_QUOTES, token=sender.token)))

    started = time.monotonic()
    senders = [Sender(args.port, selector) for _ in range(min(args.connections, args.sends))]
    for sender in senders:
        send_next(sender)
    busy = len(senders)
    while busy:
        for key, mask in selector.select(timeout=0.05):
            sender = key.data
            try:
                reply = sender.on_event(mask)
            except (ConnectionError, OSError):
                # Its send is lost; the next one goes on a new connection.
                statuses["closed"] += 1
                sender.close()
                sender = Sender(args.port, selector)
                reply = (None, b"")
            if reply is None:
                continue
            status, page = reply
            if status is not None:
                statuses[status] += 1
                if status == 200 and SENT in page:
                    sent_ok += 1
                sender.token = token_of(page)
            if next_send < args.sends:
                send_next(sender)
            else:
                sender.close()
                busy -= 1
        memory.sample()
    seconds = time.monotonic() - started
    rss_after, peak = memory.read()

    answers = ",".join(f"{status}x{n}" for status, n in sorted(statuses.items(), key=str))
    print(f"{args.sends} sends of 64 KiB of '\"' from {args.own} to r0001..r{args.sends:04d} "
          f"on {len(senders)} connections: {seconds:.1f} s")
    print(f"  answers: {answers}; stored (200 with the sent note): {sent_ok}")
    print(f"  server RSS: {rss_before} KiB before, {rss_after} KiB after, peak {peak} KiB")
    print(f"RESULT rss_before_kib={rss_before} rss_after_kib={rss_after} peak_kib={peak} "
          f"sent={sent_ok} answers={answers} seconds={seconds:.2f}")


# --- slow-readers ---------------------------------------------------------------------------------


def slow_readers(args):
    raise_descriptor_limit(args.readers + 64)
    memory = Memory(args.pid)

    # The page that waits: MAILS mails to one address, none of them read.
    stored = collections.Counter()
    with connect(args.port) as feeder:
        token = ""
        for i in range(1, args.mails + 1):
            status, page = exchange(feeder, post(form(args.feeder, to=args.address,
                                                      subject=f"big {i}",
                                                      body=BODY_64K_QUOTES, token=token)))
            stored["stored" if status == 200 and SENT in page else status] += 1
            token = token_of(page)
    print(f"{args.mails} mails of 64 KiB to {args.address}: "
          + ", ".join(f"{what} {n}" for what, n in stored.items()))
    poll_request = post(form(args.address))
    with connect(args.port) as probe:
        status, page = exchange(probe, poll_request)
    listed = page.count(ENTRY_END)
    page_bytes = len(page)
    print(f"a poll of {args.address}: {status}, {page_bytes} bytes, {listed} mails listed")

    rss_before = memory.rss()
    baseline = descriptors(args.pid)
    started = time.monotonic()
    readers = []
    refused = 0
    try:
        for _ in range(args.readers):
            try:
                sock = connect(args.port, args.receive_buffer)
            except OSError:
                refused += 1
                continue
            readers.append(sock)
            try:
                sock.sendall(poll_request)
            except OSError:
                pass  # closed at once: counted below
            memory.sample()
        opened = time.monotonic() - started

        # An ordinary pupil meanwhile, from another computer (PUPIL_SOURCE) on a connection of
        # its own: a poll every INTERVAL seconds (or at once, when the one before took longer).
        # The measurement is taken SECONDS after the readers' polls were all sent, whether or
        # not a poll of the pupil is under way; that poll is then waited for (up to 30 s).
        selector = selectors.DefaultSelector()
        pupil = Sender(args.port, selector, source=args.pupil_source)
        latencies = []
        failures = 0
        window_start = time.monotonic()
        window_end = window_start + args.seconds
        due = window_start
        asked = None  # when the poll under way was sent
        rss_at = None
        while True:
            now = time.monotonic()
            if rss_at is None and now >= window_end:
                rss_at, peak = memory.read()
                states = collections.Counter(reader_state(sock) for sock in readers)
            if rss_at is not None and (asked is None or now - window_end > 30):
                if asked is not None:
                    failures += 1  # no answer within 30 s
                break
            if asked is None and now >= due and now < window_end:
                asked = now
                pupil.send(post(form(args.pupil, token=pupil.token)))
            wake = window_end if rss_at is None else window_end + 30
            if asked is None:
                wake = min(wake, due)
            for key, mask in selector.select(timeout=max(0.0, min(wake - now, 0.05))):
                try:
                    reply = pupil.on_event(mask)
                except OSError:
                    failures += 1
                    due = float("inf")  # the pupil's connection is gone: no more polls
                    asked = None
                    pupil.close()
                    break
                if reply:
                    status, page = reply
                    latencies.append((time.monotonic() - asked) * 1000)
                    if status != 200:
                        failures += 1
                    pupil.token = token_of(page)
                    asked = None
                    due = max(due + args.interval, time.monotonic())
            memory.sample()
        if due != float("inf"):
            pupil.close()
    finally:
        for sock in readers:
            sock.close()
    released_ms = wait_for_descriptors(args.pid, baseline)
    again_ms = answers_again(args.port, args.pupil_source)
    rss_after = memory.rss()

    first = latencies[0] if latencies else -1
    median = statistics.median(latencies) if latencies else -1
    p99 = sorted(latencies)[max(0, -(-len(latencies) * 99 // 100) - 1)] if latencies else -1
    worst = max(latencies) if latencies else -1
    print(f"{args.readers} readers polled as {args.address} and read nothing "
          f"(receive buffer {args.receive_buffer} bytes asked); opened in {opened:.2f} s")
    print(f"  after {args.seconds:g} s: {states['bytes']} had bytes of their reply waiting, "
          f"{states['waiting']} none yet, {states['closed'] + refused} were closed or refused "
          f"by the server without a byte")
    print(f"  ordinary polls as {args.pupil}, one every {args.interval:g} s during {args.seconds:g} s: "
          f"{len(latencies)} answered, {failures} failed; first {first:.2f} ms, "
          f"median {median:.2f} ms, p99 {p99:.2f} ms, max {worst:.2f} ms")
    print(f"  server RSS: {rss_before} KiB before the readers, {rss_at} KiB after {args.seconds:g} s, "
          f"peak {peak} KiB")
    print(f"  once they closed, the server closed its side in {released_ms:.0f} ms and answered "
          f"a new request in {again_ms:.0f} ms; RSS then {rss_after} KiB")
    print(f"RESULT page_bytes={page_bytes} listed={listed} "
          f"rss_before_kib={rss_before} rss_kib={rss_at} peak_kib={peak} rss_after_kib={rss_after} "
          f"polls={len(latencies)} failed={failures} first_ms={first:.2f} p50_ms={median:.2f} "
          f"p99_ms={p99:.2f} max_ms={worst:.2f} opened_s={opened:.2f} "
          f"answering={states['bytes']} waiting={states['waiting']} "
          f"closed={states['closed'] + refused} "
          f"released_ms={released_ms:.0f} again_ms={again_ms:.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="attack", required=True)

    def command(name, function):
        sub = commands.add_parser(name)
        sub.add_argument("--port", type=int, required=True)
        sub.add_argument("--pid", type=int, required=True, help="the server's process")
        sub.set_defaults(run=function)
        return sub

    for name, function in (("chunk-line", chunk_line), ("chunk-trailer", chunk_trailer)):
        sub = command(name, function)
        sub.add_argument("--connections", type=int, default=4)
        sub.add_argument("--seconds", type=float, default=10)
    sub = command("flood", flood)
    sub.add_argument("--sends", type=int, default=1000)
    sub.add_argument("--connections", type=int, default=4)
    sub.add_argument("--own", default="flooder")
    sub = command("slow-readers", slow_readers)
    sub.add_argument("--readers", type=int, default=1000)
    sub.add_argument("--seconds", type=float, default=5)
    sub.add_argument("--mails", type=int, default=12)
    sub.add_argument("--address", default="bigpage")
    sub.add_argument("--feeder", default="feeder")
    sub.add_argument("--pupil", default="pc01")
    sub.add_argument("--pupil-source", default="127.0.0.2",
                     help="the ordinary pupil's computer: a loopback address of its own")
    sub.add_argument("--receive-buffer", type=int, default=4096)
    sub.add_argument("--interval", type=float, default=0.1, help="seconds between ordinary polls")
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
