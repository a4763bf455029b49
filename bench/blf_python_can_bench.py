#!/usr/bin/python3
"""Times python-can's BLF reader on the file bench_blf wrote, for the side-by-side figure with
BM_ReadBlf: python3 bench/blf_python_can_bench.py [PATH] (default /tmp/kestrel-bench.blf). Debian's
python3-can; the best of three runs."""
import sys
import time

import can

path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/kestrel-bench.blf"
best = None
frames = 0
for _ in range(3):
    start = time.perf_counter()
    frames = sum(1 for _ in can.BLFReader(path))
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(f"python-can {can.__version__} BLFReader: {frames} frames in {best:.3f} s, "
      f"{frames / best / 1e6:.3f} M frames/s")
