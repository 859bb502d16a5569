"""The GIL is released while the library works: two threads encode at the
same time. Run alone (RUN_SERIAL), and judged by processor time against
wall time, so a busy machine can slow it but not fail it: while the GIL is
held, a process's threads can never use more processor time than the wall
time that passes, whatever the load; released, two encodes of one thread
each use up to twice as much. Each attempt also times the two encodes one
after the other, and parallel must beat that."""

import os
import threading
import time
import unittest

import numpy

import zavro
from support import sample

PIXELS = numpy.tile(sample("coffee.ppm"), (2, 2, 1))


def encode():
    return zavro.encode(PIXELS, quality=60, threads=1)


def timed(run):
    wall, cpu = time.perf_counter(), time.process_time()
    run()
    return time.perf_counter() - wall, time.process_time() - cpu


@unittest.skipIf((os.cpu_count() or 1) < 2, "one processor: nothing can run in parallel")
class Parallel(unittest.TestCase):
    def test_two_threads_encode_in_parallel(self):
        expected = encode()
        attempts = []
        for _ in range(4):
            results = [None, None]

            def worker(i):
                results[i] = encode()

            def both():
                threads = [threading.Thread(target=worker, args=(i,)) for i in range(2)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()

            serial_wall, _ = timed(lambda: (encode(), encode()))
            wall, cpu = timed(both)
            self.assertEqual(results, [expected, expected])
            attempts.append((wall, cpu, serial_wall))
            # More than 1.3 processors busy on average, and quicker than one
            # after the other.
            if cpu > 1.3 * wall and wall < 0.85 * serial_wall:
                return
        self.fail("two threads never encoded in parallel: "
                  + "; ".join(f"{w:.2f} s wall, {c:.2f} s processor, {s:.2f} s one after the other"
                              for w, c, s in attempts))


if __name__ == "__main__":
    unittest.main()
