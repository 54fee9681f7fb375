// The SM2 curve code's own parts, each alone: the field product and square (as a chain, each
// waiting on the last, and as four independent chains, as the point formulas offer them),
// and the variable-base multiple k x P that decryption spends almost all its time in.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "crypto/asym/KvEcFast.h"
#include "crypto/asym/KvSm2Field.h"

namespace {

// A field element away from every edge.
constexpr KvFe256 kSeed = {
    {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, 0x0F1E2D3C4B5A6978ull, 0x8796A5B4C3D2E1F0ull}};

void FieldMulChain(benchmark::State& st) {
    KvFe256 x = kSeed, y = kvsm2f::kRR;
    for (auto _ : st) {
        for (int i = 0; i < 100; ++i) {
            kvsm2f::Mul(x, x, y);
        }
        benchmark::DoNotOptimize(x);
    }
    st.SetItemsProcessed(st.iterations() * 100);
}

void FieldSqrChain(benchmark::State& st) {
    KvFe256 x = kSeed;
    for (auto _ : st) {
        for (int i = 0; i < 100; ++i) {
            kvsm2f::Sqr(x, x);
        }
        benchmark::DoNotOptimize(x);
    }
    st.SetItemsProcessed(st.iterations() * 100);
}

void FieldMulFour(benchmark::State& st) {
    KvFe256 x[4] = {kSeed, kvsm2f::kRR, kvsm2f::kRRR, kvsm2f::kOne}, y = kSeed;
    for (auto _ : st) {
        for (int i = 0; i < 25; ++i) {
            for (KvFe256& v : x) {
                kvsm2f::Mul(v, v, y);
            }
        }
        benchmark::DoNotOptimize(x);
    }
    st.SetItemsProcessed(st.iterations() * 100);
}

void FieldSqrFour(benchmark::State& st) {
    KvFe256 x[4] = {kSeed, kvsm2f::kRR, kvsm2f::kRRR, kvsm2f::kOne};
    for (auto _ : st) {
        for (int i = 0; i < 25; ++i) {
            for (KvFe256& v : x) {
                kvsm2f::Sqr(v, v);
            }
        }
        benchmark::DoNotOptimize(x);
    }
    st.SetItemsProcessed(st.iterations() * 100);
}

void Hex(const char* s, uint8_t* out) {
    for (int i = 0; i < 32; ++i) {
        unsigned v = 0;
        std::sscanf(s + 2 * i, "%2x", &v);
        out[i] = static_cast<uint8_t>(v);
    }
}

// k x P for a secret k and the base point as P: the table is made from P as for any point.
void PointMul(benchmark::State& st) {
    static KvEcFastCurve curve;
    uint8_t p[32], b[32], g[64], k[32], out[64];
    Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF", p);
    Hex("28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93", b);
    Hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7", g);
    Hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0", g + 32);
    Hex("6B0F9C3E1D2A4B5C8E7F60514233241506F7E8D9CABBAC9D8E7F60514233A4B5", k);
    if (curve.len == 0 && !KvEcFastInit(&curve, 32, p, b, g, g + 32)) {
        st.SkipWithError("curve set-up failed");
        return;
    }
    for (auto _ : st) {
        if (!KvEcFastMul(&curve, k, g, out)) {
            st.SkipWithError("multiplication failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    st.SetItemsProcessed(st.iterations());
}

BENCHMARK(FieldMulChain)->Name("SM2 field product, chained");
BENCHMARK(FieldSqrChain)->Name("SM2 field square, chained");
BENCHMARK(FieldMulFour)->Name("SM2 field product, four chains");
BENCHMARK(FieldSqrFour)->Name("SM2 field square, four chains");
BENCHMARK(PointMul)->Name("SM2 k x P");

}  // namespace
