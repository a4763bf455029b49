#!/usr/bin/python3
# kestrelbus-cli decoding a capture's signals to CSV (--dbc D --open C --signals out.csv), beside
# canmatrix decoding the same frames with the same database. Run by hand; the tests never run this,
# and nothing here passes or fails on speed.
#
#   bench/signals_cli_bench.py [--bin DIR] [--frames N] [--python-frames N] [--runs N] [--keep DIR]
#
# It writes a DBC of 100 messages (8 bytes each, 4 to 8 signals: Intel and Motorola order, signed and
# unsigned, scaled and offset, some with value labels, every tenth message multiplexed) and a candump
# .log of N frames (default 1,000,000) cycling through the messages with pseudo-random data (a fixed
# seed, so every run decodes the same frames). Then:
# - the CLI: wall time, frames/s, the CSV's size and lines, the peak memory (the child's max RSS);
# Each side is timed --runs times (default 3) and its best run is quoted: a shared machine's other
# work and the writeback of the last run's CSV otherwise decide a single run.
# - canmatrix: loads the DBC (canmatrix.formats.loadp_flat) and, for every frame of the first
#   --python-frames frames of the log (default 50,000), parses the log line, looks its message up
#   (frame_by_id) and decodes it (frame.decode). Its time is scaled to N frames, and said so.
#
# canmatrix comes from Debian's python3-canmatrix, hence /usr/bin/python3.

import argparse
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MESSAGES = 100


def program(bindir, name):
    """A program of the build tree: each folder of src/ builds its own (src/cli)."""
    for candidate in (os.path.join(bindir, "src", name.split("-")[-1], name), os.path.join(bindir, name)):
        if os.path.exists(candidate):
            return candidate
    sys.exit(f"signals_cli_bench: no {name} under {bindir}")


def message_ids():
    """Standard identifiers 0x100.., every fifth message extended."""
    ids = []
    for m in range(MESSAGES):
        if m % 5 == 4:
            ids.append((0x18F00000 + m, True))
        else:
            ids.append((0x100 + m, False))
    return ids


def write_dbc(path):
    rng = random.Random(1)
    lines = ['VERSION ""', "", "NS_ :", "", "BS_:", "", "BU_: Ecu Logger", ""]
    labels = []
    for m, (ident, extended) in enumerate(message_ids()):
        dbc_id = ident | 0x80000000 if extended else ident
        lines.append(f"BO_ {dbc_id} Msg{m:03d}: 8 Ecu")
        if m % 10 == 9:
            # Multiplexed: byte 0 selects one of three pages for bytes 2..5.
            lines.append(' SG_ Page M : 0|8@1+ (1,0) [0|255] "" Logger')
            lines.append(' SG_ Common : 8|8@1+ (1,0) [0|255] "" Logger')
            for page in range(3):
                lines.append(f' SG_ P{page}A m{page} : 16|16@1+ (0.1,0) [0|6553.5] "V" Logger')
                lines.append(f' SG_ P{page}B m{page} : 32|16@1- (0.01,-5) [-332.68|322.67] "A" Logger')
            lines.append("")
            labels.append(f'VAL_ {dbc_id} Page 0 "Zero" 1 "One" 2 "Two" ;')
            continue
        count = 4 + m % 5  # 4..8 signals over 64 bits
        width = 64 // count
        for s in range(count):
            start = s * width
            length = width if s < count - 1 else 64 - start
            signed = "-" if rng.random() < 0.4 else "+"
            factor = rng.choice(["1", "0.5", "0.25", "0.1", "0.01"])
            offset = rng.choice(["0", "0", "-40", "100"])
            if rng.random() < 0.3 and start % 8 == 0 and length % 8 == 0:
                # Motorola over whole bytes: the start bit is the first byte's most significant bit.
                lines.append(f' SG_ S{s} : {start + 7}|{length}@0{signed} ({factor},{offset}) [0|0] "u{s}" Logger')
            else:
                lines.append(f' SG_ S{s} : {start}|{length}@1{signed} ({factor},{offset}) [0|0] "u{s}" Logger')
            if s == 0 and m % 3 == 0:
                labels.append(f'VAL_ {dbc_id} S0 0 "Off" 1 "On" 2 "Error, stop" ;')
        lines.append("")
    lines += labels
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_log(path, frames):
    rng = random.Random(2)
    ids = message_ids()
    with open(path, "w") as f:
        chunk = []
        for i in range(frames):
            ident, extended = ids[i % MESSAGES]
            data = rng.getrandbits(64).to_bytes(8, "little")
            if i % MESSAGES in range(9, MESSAGES, 10):
                data = bytes([i % 4]) + data[1:]  # pages 0-2, and 3 that no signal has
            t = 1000.0 + i * 0.0001
            chunk.append(f"({t:.6f}) can0 {ident:08X}#{data.hex().upper()}\n" if extended
                         else f"({t:.6f}) can0 {ident:03X}#{data.hex().upper()}\n")
            if len(chunk) >= 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))


PYTHON_DECODER = r"""
import sys, time
import canmatrix, canmatrix.formats
dbc, log, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
start = time.perf_counter()
db = canmatrix.formats.loadp_flat(dbc)
loaded = time.perf_counter()
decoded = 0
values = 0
with open(log) as f:
    for n, line in enumerate(f):
        if n >= limit:
            break
        stamp, channel, frame = line.split()
        ident, data = frame.split("#")
        arbitration = canmatrix.ArbitrationId(int(ident, 16), extended=len(ident) == 8)
        message = db.frame_by_id(arbitration)
        if message is None:
            continue
        signals = message.decode(bytes.fromhex(data))
        decoded += 1
        values += len(signals)
end = time.perf_counter()
print(decoded, values, loaded - start, end - loaded)
"""


def main():
    parser = argparse.ArgumentParser(description="kestrelbus-cli --signals beside canmatrix")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build-bench"),
                        help="where kestrelbus-cli is (default build-bench/src)")
    parser.add_argument("--frames", type=int, default=1000000)
    parser.add_argument("--python-frames", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=3, help="runs of each side; the best is quoted")
    parser.add_argument("--keep", metavar="DIR", help="write the files here and keep them")
    args = parser.parse_args()
    cli = program(args.bin, "kestrelbus-cli")

    tmp = args.keep or tempfile.mkdtemp(prefix="signals_bench_")
    os.makedirs(tmp, exist_ok=True)
    dbc = os.path.join(tmp, "bench.dbc")
    log = os.path.join(tmp, f"{args.frames}-frames.log")
    csv = os.path.join(tmp, "out.csv")
    write_dbc(dbc)
    if not os.path.exists(log):
        write_log(log, args.frames)

    wall = None
    for _ in range(args.runs):
        start = time.perf_counter()
        run = subprocess.run([cli, "--dbc", dbc, "--open", log, "--signals", csv], capture_output=True, text=True)
        elapsed = time.perf_counter() - start
        if run.returncode != 0:
            sys.exit(f"kestrelbus-cli failed ({run.returncode}): {run.stderr}")
        wall = elapsed if wall is None else min(wall, elapsed)
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    with open(csv, "rb") as f:
        csv_lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    cli_rate = args.frames / wall
    print(f"kestrelbus-cli --dbc --open --signals (best of {args.runs}): {args.frames} frames in {wall:.2f} s = "
          f"{cli_rate / 1e6:.2f} M frames/s; {csv_lines - 1} signal lines, "
          f"{os.path.getsize(csv) / 1e6:.0f} MB of CSV; peak RSS {peak_kib / 1024:.0f} MiB")
    if run.stderr:
        print("  stderr: " + run.stderr.strip().replace("\n", "\n  stderr: "))

    limit = min(args.python_frames, args.frames)
    decode_s = None
    for _ in range(args.runs):
        py = subprocess.run(["/usr/bin/python3", "-c", PYTHON_DECODER, dbc, log, str(limit)], capture_output=True,
                            text=True)
        if py.returncode != 0:
            sys.exit(f"canmatrix decoder failed: {py.stderr}")
        decoded, values, load_s, run_s = py.stdout.split()
        decode_s = float(run_s) if decode_s is None else min(decode_s, float(run_s))
    py_rate = limit / decode_s
    scaled = args.frames / py_rate
    print(f"canmatrix loadp_flat + frame_by_id + decode (best of {args.runs}): {limit} frames ({decoded} decoded, {values} values) in "
          f"{decode_s:.2f} s = {py_rate / 1e3:.1f} k frames/s (DBC load {float(load_s):.2f} s); "
          f"scaled to {args.frames} frames: {scaled:.0f} s")
    print(f"kestrelbus-cli is {cli_rate / py_rate:.0f}x canmatrix (CLI's whole run, CSV written, against "
          f"canmatrix's decode alone, nothing written)")
    if not args.keep:
        for path in (dbc, log, csv):
            os.remove(path)
        os.rmdir(tmp)


if __name__ == "__main__":
    main()
