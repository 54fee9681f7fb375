"""An independent model (numpy and scipy) of the randomness tests that NIST SP 800-22 does not
have, and of the gamma, error and normal functions, for checking the kit's tests.

  gmt_model.py FILE...   for each file (its bytes, bits most significant first), lines
                         "index name parameter P-value": poker (m = 2, 4, 8), runs distribution,
                         binary derivative (k = 1, 3, 7), autocorrelation (d = 1, 2, 8, 16) and
                         the discrete Fourier transform test with numpy's FFT (any length); then
                         lines "function argument... value" of the gamma, error and normal functions over a
                         fixed grid
"""
import sys

import numpy as np
from scipy import special


def poker(bits, m):
    n_patterns = len(bits) // m
    weights = 1 << np.arange(m - 1, -1, -1)
    values = bits[: n_patterns * m].reshape(n_patterns, m) @ weights
    counts = np.bincount(values, minlength=1 << m).astype(float)
    v = (1 << m) / n_patterns * np.sum(counts**2) - n_patterns
    return special.gammaincc(((1 << m) - 1) / 2, v / 2)


def runs_distribution(bits):
    n = len(bits)
    e = []
    i = 1
    while (n - i + 3) / 2 ** (i + 2) >= 5:
        e.append((n - i + 3) / 2 ** (i + 2))
        i += 1
    k = len(e)
    starts = np.concatenate(([0], np.flatnonzero(np.diff(bits)) + 1))
    lengths = np.diff(np.concatenate((starts, [n])))
    values = bits[starts]
    v = 0.0
    for bit in (0, 1):
        hist = np.bincount(lengths[values == bit], minlength=k + 1)
        for length in range(1, k + 1):
            v += (hist[length] - e[length - 1]) ** 2 / e[length - 1]
    return special.gammaincc(k - 1, v / 2)


def binary_derivative(bits, k):
    b = bits.astype(np.int8)
    for _ in range(k):
        b = b[:-1] ^ b[1:]
    s = np.sum(2 * b.astype(np.int64) - 1)
    return special.erfc(abs(s) / np.sqrt(len(b)) / np.sqrt(2))


def autocorrelation(bits, d):
    n = len(bits)
    a = np.sum(bits[:-d] ^ bits[d:])
    v = (2 * a - (n - d)) / np.sqrt(n - d)
    return special.erfc(abs(v) / np.sqrt(2))


def tests(index, path):
    bits = np.unpackbits(np.fromfile(path, dtype=np.uint8)).astype(np.int64)
    for m in (2, 4, 8):
        print(index, "poker", m, repr(poker(bits, m)))
    print(index, "runs_distribution", 0, repr(runs_distribution(bits)))
    for k in (1, 3, 7):
        print(index, "binary_derivative", k, repr(binary_derivative(bits, k)))
    for d in (1, 2, 8, 16):
        print(index, "autocorrelation", d, repr(autocorrelation(bits, d)))
    print(index, "dft", 0, repr(dft(bits)))


def dft(bits):
    n = len(bits)
    moduli = np.abs(np.fft.fft(2.0 * bits - 1)[: n // 2])
    below = np.count_nonzero(moduli < np.sqrt(2.995732274 * n))
    d = (below - 0.95 * n / 2) / np.sqrt(n * 0.95 * 0.05 / 4)
    return special.erfc(abs(d) / np.sqrt(2))


def grid():
    for a in (0.5, 1.0, 1.5, 2.0, 3.0, 7.5, 127.5, 1024.0, 32767.5, 50000.5):
        xs = {1e-3, 0.1, 0.5, 1.0, 2.0, 5.0, 10.0, 50.0, 300.0, a / 2, a - 1, a, a + 1, a + 3 * a**0.5, 2 * a}
        for x in sorted(xs):
            if x > 0:
                print("igamc", repr(a), repr(x), repr(special.gammaincc(a, x)))
                print("igam", repr(a), repr(x), repr(special.gammainc(a, x)))
    for x in (0.1, 0.5, 1.0, 1.5, 2.5, 10.3, 100.5, 171.2, 1e5, -0.5, -2.5, -33.7, -40.2):
        print("lgam", repr(x), repr(special.gammaln(x)), repr(special.gammasgn(x)))
    for x in np.concatenate((np.linspace(-6, 6, 49), [-27.0, 0.1, 2.19, 2.21, 9.0, 27.0])):
        print("erf", repr(x), repr(special.erf(x)))
        print("erfc", repr(x), repr(special.erfc(x)))
        print("normal", repr(x), repr(special.ndtr(x)))


for i, name in enumerate(sys.argv[1:]):
    tests(i, name)
grid()
