// The client's CPU per two-party operation against the same operation done locally with a
// software SM2 key (OpenSSL's SM2, default user ID), as the kit does for keys it holds itself.
// Signature: the client's two steps, e with k1 G and then the checked assembly, which verifies
// the signature under the joint key before handing it out. Decryption: T1 = d1^-1 C1, then the
// combination with its C3 check. The server's steps run outside the timing (and the network
// round trip is not part of this figure). Target: the client's signature costs at most 3 local
// signatures, i.e. ratio ours / local of at least 0.33.
//
// The rows "sign-http" and "decrypt-http" time whole operations of the collaborative API in
// real time against the tests' signing server over loopback HTTP (one connection per request,
// the server's steps included): collaborative operations per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "base/drav_c_codes.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_c_ptx_operations.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/party/gen_key_share.h"
#include "ptx/party/sm2_decrypt.h"
#include "ptx/party/sm2_sign.h"
#include "ptx_openssl_sm2.h"
#include "ptx_signing_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kId = "1234567812345678";

struct JointKey {
    Bytes d1 = Bytes(32), d1Inv = Bytes(32), p1 = Bytes(65);
    Bytes d2 = Bytes(32), d2Inv = Bytes(32), p = Bytes(65);
    ptx_test::Pkey local;  // the same key held whole, for the local operations

    JointKey() {
        PTX_Client_CreateKeyShare(d1.data(), d1Inv.data(), p1.data());
        PTX_Server_CreateKeyShare(p1.data(), d2.data(), d2Inv.data(), p.data());
        local = ptx_test::Sm2PrivateKey(ptx_test::Sm2JointPrivateKey(d1.data(), d2.data()).data());
    }
};

const JointKey& Key() {
    static const JointKey key;
    return key;
}

const Bytes kMessage(256, 0x5A);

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

void SignLocal(benchmark::State& state) {
    const JointKey& k = Key();
    for (auto _ : state) {
        const Bytes sig =
            ptx_test::OpenSslSm2Sign(k.local.get(), kMessage.data(), kMessage.size(), kId);
        if (sig.empty()) {
            state.SkipWithError("local signature failed");
            break;
        }
        benchmark::DoNotOptimize(sig.data());
    }
    state.SetItemsProcessed(state.iterations());
}

Bytes Ciphertext(const JointKey& k) {
    std::vector<uint8_t> der;
    ptx_test::OpenSslSm2Crypt(k.local.get(), true, kMessage.data(), 32, der);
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

void DecryptLocal(benchmark::State& state) {
    const JointKey& k = Key();
    const Bytes der = Ciphertext(k);
    std::vector<uint8_t> message;
    for (auto _ : state) {
        if (!ptx_test::OpenSslSm2Crypt(k.local.get(), false, der.data(), der.size(), message)) {
            state.SkipWithError("local decryption failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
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
    for (auto _ : state) {
        uint32_t length = 0;
        if (client.context == nullptr ||
            DRAV_C_PTX_DoSignature(client.context, kMessage.data(),
                                   static_cast<uint32_t>(kMessage.size()), sig.data(),
                                   &length) != 0) {
            state.SkipWithError("collaborative signature failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void DecryptOverHttp(benchmark::State& state) {
    Client client;
    Bytes der;
    if (client.context != nullptr) {
        const ptx_test::Pkey key = ptx_test::Sm2PublicKey(client.context->publicKey.data());
        ptx_test::OpenSslSm2Crypt(key.get(), true, kMessage.data(), 32, der);
    }
    Bytes message(der.size());
    for (auto _ : state) {
        uint32_t length = 0;
        if (client.context == nullptr ||
            DRAV_C_PTX_SM2Decrypt(client.context, der.data(), static_cast<uint32_t>(der.size()),
                                  message.data(), &length) != 0) {
            state.SkipWithError("collaborative decryption failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
        bool realTime;  // the exchange waits on the server: time the whole operation
    } benches[] = {
        {"sign/ours", SignCollaborative, false},       {"sign/local", SignLocal, false},
        {"decrypt/ours", DecryptCollaborative, false}, {"decrypt/local", DecryptLocal, false},
        {"sign-http/ours", SignOverHttp, true},        {"sign-http/local", SignLocal, true},
        {"decrypt-http/ours", DecryptOverHttp, true},  {"decrypt-http/local", DecryptLocal, true},
    };
    for (const auto& b : benches) {
        auto* bench = benchmark::RegisterBenchmark(b.name, b.run)->Repetitions(5)->MinTime(0.3);
        if (b.realTime) {
            bench->UseRealTime();
        }
    }
    KvRatioReporter reporter({"local"}, "items_per_second", "ops/s", 1.0);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
