// The picture and detail readers of seals and seal signatures of both standards.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <functional>
#include <string>

#include "SealTestFactory.h"
#include "base/drav_c_codes.h"
#include "seal/ses/drav_c_seal.h"

namespace {

using namespace SealTest;

using PictureReader = long (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*, uint32_t*,
                               uint32_t*);

// Gives the subject name in DER, the form in which the detail readers return their tenth output.
Bytes SubjectDer(const Bytes& cert) {
    const unsigned char* p = cert.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    // The name still belongs to the certificate, so it has to be encoded before X509_free.
    Bytes out = DerOf(i2d_X509_NAME, X509_get_subject_name(x));
    X509_free(x);
    return out;
}

// Each test gets a new fixture object, and so its own signer and seals. The spec stays available
// as the source of the expected values.
class SealReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        spec.picture = Bytes(300, 0xA5);
        // A picture ending in a zero byte shows whether a reader shortens the value: the size must
        // still be 300. The change has to come before the seals are built from the spec.
        spec.picture.back() = 0;
        gm = MakeGmSeal(maker, spec);
        gb = MakeGbSeal(maker, spec);
    }
    Signer maker = MakeSm2Signer("Seal Maker");
    SealSpec spec;
    Bytes gm;
    Bytes gb;
};

TEST_F(SealReadersTest, PicturesByTheOutputRule) {
    // Seal signatures around the seals, for the readers of signatures.
    const Bytes zero(4, 0);
    const Bytes alg = BytesOf(kSm2WithSm3);
    uint32_t n = 0;
    // The first call, with no output buffer, only asks for the size; the second one fills a buffer
    // of that size. The four zero bytes serve as time and digest, which is enough here because the
    // picture readers do not verify anything.
    ASSERT_EQ(getTBSSignData(1, gm.data(), gm.size(), zero.data(), 4, zero.data(), 4, "p", 1,
                             maker.cert.data(), maker.cert.size(), kSm2WithSm3, nullptr, &n),
              0);
    Bytes tbs(n);
    ASSERT_EQ(getTBSSignData(1, gm.data(), gm.size(), zero.data(), 4, zero.data(), 4, "p", 1,
                             maker.cert.data(), maker.cert.size(), kSm2WithSm3, tbs.data(), &n),
              0);
    Bytes gmSig(4096);
    n = 4096;
    // Here n goes in as the capacity of the buffer and comes back as the size written, to which
    // the buffer is then cut. The signature value is again just zero bytes.
    ASSERT_EQ(getSESSignature(tbs.data(), tbs.size(), zero.data(), 4, gmSig.data(), &n), 0);
    gmSig.resize(n);
    n = 4096;
    ASSERT_EQ(getGBTBSSignData(1, gb.data(), gb.size(), "20250601120000Z", 0, zero.data(), 4, "p",
                               1, tbs.data(), &n),
              0);
    tbs.resize(n);
    Bytes gbSig(4096);
    n = 4096;
    ASSERT_EQ(getGBSESSignature(tbs.data(), tbs.size(), zero.data(), 4, maker.cert.data(),
                                maker.cert.size(), kSm2WithSm3, gbSig.data(), &n),
              0);
    gbSig.resize(n);

    const struct {
        const char* what;
        PictureReader read;
        const Bytes* input;
    } readers[] = {
        {"SM seal", getSealPicDetailFromSMSealStructure, &gm},
        {"GB seal", getSealPicDetailFromGBSealStructure, &gb},
        {"SM signature", getSealPicDetailFromSMSESSignature, &gmSig},
        {"GB signature", getSealPicDetailFromGBSESSignature, &gbSig},
    };
    // All four readers share one signature and must follow the same sequence: ask for the size,
    // fail on a short buffer, then succeed.
    for (const auto& r : readers) {
        SCOPED_TRACE(r.what);
        const Bytes& in = *r.input;
        uint32_t length = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        EXPECT_EQ(r.read(in.data(), in.size(), nullptr, &length, &width, &height), 0);
        EXPECT_EQ(length, spec.picture.size());
        Bytes pic(length);
        // One byte too few, 299 for a picture of 300. The call must fail and put the needed size
        // back into length.
        length = static_cast<uint32_t>(pic.size() - 1);
        EXPECT_EQ(r.read(in.data(), in.size(), pic.data(), &length, &width, &height),
                  DRAV_E_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, spec.picture.size());
        EXPECT_EQ(width, 4000u);
        EXPECT_EQ(height, 3800u);
        // Works without setting length again, because the failed call left the full size in it.
        EXPECT_EQ(r.read(in.data(), in.size(), pic.data(), &length, &width, &height), 0);
        EXPECT_EQ(pic, spec.picture);
        // Cut, garbage, the other standard.
        EXPECT_EQ(r.read(in.data(), in.size() - 1, pic.data(), &length, &width, &height),
                  DRAV_E_INVALID_ARGUMENT);
        EXPECT_EQ(r.read(nullptr, 10, pic.data(), &length, &width, &height),
                  DRAV_E_INVALID_ARGUMENT);
    }
    uint32_t length = 0;
    // The check by standard goes one way per reader: the same GB seal that the SM reader refuses
    // is read by the GB reader, so the refusal is not due to a damaged seal.
    EXPECT_EQ(getSealPicFromSMSealStructure(gb.data(), gb.size(), nullptr, &length),
              DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(getSealPicFromGBSealStructure(gb.data(), gb.size(), nullptr, &length), 0);
    EXPECT_EQ(length, spec.picture.size());
}

// The detail outputs as buffers of their own.
struct Outputs {
    // Every output gets a buffer of its own and a length that starts as the capacity. A length
    // still at 4096 after a call therefore shows that the reader did not reach that output.
    explicit Outputs(size_t count, uint32_t capacity = 4096)
        : buffers(count, Bytes(capacity)), lengths(count, capacity) {}
    unsigned char* B(size_t i) { return buffers[i].data(); }
    uint32_t* L(size_t i) { return &lengths[i]; }
    // Meaningful only for an output that was written; otherwise the length is still the capacity
    // and the whole buffer comes back.
    Bytes Value(size_t i) const {
        return Bytes(buffers[i].begin(), buffers[i].begin() + lengths[i]);
    }
    std::vector<Bytes> buffers;
    std::vector<uint32_t> lengths;
};

// Output i of the reader, counted from 1, lands at index i - 1. The seal needs an Outputs of at
// least ten entries.
long GmDetail(const Bytes& seal, Outputs& o) {
    return getSMSealDetail(seal.data(), seal.size(), o.B(0), o.L(0), o.B(1), o.L(1), o.B(2), o.L(2),
                           o.B(3), o.L(3), o.B(4), o.L(4), o.B(5), o.L(5), o.B(6), o.L(6), o.B(7),
                           o.L(7), o.B(8), o.L(8), o.B(9), o.L(9));
}

// Takes the same ten outputs in the same order, then an eleventh for the signature algorithm, so
// it needs eleven entries.
long GbDetail(const Bytes& seal, Outputs& o) {
    return getGBSealDetail(seal.data(), seal.size(), o.B(0), o.L(0), o.B(1), o.L(1), o.B(2), o.L(2),
                           o.B(3), o.L(3), o.B(4), o.L(4), o.B(5), o.L(5), o.B(6), o.L(6), o.B(7),
                           o.L(7), o.B(8), o.L(8), o.B(9), o.L(9), o.B(10), o.L(10));
}

TEST_F(SealReadersTest, DetailsFieldByField) {
    Outputs gmOut(10);
    ASSERT_EQ(GmDetail(gm, gmOut), 0);
    Outputs gbOut(11);
    ASSERT_EQ(GbDetail(gb, gbOut), 0);
    // A complete DER element: tag 06, length 08 and eight bytes of content. These ten bytes are
    // also the size reported for a short algorithm buffer in the next test.
    const Bytes oidDer = {0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x83, 0x75};
    // Both standards give the same values except for the three times. The GM seal writes the year
    // with two digits, 250102000000Z, and the GB seal with four, 20250102000000Z.
    const struct {
        size_t index;
        Bytes gm;
        Bytes gb;
    } expected[] = {
        {0, BytesOf("ES"), BytesOf("ES")},
        {1, {4}, {4}},
        {2, BytesOf("VELTO-TEST"), BytesOf("VELTO-TEST")},
        {3, {1}, {1}},
        {4, BytesOf(spec.name), BytesOf(spec.name)},
        {5, maker.cert, maker.cert},
        {6, BytesOf("250102000000Z"), BytesOf("20250102000000Z")},
        {7, BytesOf("350101000000Z"), BytesOf("20350101000000Z")},
        {8, BytesOf("250101080000Z"), BytesOf("20250101080000Z")},
        {9, SubjectDer(maker.cert), SubjectDer(maker.cert)},
    };
    for (const auto& e : expected) {
        // Counts from 1 in the trace, as the outputs are numbered in the comments of this file.
        SCOPED_TRACE(e.index + 1);
        EXPECT_EQ(gmOut.Value(e.index), e.gm);
        EXPECT_EQ(gbOut.Value(e.index), e.gb);
    }
    EXPECT_EQ(gbOut.Value(10), oidDer);
}

TEST_F(SealReadersTest, DetailsStopAtTheFirstFailure) {
    // A short buffer at output 3: 1 and 2 written, the size of 3 reported.
    Outputs o(10);
    // The third output is "VELTO-TEST", ten characters, so a capacity of three is too small and
    // ten is reported back.
    o.lengths[2] = 3;
    EXPECT_EQ(GmDetail(gm, o), DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(o.Value(0), BytesOf("ES"));
    EXPECT_EQ(o.lengths[2], 10u);
    EXPECT_EQ(o.lengths[3], 4096u);  // not reached

    // A short buffer for the algorithm is a short buffer too.
    Outputs g(11);
    // The algorithm is the last output, so everything before it has room and only this one can
    // fail.
    g.lengths[10] = 1;
    EXPECT_EQ(GbDetail(gb, g), DRAV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(g.lengths[10], 10u);

    // No certificate in the list: outputs 1 to 5, then a refusal.
    SealSpec bare = spec;
    bare.withCertificate = false;
    for (bool isGm : {true, false}) {
        SCOPED_TRACE(isGm ? "GM" : "GB");
        // Eleven entries serve both standards; the GM reader leaves the last one unused.
        Outputs e(11);
        const long rc =
            isGm ? GmDetail(MakeGmSeal(maker, bare), e) : GbDetail(MakeGbSeal(maker, bare), e);
        EXPECT_EQ(rc, DRAV_E_INVALID_ARGUMENT);
        // The name, output 5, was written before the failure, so a caller can find part of the
        // outputs filled although the call returned an error.
        EXPECT_EQ(e.Value(4), BytesOf(spec.name));
        // Output 6 would be the certificate, and its length still holds the capacity.
        EXPECT_EQ(e.lengths[5], 4096u);
    }
    Outputs other(11);
    EXPECT_EQ(GmDetail(gb, other), DRAV_E_INVALID_ARGUMENT);
}

}  // namespace
