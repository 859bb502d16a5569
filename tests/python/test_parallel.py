"""The GIL is released while the library works: two threads encode at the
same time, in less time than one after the other.

Run alone (RUN_SERIAL), and made to hold on a busy machine: the speed is
judged against the same two encodes one after the other, and by processor
time against wall time (a process whose threads run one at a time can never
use more processor time than the wall time that passes); either suffices, in
any of four attempts. Each attempt also times two zavro programs side by
side, and only
    when those show that the machine ran two at once may the threads' failing
    to count against them. When the machine never ran the two programs in
    parallel the speed cannot be judged and the test says so (skipped)."""

import os
import subprocess
import threading
import time
import unittest

import numpy

import zavro
from support import PROGRAM, sample, scratch, write_pnm

PIXELS = numpy.tile(sample("coffee.ppm"), (2, 2, 1))
ATTEMPTS = 4


def encode():
    return zavro.encode(PIXELS, quality=60, threads=1)


def timed(run):
    wall, cpu = time.perf_counter(), time.process_time()
    run()
    return time.perf_counter() - wall, time.process_time() - cpu


def side_by_side(start):
    """Wall time of two runs started together; start() returns a waitable."""
    began = time.perf_counter()
    runs = [start(), start()]
    for run in runs:
        run.wait()
    return time.perf_counter() - began


@unittest.skipIf((os.cpu_count() or 1) < 2, "one processor: nothing can run in parallel")
class Parallel(unittest.TestCase):
    def test_two_threads_encode_in_parallel(self):
        expected = encode()
        folder = scratch("parallel")
        source = os.path.join(folder, "tiled.ppm")
        write_pnm(source, PIXELS)
        program = [PROGRAM, "c", "-j", "1", "-q", "60", source, os.path.join(folder, "out.zavro")]
        attempts = []
        for _ in range(ATTEMPTS):
            results = [None, None]

            def worker(i):
                results[i] = encode()

            class Pair:
                def __init__(self):
                    self.threads = [threading.Thread(target=worker, args=(i,)) for i in range(2)]
                    for t in self.threads:
                        t.start()

                def wait(self):
                    for t in self.threads:
                        t.join()

            serial, _ = timed(lambda: (encode(), encode()))
            wall, cpu = timed(lambda: Pair().wait())
            self.assertEqual(results, [expected, expected])

            program_serial = timed(lambda: [subprocess.run(program, check=True) for _ in range(2)])[0]
            program_parallel = side_by_side(lambda: subprocess.Popen(program))
            machine_parallel = program_parallel < 0.85 * program_serial
            attempts.append((wall, cpu, serial, machine_parallel))
            # Quicker than one after the other, or more than 1.3 processors
            # busy on average: either shows the two ran at once. (On a
            # crowded machine the process gets less than a processor, but two
            # running threads still finish sooner than one after the other.)
            if wall < 0.85 * serial or cpu > 1.3 * wall:
                return
        report = "; ".join(f"{w:.2f} s wall, {c:.2f} s processor, {s:.2f} s one after the other"
                           f"{'' if m else ' (two programs did not run in parallel either)'}"
                           for w, c, s, m in attempts)
        if not any(m for *_, m in attempts):
            self.skipTest(f"the machine never ran two encodes at once: {report}")
        self.fail(f"two threads never encoded in parallel: {report}")


if __name__ == "__main__":
    unittest.main()
