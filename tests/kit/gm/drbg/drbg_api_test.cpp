// The generator's exported functions: limits, counters, twins, mixed sources, files, scalars.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "gm/hash/digester.h"
#include "gm/drbg/gm_handle.h"
#include "gm/drbg/gm_random.h"
#include "gm/hash/gm_sm3.h"
#include "gm/drbg/gm_sm3_hash_drbg.h"
#include "gm/drbg/gm_sm3_hash_drbg_state.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::ToHex;

// Pins the exported generator, handle, scalar and digest functions to exact return codes and
// output bytes. Since the entropy is fixed, two generators set up alike yield the same stream, and
// many tests use one as a twin that shows what the other should produce or whether a refused call
// changed its state. A raw generator must be created and then instantiated before it generates,
// while a handle does both in one call. Drbg and Handle own these objects and release them when a
// test ends. The last test covers the digester that works by algorithm name. These 256 bytes are
// the shortest entropy the generator accepts.
const Bytes kEntropy(256, 0xA5);

struct DrbgFree {
    void operator()(PTX_SM3_HASH_DRBG* d) const { PTX_sm3_hash_drbg_free(d); }
};
using Drbg = std::unique_ptr<PTX_SM3_HASH_DRBG, DrbgFree>;

// Passes no nonce, so equal entropy and personalisation give equal generators. The checks are
// EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one.
Drbg NewDrbg(const Bytes& entropy = kEntropy, const Bytes& pers = {}) {
    PTX_SM3_HASH_DRBG* d = nullptr;
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_new(&d));
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_instantiate(d, entropy.data(),
                                                static_cast<uint32_t>(entropy.size()), nullptr, 0,
                                                pers.data(), static_cast<uint32_t>(pers.size())));
    return Drbg(d);
}

// Makes exactly one request without additional input, which raises the reseed counter by one. n
// must lie in 1 to 65536, or the expectation here fails.
Bytes Generate(PTX_SM3_HASH_DRBG* d, uint32_t n) {
    Bytes out(n);
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_generate(d, nullptr, 0, n, out.data()));
    return out;
}

// The counter is 1 after instantiation or a reseed and grows by one per successful generate
// request, so tests read it to see whether a call changed the state.
uint64_t Counter(PTX_SM3_HASH_DRBG* d) {
    uint64_t c = 0;
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_get_reseed_counter(d, &c));
    return c;
}

struct HandleFree {
    void operator()(PtxHandleCell* h) const { UninitializePtxHandle(h); }
};
using Handle = std::unique_ptr<PtxHandleCell, HandleFree>;

// Seeds with kEntropy alone, so handles from separate calls are twins. The returned Handle takes
// ownership and uninitialises the cell.
Handle NewHandle() {
    PtxHandle h = nullptr;
    EXPECT_EQ(0u, InitializePtxHandle(&h, kEntropy.data(), 256));
    return Handle(h);
}

TEST(Sm3Drbg, EntropyLimitsAtInstantiateAndReseed) {
    const Bytes e255(255, 1), e256(256, 1);
    // The same three faults must give the same codes at instantiate, at reseed and through the
    // handle. The empty case passes a valid pointer with length 0, which keeps it apart from the
    // null case.
    const struct {
        const char* name;
        const uint8_t* entropy;
        uint32_t length;
        uint32_t rc;
    } cases[] = {
        {"255 bytes", e255.data(), 255, 48},
        {"empty", e255.data(), 0, 32},
        {"null", nullptr, 256, 1},
        {"256 bytes", e256.data(), 256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PTX_SM3_HASH_DRBG* raw = nullptr;
        ASSERT_EQ(0u, PTX_sm3_hash_drbg_new(&raw));
        Drbg d(raw);
        EXPECT_EQ(c.rc, PTX_sm3_hash_drbg_instantiate(d.get(), c.entropy, c.length, nullptr, 0,
                                                      nullptr, 0));
        Drbg seeded = NewDrbg();
        // This request moves the counter from 1 to 2. Without it, an accepted reseed, which sets
        // the counter back to 1, would look the same as a refused one.
        Generate(seeded.get(), 16);
        EXPECT_EQ(c.rc, PTX_sm3_hash_drbg_reseed(seeded.get(), c.entropy, c.length, nullptr, 0));
        EXPECT_EQ(c.rc == 0 ? 1u : 2u, Counter(seeded.get()));
        PtxHandle handle = nullptr;
        EXPECT_EQ(c.rc, InitializePtxHandle(&handle, c.entropy, c.length));
        // A refused initialisation must leave the handle null, so a caller has nothing to release.
        EXPECT_EQ(c.rc == 0, handle != nullptr);
        if (handle != nullptr) {
            EXPECT_EQ(0u, UninitializePtxHandle(handle));
        }
    }
}

TEST(Sm3Drbg, RequestLengths) {
    Drbg d = NewDrbg(), twin = NewDrbg();
    Bytes out(65537);
    // One request may ask for 65536 bytes at most. One byte more and zero bytes are refused with
    // different codes, and neither counts as a request.
    EXPECT_EQ(49u, PTX_sm3_hash_drbg_generate(d.get(), nullptr, 0, 65537, out.data()));
    EXPECT_EQ(51u, PTX_sm3_hash_drbg_generate(d.get(), nullptr, 0, 0, out.data()));
    EXPECT_EQ(1u, Counter(d.get()));
    // Refused requests leave the state as it was: both go on with the same bytes.
    EXPECT_EQ(Generate(twin.get(), 65536), Generate(d.get(), 65536));
    EXPECT_EQ(2u, Counter(d.get()));
}

TEST(Sm3Drbg, ReseedIntervalEndsAfterTwoToThe48Requests) {
    Drbg d = NewDrbg();
    // Writes the counter directly, since 2^48 real requests are out of reach. The request made at
    // exactly 2^48 still succeeds and leaves 2^48 + 1, from where requests are refused until a
    // reseed.
    d->state.reseed_counter = 1ULL << 48;
    Generate(d.get(), 32);
    EXPECT_EQ((1ULL << 48) + 1, Counter(d.get()));
    Bytes out(32);
    EXPECT_EQ(50u, PTX_sm3_hash_drbg_generate(d.get(), nullptr, 0, 32, out.data()));
    // The function for arbitrary lengths is bound by the same interval and passes on the same
    // code.
    EXPECT_EQ(50u, PTX_sm3_hash_drbg_generate_arbitrary_bytes(d.get(), 32, out.data()));
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_reseed(d.get(), kEntropy.data(), 256, nullptr, 0));
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_generate(d.get(), nullptr, 0, 32, out.data()));
    // The largest 32-bit value must read back unchanged from the 64-bit counter.
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_set_reseed_counter(d.get(), 0xFFFFFFFFu));
    EXPECT_EQ(0xFFFFFFFFu, Counter(d.get()));
}

TEST(Sm3Drbg, TwinsAgreeAndPersonalisationSeparates) {
    // The third generator differs in its personalisation alone, so a different stream from it
    // shows that those bytes enter the seed.
    Drbg a = NewDrbg(), b = NewDrbg(), other = NewDrbg(kEntropy, Bytes{1, 2, 3});
    const Bytes first = Generate(a.get(), 1000);
    EXPECT_EQ(first, Generate(b.get(), 1000));
    EXPECT_NE(first, Generate(other.get(), 1000));
    EXPECT_NE(first, Generate(a.get(), 1000));  // and the stream moves on
}

TEST(Sm3Drbg, HashgenIsTheOutputOfARequestWithoutAdditionalInput) {
    Drbg d = NewDrbg(), twin = NewDrbg();
    Bytes out(100);
    // Hashgen only reads the state: the counter is still 1 afterwards. Without additional input a
    // request does not alter the state before producing its output, which is why the twin's first
    // request gives the same bytes.
    ASSERT_EQ(0u, IterationSm3HashGen(d.get(), 100, out.data()));
    EXPECT_EQ(Generate(twin.get(), 100), out);
    EXPECT_EQ(1u, Counter(d.get()));
    // Hashgen has the same length range as a request but reports both ends with one code, 24,
    // where the generate function uses 51 and 49.
    EXPECT_EQ(24u, IterationSm3HashGen(d.get(), 0, out.data()));
    EXPECT_EQ(24u, IterationSm3HashGen(d.get(), 65537, out.data()));
}

TEST(Sm3Drbg, HashDfLengthLimits) {
    const Bytes input(10, 7);
    Bytes out(8161);
    // The derivation numbers its 32-byte hash blocks with a single byte that starts at 1, so it
    // can produce 255 * 32 = 8160 bytes at most.
    EXPECT_EQ(0u, ComputeSm3HashDerivationFunction(input.data(), 10, 8160, out.data()));
    EXPECT_EQ(24u, ComputeSm3HashDerivationFunction(input.data(), 10, 8161, out.data()));
    EXPECT_EQ(24u, ComputeSm3HashDerivationFunction(input.data(), 10, 0, out.data()));
    // Empty input is a length error, while a null pointer has its own code, 1, as in the other
    // functions.
    EXPECT_EQ(24u, ComputeSm3HashDerivationFunction(input.data(), 0, 32, out.data()));
    EXPECT_EQ(1u, ComputeSm3HashDerivationFunction(nullptr, 10, 32, out.data()));
}

TEST(Sm3Drbg, UninstantiatedStateGeneratesNothing) {
    Drbg d = NewDrbg();
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_uninstantiate(d.get()));
    // Uninstantiating puts the counter at 1, the same value a freshly seeded generator shows, so
    // the counter cannot tell whether a generator is usable.
    EXPECT_EQ(1u, Counter(d.get()));
    // The fill value makes any write visible: a refused request must leave the caller's buffer as
    // it was.
    Bytes out(32, 0xEE);
    EXPECT_EQ(52u, PTX_sm3_hash_drbg_generate(d.get(), nullptr, 0, 32, out.data()));
    EXPECT_EQ(Bytes(32, 0xEE), out);
    // A generator that was created but never instantiated is refused with the same code as one
    // that was uninstantiated. It is a raw pointer here, so the test frees it itself.
    PTX_SM3_HASH_DRBG* fresh = nullptr;
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_new(&fresh));
    EXPECT_EQ(52u, PTX_sm3_hash_drbg_generate(fresh, nullptr, 0, 32, out.data()));
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_free(fresh));
}

TEST(Sm3Drbg, MixedSourceIsTheGeneratorOutputXorTheCallerBytes) {
    // Three handles with one seed: one for the mixed buffer, one for the plain output and one for
    // the mixed file, each starting at the same point of the stream.
    Handle h = NewHandle(), twin = NewHandle(), fileTwin = NewHandle();
    Bytes caller(5000);
    for (size_t i = 0; i < caller.size(); ++i) {
        caller[i] = static_cast<uint8_t>(i * 31);
    }
    Bytes mixed(5000), plain(5000);
    ASSERT_EQ(0u, PTX_generate_random_bytes_with_mixed_source(h.get(), 5000, caller.data(),
                                                              mixed.data()));
    ASSERT_EQ(0u, PTX_generate_random_bytes(twin.get(), 5000, plain.data()));
    // XOR undoes itself, so applying the caller's bytes again must give back the plain generator
    // output. 5000 bytes are many hash blocks, so an error in stepping through the caller's bytes
    // would show.
    for (size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] ^= caller[i];
    }
    EXPECT_EQ(plain, mixed);

    ptx_test::TempDir dir;
    const std::string file = dir.File("mixed.bin");
    ASSERT_EQ(0u, PTX_generate_random_bytes_file_with_mixed_source(fileTwin.get(), 5000,
                                                                   caller.data(), file.c_str()));
    Bytes fromFile = ptx_test::ReadFileBytes(file);
    for (size_t i = 0; i < fromFile.size(); ++i) {
        fromFile[i] ^= caller[i];
    }
    EXPECT_EQ(plain, fromFile);
}

TEST(Sm3Drbg, FileOutput) {
    Handle h = NewHandle(), twin = NewHandle();
    ptx_test::TempDir dir;
    const std::string file = dir.File("random.bin");
    // 70000 bytes need two requests, 65536 + 4464, so this also checks that the file receives the
    // pieces in order and without a gap.
    ASSERT_EQ(0u, PTX_generate_random_bytes_file(h.get(), 70000, file.c_str()));
    Bytes expected(70000);
    ASSERT_EQ(0u, PTX_generate_random_bytes(twin.get(), 70000, expected.data()));
    EXPECT_EQ(expected, ptx_test::ReadFileBytes(file));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // Random output may serve as key material, so only the owner may read or write the file.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    const std::string missing = dir.File("no-such-folder/random.bin");
    // A file that cannot be opened has its own code, 2, distinct from the generator's errors.
    EXPECT_EQ(2u, PTX_generate_random_bytes_file(h.get(), 16, missing.c_str()));
    Drbg refused = NewDrbg();
    // One past the last permitted request, so the generator refuses. The check below requires that
    // no file exists after that, not even an empty one.
    refused->state.reseed_counter = (1ULL << 48) + 1;
    const std::string notWritten = dir.File("refused.bin");
    EXPECT_EQ(50u, PTX_sm3_hash_drbg_generate_file_of_arbitrary_bytes(refused.get(), 16,
                                                                      notWritten.c_str()));
    EXPECT_NE(0, access(notWritten.c_str(), F_OK));
}

TEST(Sm3Drbg, NullHandleAndNullArguments) {
    uint8_t out[16];
    // A valid number for the scalar call, so that the null handle is the only fault in it.
    BIGNUM* n = BN_new();
    BN_set_word(n, 1000);
    EXPECT_EQ(1u, PTX_generate_random_bytes(nullptr, 16, out));
    EXPECT_EQ(1u, PTX_generate_random_bytes_file(nullptr, 16, "/tmp/x"));
    EXPECT_EQ(1u, PTX_reseed_generator(nullptr, kEntropy.data(), 256));
    EXPECT_EQ(1u, PTX_generate_random_bytes_with_mixed_source(nullptr, 16, out, out));
    EXPECT_EQ(1u, PTX_generate_random_bytes_file_with_mixed_source(nullptr, 16, out, "/tmp/x"));
    EXPECT_EQ(1u, generate_rand_in_range_with_drbg(nullptr, n, n));
    EXPECT_EQ(1u, UninitializePtxHandle(nullptr));
    // Freeing null is reported with code 1 rather than ignored as free() would do. The deleters
    // above never meet this, as unique_ptr does not call its deleter on null.
    EXPECT_EQ(1u, PTX_sm3_hash_drbg_free(nullptr));
    EXPECT_EQ(1u, InitializePtxHandle(nullptr, kEntropy.data(), 256));
    BN_free(n);
}

TEST(Sm3Drbg, ReseedThroughTheHandle) {
    Handle h = NewHandle(), twin = NewHandle();
    const Bytes fresh(300, 0x3C);
    // Both handles start alike and only this one is reseeded, so the difference in output comes
    // from the fresh entropy.
    ASSERT_EQ(0u, PTX_reseed_generator(h.get(), fresh.data(), 300));
    Bytes a(64), b(64);
    ASSERT_EQ(0u, PTX_generate_random_bytes(h.get(), 64, a.data()));
    ASSERT_EQ(0u, PTX_generate_random_bytes(twin.get(), 64, b.data()));
    EXPECT_NE(a, b);
    // The 256-byte minimum holds for a reseed through the handle too, with the same code as at
    // instantiation.
    EXPECT_EQ(48u, PTX_reseed_generator(h.get(), fresh.data(), 255));
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// BN_hex2bn allocates the number when given a null pointer, and the returned Bn then owns it. A
// leading minus sign is accepted, which the "-5" case below relies on.
Bn Hex(const char* hex) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex);
    return Bn(b);
}

TEST(Sm3Drbg, RandomScalarsLieInTwoToNMinusOne) {
    const Bn order = Hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
    const Bn two = Hex("2");
    Handle h = NewHandle();
    Bn r(BN_new());
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0u, generate_rand_in_range_with_drbg(h.get(), r.get(), order.get()));
        // Scalars lie in [2, n - 1]: neither 0, 1 nor the order itself may be returned.
        ASSERT_GE(BN_cmp(r.get(), two.get()), 0);
        ASSERT_LT(BN_cmp(r.get(), order.get()), 0);
    }
    // The smallest range holds one value only.
    const Bn three = Hex("3");
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0u, generate_rand_in_range_with_drbg(h.get(), r.get(), three.get()));
        EXPECT_TRUE(BN_is_word(r.get(), 2));
    }
    // For an order of 2 or less the range [2, n - 1] is empty, so the call must return an error
    // instead of drawing without end.
    for (const char* empty : {"0", "1", "2", "-5"}) {
        SCOPED_TRACE(empty);
        // The temporary number lives until the end of the full expression, so its pointer stays
        // valid during the call.
        EXPECT_EQ(32u, generate_rand_in_range_with_drbg(h.get(), r.get(), Hex(empty).get()));
    }
}

TEST(Sm3Drbg, MixedSourceScalarsXorTheCallerBytes) {
    // n = 2^64 + 13 takes 9 bytes per draw, so a draw is not reduced away entirely; with caller
    // bytes of zero the scalar is the plain one.
    const Bn n = Hex("1000000000000000D");
    Handle h = NewHandle(), twin = NewHandle(), other = NewHandle();
    Bn mixed(BN_new()), plain(BN_new()), changed(BN_new());
    const Bytes zeros(4, 0), ones(4, 0xFF);
    ASSERT_EQ(0u, generate_rand_in_range_with_mixed_source(h.get(), zeros.data(), 4, mixed.get(),
                                                           n.get()));
    ASSERT_EQ(0u, generate_rand_in_range_with_drbg(twin.get(), plain.get(), n.get()));
    EXPECT_EQ(0, BN_cmp(mixed.get(), plain.get()));
    // This handle has the same seed as the others, so a different scalar can only come from the
    // caller's bytes.
    ASSERT_EQ(0u, generate_rand_in_range_with_mixed_source(other.get(), ones.data(), 4,
                                                           changed.get(), n.get()));
    EXPECT_NE(0, BN_cmp(changed.get(), plain.get()));
    // The length is signed, and a negative one must be refused before it is used as a size.
    EXPECT_EQ(32u, generate_rand_in_range_with_mixed_source(h.get(), ones.data(), -1, mixed.get(),
                                                            n.get()));
}

TEST(Sm3Drbg, ScalarRulesReduceOrRejectWhatLiesOutsideTheRange) {
    // n = 200 takes one byte per draw. An identically seeded twin shows the raw draws: the
    // reducing rule answers each raw value modulo n (skipping 0 and 1), the rejecting rule only
    // the raw values in [2, n - 1], in order.
    const Bn n = Hex("C8");
    Handle reduce = NewHandle(), reject = NewHandle(), twin = NewHandle();
    std::vector<unsigned long> reduced, rejected, expectReduced, expectRejected;
    // Each raw value the rejecting rule keeps is also kept by the reducing rule, so counting the
    // rejected list guarantees at least 100 values in both.
    while (expectRejected.size() < 100) {
        uint8_t raw = 0;
        // One byte per request, as the scalar draws do. Asking for many bytes at once would give
        // another stream, because the state moves on after each request.
        ASSERT_EQ(0u, PTX_generate_random_bytes(twin.get(), 1, &raw));
        // Raw 255 becomes 55, while 0, 1, 200 and 201 reduce to 0 or 1 and are skipped.
        if (raw % 200 >= 2) {
            expectReduced.push_back(raw % 200);
        }
        // Raw 200 to 255 are dropped here instead of wrapped, so 255 leads to another draw.
        if (raw >= 2 && raw < 200) {
            expectRejected.push_back(raw);
        }
    }
    Bn r(BN_new());
    // Each rule has its own handle because the two use up a different number of draws for the same
    // count of scalars.
    while (reduced.size() < expectReduced.size()) {
        ASSERT_EQ(0u, gm::RandScalar(reduce.get(), nullptr, 0, r.get(), n.get(),
                                     gm::ScalarDraw::kReduce));
        reduced.push_back(BN_get_word(r.get()));
    }
    while (rejected.size() < expectRejected.size()) {
        ASSERT_EQ(0u, gm::RandScalar(reject.get(), nullptr, 0, r.get(), n.get(),
                                     gm::ScalarDraw::kReject));
        rejected.push_back(BN_get_word(r.get()));
    }
    EXPECT_EQ(expectReduced, reduced);
    EXPECT_EQ(expectRejected, rejected);
}

TEST(Sm3Digest, OneShotAndStreamingAgreeWithOpenSsl) {
    Bytes message(1000);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    uint8_t expected[32];
    unsigned int len = 0;
    ASSERT_EQ(1, EVP_Digest(message.data(), message.size(), expected, &len, EVP_sm3(), nullptr));
    uint8_t oneShot[32], streamed[32];
    ASSERT_EQ(0u, PTX_sm3_digest(message.data(), 1000, oneShot));
    PTX_SM3_CTX* ctx = nullptr;
    ASSERT_EQ(0u, PTX_sm3_digest_init(&ctx));
    // Pieces grow as 1, 4, 13, 40, 121 and 364 bytes, and the last is cut to the 457 that remain.
    // They end at uneven places in the 64-byte blocks, which exercises the buffering of partial
    // blocks.
    for (size_t done = 0, piece = 1; done < message.size(); done += piece, piece = piece * 3 + 1) {
        piece = std::min(piece, message.size() - done);
        ASSERT_EQ(0u,
                  PTX_sm3_digest_update(ctx, message.data() + done, static_cast<uint32_t>(piece)));
    }
    ASSERT_EQ(0u, PTX_sm3_digest_final(ctx, streamed));
    EXPECT_EQ(ToHex(expected, 32), ToHex(oneShot, 32));
    EXPECT_EQ(ToHex(expected, 32), ToHex(streamed, 32));
    // GB/T 32905 example 1.
    ASSERT_EQ(0u, PTX_sm3_digest(reinterpret_cast<const uint8_t*>("abc"), 3, oneShot));
    EXPECT_EQ("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0",
              ToHex(oneShot, 32));
}

TEST(Sm3Drbg, CleanseZeroes) {
    Bytes secret(100, 0x77);
    EXPECT_EQ(0u, PTX_cleanse_memory(secret.data(), secret.size()));
    EXPECT_EQ(Bytes(100, 0), secret);
    EXPECT_EQ(1u, PTX_cleanse_memory(nullptr, 4));
}

}  // namespace

namespace {

// The digester gives OpenSSL's digest, message after message on one digester, for SM3 (the
// common library's code) and SHA-256 (OpenSSL's, through EVP).
TEST(Digester, AgreesWithEvp) {
    for (const char* name : {"SM3", "SHA256"}) {
        SCOPED_TRACE(name);
        gm::Digester digester(name);
        ASSERT_TRUE(digester.ok());
        for (size_t n : {0, 1, 55, 56, 64, 1000}) {
            const Bytes message(n, static_cast<uint8_t>(n + 1));
            uint8_t expected[EVP_MAX_MD_SIZE], ours[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            ASSERT_EQ(1, EVP_Digest(message.data(), n, expected, &len, EVP_get_digestbyname(name),
                                    nullptr));
            ASSERT_EQ(len, digester.size());
            // The pieces are hashed as one message. A length of 55 splits into 27 and 28, and a
            // length of 1 gives an empty first piece.
            ASSERT_TRUE(digester.Digest(
                {{message.data(), n / 2}, {message.data() + n / 2, n - n / 2}}, ours));
            EXPECT_EQ(ToHex(expected, len), ToHex(ours, digester.size()));
            // Makes the digester ready for the next length, since one object serves the whole
            // inner loop.
            ASSERT_TRUE(digester.Reset());
        }
    }
}

}  // namespace
