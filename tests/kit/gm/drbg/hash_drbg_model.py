"""An independent model of Hash_DRBG (NIST SP 800-90A, 10.1.1) with seedlen 440, for checking
the kit's SM3 generator. Reads a JSON list of operations from the file named on the command
line and prints a JSON list with one result per operation that yields bytes.

Operations:
  ["instantiate", entropy_hex, nonce_hex, personalisation_hex]
  ["reseed", entropy_hex, additional_hex]
  ["generate", additional_hex, length]        one request
  ["arbitrary", length]                       requests of at most 65,536 bytes
  ["hashdf", input_hex, length]
  ["counter"]                                 the reseed counter
"""
import hashlib
import json
import sys

SEEDLEN = 55
MOD = 1 << (8 * SEEDLEN)
HASH = sys.argv[2] if len(sys.argv) > 2 else "sm3"


def h(data):
    return hashlib.new(HASH, data).digest()


def hash_df(data, nbytes):
    out = b""
    counter = 1
    while len(out) < nbytes:
        out += h(bytes([counter]) + (nbytes * 8).to_bytes(4, "big") + data)
        counter += 1
    return out[:nbytes]


class Drbg:
    def instantiate(self, entropy, nonce, pers):
        self.v = hash_df(entropy + nonce + pers, SEEDLEN)
        self.c = hash_df(b"\x00" + self.v, SEEDLEN)
        self.counter = 1

    def reseed(self, entropy, additional):
        self.v = hash_df(b"\x01" + self.v + entropy + additional, SEEDLEN)
        self.c = hash_df(b"\x00" + self.v, SEEDLEN)
        self.counter = 1

    def generate(self, additional, nbytes):
        v = int.from_bytes(self.v, "big")
        if additional:
            w = h(b"\x02" + self.v + additional)
            v = (v + int.from_bytes(w, "big")) % MOD
        data = v
        out = b""
        while len(out) < nbytes:
            out += h(data.to_bytes(SEEDLEN, "big"))
            data = (data + 1) % MOD
        vb = v.to_bytes(SEEDLEN, "big")
        hh = int.from_bytes(h(b"\x03" + vb), "big")
        v = (v + hh + int.from_bytes(self.c, "big") + self.counter) % MOD
        self.v = v.to_bytes(SEEDLEN, "big")
        self.counter += 1
        return out[:nbytes]


def main():
    with open(sys.argv[1]) as f:
        ops = json.load(f)
    drbg = Drbg()
    results = []
    for op in ops:
        name, args = op[0], op[1:]
        if name == "instantiate":
            drbg.instantiate(*(bytes.fromhex(a) for a in args))
        elif name == "reseed":
            drbg.reseed(*(bytes.fromhex(a) for a in args))
        elif name == "generate":
            results.append(drbg.generate(bytes.fromhex(args[0]), args[1]).hex())
        elif name == "arbitrary":
            out = b""
            while len(out) < args[0] or not out:
                out += drbg.generate(b"", min(65536, args[0] - len(out)))
            results.append(out.hex())
        elif name == "hashdf":
            results.append(hash_df(bytes.fromhex(args[0]), args[1]).hex())
        elif name == "counter":
            results.append(drbg.counter)
    print(json.dumps(results))


main()
