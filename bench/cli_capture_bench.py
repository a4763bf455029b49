#!/usr/bin/python3
# kestrelbus-cli's capture over a pseudo-terminal, against kestrelbus-sim streaming a fixed rate, and
# python-can's slcan host on the same kind of simulator for comparison. Run by hand; the tests never
# run this, and nothing here passes or fails on speed.
#
#   bench/cli_capture_bench.py [--seconds S] [--busy N] [--label TEXT] [--no-python] [RATE...]
#
# For each RATE (frames/s, default 2000 20000) it prints one line for the CLI and one for python-can:
# the frames the simulator generated while the host had the channel open (offered), those it wrote to
# the line (sent) and those it had to drop because the host did not read in time, then what the host
# kept. For the CLI also the frames it said it lost, and whether captured + said lost == sent: every
# frame that reached the line must be either in the capture or counted.
#
# The simulator generates frames only while the channel is open, and queues the answer to the
# host's close behind the frames already on their way, so "sent" is exactly what a host that reads up
# to the close's answer can receive. Both hosts read until then: the CLI does on its own; the python
# host closes on a timer and reads until the line has been quiet for half a second.
#
# The interpreter is Debian's (/usr/bin/python3) because python-can comes from the python3-can
# package.

import argparse
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIM_STATS = re.compile(r"kestrelbus-sim: (\d+) frames sent, (\d+) dropped")
CLI_LOST = re.compile(r"^kestrelbus-cli: (\d+) frames? lost$")
# Both hosts ask the bridge for 1 Mbit/s; the simulator's rate does not depend on it.
CLI_BITRATE = "1M"
PYTHON_BITRATE = 1000000


def start_sim(sim, rate, stats_path):
    stats = open(stats_path, "w")
    proc = subprocess.Popen([sim, "--rate", str(rate)], stdout=subprocess.PIPE, stderr=stats, text=True)
    stats.close()
    path = proc.stdout.readline().strip()
    if not path:
        proc.wait()
        raise RuntimeError("kestrelbus-sim printed no terminal path (exit %s)" % proc.returncode)
    return proc, path


def stop_sim(proc, stats_path):
    """SIGTERM, then the simulator's own count: (sent, dropped)."""
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)
    with open(stats_path) as f:
        text = f.read()
    m = SIM_STATS.search(text)
    if not m:
        raise RuntimeError("kestrelbus-sim did not report its counts: %r" % text)
    return int(m.group(1)), int(m.group(2))


def run_timed(argv, **kwargs):
    """Runs argv to its end; (exit status, stdout, stderr, wall seconds)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    out, err = proc.communicate()
    wall = time.monotonic() - start
    return proc.returncode, out, err, wall


# The CPU time of the children waited for so far: around one run, that run's host alone (the
# simulator and the busy loops are waited for later).
def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def program(bindir, name):
    """A program of the build tree: each folder of src/ builds its own (src/cli, src/sim)."""
    for candidate in (os.path.join(bindir, "src", name.split("-")[-1], name), os.path.join(bindir, name)):
        if os.path.exists(candidate):
            return candidate
    sys.exit(f"cli_capture_bench: no {name} under {bindir}")


def cli_run(bindir, rate, seconds, tmp):
    stats_path = os.path.join(tmp, "sim-cli.txt")
    capture = os.path.join(tmp, "cap.log")
    sim, pty = start_sim(program(bindir, "kestrelbus-sim"), rate, stats_path)
    try:
        cpu_before = child_cpu()
        status, _, err, wall = run_timed([program(bindir, "kestrelbus-cli"), "--port", pty,
                                          "--bitrate", CLI_BITRATE, "--line", "F",
                                          "--receive", str(int(seconds * 1000)), "--export", capture])
        cpu = child_cpu() - cpu_before
    finally:
        sent, dropped = stop_sim(sim, stats_path)
    captured = 0
    other = 0
    with open(capture, "rb") as f:
        for line in f:
            if line.rstrip(b"\n").endswith(b" R"):
                captured += 1
            else:
                other += 1
    lost = 0
    notes = []
    for line in err.splitlines():
        m = CLI_LOST.match(line)
        if m:
            lost += int(m.group(1))
        elif line.strip():
            notes.append(line)
    if other:
        notes.append("%d lines of the capture are not received frames" % other)
    if status not in (0, 1) or (status == 1 and not lost):
        notes.append("kestrelbus-cli exit status %d" % status)
    return dict(sent=sent, dropped=dropped, kept=captured, lost=lost, cpu=cpu, wall=wall, notes=notes)


def python_host(pty, seconds):
    """The comparison host, in a process of its own: prints the frames it received."""
    import can

    # The sleep after opening is for adapters that reset on open; the simulator does not.
    bus = can.Bus(interface="slcan", channel=pty, bitrate=PYTHON_BITRATE, sleep_after_open=0.05)
    received = 0
    # python-can reads whatever is waiting before it returns a frame, so under a steady stream recv()
    # may not come back for a long time: the close comes from a timer instead, on time, and the loop
    # ends once the line has been quiet after it.
    closer = threading.Timer(seconds, bus.close)  # 'C': the simulator stops; what it sent is still on the line
    closer.start()
    while True:
        if bus.recv(timeout=0.5) is not None:
            received += 1
        elif closer.finished.is_set():
            break
    bus.shutdown()
    print(received)


def python_run(rate, seconds, tmp, bindir):
    stats_path = os.path.join(tmp, "sim-python.txt")
    sim, pty = start_sim(program(bindir, "kestrelbus-sim"), rate, stats_path)
    try:
        cpu_before = child_cpu()
        status, out, err, wall = run_timed(["/usr/bin/python3", os.path.abspath(__file__),
                                            "--python-host", pty, "--seconds", str(seconds)])
        cpu = child_cpu() - cpu_before
    finally:
        sent, dropped = stop_sim(sim, stats_path)
    notes = [line for line in err.splitlines() if line.strip()]
    try:
        received = int(out.strip())
    except ValueError:
        received = 0
        notes.append("python-can host exit status %d, output %r" % (status, out))
    return dict(sent=sent, dropped=dropped, kept=received, cpu=cpu, wall=wall, notes=notes)


def pct(part, whole):
    return 100.0 * part / whole if whole else 0.0


def report(name, rate, seconds, label, r, cli):
    offered = r["sent"] + r["dropped"]
    line = "%s%s: rate %d/s for %g s, offered %d, sent %d, dropped by the sim %d, " % (
        name, " (%s)" % label if label else "", rate, seconds, offered, r["sent"], r["dropped"])
    if cli:
        line += "captured %d, said lost %d, captured+lost == sent: %s, " % (
            r["kept"], r["lost"], "yes" if r["kept"] + r["lost"] == r["sent"] else
            "NO (off by %+d)" % (r["kept"] + r["lost"] - r["sent"]))
    else:
        line += "received %d, " % r["kept"]
    line += "kept %.2f%% of sent, %.2f%% of offered, cpu %.1f s over %.1f s" % (
        pct(r["kept"], r["sent"]), pct(r["kept"], offered), r["cpu"], r["wall"])
    print(line, flush=True)
    for note in r["notes"]:
        print("    " + note, flush=True)


def start_busy(n):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(n)]


def main():
    parser = argparse.ArgumentParser(description="kestrelbus-cli's capture over a pty, beside python-can's slcan host")
    parser.add_argument("rates", nargs="*", type=int, default=[2000, 20000], metavar="RATE")
    parser.add_argument("--seconds", type=float, default=5, help="receive time per run (default 5)")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build-bench"),
                        help="where kestrelbus-cli and kestrelbus-sim are (default build-bench/src)")
    parser.add_argument("--busy", type=int, default=0, metavar="N",
                        help="run N CPU-bound processes at normal priority meanwhile")
    parser.add_argument("--label", default="", help="said on every line, e.g. what else loads the machine")
    parser.add_argument("--no-python", action="store_true", help="leave out the python-can host")
    parser.add_argument("--python-host", metavar="PTY", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.python_host:
        python_host(args.python_host, args.seconds)
        return 0

    label = args.label or ("%d busy" % args.busy if args.busy else "")
    hogs = start_busy(args.busy)
    # A Ctrl-C must not leave the busy loops running.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        with tempfile.TemporaryDirectory(prefix="kestrel_cli_bench_") as tmp:
            for rate in args.rates:
                ours = cli_run(args.bin, rate, args.seconds, tmp)
                report("cli capture", rate, args.seconds, label, ours, True)
                if args.no_python:
                    continue
                theirs = python_run(rate, args.seconds, tmp, args.bin)
                report("python-can slcan", rate, args.seconds, label, theirs, False)
                # Separate runs: compare the share of the offered frames each host kept.
                a = pct(ours["kept"], ours["sent"] + ours["dropped"])
                b = pct(theirs["kept"], theirs["sent"] + theirs["dropped"])
                print("capture vs python-can%s: rate %d/s, kept %.2f%% vs %.2f%% of offered, ours %s" % (
                    " (%s)" % label if label else "", rate, a, b, "at least as many" if a >= b else "FEWER"),
                    flush=True)
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
