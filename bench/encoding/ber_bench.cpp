// Parsing a SEQUENCE of NULL elements into a value tree, next to OpenSSL's generic
// SEQUENCE reader, at 16, 64 and 256 KiB: a rate that stays level as the input grows shows
// that parsing is linear in its size (appending a child does not walk its siblings).
#include <benchmark/benchmark.h>
#include <openssl/asn1.h>

#include <string>
#include <vector>

#include "../support/KvBenchMain.h"
#include "../support/KvRatioReporter.h"
#include "platform/encoding/KvBer.h"
#include "platform/base/KvResult.h"

namespace {

// A SEQUENCE of NULL elements (05 00) of about `size` bytes (16 KiB to 16 MiB).
std::vector<uint8_t> SequenceOfNulls(size_t size) {
    const size_t body = (size - 5) & ~size_t{1};
    std::vector<uint8_t> der = {0x30};
    if (body >= 0x10000) {
        der.push_back(0x83);
        der.push_back(static_cast<uint8_t>(body >> 16));
    } else {
        der.push_back(0x82);
    }
    der.push_back(static_cast<uint8_t>(body >> 8));
    der.push_back(static_cast<uint8_t>(body));
    for (size_t i = 0; i < body / 2; ++i) {
        der.push_back(0x05);
        der.push_back(0x00);
    }
    return der;
}

void Ours(benchmark::State& state) {
    const std::vector<uint8_t> der = SequenceOfNulls(static_cast<size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        BlkBerTreeTag* tree = nullptr;
        if (KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &tree) != KV_OK) {
            state.SkipWithError("parse failed");
            return;
        }
        KvBerTreeFree(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(der.size()));
}

void OpenSsl(benchmark::State& state) {
    const std::vector<uint8_t> der = SequenceOfNulls(static_cast<size_t>(state.range(0)) * 1024);
    for (auto _ : state) {
        const unsigned char* p = der.data();
        ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
        if (seq == nullptr) {
            state.SkipWithError("OpenSSL parse failed");
            return;
        }
        sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(der.size()));
}

}  // namespace

int main(int argc, char** argv) {
    for (int kib : {16, 64, 256}) {
        benchmark::RegisterBenchmark("SequenceOfNulls/ours", Ours)->Arg(kib)->Repetitions(7);
        benchmark::RegisterBenchmark("SequenceOfNulls/openssl", OpenSsl)->Arg(kib)->Repetitions(7);
    }
    KvRatioReporter reporter({"openssl"}, "bytes_per_second", "MB/s", 1e6);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}
