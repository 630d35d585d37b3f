#!/usr/bin/env python3
"""Start-up and memory of the wallet window beside the floor (a bare GTK 3 +
WebKitGTK 4.1 window of the same size on a trivial dark page), the headless
runner beside /bin/true, and the page and executable sizes. Figures only:
nothing here passes or fails. Run through bench/startup.sh, which provides the
X server, a private D-Bus session with a Secret Service and the devnet.

Definitions (both windows use the same probe, host/startup_probe.h):
  start -> welcome painted: from starting the process to the line
      "startup-probe painted", sent from the animation frame after the first
      frame in which the welcome screen's first button (#welcome-create) was in
      the document with no animation running on it or around it; the floor's
      element is its page's <main id="floor">.
  appeared: the same, for the first frame that held the element at all
      (the welcome screen may still be fading in).
  memory: distinct physical pages (union of the page frames mapped by the
      window's process and its WebKit web and network processes, read from
      /proc/PID/pagemap; needs root) and the sum of their PSS, IDLE seconds
      after the probe's "painted".
"""
import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

PAGE = 4096


def children_of(pid):
    kids = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def process_tree(pid):
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children_of(p))
    return tree


def cpu_seconds(pid):
    """User + system CPU of the process and its descendants so far."""
    total = 0
    for p in process_tree(pid):
        try:
            with open(f'/proc/{p}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf('SC_CLK_TCK')


def resident_ranges(pid):
    """(start, end) of every mapping with resident pages."""
    ranges, current = [], None
    with open(f'/proc/{pid}/smaps') as f:
        for line in f:
            head = line.split(None, 1)[0]
            if '-' in head and not head.endswith(':'):
                lo, hi = head.split('-')
                current = (int(lo, 16), int(hi, 16))
            elif head == 'Rss:' and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def page_frames(pid):
    frames = set()
    with open(f'/proc/{pid}/pagemap', 'rb') as pagemap:
        for lo, hi in resident_ranges(pid):
            pagemap.seek(lo // PAGE * 8)
            data = pagemap.read((hi - lo) // PAGE * 8)
            for entry in memoryview(data).cast('Q'):
                if entry >> 63:
                    frames.add(entry & ((1 << 55) - 1))
    return frames


def pss_kb(pid):
    with open(f'/proc/{pid}/smaps_rollup') as f:
        for line in f:
            if line.startswith('Pss:'):
                return int(line.split()[1])
    return 0


def memory_of(pid):
    tree = process_tree(pid)
    frames, pss = set(), 0
    for p in tree:
        try:
            frames |= page_frames(p)
            pss += pss_kb(p)
        except OSError:
            pass
    return len(frames) * PAGE / 1e6, pss * 1024 / 1e6, len(tree)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def fresh_env(base, home_of=None):
    """A throwaway HOME and XDG folders (or those of an existing profile)."""
    root = home_of or tempfile.mkdtemp(prefix='taloxen-startup-', dir=base)
    env = dict(os.environ)
    for name, sub in (('HOME', 'home'), ('XDG_DATA_HOME', 'data'), ('XDG_CONFIG_HOME', 'config'),
                      ('XDG_CACHE_HOME', 'cache')):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
        env[name] = os.path.join(root, sub)
    env.pop('SNAP_USER_DATA', None)
    return root, env


def window_run(command, env, selector, idle, timeout=90):
    env = dict(env, TALOXEN_STARTUP_PROBE=selector)
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    seen, pending = {}, b''
    try:
        deadline = start + timeout
        while 'painted' not in seen:
            ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise RuntimeError(f'{command[0]} did not paint {selector} in {timeout} s')
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                raise RuntimeError(f'{command[0]} ended before painting {selector}')
            now = time.monotonic() - start
            pending += chunk
            *lines, pending = pending.split(b'\n')
            for line in lines:
                words = line.decode(errors='replace').split()
                if len(words) == 2 and words[0] == 'startup-probe':
                    seen.setdefault(words[1], now)
                    if words[1] == 'painted':
                        cpu = cpu_seconds(proc.pid)
        time.sleep(idle)
        distinct, pss, processes = memory_of(proc.pid)
    finally:
        stop(proc)
    return {'appeared': seen.get('appeared'), 'painted': seen['painted'], 'cpu': cpu,
            'distinct_mb': distinct,
            'pss_mb': pss, 'processes': processes}


def timed(command, env, runs):
    """Median wall and CPU (user + system) milliseconds of `runs` runs, and the wall min/max."""
    wall, cpu = [], []
    for _ in range(runs):
        start = time.monotonic()
        proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall.append((time.monotonic() - start) * 1000)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            raise RuntimeError(f'{command} failed with {proc.returncode}')
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
    return statistics.median(wall), min(wall), max(wall), statistics.median(cpu)


def stripped_size(path):
    with tempfile.NamedTemporaryFile() as out:
        subprocess.run(['strip', '-o', out.name, path], check=True)
        return os.path.getsize(out.name)


def med(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else float('nan')


def report(i, name, run):
    print(f'  run {i + 1} {name}: painted {run["painted"]:.3f} s, {run["distinct_mb"]:.0f} MB',
          flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--wallet', required=True)
    ap.add_argument('--runner', required=True)
    ap.add_argument('--floor', required=True)
    ap.add_argument('--page-blob', help='the embedded page (Brotli blob)')
    ap.add_argument('--runs', type=int, default=7)
    ap.add_argument('--invoke-runs', type=int, default=30)
    ap.add_argument('--idle', type=float, default=5.0, help='seconds idle before memory')
    ap.add_argument('--json', help='write the raw runs here')
    ap.add_argument('--skip-home', action='store_true')
    a = ap.parse_args()

    base = tempfile.mkdtemp(prefix='taloxen-startup-bench-')
    raw = {'welcome': [], 'floor': [], 'home': []}
    try:
        for i in range(a.runs):
            # Alternating, so a busy moment of the machine lands on both.
            order = [('welcome', a.wallet, '#welcome-create'), ('floor', a.floor, '#floor')]
            for name, exe, selector in (order if i % 2 == 0 else order[::-1]):
                root, env = fresh_env(base)
                raw[name].append(window_run([exe], env, selector, a.idle))
                shutil.rmtree(root, ignore_errors=True)
                report(i, name, raw[name][-1])
        # Home: one profile (a locked wallet opens on home, read-only), made
        # only now: its keys live in the session's Secret Service, which every
        # data folder shares, so a welcome run after it would open on home.
        if not a.skip_home:
            home_root, env = fresh_env(base)
            chain = subprocess.run([a.runner, '--invoke', 'configured_chain_id'], env=env,
                                   capture_output=True, text=True, check=True).stdout.strip()
            rpc = os.environ.get('TALOXEN_BENCH_RPC')
            if rpc:
                subprocess.run([a.runner, '--invoke', 'set_builtin_rpc_override',
                                json.dumps({'chainId': json.loads(chain), 'url': rpc})],
                               env=env, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([a.runner, '--invoke', 'create_encrypted_wallet_profile',
                            json.dumps({'passcode': 'bench passcode 42'})], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            for i in range(a.runs):
                raw['home'].append(window_run([a.wallet], env, '#home-send', a.idle))
                report(i, 'home', raw['home'][-1])

        _, env = fresh_env(base)
        subprocess.run([a.runner, '--invoke', 'configured_chain_id'], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        invoke = {
            'runner': timed([a.runner, '--invoke', 'configured_chain_id'], env, a.invoke_runs),
            'window program': timed([a.wallet, '--invoke', 'configured_chain_id'], env,
                                    a.invoke_runs),
            'true': timed(['/bin/true'], env, a.invoke_runs),
        }
    finally:
        shutil.rmtree(base, ignore_errors=True)

    floor = raw['floor']
    rows = []

    def row(label, value, floor_value, unit, fmt='{:.0f}'):
        ratio = value / floor_value if floor_value else float('nan')
        rows.append((label, (fmt + ' ' + unit).format(value), (fmt + ' ' + unit).format(floor_value),
                     f'{ratio:.2f} x'))

    row('start -> welcome fully painted (median)', med(raw['welcome'], 'painted') * 1000,
        med(floor, 'painted') * 1000, 'ms')
    row('CPU to welcome fully painted, all processes (median)', med(raw['welcome'], 'cpu') * 1000,
        med(floor, 'cpu') * 1000, 'ms')
    row('start -> welcome first shown (median)', med(raw['welcome'], 'appeared') * 1000,
        med(floor, 'appeared') * 1000, 'ms')
    row('memory idle on welcome, distinct pages', med(raw['welcome'], 'distinct_mb'),
        med(floor, 'distinct_mb'), 'MB')
    row('memory idle on welcome, PSS sum', med(raw['welcome'], 'pss_mb'), med(floor, 'pss_mb'),
        'MB')
    if raw['home']:
        row('start -> home painted (median)', med(raw['home'], 'painted') * 1000,
            med(floor, 'painted') * 1000, 'ms')
        row('memory idle on home, distinct pages', med(raw['home'], 'distinct_mb'),
            med(floor, 'distinct_mb'), 'MB')
        row('memory idle on home, PSS sum', med(raw['home'], 'pss_mb'), med(floor, 'pss_mb'), 'MB')
    for name in ('runner', 'window program'):
        row(f'--invoke configured_chain_id, {name}, wall (median)', invoke[name][0],
            invoke['true'][0], 'ms', '{:.1f}')
        row(f'--invoke configured_chain_id, {name}, CPU (median)', invoke[name][3],
            invoke['true'][3], 'ms', '{:.1f}')
    sizes = {'wallet': stripped_size(a.wallet), 'runner': stripped_size(a.runner),
             'floor': stripped_size(a.floor)}
    row('stripped window program', sizes['wallet'] / 1e6, sizes['floor'] / 1e6, 'MB', '{:.2f}')
    row('stripped runner', sizes['runner'] / 1e6, sizes['floor'] / 1e6, 'MB', '{:.2f}')

    width = max(len(r[0]) for r in rows)
    print(f'\n{"figure":<{width}}  {"wallet":>12}  {"floor":>12}  {"ratio":>7}')
    for label, value, floor_value, ratio in rows:
        print(f'{label:<{width}}  {value:>12}  {floor_value:>12}  {ratio:>7}')
    print(f'(floor of --invoke rows: /bin/true; of executable sizes: the floor window; '
          f'{a.runs} window runs each, {a.invoke_runs} --invoke runs each; '
          f'--invoke min/max runner {invoke["runner"][1]:.1f}/{invoke["runner"][2]:.1f} ms, '
          f'window program {invoke["window program"][1]:.1f}/{invoke["window program"][2]:.1f} ms)')
    if a.page_blob:
        print(f'embedded page, Brotli: {os.path.getsize(a.page_blob) / 1000:.0f} kB')
    print(f'load average at the end: {os.getloadavg()[0]:.2f} (2 cores)')
    if a.json:
        with open(a.json, 'w') as f:
            json.dump({'runs': raw, 'invoke': invoke, 'sizes': sizes}, f, indent=1)


if __name__ == '__main__':
    main()
