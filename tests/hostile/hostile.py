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
    blackhole = sub.add_parser("blackhole")
    blackhole.add_argument("--holes", type=int, default=5000)
    blackhole.add_argument("--hosts", type=int, default=50)
    blackhole.add_argument("--events", type=int, default=10)
    blackhole.add_argument("--timeout", type=float, default=120.0)
    args = parser.parse_args()
    if not args.host.startswith("127."):
        sys.exit("hostile.py attacks loopback addresses only")
    raise_fd_limit()
    if args.attack == "blackhole":
        run_blackhole(args)
        return
    run = {"slow": run_slow, "flood": run_flood, "soap": run_soap,
           "slowread": run_slowread}[args.attack]
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
