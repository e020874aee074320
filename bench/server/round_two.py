#!/usr/bin/env python3
"""More attacks on pelirow-server, run by round-two.sh (by hand, loopback only).

    python3 round_two.py teacher-flood --port PORT --pid PID [--addresses 20] [--seconds 60]
                                       [--connections 4]
    python3 round_two.py guessers --port PORT --pid PID [--guessers 32] [--seconds 20]
    python3 round_two.py tls-idle-handshakes --port PORT --pid PID [--handshakes 2000]
                                             [--sources 1] [--stall silent|hello]

teacher-flood  one computer (one network address, one cookie) sends as its ADDRESSES addresses
               (pc01, pc02, ...) mail of 64 KiB of '"' (sent as %22) to the teacher, as fast as
               the server answers, on CONNECTIONS keep-alive connections, for SECONDS seconds.
               What the server keeps of it is the data folder's growth (measured by the
               script).
guessers       GUESSERS guessers sign in to the teacher's page with a wrong password, each from
               a loopback address of its own (127.0.1.1, 127.0.1.2, ...), each again as soon as
               answered, for SECONDS seconds; every wrong password the server checks costs it an
               argon2id hash. Meanwhile an ordinary pupil on another computer (PUPIL_SOURCE,
               127.0.0.2) polls the mail page, a poll every INTERVAL (0.1) s, timing each.
               With --guessers 0 it is the pupil alone: the baseline.
tls-idle-handshakes
               HANDSHAKES connections to an HTTPS server that begin a TLS handshake and never
               finish it: "silent" sends nothing after connecting; "hello" sends the first 10
               bytes of a real ClientHello and stalls. They come from SOURCES loopback addresses
               (127.0.2.1, 127.0.2.2, ...), as many from each. Reports the server's memory
               while they are open, how many the server closed by itself within WATCH (15) s of
               the last connect, and, once they are all closed and the server has closed its
               side, what it kept.

The server's memory is its VmRSS and VmHWM (the peak) from /proc/PID/status, in KiB; PID is the
server's process. Each attack prints what it saw and then one line "RESULT key=value ..." for the
script. Standard library only. Every connection it opens, it closes.
"""

import argparse
import collections
import selectors
import socket
import ssl
import struct
import sys
import time
import urllib.parse

# What the first round's attacks have already: the server's memory and descriptors, the form.
from attacks import (Memory, descriptors, form, raise_descriptor_limit, token_of,
                     wait_for_descriptors)

MAIL_PATH = "/webmail/webmail.php"
SIGN_IN_PATH = "/teacher/sign-in"
SENT = "送信しました".encode()
TOKEN_FIELD = b'name="token" value="'
COMPUTER_COOKIE = "pelirow_pc"
TEACHER = "先生"
BODY_64K_QUOTES = b"%22" * 65536  # 64 KiB of '"', form-encoded


def nearest_rank(values, percent):
    """The value at `percent` of the sorted `values` by nearest rank; -1 if there are none."""
    if not values:
        return -1
    ordered = sorted(values)
    return ordered[max(0, -(-len(ordered) * percent // 100) - 1)]


def by_status(counter):
    return ",".join(f"{status}x{n}" for status, n in sorted(counter.items(), key=str)) or "none"


def loopback_source(base, i):
    """The i-th (from 0) loopback address from 127.BASE.1.1 on: 127.BASE.1.1 .. 127.BASE.1.254,
    then 127.BASE.2.1, ... (`base` is the second and third byte, "0.1" or "0.2")."""
    second, third = (int(part) for part in base.split("."))
    third += i // 254
    return f"127.{second}.{third}.{1 + i % 254}"


# --- HTTP -----------------------------------------------------------------------------------------


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # [(lower-case name, value)]
        self.body = body

    def header(self, name):
        return [value for key, value in self.headers if key == name]

    @property
    def closes(self):
        return any(v.strip().lower() == "close" for v in self.header("connection"))


def parse_reply(data):
    """(Reply, length) of the reply at the start of `data`, or None while it is incomplete.
    The server frames every reply by Content-Length."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = bytes(data[:end]).decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = []
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
        if name.strip().lower() == "content-length":
            length = int(value)
    total = end + 4 + length
    if len(data) < total:
        return None
    return Reply(status, headers, bytes(data[end + 4:total])), total


def request(method, path, port, cookie=None, body=None):
    head = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}"]
    if cookie:
        head.append(f"Cookie: {COMPUTER_COOKIE}={cookie}")
    if body is not None:
        # A form posted from the server's own page: same origin.
        head += [f"Origin: http://127.0.0.1:{port}",
                 "Content-Type: application/x-www-form-urlencoded",
                 f"Content-Length: {len(body)}"]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + (body or b"")


def cookie_of(reply):
    """The computer's cookie the reply sets, or None."""
    for value in reply.header("set-cookie"):
        name, _, rest = value.partition("=")
        if name.strip() == COMPUTER_COOKIE:
            return rest.split(";", 1)[0].strip()
    return None


class Client:
    """A keep-alive connection from `source` making one request at a time, driven by a selector.
    It opens a new connection for the next request when the server has said it closes this one
    or has closed it."""

    def __init__(self, port, selector, source=None):
        self.port = port
        self.selector = selector
        self.source = source
        self.sock = None
        self.pending = memoryview(b"")
        self.data = bytearray()
        self.asked = None  # when the request under way was sent, or None

    def _open(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            if self.source:
                sock.bind((self.source, 0))
            sock.settimeout(5)
            sock.connect(("127.0.0.1", self.port))
        except OSError:
            sock.close()
            raise
        sock.setblocking(False)
        self.sock = sock
        self.selector.register(sock, selectors.EVENT_READ, self)

    def send(self, data):
        """Sends a request, on a new connection if need be; OSError when it cannot connect."""
        if self.sock is None:
            self._open()
        self.pending = memoryview(data)
        self.data.clear()
        self.asked = time.monotonic()
        self._write()

    def _write(self):
        try:
            n = self.sock.send(self.pending)
        except BlockingIOError:
            n = 0
        self.pending = self.pending[n:]
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if self.pending else 0)
        self.selector.modify(self.sock, events, self)

    def on_event(self, mask):
        """The Reply once it is whole, else None; OSError (ConnectionError) if the connection
        ended first. The connection is then closed here."""
        try:
            if mask & selectors.EVENT_WRITE and self.pending:
                self._write()
            if mask & selectors.EVENT_READ:
                chunk = self.sock.recv(1 << 18)
                if not chunk:
                    raise ConnectionError("closed by the server")
                self.data += chunk
                parsed = parse_reply(self.data)
                if parsed:
                    reply = parsed[0]
                    self.asked = None
                    if reply.closes:
                        self.close()
                    return reply
        except OSError:
            self.asked = None
            self.close()
            raise
        return None

    def close(self, reset=False):
        if self.sock is None:
            return
        if reset:
            # Nothing more of what it sent is for the server to read.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.selector.unregister(self.sock)
        self.sock.close()
        self.sock = None


def round_trip(client, data, timeout=30):
    """One request and its reply on `client`, the only connection its selector holds yet."""
    client.send(data)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for key, mask in client.selector.select(timeout=0.5):
            reply = key.data.on_event(mask)
            if reply:
                return reply
    client.close()
    raise TimeoutError("no reply")


def open_mail_page(client, port):
    """GET of the mail page as a new computer: (cookie the server set, token of the page)."""
    reply = round_trip(client, request("GET", MAIL_PATH, port))
    cookie = cookie_of(reply)
    if reply.status != 200 or not cookie:
        sys.exit(f"round_two.py: GET {MAIL_PATH} answered {reply.status}, cookie {cookie!r}")
    return cookie, token_of(reply.body)


# --- teacher-flood --------------------------------------------------------------------------------


def teacher_flood(args):
    memory = Memory(args.pid)
    rss_before = memory.rss()
    selector = selectors.DefaultSelector()
    first = Client(args.port, selector)
    cookie, page_token = open_mail_page(first, args.port)
    addresses = [f"pc{i:02d}" for i in range(1, args.addresses + 1)]
    tokens = dict.fromkeys(addresses, page_token)
    statuses = collections.Counter()
    stored = 0
    made = 0
    bytes_sent = 0
    refusals = collections.Counter()  # status line texts of refused sends, first seen

    def send_next(client):
        nonlocal made, bytes_sent
        own = addresses[made % len(addresses)]
        made += 1
        client.own = own
        data = request("POST", MAIL_PATH, args.port, cookie,
                       form(own, to=TEACHER, subject=f"flood {made}", body=BODY_64K_QUOTES,
                            token=tokens[own]))
        bytes_sent += len(data)
        client.send(data)

    clients = [first] + [Client(args.port, selector) for _ in range(args.connections - 1)]
    started = time.monotonic()
    deadline = started + args.seconds
    for client in clients:
        send_next(client)
    busy = set(clients)
    while busy:
        if time.monotonic() > deadline + 30:
            statuses["unanswered"] += len(busy)
            break
        for key, mask in selector.select(timeout=0.05):
            client = key.data
            try:
                reply = client.on_event(mask)
            except OSError:
                statuses["closed"] += 1  # its send is lost; the next goes on a new connection
            else:
                if reply is None:
                    continue
                statuses[reply.status] += 1
                if reply.status == 200 and SENT in reply.body:
                    stored += 1
                elif reply.status != 200:
                    refusals[reply.status] += 1
                tokens[client.own] = token_of(reply.body) or tokens[client.own]
                cookie = cookie_of(reply) or cookie
            if time.monotonic() < deadline:
                try:
                    send_next(client)
                    continue
                except OSError:
                    statuses["connect failed"] += 1
            client.close()
            busy.discard(client)
        memory.sample()
    seconds = time.monotonic() - started
    for client in clients:
        client.close()
    rss_after, peak = memory.read()

    answers = by_status(statuses)
    print(f"{made} sends of 64 KiB of '\"' from {addresses[0]}..{addresses[-1]} (one computer) "
          f"to {TEACHER} on {len(clients)} connections in {seconds:.1f} s "
          f"({bytes_sent / 1048576:.0f} MiB sent)")
    print(f"  answers: {answers}; stored (200 with the sent note): {stored}")
    print(f"  server RSS: {rss_before} KiB before, {rss_after} KiB after, peak {peak} KiB")
    print(f"RESULT sends={made} stored={stored} answers={answers} seconds={seconds:.1f} "
          f"sent_mib={bytes_sent / 1048576:.0f} rss_before_kib={rss_before} "
          f"rss_after_kib={rss_after} peak_kib={peak}")


# --- guessers -------------------------------------------------------------------------------------


def guessers(args):
    raise_descriptor_limit(args.guessers + 64)
    memory = Memory(args.pid)
    rss_before = memory.rss()
    selector = selectors.DefaultSelector()

    # The pupil opens the mail page first, as the program does, and then polls.
    pupil = Client(args.port, selector, source=args.pupil_source)
    cookie, token = open_mail_page(pupil, args.port)

    statuses = collections.Counter()
    answer_ms = []
    tries = collections.Counter()
    crowd = [Client(args.port, selector, source=loopback_source("0.1", i))
             for i in range(args.guessers)]
    retry = []  # guessers whose connect failed, to try again on the next turn

    def guess(client):
        tries[client] += 1
        body = f"password=wrong-{id(client) % 100000}-{tries[client]}".encode()
        try:
            client.send(request("POST", SIGN_IN_PATH, args.port, body=body))
        except OSError:
            statuses["connect failed"] += 1
            retry.append(client)

    latencies = []
    failures = 0
    poll_statuses = collections.Counter()
    started = time.monotonic()
    window_end = started + args.seconds
    for client in crowd:
        guess(client)
    due = started
    rss_at = None
    while True:
        now = time.monotonic()
        if rss_at is None and now >= window_end:
            rss_at, peak = memory.read()
            # The guessers stop; what they had sent is not for the server to answer any more.
            for client in crowd:
                client.close(reset=True)
            crowd = []
            retry.clear()
        if rss_at is not None and (pupil.asked is None or now - window_end > args.grace):
            if pupil.asked is not None:
                failures += 1
                poll_statuses["unanswered"] += 1
            break
        if pupil.asked is None and now >= due and now < window_end:
            try:
                pupil.send(request("POST", MAIL_PATH, args.port, cookie,
                                   form(args.pupil, token=token)))
            except OSError:
                failures += 1
                poll_statuses["connect failed"] += 1
                due = now + args.interval
        if retry and rss_at is None:
            again, retry[:] = list(retry), []
            for client in again:
                guess(client)
        wake = (window_end if rss_at is None else window_end + args.grace) - now
        if pupil.asked is None:
            wake = min(wake, due - now)
        if retry:
            wake = min(wake, 0.01)
        for key, mask in selector.select(timeout=max(0.0, min(wake, 0.05))):
            client = key.data
            asked = client.asked
            try:
                reply = client.on_event(mask)
            except OSError:
                if client is pupil:
                    failures += 1
                    poll_statuses["closed"] += 1
                    due = time.monotonic()
                else:
                    statuses["closed"] += 1
                    if rss_at is None:
                        guess(client)
                continue
            if reply is None:
                continue
            if client is pupil:
                latencies.append((time.monotonic() - asked) * 1000)
                poll_statuses[reply.status] += 1
                if reply.status != 200:
                    failures += 1
                token = token_of(reply.body) or token
                cookie = cookie_of(reply) or cookie
                due = max(due + args.interval, time.monotonic())
            else:
                statuses[reply.status] += 1
                answer_ms.append((time.monotonic() - asked) * 1000)
                if rss_at is None:
                    guess(client)
        memory.sample()
    pupil.close()

    median = nearest_rank(latencies, 50)
    p99 = nearest_rank(latencies, 99)
    worst = max(latencies, default=-1)
    answers = by_status(statuses)
    print(f"{args.guessers} guessers, each from its own address, for {args.seconds:g} s: "
          f"answers {answers}"
          + (f"; an answer took {nearest_rank(answer_ms, 50):.0f} ms (median), "
             f"{max(answer_ms):.0f} ms at most" if answer_ms else ""))
    print(f"  ordinary polls as {args.pupil} from {args.pupil_source}, one every "
          f"{args.interval:g} s: {len(latencies)} answered ({by_status(poll_statuses)}), "
          f"{failures} failed; median {median:.1f} ms, p99 {p99:.1f} ms, max {worst:.1f} ms")
    print(f"  server RSS: {rss_before} KiB before, {rss_at} KiB at the end, peak {peak} KiB")
    print(f"RESULT guessers={args.guessers} answers={answers} guesses={sum(statuses.values())} "
          f"answer_p50_ms={nearest_rank(answer_ms, 50):.0f} polls={len(latencies)} "
          f"failed={failures} polled={by_status(poll_statuses)} p50_ms={median:.1f} "
          f"p99_ms={p99:.1f} max_ms={worst:.1f} rss_before_kib={rss_before} rss_kib={rss_at} "
          f"peak_kib={peak}")


# --- tls-idle-handshakes --------------------------------------------------------------------------


def client_hello_start(length=10):
    """The first `length` bytes of a real ClientHello, from Python's own TLS client."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="127.0.0.1")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    if len(hello) < length or hello[0] != 0x16:
        sys.exit("round_two.py: no ClientHello from the ssl module")
    return hello[:length]


class Stalled:
    def __init__(self, sock, opened):
        self.sock = sock
        self.opened = opened
        self.ended = None  # seconds from the first connect when the server closed it
        self.bytes = 0  # bytes the server sent (a TLS alert, say)


def tls_idle_handshakes(args):
    raise_descriptor_limit(args.handshakes + 64)
    memory = Memory(args.pid)
    stall = client_hello_start() if args.stall == "hello" else b""
    sources = [loopback_source("0.2", i) for i in range(args.sources)]
    rss_before, hwm_before = memory.read()
    baseline = descriptors(args.pid)
    selector = selectors.DefaultSelector()
    conns = []
    refused = 0
    started = time.monotonic()

    def settle_events(timeout):
        for key, _ in selector.select(timeout=timeout):
            conn = key.data
            try:
                data = conn.sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                conn.bytes += len(data)
                continue
            conn.ended = time.monotonic() - started
            selector.unregister(conn.sock)
            conn.sock.close()

    try:
        for i in range(args.handshakes):
            source = sources[i * len(sources) // args.handshakes]
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                sock.bind((source, 0))
                sock.settimeout(5)
                sock.connect(("127.0.0.1", args.port))
                if stall:
                    sock.sendall(stall)
            except OSError:
                sock.close()
                refused += 1
                continue
            sock.setblocking(False)
            conn = Stalled(sock, time.monotonic() - started)
            conns.append(conn)
            selector.register(sock, selectors.EVENT_READ, conn)
            if i % 64 == 63:
                settle_events(0)
                memory.sample()
        last_connect = time.monotonic()
        connect_s = last_connect - started

        # The server's memory once it has taken them all in: at least 2 s after the last connect,
        # and then until its RSS has not grown for a second (10 s at most).
        grew_at = last_connect
        highest = memory.rss()
        while True:
            now = time.monotonic()
            if now - last_connect >= 2 and now - grew_at >= 1 or now - last_connect >= 10:
                break
            settle_events(0.1)
            rss = memory.rss()
            if rss > highest:
                highest, grew_at = rss, time.monotonic()
        rss_open, hwm_open = memory.read()
        fds_open = descriptors(args.pid)
        settled_s = time.monotonic() - last_connect

        watch_end = last_connect + args.watch
        while time.monotonic() < watch_end:
            settle_events(min(0.1, max(0.0, watch_end - time.monotonic())))
            memory.sample()
        ended = [c.ended for c in conns if c.ended is not None]
        # Closed within a second of its connect: refused at once rather than timed out.
        at_once = sum(1 for c in conns if c.ended is not None and c.ended - c.opened < 1)
        fds_watch = descriptors(args.pid)
    finally:
        for conn in conns:
            if conn.ended is None:
                selector.unregister(conn.sock)
                conn.sock.close()
    released_ms = wait_for_descriptors(args.pid, baseline)
    rss_after, hwm_after = memory.read()

    answered = sum(1 for c in conns if c.bytes)
    last_close = max(ended, default=-1)
    what = ("sent nothing" if not stall else f"sent the first {len(stall)} bytes of a ClientHello")
    print(f"{args.handshakes} connections from {args.sources} address(es) "
          f"({sources[0]}..{sources[-1]}) {what} and stalled; "
          f"connected in {connect_s:.2f} s, {refused} failed to connect")
    print(f"  server: {baseline} descriptors before, {fds_open} with them open, {fds_watch} after "
          f"{args.watch:g} s; RSS {rss_before} KiB before, {rss_open} KiB with them open "
          f"(settled {settled_s:.1f} s after the last connect), peak {hwm_open} KiB")
    print(f"  the server closed {len(ended)} within {args.watch:g} s of the last connect, "
          f"{at_once} of them within a second of their connect"
          + (f", the last {last_close:.1f} s after the first connect" if ended else "")
          + f"; {answered} got bytes from it")
    print(f"  once we closed the rest, its descriptors were back in {released_ms:.0f} ms; "
          f"RSS then {rss_after} KiB, peak {hwm_after} KiB")
    print(f"RESULT handshakes={args.handshakes} sources={args.sources} stall={args.stall} "
          f"connected={len(conns)} refused={refused} connect_s={connect_s:.2f} "
          f"fds_before={baseline} fds_open={fds_open} fds_watch={fds_watch} "
          f"rss_before_kib={rss_before} hwm_before_kib={hwm_before} rss_open_kib={rss_open} "
          f"hwm_open_kib={hwm_open} settled_s={settled_s:.1f} "
          f"closed_at_once={at_once} closed={len(ended)} "
          f"last_close_s={last_close:.1f} answered={answered} released_ms={released_ms:.0f} "
          f"rss_after_kib={rss_after} hwm_after_kib={hwm_after}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="attack", required=True)

    def command(name, function):
        sub = commands.add_parser(name)
        sub.add_argument("--port", type=int, required=True)
        sub.add_argument("--pid", type=int, required=True, help="the server's process")
        sub.set_defaults(run=function)
        return sub

    sub = command("teacher-flood", teacher_flood)
    sub.add_argument("--addresses", type=int, default=20)
    sub.add_argument("--seconds", type=float, default=60)
    sub.add_argument("--connections", type=int, default=4)
    sub = command("guessers", guessers)
    sub.add_argument("--guessers", type=int, default=32)
    sub.add_argument("--seconds", type=float, default=20)
    sub.add_argument("--pupil", default="pc1")
    sub.add_argument("--pupil-source", default="127.0.0.2",
                     help="the ordinary pupil's computer: a loopback address of its own")
    sub.add_argument("--interval", type=float, default=0.1, help="seconds between ordinary polls")
    sub.add_argument("--grace", type=float, default=30,
                     help="seconds the poll under way at the end is waited for")
    sub = command("tls-idle-handshakes", tls_idle_handshakes)
    sub.add_argument("--handshakes", type=int, default=2000)
    sub.add_argument("--sources", type=int, default=1)
    sub.add_argument("--stall", choices=("silent", "hello"), default="silent")
    sub.add_argument("--watch", type=float, default=15,
                     help="seconds after the last connect the server's own closes are counted")
    args = parser.parse_args()
    if args.attack == "guessers" and args.guessers > 254 * 254:
        parser.error("too many guessers")
    args.run(args)


if __name__ == "__main__":
    main()
