"""Writes the first 1,000,000 bits of the binary expansions of e and √2, integer part included
(e = 10.1011011111…, √2 = 1.0110101000…), as e.bin and sqrt2.bin in the folder named on the
command line: 125,000 bytes each, first bit as the most significant bit of the first byte.
Integer arithmetic only: √2 by an integer square root, e by binary splitting of Σ 1/k!."""
import math
import os
import sys

BITS = 1_000_000


def e_bits():
    def split(a, b):
        # P/Q = Σ_{k=a+1}^{b} a!/k!
        if b - a == 1:
            return 1, b
        m = (a + b) // 2
        p1, q1 = split(a, m)
        p2, q2 = split(m, b)
        return p1 * q2 + p2, q1 * q2

    terms = 1
    while math.lgamma(terms + 1) / math.log(2) < BITS + 64:
        terms += 1000
    p, q = split(0, terms)
    # e = 1 + p/q; two bits before the binary point.
    return ((q + p) << (BITS - 2)) // q


def sqrt2_bits():
    # One bit before the binary point.
    return math.isqrt(2 << (2 * (BITS - 1)))


def main():
    out = sys.argv[1]
    for name, value in (("e.bin", e_bits()), ("sqrt2.bin", sqrt2_bits())):
        assert value.bit_length() == BITS
        with open(os.path.join(out, name + ".tmp"), "wb") as f:
            f.write(value.to_bytes(BITS // 8, "big"))
        os.replace(os.path.join(out, name + ".tmp"), os.path.join(out, name))


main()
