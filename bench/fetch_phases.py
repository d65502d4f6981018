#!/usr/bin/env python3
"""Splits the fetches of a fetch_bench run into their phases, from the agent's
system calls recorded with

  BENCH_PERF_OUT=f.data \
  BENCH_PERF_EVENTS=raw_syscalls:sys_enter,raw_syscalls:sys_exit \
  bash tests/pg/with_pg.sh out/release/bench/fetch_bench 1000000 100 3 pg
  bench/fetch_phases.py f.data [from-seconds to-seconds]

The serving thread is the thread with the most sendto calls (x86-64 numbers).
A fetch runs from the recvfrom that takes the call to the next one: the
driver writes its request (write), waits and reads the server's rows (poll,
read), the agent sends the reply (sendto) and waits for the next call
(recvfrom). Times are microseconds; the optional window is in seconds from
the first event, to keep one pass. The last lines relate the server's wait
to how long the server was left idle before the request.
"""
import collections
import re
import statistics
import subprocess
import sys

READ, WRITE, SENDTO, RECVFROM = 0, 1, 44, 45

LINE = re.compile(r'\s*\S.*?\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+raw_syscalls:sys_(enter|exit):\s+NR (\d+)')


def calls_by_thread(data):
    out = subprocess.run(['perf', 'script', '-i', data], capture_output=True, text=True, check=True).stdout
    events = collections.defaultdict(list)
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            events[m.group(1)].append((float(m.group(2)) * 1e6, m.group(3), int(m.group(4))))
    threads = {}
    for tid, evs in events.items():
        calls, pending = [], None
        for t, kind, nr in evs:
            if kind == 'enter':
                pending = (nr, t)
            elif pending and pending[0] == nr:
                calls.append((nr, pending[1], t))
                pending = None
        threads[tid] = calls
    return threads


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit('usage: fetch_phases.py perf.data [from-seconds to-seconds]')
    threads = calls_by_thread(sys.argv[1])
    if not threads:
        sys.exit('no system call events in ' + sys.argv[1])
    tid = max(threads, key=lambda t: sum(1 for c in threads[t] if c[0] == SENDTO))
    calls = threads[tid]
    if len(sys.argv) == 4 and calls:
        start = min(c[1] for c in calls)
        lo, hi = start + float(sys.argv[2]) * 1e6, start + float(sys.argv[3]) * 1e6
        calls = [c for c in calls if lo <= c[1] <= hi]
    fetches, cur = [], None
    for c in calls:
        if c[0] == RECVFROM:
            if cur:
                fetches.append(cur)
            cur = {'recv': c}
        elif cur is None:
            continue
        elif c[0] == WRITE and 'write' not in cur:
            cur['write'] = c
        elif c[0] == READ:
            cur['read'] = c
        elif c[0] == SENDTO:
            cur['send'] = c
    phases = collections.OrderedDict((k, []) for k in (
        'call taken -> driver writes', 'driver waits for the server', 'rows read -> reply sent',
        'sendto', 'reply sent -> next recvfrom', 'waiting for the next call', 'whole fetch'))
    idle_wait = []
    for a, b in zip(fetches, fetches[1:]):
        if not all(k in a for k in ('write', 'read', 'send')):
            continue
        v = list(phases.values())
        v[0].append(a['write'][1] - a['recv'][2])
        v[1].append(a['read'][2] - a['write'][1])
        v[2].append(a['send'][1] - a['read'][2])
        v[3].append(a['send'][2] - a['send'][1])
        v[4].append(b['recv'][1] - a['send'][2])
        v[5].append(b['recv'][2] - b['recv'][1])
        v[6].append(b['recv'][2] - a['recv'][2])
        if all(k in b for k in ('write', 'read')):
            idle_wait.append((b['write'][1] - a['read'][2], b['read'][2] - b['write'][1]))
    print('thread %s, %d fetches' % (tid, len(phases['whole fetch'])))
    for name, v in phases.items():
        if not v:
            continue
        v.sort()
        print('%-30s median %6.0f  mean %6.0f  p10 %6.0f  p90 %6.0f' % (
            name, statistics.median(v), statistics.mean(v), v[len(v) // 10], v[len(v) * 9 // 10]))
    idle_wait.sort()
    n = len(idle_wait)
    for q in range(4):
        part = idle_wait[q * n // 4:(q + 1) * n // 4]
        if part:
            print('server idle %6.0f-%-6.0f us before the request: its wait median %6.0f' % (
                part[0][0], part[-1][0], statistics.median(p[1] for p in part)))


if __name__ == '__main__':
    main()
