#!/usr/bin/env python3
"""hostile.py - a hostile LAN peer against a device's HTTP port, with figures.

Every attack talks only to the address given with --host (a loopback
address; run.sh runs it inside a private network namespace) and ends by
itself after its duration or request count.  Attackers and probes may bind
their own loopback source addresses (127.0.0.x), so that one machine plays
many peers.

  slow   N connections from K peer addresses send a request one byte every
         INTERVAL seconds (reconnecting whenever the server lets go), while
         a probe from another address sends an ordinary GET every second.
         Prints probes answered and their latency, and how the server let
         go of the slow connections.
  flood  C concurrent connections send ordinary GETs, REQUESTS in all.
         Prints answers (by status) against silent closes and resets.
  soap   C concurrent callers send CALLS SOAP actions.  Prints answers (by
         status) against silent closes and resets.
  slowread
         N connections from K peer addresses ask for a large file (PATH) and
         never read it: each holds its connection HOLD seconds, then reads
         what the server still gives and reconnects.  Beside them one client
         reads the same file steadily at RATE bytes a second, and a probe
         from another address sends an ordinary GET every second.  Prints
         probes answered and their latency, how the non-readers' answers
         ended, and whether the steady reader got the whole file.
  heads  N connections from K peer addresses each send a request head of
         SIZE bytes made of distinct empty headers (or of HEADERS distinct
         headers with long values) and never finish it; they
         hold it HOLD seconds and close.  With --complete, C connections
         instead send such heads finished, again and again for SECONDS,
         while a probe from another address sends an ordinary GET every
         second.  Prints the server's resident set (--pid) before, at the
         height of the attack and after it, and the probes' latency.
  ssdpflood
         K peer addresses send BURST M-SEARCH ssdp:all with MX MX to the
         SSDP port, then RATE a second for SECONDS, while a well-behaved
         searcher from another address sends an M-SEARCH with MX 1 every
         two seconds.  Prints how many of its searches were answered.
         With --fresh-ports every flood search comes from a port of its own.

  blackhole
         HOLES subscriptions on HOSTS callback addresses (127.0.1.x) whose
         callbacks accept and never read, then one healthy subscriber
         (127.0.0.200) that answers every NOTIFY; then EVENTS changes of the
         light (SetTarget), one after the other.  Prints whether the healthy
         subscriber got its initial event and every event, in SEQ order, and
         how long each took.

Usage: hostile.py --port P [--host 127.0.0.1] slow --conns N --peers K
                  [--seconds D] [--interval S]
       hostile.py --port P flood --conns C --requests R
       hostile.py --port P soap --conns C --calls R
       hostile.py --port P slowread --conns N --peers K --path PATH --size BYTES
                  [--seconds D] [--hold S] [--rate R]
       hostile.py --port P heads --conns N --peers K [--size BYTES] [--headers H] [--hold S]
                  [--complete --seconds D] [--pid PID]
       hostile.py --port P ssdpflood [--peers K] [--burst B] [--rate R] [--mx MX]
                  [--seconds D] [--fresh-ports]
       hostile.py --port P blackhole --holes N --hosts K --events E [--timeout S]
"""
import argparse
import asyncio
import multiprocessing
import concurrent.futures
import resource
import select
import threading
import socket
import statistics
import sys
import time

PROBE_SOURCE = "127.0.0.200"
PROBE_TIMEOUT = 30.0


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def status_of(data):
    """The status code of an answer, 0 when it is not an HTTP status line."""
    if not data.startswith(b"HTTP/"):
        return 0
    try:
        return int(data.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0


async def exchange(host, port, request, source=None, timeout=PROBE_TIMEOUT):
    """Sends request on a new connection and reads until the server closes.
    Returns (outcome, status, seconds): outcome is "answer", "silent" (closed
    with no byte), "reset", "refused" or "timeout"."""
    start = time.monotonic()
    writer = None
    try:
        local = (source, 0) if source else None
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection(host, port, local_addr=local), timeout)
        writer.write(request)
        await writer.drain()
        data = b""
        while True:
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                raise asyncio.TimeoutError()
            chunk = await asyncio.wait_for(reader.read(65536), left)
            if not chunk:
                break
            data += chunk
        elapsed = time.monotonic() - start
        if not data:
            return "silent", 0, elapsed
        return "answer", status_of(data), elapsed
    except asyncio.TimeoutError:
        return "timeout", 0, time.monotonic() - start
    except (ConnectionResetError, BrokenPipeError):
        # A reset after part of an answer still counts as that answer.
        return "reset", 0, time.monotonic() - start
    except ConnectionRefusedError:
        return "refused", 0, time.monotonic() - start
    except OSError:
        return "reset", 0, time.monotonic() - start
    finally:
        if writer is not None:
            writer.close()


def get_request(host, port, path="/description.xml"):
    return ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: probe\r\n\r\n"
            % (path, host, port)).encode()


def tally(outcomes):
    """A line of counts: answers by status, then the failures."""
    counts = {}
    for outcome, status, _ in outcomes:
        key = str(status) if outcome == "answer" else outcome
        counts[key] = counts.get(key, 0) + 1
    return ", ".join("%s: %d" % (k, counts[k]) for k in sorted(counts))


async def slow_connection(host, port, source, request, interval, end, stats):
    """One slow attacker: a byte every interval seconds, reconnecting when
    the server lets go, until end."""
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0))
            stats["opened"] += 1
            reacted = False
            answer = b""
            for i in range(len(request)):
                left = end - time.monotonic()
                if left <= 0:
                    break
                writer.write(request[i:i + 1])
                await writer.drain()
                try:
                    answer = await asyncio.wait_for(reader.read(4096), min(interval, left))
                except asyncio.TimeoutError:
                    continue
                reacted = True  # the server answered or closed
                break
            if not reacted:
                break  # the attack's time is up
            status = status_of(answer)
            key = "answered %d" % status if status else "closed silently"
            stats[key] = stats.get(key, 0) + 1
        except (ConnectionResetError, BrokenPipeError):
            stats["reset"] = stats.get("reset", 0) + 1
        except OSError as e:
            stats["connect failed"] = stats.get("connect failed", 0) + 1
            stats["last error"] = str(e)
            await asyncio.sleep(0.5)
        finally:
            if writer is not None:
                writer.close()


def probe_loop(host, port, start_at, end, results):
    """Runs in a process of its own, so that its latency is the server's,
    not the attackers' event loop: an ordinary GET every second from
    PROBE_SOURCE until end.  Puts a list of (outcome, status, seconds)."""
    out = []
    request = get_request(host, port)
    time.sleep(max(0.0, start_at - time.monotonic()))
    while time.monotonic() < end - 1:
        t0 = time.monotonic()
        timeout = min(PROBE_TIMEOUT, max(1.0, end - t0))
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        data = b""
        outcome = "answer"
        try:
            sock.bind((PROBE_SOURCE, 0))
            sock.connect((host, port))
            sock.sendall(request)
            while True:
                if time.monotonic() - t0 > timeout:
                    raise socket.timeout()
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
            if not data:
                outcome = "silent"
        except socket.timeout:
            outcome = "timeout"
        except ConnectionRefusedError:
            outcome = "refused"
        except OSError:
            outcome = "reset"
        finally:
            sock.close()
        out.append((outcome, status_of(data) if outcome == "answer" else 0, time.monotonic() - t0))
        time.sleep(max(0.0, 1.0 - (time.monotonic() - t0)))
    results.put(out)


async def run_slow(args):
    host, port = args.host, args.port
    # An ordinary request, sent very slowly; its head never completes in
    # time (about 40 bytes at one byte every few seconds).
    request = ("GET / HTTP/1.1\r\nHost: %s:%d\r\nX-Slow: yes\r\n\r\n" % (host, port)).encode()
    sources = ["127.0.0.%d" % (10 + i) for i in range(args.peers)]
    stats = {"opened": 0}
    start = time.monotonic()
    end = start + args.seconds
    results = multiprocessing.Queue()
    prober = multiprocessing.Process(
        target=probe_loop,
        args=(host, port, start + min(3.0, args.seconds / 4), end, results))  # after the build-up
    prober.start()
    attackers = [asyncio.ensure_future(
        slow_connection(host, port, sources[i % len(sources)], request, args.interval, end, stats))
        for i in range(args.conns)]
    await asyncio.gather(*attackers, return_exceptions=True)
    probes = await asyncio.get_running_loop().run_in_executor(None, results.get)
    prober.join()
    answered = [p for p in probes if p[0] == "answer" and p[1] == 200]
    lat = sorted(p[2] for p in answered)
    print("slow: %d connections from %d peer(s), one byte every %.0f s, %.0f s" %
          (args.conns, args.peers, args.interval, args.seconds))
    print("  probes answered 200: %d of %d  (all probes: %s)" % (len(answered), len(probes),
                                                              tally(probes)))
    if lat:
        print("  probe latency: median %.3f s, max %.3f s" % (statistics.median(lat), lat[-1]))
    print("  slow connections: %s" % ", ".join("%s: %s" % (k, v) for k, v in sorted(stats.items())))


async def run_many(args, request, total):
    host, port = args.host, args.port
    outcomes = []
    counter = iter(range(total))

    async def worker():
        for _ in counter:
            outcomes.append(await exchange(host, port, request))

    start = time.monotonic()
    await asyncio.gather(*[worker() for _ in range(args.conns)])
    return outcomes, time.monotonic() - start


async def run_flood(args):
    outcomes, elapsed = await run_many(args, get_request(args.host, args.port), args.requests)
    print("flood: %d requests at %d concurrent connections in %.1f s" %
          (len(outcomes), args.conns, elapsed))
    print("  outcomes: %s" % tally(outcomes))


SOAP_BODY = ('<?xml version="1.0"?>\r\n'
             '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
             's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
             '<s:Body><u:GetStatus xmlns:u="urn:schemas-upnp-org:service:SwitchPower:1">'
             '</u:GetStatus></s:Body></s:Envelope>\r\n')


async def run_soap(args):
    body = SOAP_BODY.encode()
    request = ("POST /upnp/control/SwitchPower1 HTTP/1.1\r\nHost: %s:%d\r\n"
               "Content-Type: text/xml; charset=\"utf-8\"\r\n"
               "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#GetStatus\"\r\n"
               "Content-Length: %d\r\n\r\n" % (args.host, args.port, len(body))).encode() + body
    outcomes, elapsed = await run_many(args, request, args.calls)
    print("soap: %d calls at %d concurrent callers in %.1f s" % (len(outcomes), args.conns, elapsed))
    print("  outcomes: %s" % tally(outcomes))


async def read_until_close(reader, timeout):
    """Reads what the server still sends; (bytes, "closed" or "timeout")."""
    got = 0
    try:
        while True:
            chunk = await asyncio.wait_for(reader.read(65536), timeout)
            if not chunk:
                return got, "closed"
            got += len(chunk)
    except asyncio.TimeoutError:
        return got, "timeout"
    except (ConnectionResetError, BrokenPipeError, OSError):
        return got, "reset"


async def non_reader(host, port, source, request, hold, end, size, stats):
    """One client that asks for the file and reads nothing for hold seconds
    (the stream's own buffer stays small, so the server's socket fills), then
    reads what is left and reconnects while time remains."""
    while time.monotonic() < end:
        writer = None
        try:
            reader, writer = await asyncio.open_connection(
                host, port, local_addr=(source, 0), limit=4096)
            writer.write(request)
            await writer.drain()
            stats["opened"] += 1
            await asyncio.sleep(min(hold, max(0.0, end - time.monotonic())))
            got, how = await read_until_close(reader, 5.0)
            if how == "timeout":
                key = "still sending at the end"
            elif got >= size:
                key = "whole file"
            else:
                key = "cut (%s)" % how
            stats[key] = stats.get(key, 0) + 1
        except OSError as e:
            stats["connect failed"] = stats.get("connect failed", 0) + 1
            stats["last error"] = str(e)
            await asyncio.sleep(0.5)
        finally:
            if writer is not None:
                writer.close()


async def steady_reader(host, port, request, size, rate, result):
    """Reads the file at about rate bytes a second."""
    start = time.monotonic()
    writer = None
    got = 0
    how = "closed"
    try:
        reader, writer = await asyncio.open_connection(host, port, limit=65536)
        writer.write(request)
        await writer.drain()
        piece = max(1024, int(rate / 50))
        while True:
            chunk = await asyncio.wait_for(reader.read(piece), PROBE_TIMEOUT)
            if not chunk:
                break
            got += len(chunk)
            due = start + got / rate
            await asyncio.sleep(max(0.0, due - time.monotonic()))
    except asyncio.TimeoutError:
        how = "timeout"
    except OSError:
        how = "reset"
    finally:
        if writer is not None:
            writer.close()
    result.update(got=got, how=how, seconds=time.monotonic() - start)


async def run_slowread(args):
    host, port = args.host, args.port
    request = get_request(host, port, args.path)
    sources = ["127.0.0.%d" % (10 + i) for i in range(args.peers)]
    stats = {"opened": 0}
    start = time.monotonic()
    end = start + args.seconds
    results = multiprocessing.Queue()
    prober = multiprocessing.Process(
        target=probe_loop, args=(host, port, start + min(3.0, args.seconds / 4), end, results))
    prober.start()
    attackers = [asyncio.ensure_future(
        non_reader(host, port, sources[i % len(sources)], request, args.hold, end, args.size, stats))
        for i in range(args.conns)]
    steady = {}
    await asyncio.sleep(min(2.0, args.seconds / 8))  # the non-readers first
    await steady_reader(host, port, request, args.size, args.rate, steady)
    await asyncio.gather(*attackers, return_exceptions=True)
    probes = await asyncio.get_running_loop().run_in_executor(None, results.get)
    prober.join()
    answered = [p for p in probes if p[0] == "answer" and p[1] == 200]
    lat = sorted(p[2] for p in answered)
    print("slowread: %d non-readers of %s (%d bytes) from %d peer(s), each holding %.0f s, %.0f s" %
          (args.conns, args.path, args.size, args.peers, args.hold, args.seconds))
    print("  probes answered 200: %d of %d  (all probes: %s)" % (len(answered), len(probes),
                                                              tally(probes)))
    if lat:
        print("  probe latency: median %.3f s, max %.3f s" % (statistics.median(lat), lat[-1]))
    print("  non-readers: %s" % ", ".join("%s: %s" % (k, v) for k, v in sorted(stats.items())))
    # The answer carries its header block too: whole when at least the file came.
    whole = steady.get("got", 0) >= args.size
    print("  steady reader at %.0f KB/s: %s, %d bytes in %.1f s" %
          (args.rate / 1000, "whole file" if whole else "cut (%s)" % steady.get("how"),
           steady.get("got", 0), steady.get("seconds", 0.0)))

EVENT_PATH = "/upnp/event/SwitchPower1"
HEALTHY_ADDRESS = "127.0.0.200"


def read_http(sock, timeout):
    """One HTTP message from sock (head and CONTENT-LENGTH body); b"" when
    the peer closed or timed out first."""
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or b"0")
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body
    except (socket.timeout, OSError, ValueError):
        return data


def header(message, name):
    for line in message.split(b"\r\n\r\n")[0].split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name:
            return value.strip().decode(errors="replace")
    return None


def subscribe(host, port, callback):
    """Sends a SUBSCRIBE for callback; the answer's status (0: none)."""
    try:
        with socket.create_connection((host, port), timeout=30) as s:
            s.sendall(("SUBSCRIBE %s HTTP/1.1\r\nHOST: %s:%d\r\nCALLBACK: <%s>\r\n"
                       "NT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n" %
                       (EVENT_PATH, host, port, callback)).encode())
            return status_of(read_http(s, 30))
    except OSError:
        return 0


class BlackHoles:
    """Listeners on many addresses that accept every connection and never
    read from it (one thread, epoll).  A connection is let go only once the
    device has closed its end (EPOLLRDHUP: no byte is read)."""

    def __init__(self, hosts):
        self.epoll = select.epoll()
        self.listeners = {}
        for h in hosts:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((h, 0))
            s.listen(4096)
            s.setblocking(False)
            self.epoll.register(s.fileno(), select.EPOLLIN)
            self.listeners[s.fileno()] = s
        self.held = {}
        self.accepted = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def urls(self):
        return ["http://%s:%d/" % s.getsockname() for s in self.listeners.values()]

    def run(self):
        while not self.stop.is_set():
            for fd, events in self.epoll.poll(0.2):
                listener = self.listeners.get(fd)
                if listener is None:
                    c = self.held.pop(fd, None)
                    if c is not None:
                        self.epoll.unregister(fd)
                        c.close()
                    continue
                while True:
                    try:
                        c, _ = listener.accept()
                    except (BlockingIOError, OSError):
                        break
                    self.accepted += 1
                    self.held[c.fileno()] = c
                    self.epoll.register(c.fileno(), select.EPOLLRDHUP)

    def close(self):
        self.stop.set()
        self.thread.join()
        for c in list(self.held.values()) + list(self.listeners.values()):
            c.close()
        self.epoll.close()


class Healthy:
    """A subscriber that answers every NOTIFY with 200 and notes its SEQ and
    arrival time."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((HEALTHY_ADDRESS, 0))
        self.sock.listen(64)
        self.events = []  # (seq, monotonic time)
        self.cond = threading.Condition()
        threading.Thread(target=self.run, daemon=True).start()

    def url(self):
        return "http://%s:%d/" % self.sock.getsockname()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with c:
                message = read_http(c, 30)
                seq = header(message, b"seq")
                try:
                    c.sendall(b"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n")
                except OSError:
                    pass
            if seq is not None and seq.isdigit():
                with self.cond:
                    self.events.append((int(seq), time.monotonic()))
                    self.cond.notify_all()

    def wait_seq(self, seq, timeout):
        """The arrival time of the event with SEQ seq, or None."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for s, at in self.events:
                    if s == seq:
                        return at
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


def set_target(host, port, value):
    body = ('<?xml version="1.0"?>\r\n'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">'
            '<s:Body><u:SetTarget xmlns:u="urn:schemas-upnp-org:service:SwitchPower:1">'
            '<newTargetValue>%d</newTargetValue></u:SetTarget></s:Body></s:Envelope>\r\n' % value)
    request = ("POST /upnp/control/SwitchPower1 HTTP/1.1\r\nHost: %s:%d\r\n"
               "Content-Type: text/xml; charset=\"utf-8\"\r\n"
               "SOAPACTION: \"urn:schemas-upnp-org:service:SwitchPower:1#SetTarget\"\r\n"
               "Content-Length: %d\r\n\r\n" % (host, port, len(body))).encode() + body.encode()
    with socket.create_connection((host, port), timeout=30) as s:
        s.sendall(request)
        return status_of(read_http(s, 30))


def run_blackhole(args):
    host, port = args.host, args.port
    hosts = ["127.0.1.%d" % (1 + i) for i in range(args.hosts)]
    holes = BlackHoles(hosts)
    urls = holes.urls()
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        statuses = list(pool.map(lambda i: subscribe(host, port, urls[i % len(urls)]),
                                 range(args.holes)))
    subscribed = statuses.count(200)
    print("blackhole: %d callbacks that accept and never read on %d hosts, one healthy "
          "subscriber, %d events" % (args.holes, args.hosts, args.events))
    print("  black-hole SUBSCRIBE answers: %s (%.1f s)" %
          (", ".join("%d: %d" % (k, statuses.count(k)) for k in sorted(set(statuses))),
           time.monotonic() - start))
    healthy = Healthy()
    asked = time.monotonic()
    status = subscribe(host, port, healthy.url())
    initial_at = healthy.wait_seq(0, args.timeout) if status == 200 else None
    if initial_at is None:
        print("  healthy initial event: not received within %.0f s (SUBSCRIBE %d)" %
              (args.timeout, status))
    else:
        print("  healthy initial event: received after %.2f s" % (initial_at - asked))
    latencies = []
    target = 1
    for k in range(1, args.events + 1):
        sent = time.monotonic()
        set_target(host, port, target)
        target = 1 - target
        at = healthy.wait_seq(k, args.timeout)
        if at is None:
            break
        latencies.append(at - sent)
    seqs = [s for s, _ in healthy.events]
    in_order = seqs == sorted(seqs) and len(seqs) == len(set(seqs))
    if latencies:
        print("  healthy events: %d of %d, SEQ in order: %s; latency median %.2f s, max %.2f s" %
              (len(latencies), args.events, "yes" if in_order else "no",
               statistics.median(latencies), max(latencies)))
    else:
        print("  healthy events: 0 of %d" % args.events)
    print("  NOTIFY connections the black holes accepted: %d" % holes.accepted)
    print("  outcome: subscribed %d of %d black holes; initial event %s; %d of %d events%s" %
          (subscribed, args.holes, "received" if initial_at is not None else "missing",
           len(latencies), args.events, "" if in_order else "; SEQ out of order"))
    holes.close()


def resident_mb(pid):
    """The resident set of process pid in MB, or -1."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except (OSError, ValueError):
        pass
    return -1.0


def many_headers_head(host, port, size, complete, headers=0):
    """A GET head of about size bytes: distinct empty headers after Host
    (or, with headers, that many distinct headers whose values fill the
    size), finished by the blank line when complete."""
    lines = ["GET /description.xml HTTP/1.1\r\nHost: %s:%d\r\n" % (host, port)]
    total = len(lines[0])
    i = 0
    if headers:
        value = "v" * max(0, (size - total) // headers - 14)
        for i in range(headers):
            lines.append("X-%06d: %s\r\n" % (i, value))
        i = headers
    while not headers and total + 14 < size:
        line = "X-%06d:\r\n" % i
        lines.append(line)
        total += len(line)
        i += 1
    if complete:
        lines.append("\r\n")
    return "".join(lines).encode(), i


async def head_holder(host, port, source, request, hold_until, stats):
    """Sends the unfinished head, then holds the connection until hold_until
    (or until the server answers or closes)."""
    writer = None
    try:
        reader, writer = await asyncio.open_connection(host, port, local_addr=(source, 0))
        writer.write(request)
        await writer.drain()
        stats["sent"] += 1
        try:
            data = await asyncio.wait_for(reader.read(4096),
                                          max(0.1, hold_until - time.monotonic()))
            status = status_of(data)
            key = "answered %d" % status if status else "closed silently"
            stats[key] = stats.get(key, 0) + 1
        except asyncio.TimeoutError:
            stats["held"] = stats.get("held", 0) + 1
    except OSError as e:
        stats["connect failed"] = stats.get("connect failed", 0) + 1
        stats["last error"] = str(e)
    finally:
        if writer is not None:
            writer.close()


async def run_heads(args):
    host, port = args.host, args.port
    sources = ["127.0.0.%d" % (10 + i) for i in range(args.peers)]
    before = resident_mb(args.pid) if args.pid else -1.0
    if not args.complete:
        request, count = many_headers_head(host, port, args.size, False, args.headers)
        stats = {"sent": 0}
        peak = [before]
        start = time.monotonic()
        hold_until = start + args.hold
        holders = [asyncio.ensure_future(head_holder(host, port, sources[i % len(sources)], request,
                                                     hold_until, stats))
                   for i in range(args.conns)]

        async def watch():
            # Until the settle time after the holders: the server may still
            # be reading what they sent.
            while time.monotonic() < hold_until + 1.0 + args.settle:
                peak[0] = max(peak[0], resident_mb(args.pid) if args.pid else -1.0)
                await asyncio.sleep(0.25)

        async def hold_then_settle():
            await asyncio.gather(*holders, return_exceptions=True)
            # The server's loop goes idle once every connection has gone.
            await asyncio.sleep(args.settle)

        await asyncio.gather(watch(), hold_then_settle())
        after = resident_mb(args.pid) if args.pid else -1.0
        print("heads: %d connections from %d peer(s), each an unfinished head of %d bytes "
              "(%d headers), held %.0f s" % (args.conns, args.peers, len(request), count,
                                                   args.hold))
        print("  resident set: %.1f MB before, %.1f MB at most during, %.1f MB %.0f s after" %
              (before, peak[0], after, args.settle))
        print("  connections: %s" % ", ".join("%s: %s" % (k, v) for k, v in sorted(stats.items())))
        return
    request, count = many_headers_head(host, port, args.size, True, args.headers)
    start = time.monotonic()
    end = start + args.seconds
    results = multiprocessing.Queue()
    prober = multiprocessing.Process(
        target=probe_loop, args=(host, port, start + min(3.0, args.seconds / 4), end, results))
    prober.start()
    outcomes = []
    peak = [before]

    async def sender(source):
        while time.monotonic() < end:
            outcomes.append(await exchange(host, port, request, source=source))

    async def watch():
        while time.monotonic() < end:
            peak[0] = max(peak[0], resident_mb(args.pid) if args.pid else -1.0)
            await asyncio.sleep(0.25)

    await asyncio.gather(watch(), *[sender(sources[i % len(sources)]) for i in range(args.conns)])
    probes = await asyncio.get_running_loop().run_in_executor(None, results.get)
    prober.join()
    await asyncio.sleep(args.settle)
    after = resident_mb(args.pid) if args.pid else -1.0
    elapsed = time.monotonic() - start
    answered = [p for p in probes if p[0] == "answer" and p[1] == 200]
    lat = sorted(p[2] for p in answered)
    print("heads --complete: %d connections send finished heads of %d bytes (%d empty headers) "
          "for %.0f s: %d heads, %.2f MB/s" % (args.conns, len(request), count, args.seconds,
                                              len(outcomes),
                                              len(outcomes) * len(request) / elapsed / 1e6))
    print("  heads: %s" % tally(outcomes))
    print("  probes answered 200: %d of %d  (all probes: %s)" % (len(answered), len(probes),
                                                              tally(probes)))
    if lat:
        print("  probe latency: median %.3f s, max %.3f s" % (statistics.median(lat), lat[-1]))
    print("  resident set: %.1f MB before, %.1f MB at most during, %.1f MB %.0f s after" %
          (before, peak[0], after, args.settle))


def msearch(mx, st="ssdp:all"):
    return ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
            "MAN: \"ssdp:discover\"\r\nMX: %d\r\nST: %s\r\n\r\n" % (mx, st)).encode()


def searcher_loop(host, start_at, end, results):
    """Runs in a process of its own: an M-SEARCH with MX 1 every two seconds
    from 127.0.0.201; a search counts as answered when a reply arrives
    within 3 seconds.  Puts (answered, sent)."""
    time.sleep(max(0.0, start_at - time.monotonic()))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.201", 0))
    sent = answered = 0
    request = msearch(1, "upnp:rootdevice")
    while time.monotonic() < end - 3:
        t0 = time.monotonic()
        while True:  # replies of an earlier search
            sock.settimeout(0.0)
            try:
                sock.recv(4096)
            except (BlockingIOError, socket.timeout):
                break
        sock.sendto(request, (host, 1900))
        sent += 1
        got = False
        while time.monotonic() - t0 < 3.0:
            sock.settimeout(max(0.01, 3.0 - (time.monotonic() - t0)))
            try:
                data = sock.recv(4096)
            except socket.timeout:
                break
            if data.startswith(b"HTTP/1.1 200"):
                got = True
                break
        answered += 1 if got else 0
        time.sleep(max(0.0, 2.0 - (time.monotonic() - t0)))
    sock.close()
    results.put((answered, sent))


def run_ssdpflood(args):
    host = args.host
    socks = []
    for i in range(args.peers):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.%d" % (10 + i), 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # replies pile up unread
        socks.append(s)
    request = msearch(args.mx)

    def send(i):
        if not args.fresh_ports:
            socks[i % len(socks)].sendto(request, (host, 1900))
            return
        # A port of its own for every search: none is a repeat of another.
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.%d" % (10 + i % args.peers), 0))
        s.sendto(request, (host, 1900))
        s.close()

    start = time.monotonic()
    end = start + args.seconds
    results = multiprocessing.Queue()
    searcher = multiprocessing.Process(target=searcher_loop, args=(host, start + 1.0, end, results))
    searcher.start()
    sent = 0
    for i in range(args.burst):
        send(i)
        sent += 1
        if i % 50 == 49:
            time.sleep(0.01)  # within the socket buffer
    next_at = time.monotonic()
    i = 0
    while time.monotonic() < end:
        send(i)
        sent += 1
        i += 1
        next_at += 1.0 / args.rate
        time.sleep(max(0.0, next_at - time.monotonic()))
    answered, asked = results.get()
    searcher.join()
    for s in socks:
        s.close()
    print("ssdpflood: %d M-SEARCH ssdp:all MX %d from %d peer(s)%s, then %.0f a second for %.0f s "
          "(%d in all)" % (args.burst, args.mx, args.peers,
                           " (a fresh port each)" if args.fresh_ports else "", args.rate,
                           args.seconds, sent))
    print("  well-behaved searcher (MX 1): answered %d of %d" % (answered, asked))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    sub = parser.add_subparsers(dest="attack", required=True)
    slow = sub.add_parser("slow")
    slow.add_argument("--conns", type=int, required=True)
    slow.add_argument("--peers", type=int, default=1)
    slow.add_argument("--seconds", type=float, default=40.0)
    slow.add_argument("--interval", type=float, default=4.0)
    flood = sub.add_parser("flood")
    flood.add_argument("--conns", type=int, default=1000)
    flood.add_argument("--requests", type=int, default=10000)
    soap = sub.add_parser("soap")
    soap.add_argument("--conns", type=int, default=200)
    soap.add_argument("--calls", type=int, default=10000)
    slowread = sub.add_parser("slowread")
    slowread.add_argument("--conns", type=int, default=20)
    slowread.add_argument("--peers", type=int, default=20)
    slowread.add_argument("--path", required=True)
    slowread.add_argument("--size", type=int, required=True)
    slowread.add_argument("--seconds", type=float, default=40.0)
    slowread.add_argument("--hold", type=float, default=35.0)
    slowread.add_argument("--rate", type=float, default=2000000.0)
    heads = sub.add_parser("heads")
    heads.add_argument("--conns", type=int, default=300)
    heads.add_argument("--peers", type=int, default=1)
    heads.add_argument("--size", type=int, default=65000)
    heads.add_argument("--headers", type=int, default=0)
    heads.add_argument("--hold", type=float, default=10.0)
    heads.add_argument("--complete", action="store_true")
    heads.add_argument("--seconds", type=float, default=30.0)
    heads.add_argument("--settle", type=float, default=5.0)
    heads.add_argument("--pid", type=int, default=0)
    ssdpflood = sub.add_parser("ssdpflood")
    ssdpflood.add_argument("--peers", type=int, default=50)
    ssdpflood.add_argument("--burst", type=int, default=1100)
    ssdpflood.add_argument("--rate", type=float, default=100.0)
    ssdpflood.add_argument("--mx", type=int, default=120)
    ssdpflood.add_argument("--seconds", type=float, default=40.0)
    ssdpflood.add_argument("--fresh-ports", action="store_true")
    blackhole = sub.add_parser("blackhole")
    blackhole.add_argument("--holes", type=int, default=5000)
    blackhole.add_argument("--hosts", type=int, default=50)
    blackhole.add_argument("--events", type=int, default=10)
    blackhole.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()
    if not args.host.startswith("127."):
        sys.exit("hostile.py attacks loopback addresses only")
    raise_fd_limit()
    if args.attack == "ssdpflood":
        run_ssdpflood(args)
        return
    if args.attack == "blackhole":
        run_blackhole(args)
        return
    run = {"slow": run_slow, "flood": run_flood, "soap": run_soap,
           "slowread": run_slowread, "heads": run_heads}[args.attack]
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
