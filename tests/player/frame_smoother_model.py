#!/usr/bin/env python3
"""Model of the presentation clock smoother, written from its description.

Input (file named on the command line), one operation per line:
  N <x>     feed the raw time x (ms); prints the smoothed time
  H <0|1>   hold off / on; prints nothing
Output: one line per N with the result as a float.hex() string, so that
the comparison is bit-exact.
"""
import sys


class Smoother:
    def __init__(self):
        self.output = 0.0
        self.warm_up = 16
        self.previous = 0.0
        self.deltas = [0.0] * 32
        self.count = 0
        self.ring_index = 0
        self.delta_sum = 0.0
        self.held = False
        self.release_pending = False

    def next(self, x):
        if self.held or self.warm_up > 0:
            if not self.held:
                self.warm_up -= 1
            self.output = x
        else:
            self.count += 1
            if self.count > 32:
                self.delta_sum -= self.deltas[self.ring_index]
            d = x - self.previous
            self.delta_sum += d
            self.deltas[self.ring_index] = d
            self.ring_index = (self.ring_index + 1) % 32
            if self.count <= 32:
                self.output = x
            else:
                mean = self.delta_sum * 0.03125
                self.output = self.output + mean
                self.output = self.output + (x - self.output) * (1 / 6)
                # Never further from the raw time than one mean step,
                # between 25 and 50 ms.
                stray = min(max(abs(mean), 25.0), 50.0)
                self.output = min(max(self.output, x - stray), x + stray)
        self.previous = x
        if self.release_pending:
            self.release_pending = False
            self.held = False
        return self.output

    def hold(self, on):
        if on:
            self.held = True
            self.release_pending = False
        elif self.held:
            self.release_pending = True


def main():
    s = Smoother()
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "N":
                out.append(s.next(float.fromhex(parts[1])).hex())
            elif parts[0] == "H":
                s.hold(parts[1] == "1")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
