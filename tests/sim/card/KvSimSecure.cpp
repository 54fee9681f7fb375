#include "KvSimSecure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/KvMem.h"
#include "KvSimCardCrypto.h"
#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr uint8_t kP1Negotiate = 0x4B;
constexpr uint8_t kP2Negotiate = 0x4E;
constexpr uint8_t kP1Protected = 0x53;
constexpr uint8_t kP2Protected = 0x4D;
constexpr uint16_t kSwNoSession = 0x6FFB;
constexpr size_t kRsa1024 = 128;
constexpr size_t kSidOffset = 108;  // session id and key at the end of the RSA block
constexpr size_t kSessionSecret = 20;
constexpr size_t kDigestInfoPrefix = 15;
// Sessions the card holds at once; the oldest goes first.
constexpr size_t kMaxSessions = 8;
const char kDes[] = "DES-EDE-ECB";
const char kSm4[] = "SM4-ECB";
const Bytes kMode2First = {0x00, 0x00, 0x00, 0x01};
const Bytes kMode2Second = {0x01, 0x01, 0x00, 0x00};
const Bytes kMode3 = {0x02, 0x00, 0x00, 0x00};
const Bytes kMode4 = {0x02, 0x00, 0x00, 0x08};

// The maker's built-in device-authentication keys, read once from tests/sim/keys.
struct BlkBuiltInTag {
    SimPkey rsa2048;
    SimPkey rsa1024;
    SimPkey sm2;
};

const BlkBuiltInTag& BuiltIn() {
    static const BlkBuiltInTag keys = [] {
        const std::string dir = KV_SIM_KEYS_DIR;
        BlkBuiltInTag k{FromPem(dir + "/devauth-rsa2048.pem"),
                        FromPem(dir + "/devauth-rsa1024.pem"), FromPem(dir + "/devauth-sm2.pem")};
        if (k.rsa2048 == nullptr || k.rsa1024 == nullptr || k.sm2 == nullptr) {
            std::fprintf(stderr, "vtoken card: cannot read the built-in keys in %s\n", dir.c_str());
            std::abort();
        }
        return k;
    }();
    return keys;
}

Bytes Cat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) {
        out.insert(out.end(), p->begin(), p->end());
    }
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// A new session: id (never 0) and key, kept under the mode's cipher.
Bytes NewSession(CKvSimCardCtx& ctx, const char* cipher) {
    Bytes secret(kSessionSecret);
    do {
        RandomBytes(secret.data(), secret.size());
    } while (secret[0] == 0 ||
             ctx.live.sessions.count(static_cast<uint32_t>(secret[0] << 24 | secret[1] << 16 |
                                                           secret[2] << 8 | secret[3])));
    auto& sessions = ctx.live.sessions;
    if (sessions.size() >= kMaxSessions) {
        auto oldest = sessions.begin();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            oldest = it->second.age < oldest->second.age ? it : oldest;
        }
        sessions.erase(oldest);
    }
    const uint32_t sid =
        static_cast<uint32_t>(secret[0] << 24 | secret[1] << 16 | secret[2] << 8 | secret[3]);
    sessions[sid] = {Slice(secret, 4, kSessionSecret), cipher, ++ctx.live.sessionsMade};
    return secret;
}

Bytes SignSha1(EVP_PKEY* key, const Bytes& digest) {
    Bytes sig;
    RsaRawPrivate(key, PadType1(Sha1DigestInfo(digest), RsaSize(key)), &sig);
    return sig;
}

// Mode 2, first command: 00 00 00 01 00 03 00 03 R. The answer certifies the card's RSA
// modulus M with the built-in key: H = SHA-1(M) and M in a type-1 block; with the 1,024-bit
// built-in key the block holds only the first 97 bytes of M and the rest follows it.
void Mode2First(CKvSimCardCtx& ctx, const Bytes& d1, BlkSimResponseTag& rsp) {
    SimPkey card = FromPrivateDer(ctx.card.authRsa);
    const Bytes m = RsaModulus(card.get());
    const Bytes h = Digest("SHA1", m);
    const bool small = ctx.card.authSmallKey;
    EVP_PKEY* builtIn = small ? BuiltIn().rsa1024.get() : BuiltIn().rsa2048.get();
    const size_t k = RsaSize(builtIn);
    const size_t inBlock = small ? k - 11 - h.size() : m.size();
    const Bytes head = Slice(m, 0, inBlock);
    Bytes a1 = {0x00, static_cast<uint8_t>(small ? 1 : 0), 0x00, 0x00};
    Append(a1, d1.data() + 8, d1.size() - 8);  // R, echoed
    a1.resize(12, 0);
    Bytes sig;
    RsaRawPrivate(builtIn, PadType1(Cat({&h, &head}), k), &sig);
    a1.insert(a1.end(), sig.begin(), sig.end());
    a1.insert(a1.end(), m.begin() + static_cast<long>(inBlock), m.end());
    ctx.live.negotiation = Cat({&d1, &a1});
    rsp.data = a1;
}

// Mode 2, second command: 01 01 00 00, the host's ephemeral modulus n, its signature S over
// SHA-1 of everything so far. The answer: V (session in a type-2 block to n), then T (the
// card's signature over SHA-1 of everything including S and V).
void Mode2Second(CKvSimCardCtx& ctx, const Bytes& data, BlkSimResponseTag& rsp) {
    const Bytes so_far = std::move(ctx.live.negotiation);
    ctx.live.negotiation.clear();
    if (so_far.empty() || data.size() != 4 + 2 * kRsa1024) {
        Fail(rsp, so_far.empty() ? kSwConditions : kSwWrongLength);
        return;
    }
    const Bytes n = Slice(data, 4, 4 + kRsa1024);
    const Bytes s = Slice(data, 4 + kRsa1024, data.size());
    SimPkey host = RsaPublic(n, {0x01, 0x00, 0x01});
    const Bytes h1 = Digest("SHA1", Cat({&so_far, &kMode2Second, &n}));
    Bytes opened;
    if (host == nullptr || RsaSize(host.get()) != kRsa1024 ||
        !RsaRawPublic(host.get(), s, &opened) || opened != PadType1(Sha1DigestInfo(h1), kRsa1024)) {
        Fail(rsp, kSwWrongData);
        return;
    }
    Bytes secret = NewSession(ctx, kDes);
    Bytes v;
    RsaRawPublic(host.get(), PadType2(secret, kRsa1024), &v);
    KvMemSafeClear(secret.data(), static_cast<uint32_t>(secret.size()));
    const Bytes h2 = Digest("SHA1", Cat({&so_far, &kMode2Second, &n, &s, &v}));
    SimPkey card = FromPrivateDer(ctx.card.authRsa);
    const Bytes t = SignSha1(card.get(), h2);
    rsp.data = Cat({&v, &t});
}

// Mode 3: 02 00 00 00 and the host's modulus n. The answer: the built-in RSA-1024 key's
// type-1 block over a DigestInfo prefix, H = SHA-1(M) and the first 82 bytes of M; a type-2
// block to n with the rest of M, the session id and key; the card's signature over SHA-1 of
// the command data and both blocks.
void Mode3(CKvSimCardCtx& ctx, const Bytes& data, BlkSimResponseTag& rsp) {
    const Bytes n = Slice(data, 4, data.size());
    SimPkey host = RsaPublic(n, {0x01, 0x00, 0x01});
    if (host == nullptr || RsaSize(host.get()) != kRsa1024) {
        Fail(rsp, kSwWrongData);
        return;
    }
    SimPkey card = FromPrivateDer(ctx.card.authRsa);
    const Bytes m = RsaModulus(card.get());
    const Bytes h = Digest("SHA1", m);
    const Bytes prefix = Slice(Sha1DigestInfo(h), 0, kDigestInfoPrefix);
    const size_t first = kRsa1024 - 11 - kDigestInfoPrefix - h.size();  // 82
    const Bytes head = Slice(m, 0, first);
    Bytes a0;
    RsaRawPrivate(BuiltIn().rsa1024.get(), PadType1(Cat({&prefix, &h, &head}), kRsa1024), &a0);
    Bytes secret = NewSession(ctx, kDes);
    const Bytes tail = Slice(m, first, m.size());
    Bytes p = PadType2(Cat({&tail, &secret}), kRsa1024);
    KvMemSafeClear(secret.data(), static_cast<uint32_t>(secret.size()));
    Bytes a1;
    RsaRawPublic(host.get(), p, &a1);
    KvMemSafeClear(p.data(), static_cast<uint32_t>(p.size()));
    const Bytes a2 = SignSha1(card.get(), Digest("SHA1", Cat({&kMode3, &n, &a0, &a1})));
    rsp.data = Cat({&a0, &a1, &a2});
}

// Mode 4: 02 00 00 08 and the host's ephemeral SM2 key. The answer (312 bytes): 4 bytes, the
// card's SM2 public key, the built-in key's signature over SM3 of those 68 bytes, the session
// id and key enciphered to the host's key (C1, C3, C2), the card's signature over SM3 of the
// command data and all before it.
void Mode4(CKvSimCardCtx& ctx, const Bytes& data, BlkSimResponseTag& rsp) {
    SimPkey host = Sm2Public(Slice(data, 4, data.size()));
    if (host == nullptr) {
        Fail(rsp, kSwWrongData);
        return;
    }
    SimPkey card = Sm2Private(ctx.card.authSm2);
    Bytes a = {0x00, 0x00, 0x00, 0x00};
    const Bytes pub = Sm2PublicXY(card.get());
    a.insert(a.end(), pub.begin(), pub.end());
    const Bytes sig1 = Sm2SignDigest(BuiltIn().sm2.get(), Digest("SM3", a));
    Bytes secret = NewSession(ctx, kSm4);
    BlkSimSm2CipherTag c;
    const bool ok = Sm2Encrypt(host.get(), secret, &c);
    KvMemSafeClear(secret.data(), static_cast<uint32_t>(secret.size()));
    if (!ok) {
        Fail(rsp, kSwWrongData);
        return;
    }
    a = Cat({&a, &sig1, &c.c1, &c.c3, &c.c2});
    const Bytes sig2 = Sm2SignDigest(card.get(), Digest("SM3", Cat({&data, &a})));
    rsp.data = Cat({&a, &sig2});
}

void Negotiate(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp) {
    const Bytes& d = apdu.data;
    const Bytes head = d.size() >= 4 ? Slice(d, 0, 4) : Bytes();
    EnsureAuthKeys(ctx);
    if (head == kMode2First && d.size() == 12) {
        Mode2First(ctx, d, rsp);
    } else if (head == kMode2Second) {
        Mode2Second(ctx, d, rsp);
    } else if (head == kMode3 && d.size() == 4 + kRsa1024) {
        Mode3(ctx, d, rsp);
    } else if (head == kMode4 && d.size() == 4 + 2 * kSm2Coord) {
        Mode4(ctx, d, rsp);
    } else {
        Fail(rsp, head.empty() ? kSwWrongLength : kSwWrongData);
    }
    ctx.work.push_back(head == kMode4 ? EnSimWork::kSm2Sign : EnSimWork::kRsa1024);
}

// 00 00 00 p, session id, the command enciphered with p bytes of 0x80 padding. The answer:
// the enciphered m, answer data, status word and m bytes of padding.
void Protected(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp,
               const std::function<void(const BlkSimApduTag&, BlkSimResponseTag&)>& run) {
    const Bytes& d = apdu.data;
    const uint32_t sid =
        d.size() >= 8 ? static_cast<uint32_t>(d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]) : 0;
    const auto session = ctx.live.sessions.find(sid);
    if (session == ctx.live.sessions.end()) {
        Fail(rsp, kSwNoSession);
        return;
    }
    const BlkSimSecureSessionTag s = session->second;
    const size_t block = s.cipher == kDes ? 8 : 16;
    const size_t p = d[3];
    Bytes plain;
    if (!Cipher(s.cipher, s.key, {}, false, Slice(d, 8, d.size()), &plain) || p >= block ||
        p > plain.size() || (p > 0 && plain[plain.size() - p] != 0x80)) {
        Fail(rsp, kSwWrongData);
        return;
    }
    plain.resize(plain.size() - p);
    BlkSimApduTag inner;
    BlkSimResponseTag answer;
    if (ParseApdu(plain, &inner)) {
        run(inner, answer);
    } else {
        Fail(answer, kSwWrongLength);
    }
    KvMemSafeClear(plain.data(), static_cast<uint32_t>(plain.size()));
    const size_t m = (block - (answer.data.size() + 3) % block) % block;
    Bytes out = {static_cast<uint8_t>(m)};
    Append(out, answer.data);
    PutBe16(out, answer.sw);
    if (m > 0) {
        out.push_back(0x80);
        out.resize(out.size() + m - 1, 0);
    }
    Cipher(s.cipher, s.key, {}, true, out, &rsp.data);
    KvMemSafeClear(out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace

void EnsureAuthKeys(CKvSimCardCtx& ctx) {
    if (!ctx.card.authRsa.empty()) {
        return;
    }
    SimPkey rsa = RsaGenerate(1024);
    SimPkey sm2 = Sm2Generate();
    ctx.card.authRsa = PrivateDer(rsa.get());
    ctx.card.authSm2 = Sm2PrivateScalar(sm2.get());
    ctx.changed = true;
}

bool IsSecureChannel(const BlkSimApduTag& apdu) {
    return apdu.cla == 0x80 && apdu.ins == 0x33 &&
           ((apdu.p1 == kP1Negotiate && apdu.p2 == kP2Negotiate) ||
            (apdu.p1 == kP1Protected && apdu.p2 == kP2Protected));
}

void RunSecureChannel(CKvSimCardCtx& ctx, const BlkSimApduTag& apdu, BlkSimResponseTag& rsp,
                      const std::function<void(const BlkSimApduTag&, BlkSimResponseTag&)>& run) {
    if (apdu.p1 == kP1Negotiate) {
        Negotiate(ctx, apdu, rsp);
    } else {
        Protected(ctx, apdu, rsp, run);
    }
}

void ExpireSessions(BlkSimLiveTag& live) {
    live.sessions.clear();
    live.negotiation.clear();
}

}  // namespace KvSim
