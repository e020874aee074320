#!/usr/bin/env python3
"""Idle keep-alive connections of pupils, held open for run-bench.sh (loopback only).

    python3 idle.py --port PORT --connections N [--addresses 200]

Opens N connections to the server on 127.0.0.1:PORT; on each, one ordinary poll of the mail page
(own address pc001, pc002, ... pcADDRESSES in turn, as run-bench.sh names them; recipient empty;
no token), read to its end. Then the connections stay open and idle. Prints

    READY opened=N failed=N seconds=S

once every connection is open and answered (or failed), then waits for a line on standard input
(or its end). Then it counts the connections the server has closed meanwhile, prints

    IDLE open=N closed=N held_s=S

closes them all (with a reset) and exits; held_s is how long the first of them has been open.
A process holds no more connections than its descriptor limit allows (raised to the hard limit):
past that, they are shared among forked processes. Standard library only.
"""

import argparse
import os
import resource
import selectors
import signal
import socket
import struct
import sys
import time
import urllib.parse

PARALLEL = 256  # connections being opened at once, per process
OPEN_TIMEOUT = 120  # seconds for all of a process's connections to open and be answered


def poll_request(own):
    body = (urllib.parse.urlencode({"own": own, "to": "", "subject": "", "body": "", "token": ""})
            + "&MailSend=x").encode()
    head = ("POST /webmail/webmail.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    return head.encode() + body


def reply_status(data):
    """The status of the whole reply in `data`, or None while it is incomplete."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = bytes(data[:end]).decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    if len(data) < end + 4 + length:
        return None
    return int(lines[0].split()[1])


def local_port_slices(parts):
    """The kernel's range of local ports, cut into one slice for each process."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = map(int, f.read().split())
    size = (high - low + 1) // parts
    return [range(low + i * size, low + (i + 1) * size) for i in range(parts)]


class Opening:
    """A connection being opened: connect, send its poll, read the reply."""

    def __init__(self, port, own, local_ports):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        # Each connection takes the next free local port of this process's slice: left to
        # connect(), the kernel looks for a free port among thousands in use, at a cost that
        # grows with every connection held.
        for local in local_ports:
            try:
                self.sock.bind(("127.0.0.1", local))
                break
            except OSError:
                continue
        else:
            self.sock.close()
            raise OSError("no free local port left")
        self.sock.connect_ex(("127.0.0.1", port))
        self.pending = memoryview(poll_request(own))
        self.data = bytearray()

    def on_event(self, mask):
        """True once answered 200, False when failed, None while under way."""
        try:
            if mask & selectors.EVENT_WRITE and self.pending:
                error = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if error:
                    return False
                n = self.sock.send(self.pending)
                self.pending = self.pending[n:]
            if mask & selectors.EVENT_READ:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return False
                self.data += chunk
                status = reply_status(self.data)
                if status is not None:
                    self.data = None
                    return status == 200
        except BlockingIOError:
            pass
        except OSError:
            return False
        return None

    def events(self):
        return selectors.EVENT_WRITE if self.pending else selectors.EVENT_READ


def open_connections(port, first, count, addresses, local_ports):
    """Opens `count` connections (the `first`th onwards); returns (open sockets, failed)."""
    local_ports = iter(local_ports)
    selector = selectors.DefaultSelector()
    held, failed = [], 0
    next_one, under_way, end = first, 0, first + count
    deadline = time.monotonic() + OPEN_TIMEOUT
    while (next_one < end or under_way) and time.monotonic() < deadline:
        while next_one < end and under_way < PARALLEL:
            try:
                opening = Opening(port, f"pc{next_one % addresses + 1:03d}", local_ports)
            except OSError:
                end = next_one  # no port left: the rest fail
                break
            selector.register(opening.sock, opening.events(), opening)
            next_one += 1
            under_way += 1
        for key, mask in selector.select(timeout=1):
            opening = key.data
            done = opening.on_event(mask)
            if done is None:
                selector.modify(opening.sock, opening.events(), opening)
                continue
            selector.unregister(opening.sock)
            under_way -= 1
            if done:
                held.append(opening.sock)
            else:
                opening.sock.close()
                failed += 1
    for key in list(selector.get_map().values()):
        key.fileobj.close()
        failed += 1
    failed += first + count - next_one
    return held, failed


def still_open(sock):
    """Whether the server has left this idle connection open."""
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def hold(port, first, count, addresses, local_ports, report, commands):
    """A forked process's share: opens, reports, waits for the word, counts, reports."""
    started = time.monotonic()
    held, failed = open_connections(port, first, count, addresses, local_ports)
    os.write(report, f"{len(held)} {failed}\n".encode())
    os.read(commands, 1)  # a line, or the end of the pipe when the parent is gone
    open_now = sum(1 for sock in held if still_open(sock))
    try:
        os.write(report, f"{open_now} {len(held) - open_now} {time.monotonic() - started:.1f}\n"
                 .encode())
    except OSError:
        pass
    # Closed with a reset: a normal close would leave as many loopback ports in TIME_WAIT for a
    # minute, and finding a free port for each connection of the next run slows down a lot.
    abort = struct.pack("ii", 1, 0)
    for sock in held:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, abort)
        sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--connections", type=int, required=True)
    parser.add_argument("--addresses", type=int, default=200, help="poll as pc001 .. pcN in turn")
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    per_process = max(1, min(hard - 64, 10000))
    shares = []
    first = 0
    while first < args.connections:
        count = min(per_process, args.connections - first)
        shares.append((first, count))
        first += count

    started = time.monotonic()
    children = []  # (pid, report reader, command writer)
    for (first, count), local_ports in zip(shares, local_port_slices(len(shares))):
        report_r, report_w = os.pipe()
        command_r, command_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(report_r)
            os.close(command_w)
            for _, other_report, other_command in children:
                other_report.close()
                os.close(other_command)
            code = 0
            try:
                hold(args.port, first, count, args.addresses, local_ports, report_w, command_r)
            except BaseException:
                code = 1
            os._exit(code)
        os.close(report_w)
        os.close(command_r)
        children.append((pid, os.fdopen(report_r), command_w))

    def stop(signum, frame):
        for pid, _, _ in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        sys.exit(1)

    signal.signal(signal.SIGTERM, stop)

    opened = failed = 0
    for _, report, _ in children:
        words = report.readline().split()
        if len(words) != 2:
            sys.exit("idle.py: a holding process ended early")
        opened += int(words[0])
        failed += int(words[1])
    print(f"READY opened={opened} failed={failed} seconds={time.monotonic() - started:.2f}",
          flush=True)

    sys.stdin.readline()
    still, closed, held_s = 0, 0, 0.0
    for _, _, command in children:
        os.write(command, b"\n")
    for _, report, _ in children:
        words = report.readline().split()
        if len(words) == 3:
            still += int(words[0])
            closed += int(words[1])
            held_s = max(held_s, float(words[2]))
    print(f"IDLE open={still} closed={closed} held_s={held_s:.1f}", flush=True)
    for pid, _, _ in children:
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
