#include "KvSimSecureHost.h"

#include "KvSimApdu.h"
#include "KvSimAuthKeys.h"
#include "KvSimCardCrypto.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr size_t kRsa1024 = 128;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

Bytes Negotiation(const Bytes& data, bool extended) {
    Bytes apdu = {0x80, 0x33, 0x4B, 0x4E};
    if (extended) {
        apdu.push_back(0);
        PutBe16(apdu, static_cast<uint16_t>(data.size()));
    } else {
        apdu.push_back(static_cast<uint8_t>(data.size()));
    }
    apdu.insert(apdu.end(), data.begin(), data.end());
    return apdu;
}

// Offset after the FF bytes and 00 of a type-1 block (00 01 FF.. 00), or 0.
size_t Type1Offset(const Bytes& b) {
    if (b.size() < 11 || b[0] != 0 || b[1] != 1) {
        return 0;
    }
    size_t i = 2;
    while (i < b.size() && b[i] == 0xFF) {
        ++i;
    }
    return i < b.size() && b[i] == 0 && i >= 10 ? i + 1 : 0;
}

bool Fail(std::string* failure, const char* step) {
    *failure = step;
    return false;
}

}  // namespace

bool CKvSimSecureHost::Negotiate(int mode, std::string* failure) {
    cipher_ = mode == 4 ? "SM4-ECB" : "DES-EDE-ECB";
    return mode == 2 ? Mode2(failure) : mode == 3 ? Mode3(failure) : Mode4(failure);
}

bool CKvSimSecureHost::Mode2(std::string* failure) {
    Bytes r(4);
    RandomBytes(r.data(), r.size());
    const Bytes d1 = Cat({{0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x03}, r});
    const BlkSimAnswerTag first = transmit_(Negotiation(d1, false));
    const Bytes& a1 = first.data;
    if (first.rc != 0 || first.sw != 0x9000 || a1.size() < 12 + kRsa1024) {
        return Fail(failure, "first command");
    }
    const BlkSimAuthPublicTag pub = AuthPublicKeys();
    const bool small = a1[1] != 0;
    const size_t k = small ? 128 : 256;
    SimPkey builtIn = RsaPublic(small ? pub.rsa1024 : pub.rsa2048, {0x01, 0x00, 0x01});
    Bytes b;
    if (builtIn == nullptr || a1.size() < 12 + k ||
        !RsaRawPublic(builtIn.get(), Slice(a1, 12, 12 + k), &b)) {
        return Fail(failure, "certificate block");
    }
    const size_t o = Type1Offset(b);
    if (o < 8) {
        return Fail(failure, "certificate padding");
    }
    const Bytes h = Slice(b, o, o + 20);
    Bytes m = Slice(b, o + 20, k);
    if (k - o != 148) {
        if (a1.size() < 12 + k + 31) {
            return Fail(failure, "modulus tail");
        }
        const Bytes tail = Slice(a1, 12 + k, 12 + k + 31);
        m.insert(m.end(), tail.begin(), tail.end());
    }
    if (Digest("SHA1", m) != h) {
        return Fail(failure, "modulus digest");
    }
    SimPkey eph = RsaGenerate(1024);
    const Bytes n = RsaModulus(eph.get());
    const Bytes mark = {0x01, 0x01, 0x00, 0x00};
    const Bytes h1 = Digest("SHA1", Cat({d1, a1, mark, n}));
    Bytes s;
    RsaRawPrivate(eph.get(), PadType1(Sha1DigestInfo(h1), kRsa1024), &s);
    const BlkSimAnswerTag second = transmit_(Negotiation(Cat({mark, n, s}), true));
    const Bytes& a2 = second.data;
    if (second.rc != 0 || second.sw != 0x9000 || a2.size() != 2 * kRsa1024) {
        return Fail(failure, "second command");
    }
    const Bytes v = Slice(a2, 0, kRsa1024);
    const Bytes h2 = Digest("SHA1", Cat({d1, a1, mark, n, s, v}));
    SimPkey card = RsaPublic(m, {0x01, 0x00, 0x01});
    Bytes t;
    if (card == nullptr || !RsaRawPublic(card.get(), Slice(a2, kRsa1024, a2.size()), &t) ||
        t != PadType1(Sha1DigestInfo(h2), kRsa1024)) {
        return Fail(failure, "card signature");
    }
    Bytes p;
    if (!RsaRawPrivate(eph.get(), v, &p) || p[0] != 0 || p[1] != 2) {
        return Fail(failure, "session block");
    }
    sid_ = Slice(p, 108, 112);
    key_ = Slice(p, 112, 128);
    return true;
}

bool CKvSimSecureHost::Mode3(std::string* failure) {
    SimPkey eph = RsaGenerate(1024);
    const Bytes n = RsaModulus(eph.get());
    const Bytes head = {0x02, 0x00, 0x00, 0x00};
    const BlkSimAnswerTag answer = transmit_(Negotiation(Cat({head, n}), true));
    const Bytes& a = answer.data;
    if (answer.rc != 0 || answer.sw != 0x9000 || a.size() != 3 * kRsa1024) {
        return Fail(failure, "command");
    }
    SimPkey builtIn = RsaPublic(AuthPublicKeys().rsa1024, {0x01, 0x00, 0x01});
    Bytes b;
    if (builtIn == nullptr || !RsaRawPublic(builtIn.get(), Slice(a, 0, kRsa1024), &b)) {
        return Fail(failure, "certificate block");
    }
    const size_t o = Type1Offset(b);
    if (o < 8) {
        return Fail(failure, "certificate padding");
    }
    const Bytes h = Slice(b, o + 15, o + 35);
    Bytes m = Slice(b, o + 35, kRsa1024);
    Bytes p;
    if (!RsaRawPrivate(eph.get(), Slice(a, kRsa1024, 2 * kRsa1024), &p) || p[0] != 0 || p[1] != 2) {
        return Fail(failure, "session block");
    }
    m.resize(82);
    const Bytes tail = Slice(p, 62, 108);
    m.insert(m.end(), tail.begin(), tail.end());
    if (Digest("SHA1", m) != h) {
        return Fail(failure, "modulus digest");
    }
    SimPkey card = RsaPublic(m, {0x01, 0x00, 0x01});
    const Bytes digest = Digest("SHA1", Cat({head, n, Slice(a, 0, 2 * kRsa1024)}));
    Bytes t;
    if (card == nullptr || !RsaRawPublic(card.get(), Slice(a, 2 * kRsa1024, a.size()), &t) ||
        Type1Offset(t) == 0 || Slice(t, Type1Offset(t), t.size()) != Sha1DigestInfo(digest)) {
        return Fail(failure, "card signature");
    }
    sid_ = Slice(p, 108, 112);
    key_ = Slice(p, 112, 128);
    return true;
}

bool CKvSimSecureHost::Mode4(std::string* failure) {
    SimPkey eph = Sm2Generate();
    const Bytes d = Cat({{0x02, 0x00, 0x00, 0x08}, Sm2PublicXY(eph.get())});
    const BlkSimAnswerTag answer = transmit_(Negotiation(d, false));
    const Bytes& a = answer.data;
    if (answer.rc != 0 || answer.sw != 0x9000 || a.size() != 312) {
        return Fail(failure, "command");
    }
    SimPkey builtIn = Sm2Public(AuthPublicKeys().sm2);
    SimPkey card = Sm2Public(Slice(a, 4, 68));
    if (builtIn == nullptr ||
        !Sm2VerifyDigest(builtIn.get(), Digest("SM3", Slice(a, 0, 68)), Slice(a, 68, 132))) {
        return Fail(failure, "certificate signature");
    }
    if (card == nullptr || !Sm2VerifyDigest(card.get(), Digest("SM3", Cat({d, Slice(a, 0, 248)})),
                                            Slice(a, 248, 312))) {
        return Fail(failure, "card signature");
    }
    BlkSimSm2CipherTag c{Slice(a, 132, 196), Slice(a, 196, 228), Slice(a, 228, 248)};
    Bytes secret;
    if (!Sm2Decrypt(eph.get(), c, &secret) || secret.size() != 20) {
        return Fail(failure, "session cipher");
    }
    sid_ = Slice(secret, 0, 4);
    key_ = Slice(secret, 4, 20);
    return true;
}

Bytes CKvSimSecureHost::Protect(const Bytes& apdu) const {
    const size_t p = (Block() - apdu.size() % Block()) % Block();
    Bytes plain = apdu;
    if (p > 0) {
        plain.push_back(0x80);
        plain.resize(plain.size() + p - 1, 0);
    }
    Bytes cipher;
    Cipher(cipher_, key_, {}, true, plain, &cipher);
    const size_t lc = 8 + cipher.size();
    Bytes out = {0x80, 0x33, 0x53, 0x4D};
    if (lc <= 255) {
        out.push_back(static_cast<uint8_t>(lc));
    } else {
        out.push_back(0);
        PutBe16(out, static_cast<uint16_t>(lc));
    }
    out.insert(out.end(), {0x00, 0x00, 0x00, static_cast<uint8_t>(p)});
    return Cat({out, sid_, cipher});
}

BlkSimAnswerTag CKvSimSecureHost::Send(const Bytes& apdu) {
    BlkSimAnswerTag a = transmit_(Protect(apdu));
    if (a.rc != 0 || a.sw != 0x9000) {
        return a;
    }
    Bytes plain;
    if (a.data.size() % Block() != 0 || !Cipher(cipher_, key_, {}, false, a.data, &plain) ||
        plain.size() < 3 || plain[0] > plain.size() - 3) {
        a.rc = kClientMalformed;
        return a;
    }
    const size_t end = plain.size() - plain[0];
    a.data = Slice(plain, 1, end - 2);
    a.sw = static_cast<uint16_t>(plain[end - 2] << 8 | plain[end - 1]);
    return a;
}

}  // namespace KvSim
