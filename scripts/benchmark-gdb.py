# Run by scripts/benchmark inside gdb-multiarch (gdb -batch -x this file),
# connected to `velquarin-sim --gdb --ms 5000`: the wall time of a `continue`
# from reset over the run (past the park, which is no stop under a debugger,
# to the 5 s limit), and how long single steps take to answer, as the
# debugger sees them. Measured here, never asserted by a test.
import statistics
import time

import gdb

gdb.execute("set pagination off")
gdb.execute("set confirm off")

runs = []
for _ in range(3):
    gdb.execute("monitor reset", to_string=True)
    gdb.execute("flushregs", to_string=True)
    started = time.perf_counter()
    gdb.execute("continue", to_string=True)
    runs.append(time.perf_counter() - started)
print("continue from reset to the 5 s limit: %.3f s wall (best of 3)" % min(runs))

gdb.execute("monitor reset", to_string=True)
gdb.execute("flushregs", to_string=True)
steps = []
for _ in range(2000):
    started = time.perf_counter()
    gdb.execute("stepi", to_string=True)
    steps.append(time.perf_counter() - started)
steps.sort()
print("stepi: median %.3f ms, 99th percentile %.3f ms, max %.3f ms (2000 steps from reset)"
      % (1e3 * statistics.median(steps), 1e3 * steps[int(0.99 * len(steps))], 1e3 * steps[-1]))
gdb.execute("kill")
