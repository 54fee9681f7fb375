"""An independent model of IDEA and the QRTN message padding, the oracle of the kit's tests.

Reads lines "raw KEY DATA" (IDEA-ECB of whole blocks) or "qrtn KEY DATA" (the message padded
with 0x01 and zeros to the next multiple of 8, then IDEA-ECB), hexadecimal, and prints the
ciphertext in hexadecimal, one line each. Written from the cipher's published description:
16-bit words, multiplication modulo 2^16 + 1 with 0 standing for 2^16, the 128-bit key rotated
left by 25 bits for each next eight subkeys.
"""
import sys


def mul(a, b):
    a = a or 0x10000
    b = b or 0x10000
    return (a * b % 0x10001) & 0xFFFF


def subkeys(key):
    k = int.from_bytes(key, "big")
    out = []
    while len(out) < 52:
        for i in range(8):
            out.append((k >> (112 - 16 * i)) & 0xFFFF)
        k = ((k << 25) | (k >> 103)) & ((1 << 128) - 1)
    return out[:52]


def block(data, z):
    x1, x2, x3, x4 = (int.from_bytes(data[i:i + 2], "big") for i in range(0, 8, 2))
    for r in range(8):
        k = z[6 * r:6 * r + 6]
        x1 = mul(x1, k[0])
        x2 = (x2 + k[1]) & 0xFFFF
        x3 = (x3 + k[2]) & 0xFFFF
        x4 = mul(x4, k[3])
        t0 = mul(k[4], x1 ^ x3)
        t1 = mul(k[5], (t0 + (x2 ^ x4)) & 0xFFFF)
        t0 = (t0 + t1) & 0xFFFF
        x1 ^= t1
        x4 ^= t0
        x2, x3 = x3 ^ t1, x2 ^ t0
    y = (mul(x1, z[48]), (x3 + z[49]) & 0xFFFF, (x2 + z[50]) & 0xFFFF, mul(x4, z[51]))
    return b"".join(w.to_bytes(2, "big") for w in y)


def ecb(key, data):
    z = subkeys(key)
    return b"".join(block(data[i:i + 8], z) for i in range(0, len(data), 8))


for line in sys.stdin:
    kind, key, data = (line.split() + ["", "", ""])[:3]
    key = bytes.fromhex(key)
    data = bytes.fromhex(data)
    if kind == "qrtn":
        data += b"\x01" + b"\x00" * (7 - len(data) % 8)
    print(ecb(key, data).hex())
