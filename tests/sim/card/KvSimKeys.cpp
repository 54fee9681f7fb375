#include "KvSimKeys.h"

#include "platform/base/KvMem.h"
#include "KvSimApdu.h"
#include "KvSimCard.h"

namespace KvSim {

BlkSecretTag::~BlkSecretTag() {
    KvMemSafeClear(b.data(), static_cast<uint32_t>(b.size()));
}

size_t KeyBits(const BlkSimKeyPairTag& key) {
    return key.alg == kAlgSm2 ? 256 : key.alg == kAlgRsa ? (key.pub.size() - 4) * 8 : 0;
}

BlkSimKeyPairTag KeyPairOf(uint8_t alg, EVP_PKEY* key, bool withPrivate) {
    BlkSimKeyPairTag k;
    k.alg = alg;
    if (alg == kAlgRsa) {
        k.pub = RsaModulus(key);
        const Bytes e = FitLeft(RsaExponent(key), 4);
        k.pub.insert(k.pub.end(), e.begin(), e.end());
        k.priv = withPrivate ? PrivateDer(key) : Bytes();
    } else {
        k.pub = Sm2PublicXY(key);
        k.priv = withPrivate ? Sm2PrivateScalar(key) : Bytes();
    }
    return k;
}

BlkSimKeyPairTag MakeKeyPair(uint8_t alg, size_t bits) {
    SimPkey key = alg == kAlgRsa ? RsaGenerate(static_cast<unsigned>(bits)) : Sm2Generate();
    return KeyPairOf(alg, key.get(), true);
}

SimPkey PrivateKeyOf(const BlkSimKeyPairTag& key) {
    if (key.priv.empty()) {
        return nullptr;
    }
    return key.alg == kAlgRsa ? FromPrivateDer(key.priv) : Sm2Private(key.priv);
}

SimPkey PublicKeyOf(const BlkSimKeyPairTag& key) {
    if (key.alg == kAlgSm2) {
        return Sm2Public(key.pub);
    }
    if (key.alg != kAlgRsa || key.pub.size() < 5) {
        return nullptr;
    }
    return RsaPublic(Bytes(key.pub.begin(), key.pub.end() - 4),
                     Bytes(key.pub.end() - 4, key.pub.end()));
}

Bytes PublicAnswer(const BlkSimKeyPairTag& key) {
    Bytes out;
    PutBe32(out, static_cast<uint32_t>(KeyBits(key)));
    out.insert(out.end(), key.pub.begin(), key.pub.end());
    return out;
}

bool StoreKeyPair(CKvSimCardCtx& ctx, BlkSimContainerTag& c, uint8_t side, BlkSimKeyPairTag key,
                  BlkSimResponseTag& rsp) {
    const uint8_t other = c.keys[1 - side].alg;
    if (other != kAlgNone && other != key.alg) {
        Fail(rsp, kSwWrongData);
        return false;
    }
    c.keys[side] = std::move(key);
    ctx.changed = true;
    return true;
}

EnSimWork PrivateWork(const BlkSimKeyPairTag& key) {
    const size_t bits = KeyBits(key);
    return key.alg == kAlgSm2 ? EnSimWork::kSm2Sign
           : bits <= 1024     ? EnSimWork::kRsa1024
           : bits <= 2048     ? EnSimWork::kRsa2048
                              : EnSimWork::kRsa4096;
}

}  // namespace KvSim
