// The collaborative module next to the common library's own SM2 (keys held whole, default user
// ID), whose curve code it now computes on, in one run:
//   "share":   the client's share of a signature (e of a 256-byte message under the joint key,
//              then k1 and Q1 = k1 G) against a whole local signature of the message
//              (KvSm2SignMsg, e included). Target: ratio ours / common of at least 0.5.
//   "verify":  PTX_VerifySm2SignatureOnDigestWithPubKey (DER signature) against KvSm2Verify on
//              the same e, r and s. Target: at least 0.9.
//   "encrypt": PTX_Sm2EncryptWithPubKey of 32 bytes (DER out) against KvSm2Enc (C1 C3 C2 out).
//              Target: at least 0.9.
//   "sign", "decrypt": the client's CPU per two-party signature (its two steps, the assembly
//              verifying the signature under the joint key before handing it out) and
//              decryption (T1 = d1^-1 C1, then the combination with its C3 check), the server's
//              steps outside the timing, against the local signature and decryption.
//   "sign-http", "decrypt-http": whole operations of the collaborative API in real time against
//              the tests' signing server over loopback HTTP (one connection per request, the
//              server's steps included): collaborative operations per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvBenchTime.h"
#include "../support/KvRatioReporter.h"
#include "crypto/asym/KvSm2.h"
#include "base/drav_c_codes.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_ptx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/party/gen_key_share.h"
#include "ptx/party/sm2_decrypt.h"
#include "ptx/party/sm2_sign.h"
#include "gm/primitives/preprocess_sm3.h"
#include "gm/sm2/sm2_encrypt.h"
#include "gm/sm2/sm2_signature_der.h"
#include "gm/sm2/sm2_verify_sig.h"
#include "ptx_openssl_sm2.h"
#include "ptx_signing_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kId = "1234567812345678";

struct JointKey {
    Bytes d1 = Bytes(32), d1Inv = Bytes(32), p1 = Bytes(65);
    Bytes d2 = Bytes(32), d2Inv = Bytes(32), p = Bytes(65);
    Bytes d;  // the same key held whole, for the common library's side

    JointKey() {
        PTX_Client_CreateKeyShare(d1.data(), d1Inv.data(), p1.data());
        PTX_Server_CreateKeyShare(p1.data(), d2.data(), d2Inv.data(), p.data());
        d = ptx_test::Sm2JointPrivateKey(d1.data(), d2.data());
    }
    const uint8_t* x() const { return p.data() + 1; }
    const uint8_t* y() const { return p.data() + 33; }
};

const JointKey& Key() {
    static const JointKey key;
    return key;
}

const Bytes kMessage(256, 0x5A);
const Bytes kSecret(32, 0xA5);

// The common library's signature of the message (r || s).
bool CommonSign(const JointKey& k, Bytes& rs) {
    rs.resize(64);
    int32_t length = 64;
    return KvSm2SignMsg(k.d.data(), kMessage.data(), static_cast<int32_t>(kMessage.size()),
                        rs.data(), &length) == 0;
}

void ShareOurs(benchmark::State& state) {
    const JointKey& k = Key();
    Bytes k1(32), e(32), q1(65);
    KvTimeOperation(
        state,
        [&] {
            return PTX_Client_CreateSigShareWithPubKey(kId, k.p.data(), 65, kMessage.data(),
                                                       static_cast<uint32_t>(kMessage.size()),
                                                       k1.data(), e.data(), q1.data()) == 0;
        },
        "client step failed");
}

void SignCommon(benchmark::State& state) {
    const JointKey& k = Key();
    Bytes rs;
    KvTimeOperation(
        state, [&] { return CommonSign(k, rs); }, "local signature failed");
}

// e of the message and one signature of it, in both forms.
struct Signed {
    Bytes e = Bytes(32), rs, der;
};

Signed SignedMessage(const JointKey& k) {
    Signed s;
    PTX_ComputePreprocessSm3Digest(kId, k.p.data(), 65, kMessage.data(),
                                   static_cast<uint32_t>(kMessage.size()), s.e.data());
    CommonSign(k, s.rs);
    s.der.resize(gm::sm2::kMaxSignatureDer);
    uint32_t length = 0;
    gm::sm2::EncodeSignature(s.rs.data(), s.rs.data() + 32, s.der.data(), &length);
    s.der.resize(length);
    return s;
}

void VerifyOurs(benchmark::State& state) {
    const JointKey& k = Key();
    const Signed s = SignedMessage(k);
    KvTimeOperation(
        state,
        [&] {
            return PTX_VerifySm2SignatureOnDigestWithPubKey(
                       s.e.data(), k.p.data(), 65, s.der.data(),
                       static_cast<uint32_t>(s.der.size())) == 0;
        },
        "verification failed");
}

void VerifyCommon(benchmark::State& state) {
    const JointKey& k = Key();
    const Signed s = SignedMessage(k);
    KvTimeOperation(
        state,
        [&] { return KvSm2Verify(k.x(), k.y(), s.e.data(), s.rs.data(), s.rs.data() + 32) == 0; },
        "local verification failed");
}

void EncryptOurs(benchmark::State& state) {
    const JointKey& k = Key();
    Bytes out(PTX_ComputeSm2CiphertextEncodeLength(32));
    KvTimeOperation(
        state,
        [&] {
            uint32_t length = static_cast<uint32_t>(out.size());
            return PTX_Sm2EncryptWithPubKey(kSecret.data(), 32, k.p.data(), 65, out.data(),
                                            &length) == 0;
        },
        "encryption failed");
}

// The common library's ciphertext of the secret (C1 C3 C2).
Bytes CommonEncrypt(const JointKey& k) {
    Bytes out(32 + KV_SM2_CIPHER_OVERHEAD + 64);
    uint32_t length = static_cast<uint32_t>(out.size());
    const bool ok = KvSm2Enc(k.x(), k.y(), kSecret.data(), 32, out.data(), &length) == 0;
    out.resize(ok ? length : 0);
    return out;
}

void EncryptCommon(benchmark::State& state) {
    const JointKey& k = Key();
    KvTimeOperation(
        state, [&] { return !CommonEncrypt(k).empty(); }, "local encryption failed");
}

void SignCollaborative(benchmark::State& state) {
    const JointKey& k = Key();
    Bytes k1(32), e(32), q1(65), r(32), s2(32), s3(32), sig(72);
    for (auto _ : state) {
        if (PTX_Client_CreateSigShareWithPubKey(kId, k.p.data(), 65, kMessage.data(),
                                                static_cast<uint32_t>(kMessage.size()), k1.data(),
                                                e.data(), q1.data()) != 0) {
            state.SkipWithError("client step failed");
            break;
        }
        state.PauseTiming();
        const uint32_t served = PTX_Server_CreateSigShare(e.data(), q1.data(), k.d2.data(),
                                                          r.data(), s2.data(), s3.data());
        state.ResumeTiming();
        uint32_t length = 0;
        if (served != 0 || ptx::party::AssembleCheckedSignature(
                               k.d1.data(), k1.data(), r.data(), s2.data(), s3.data(), e.data(),
                               k.p.data(), sig.data(), &length) != 0) {
            state.SkipWithError("signature failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

Bytes Ciphertext(const JointKey& k) {
    Bytes der(PTX_ComputeSm2CiphertextEncodeLength(32));
    uint32_t length = static_cast<uint32_t>(der.size());
    PTX_Sm2EncryptWithPubKey(kSecret.data(), 32, k.p.data(), 65, der.data(), &length);
    der.resize(length);
    return der;
}

void DecryptCollaborative(benchmark::State& state) {
    const JointKey& k = Key();
    const Bytes der = Ciphertext(k);
    Bytes t2(65), message(32);
    for (auto _ : state) {
        ptx::party::PlaintextShare share;
        if (ptx::party::ClientPlaintextShare(der.data(), der.size(), k.d1Inv.data(), share) != 0) {
            state.SkipWithError("client share failed");
            break;
        }
        state.PauseTiming();
        const uint32_t served =
            PTX_Server_CreatePlaintextShare(share.t1, k.d2Inv.data(), t2.data());
        state.ResumeTiming();
        const Bytes& c2 = share.ciphertext.c2;
        if (served != 0 || PTX_Client_CombinePlaintextShares(
                               share.ciphertext.c1, c2.data(), static_cast<uint32_t>(c2.size()),
                               share.ciphertext.c3, t2.data(), message.data()) != 0) {
            state.SkipWithError("decryption failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void DecryptCommon(benchmark::State& state) {
    const JointKey& k = Key();
    const Bytes cipher = CommonEncrypt(k);
    Bytes message(cipher.size());
    KvTimeOperation(
        state,
        [&] {
            uint32_t length = static_cast<uint32_t>(message.size());
            return KvSm2Dec(k.d.data(), cipher.data(), static_cast<uint32_t>(cipher.size()),
                            message.data(), &length) == 0;
        },
        "local decryption failed");
}

// A client context loaded with a collaborative key made with the tests' signing server.
struct Client {
    ptx_test::CPtxSigningServer server;
    DRAV_PTX_CTX* context = nullptr;

    Client() {
        const std::string url = server.Url();
        Bytes record(1024);
        uint32_t length = static_cast<uint32_t>(record.size());
        char id[65];
        uint32_t idLength = sizeof id;
        if (DRAV_C_PTX_Initialize(&context, "{\"DeviceNumber\":\"bench\"}", 0, url.c_str(),
                                  static_cast<uint32_t>(url.size())) != 0 ||
            context == nullptr ||
            DRAV_C_PTX_CreateKeyPair(context, "1", 1, record.data(), &length, id, &idLength) != 0 ||
            DRAV_C_PTX_VerifyUserPin(context, "1", 1, record.data(), length) != 0) {
            DRAV_C_PTX_Finalize(context);
            context = nullptr;
        }
    }
    ~Client() { DRAV_C_PTX_Finalize(context); }
};

void SignOverHttp(benchmark::State& state) {
    Client client;
    Bytes sig(72);
    KvTimeOperation(
        state,
        [&] {
            uint32_t length = 0;
            return client.context != nullptr &&
                   DRAV_C_PTX_DoSignature(client.context, kMessage.data(),
                                          static_cast<uint32_t>(kMessage.size()), sig.data(),
                                          &length) == 0;
        },
        "collaborative signature failed");
}

void DecryptOverHttp(benchmark::State& state) {
    Client client;
    Bytes der(PTX_ComputeSm2CiphertextEncodeLength(32));
    if (client.context != nullptr) {
        uint32_t length = static_cast<uint32_t>(der.size());
        PTX_Sm2EncryptWithPubKey(kSecret.data(), 32, client.context->publicKey.data(), 65,
                                 der.data(), &length);
        der.resize(length);
    }
    Bytes message(der.size());
    KvTimeOperation(
        state,
        [&] {
            uint32_t length = 0;
            return client.context != nullptr &&
                   DRAV_C_PTX_SM2Decrypt(client.context, der.data(),
                                         static_cast<uint32_t>(der.size()), message.data(),
                                         &length) == 0;
        },
        "collaborative decryption failed");
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
        bool realTime;  // the exchange waits on the server: time the whole operation
    } benches[] = {
        {"share/ours", ShareOurs, false},
        {"share/common", SignCommon, false},
        {"verify/ours", VerifyOurs, false},
        {"verify/common", VerifyCommon, false},
        {"encrypt/ours", EncryptOurs, false},
        {"encrypt/common", EncryptCommon, false},
        {"sign/ours", SignCollaborative, false},
        {"sign/common", SignCommon, false},
        {"decrypt/ours", DecryptCollaborative, false},
        {"decrypt/common", DecryptCommon, false},
        {"sign-http/ours", SignOverHttp, true},
        {"sign-http/common", SignCommon, true},
        {"decrypt-http/ours", DecryptOverHttp, true},
        {"decrypt-http/common", DecryptCommon, true},
    };
    for (const auto& b : benches) {
        auto* bench = benchmark::RegisterBenchmark(b.name, b.run)->Repetitions(5)->MinTime(0.3);
        if (b.realTime) {
            bench->UseRealTime();
        }
    }
    KvRatioReporter reporter({"common"}, "items_per_second", "ops/s", 1.0);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
