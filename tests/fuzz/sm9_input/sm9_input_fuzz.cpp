// Untrusted input to SM9: point and pairing-value encodings, ciphertexts, signatures,
// encapsulated keys and key-exchange messages, under the keys of the GM/T 0044 worked
// examples. The first byte picks the operation. Decodings must round-trip exactly; nothing may
// be accepted that the keys did not make; a refused ciphertext leaves no plaintext behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/sm9/KvSm9Core.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace kvsm9;

Bytes Hex(const char* s) {
    Bytes out;
    for (; s[0] != 0 && s[1] != 0; s += 2) {
        auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        out.push_back(static_cast<uint8_t>(nib(s[0]) << 4 | nib(s[1])));
    }
    return out;
}

struct Keys {
    Bytes ppubs, ppube, deB;
    Bytes sigMsg, sigH, sigS;  // the example signature, the only one that may verify
};

const Keys& TheKeys() {
    static const Keys keys = [] {
        KvSm9Init();
        Keys k;
        Bytes ks = Hex("000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4");
        Bytes ke = Hex("0001EDEE3778F441F8DEA3D9FA0ACC4E07EE36C93F9A08618AF4AD85CEDE1C22");
        k.ppubs.resize(128);
        k.ppube.resize(64);
        k.deB.resize(128);
        KvSM9GenMasterSignKey(ks.data(), k.ppubs.data());
        KvSM9GenMasterEncKey(ke.data(), k.ppube.data());
        KvSM9GenUserEncKey(3, ke.data(), "Bob", k.deB.data());
        const char* msg = "Chinese IBS standard";
        k.sigMsg.assign(msg, msg + std::strlen(msg));
        k.sigH = Hex("823C4B21E4BD2DFE1ED92C606653E996668563152FC33F55D7BFBB9BD9705ADB");
        k.sigS =
            Hex("73BF96923CE58B6AD0E13E9643A406D8EB98417C50EF1B29CEF9ADB48B6D598C"
                "856712F1C2E0968AB7769F42A99586AED139D5B8B3E15891827CC2ACED9BAA05");
        return k;
    }();
    return keys;
}

// The input cut or zero-padded to n bytes.
Bytes Fit(const uint8_t* data, size_t size, size_t n) {
    Bytes out(n, 0);
    std::memcpy(out.data(), data, size < n ? size : n);
    return out;
}

void RoundTrips(const uint8_t* in, size_t len) {
    const Bytes g1 = Fit(in, len, kG1Bytes), g2 = Fit(in, len, kG2Bytes);
    const Bytes gt = Fit(in, len, kFp12Bytes);
    Bytes out(kFp12Bytes);
    G1 p;
    if (G1FromBytes(p, g1.data())) {
        G1ToBytes(out.data(), p);
        if (std::memcmp(out.data(), g1.data(), kG1Bytes) != 0) {
            __builtin_trap();
        }
    }
    G2 q;
    if (G2FromBytes(q, g2.data())) {
        G2ToBytes(out.data(), q);
        if (std::memcmp(out.data(), g2.data(), kG2Bytes) != 0) {
            __builtin_trap();
        }
    }
    Fp12 f;
    if (Fp12FromBytes(f, gt.data())) {
        Fp12ToBytes(out.data(), f);
        if (out != gt) {
            __builtin_trap();
        }
    }
}

void Decrypt(const Keys& k, uint8_t mode, const uint8_t* in, size_t len) {
    Bytes msg(len, 0x5A);
    uint32_t msgLen = 0;
    const int32_t cipherMode = (mode & 1) ? KV_SM9_MODE_SM4 : KV_SM9_MODE_STREAM;
    const uint32_t rc = KvSM9Dec(k.deB.data(), "Bob", in, static_cast<int32_t>(len), cipherMode,
                                 (mode >> 1) & 1, nullptr, 16, 32, msg.data(), &msgLen);
    // Only a ciphertext made for Bob decrypts; the example's one is in the seeds, so only
    // its exact bytes may pass.
    static const Bytes example =
        Hex("2445471164490618E1EE20528FF1D545B0F14C8BCAA44544F03DAB5DAC07D8FF"
            "42FFCA97D57CDDC05EA405F2E586FEB3A6930715532B8000759F13059ED59AC0"
            "BA672387BCD6DE5016A158A52BB2E7FC429197BCAB70B25AFEE37A2B9DB9F367"
            "1B5F5B0E951489682F3E64E1378CDD5DA9513B1C");
    if (rc == KV_SM9_OK && (cipherMode != KV_SM9_MODE_STREAM || len != example.size() ||
                            std::memcmp(in, example.data(), len) != 0)) {
        __builtin_trap();
    }
    if (rc == KV_SM9_ERR_MAC && len > 96 &&
        Bytes(msg.begin(), msg.begin() + static_cast<long>(len - 96)) != Bytes(len - 96, 0)) {
        __builtin_trap();
    }
}

void Verify(const Keys& k, const uint8_t* in, size_t len) {
    const Bytes hs = Fit(in, len, 96);
    const uint8_t* msg = len > 96 ? in + 96 : nullptr;
    const int32_t msgLen = len > 96 ? static_cast<int32_t>(len - 96) : 0;
    const uint32_t rc =
        KvSM9Verify(1, k.ppubs.data(), "Alice", msg, msgLen, hs.data(), hs.data() + 32);
    const bool isExample = Bytes(hs.begin(), hs.begin() + 32) == k.sigH &&
                           Bytes(hs.begin() + 32, hs.end()) == k.sigS &&
                           Bytes(msg, msg + msgLen) == k.sigMsg;
    if (rc == KV_SM9_OK && !isExample) {
        __builtin_trap();
    }
}

void Exchange(const Keys& k, const uint8_t* in, size_t len) {
    // R_B || S_B from the peer, and an encapsulated C.
    const Bytes peer = Fit(in, len, 96);
    Bytes rA(32, 0), RA(64), skA(16), SA(32), key(32);
    KvSM9KeyExA1(2, k.ppube.data(), "Bob", rA.data(), RA.data());
    if (KvSM9KeyExA2(k.ppube.data(), "Bob", k.deB.data(), rA.data(), RA.data(), "Bob", peer.data(),
                     peer.data() + 64, 16, skA.data(), SA.data()) == KV_SM9_OK) {
        __builtin_trap();  // S_B cannot match without the responder's pairing values
    }
    KvSM9KeyDecap("Bob", k.deB.data(), peer.data(), 32, key.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 2048) {
        return 0;
    }
    const Keys& k = TheKeys();
    const uint8_t* in = data + 1;
    const size_t len = size - 1;
    switch (data[0] % 4) {
        case 0:
            RoundTrips(in, len);
            break;
        case 1:
            Decrypt(k, data[0] >> 2, in, len);
            break;
        case 2:
            Verify(k, in, len);
            break;
        default:
            Exchange(k, in, len);
            break;
    }
    return 0;
}
