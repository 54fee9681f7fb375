// The hash-generic Hash_DRBG core run with SHA-256 on NIST CAVP vectors (Hash_DRBG.rsp, COUNT
// 0 of [SHA-256] groups with 256-bit entropy, 128-bit nonce, 1024 returned bits), in the three
// call sequences of the validation system:
//   no_reseed: instantiate; generate(AdditionalInput 1); generate(AdditionalInput 2)
//   pr_false:  instantiate; reseed(EntropyInputReseed, AdditionalInputReseed); generate; generate
//   pr_true:   instantiate; then twice: reseed(EntropyInputPR, AdditionalInput); generate
// The second output is the ReturnedBits.
#include <gtest/gtest.h>

#include <string>

#include "gm/drbg/hash_drbg.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::FromHex;
using ptx_test::ToHex;

// Runs the Hash_DRBG core with SHA-256 on published vectors, which checks the algorithm apart from
// the SM3 wrapper around it. Each case is hex text that is decoded, used to instantiate a new
// state and then taken through two generate calls. The sequence decides where reseeds happen: not
// at all, once before the first generate, or before each of the two. Only the output of the second
// call is compared, so an error in any earlier state update shows there as well.
enum class Sequence { kNoReseed, kPrFalse, kPrTrue };

// One vector, with its byte strings as hex text. The sequence decides which fields take part:
// entropyReseed and additionalReseed are read for kPrFalse alone, and the entropyPr pair reaches
// the generator for kPrTrue alone.
struct CavpCase {
    const char* name;
    Sequence sequence;
    const char* entropy;
    const char* nonce;
    const char* personalisation;
    const char* entropyReseed;  // pr_false: EntropyInputReseed
    const char* additionalReseed;
    // For kPrTrue the two additional inputs go to the reseeds and not to the generate calls.
    const char* additional1;
    const char* additional2;
    const char* entropyPr1;  // pr_true: EntropyInputPR of each generate
    const char* entropyPr2;
    // 256 hex digits, that is 128 bytes or 1024 bits. The comparison is on text, so the digits
    // must be in the lower case that ToHex writes.
    const char* returned;
};

// Gives a view that does not own its bytes. Passing a temporary, as in Span(FromHex(...)), works
// inside a single call because the temporary lives until the end of that full expression. A span
// kept beyond it would point at released memory.
gm::ByteSpan Span(const Bytes& b) {
    return {b.data(), b.size()};
}

TEST(HashDrbgCavp, Sha256Vectors) {
    // Two cases per sequence, with differing use of personalisation and additional input, so a
    // failure's traced name already hints at which input is handled wrongly.
    const CavpCase cases[] = {
        {"no_reseed, no personalisation, no additional input", Sequence::kNoReseed,
         "a65ad0f345db4e0effe875c3a2e71f42c7129d620ff5c119a9ef55f05185e0fb",
         "8581f9317517276e06e9607ddbcbcc2e", "", "", "", "", "", "", "",
         "d3e160c35b99f340b2628264d1751060e0045da383ff57a57d73a673d2b8d80daaf6a6c35a91bb4579d73fd0"
         "c8fed111b0391306828adfed528f018121b3febdc343e797b87dbb63db1333ded9d1ece177cfa6b71fe8ab1d"
         "a46624ed6415e51ccde2c7ca86e283990eeaeb91120415528b2295910281b02dd431f4c9f70427df"},
        {"no_reseed, personalisation and additional input", Sequence::kNoReseed,
         "68c43a008fe46a823d260a9d7fa388fb9e401f0197e7e758a744b4babb3f4651",
         "eb6825777856331884aaf3751b3e4006",
         "23ce0d32cbf2d26467f0d62acff1a3acbaa6d2746dc3ee7aa9d32c880788afc8", "", "",
         "a31b9f13b58d4fa2f8d8ac42b62a207ff647339a146bd8b268b33d4aff57adbd",
         "d34fc6504eca4b568193c75357b0d3821a48c77ff80d6dbd21c6cf045ff489cf", "", "",
         "abb4ecbacd4e8fa943c7221aed433861c3b203232657ec4c417d021f905d911db1058ff1e11e272232482ec9"
         "6bae7cb4efc135502dbe41724077077f6de79b713670c385d04644e1281c3e582e0016255abbe5f8c06d0de5"
         "7160559f0c08f7fb5be3563c649966190f8d3261364447537de2c7371c6e8c308933d27145bf90ab"},
        {"pr_false, additional input", Sequence::kPrFalse,
         "9cfb7ad03be487a3b42be06e9ae44f283c2b1458cec801da2ae6532fcb56cc4c",
         "a20765538e8db31295747ec922c13a69", "",
         "96bc8014f90ebdf690db0e171b59cc46c75e2e9b8e1dc699c65c03ceb2f4d7dc",
         "6fea0894052dab3c44d503950c7c72bd7b87de87cb81d3bb51c32a62f742286d",
         "d3467c78563b74c13db7af36c2a964820f2a9b1b167474906508fdac9b2049a6",
         "5840a11cc9ebf77b963854726a826370ffdb2fc2b3d8479e1df5dcfa3dddd10b", "", "",
         "71c1154a2a7a3552413970bf698aa02f14f8ea95e861f801f463be27868b1b14b1b4babd9eba5915a6414ab1"
         "104c8979b1918f3094925aeab0d07d2037e613b63cbd4f79d9f95c84b47ed9b77230a57515c211f48f4af6f5"
         "edb2c308b33905db308cf88f552c8912c49b34e66c026e67b302ca65b187928a1aba9a49edbfe190"},
        {"pr_false, personalisation and additional input", Sequence::kPrFalse,
         "6c623aea73bc8a59e28c6cd9c7c7ec8ca2e75190bd5dcae5978cf0c199c23f4f",
         "e55db067a0ed537e66886b7cda02f772",
         "1e59d798810083d1ff848e90b25c9927e3dfb55a0888b0339566a9f9ca7542dc",
         "9ab40164744c7d00c78b4196f6f917ec33d70030a0812cd4606c5a25387568a9",
         "4e8bead7cbba7a7bc9ae1e1617222c4139661347599950e7225d1e2faa5d57f5",
         "dcb22a5d9f149858636f3ede2253e419816fb7b1103194451ed6a573a8fe6271",
         "8f9d5c78cdabc32e71ac3b3c49239caddf96053250f4fd92056efbd0be487d36", "", "",
         "6e98a3b1f686f6ffa79355c9d8a5ab7f93312159d52659a2298315f10007c71adabc0b5ccb4164c0949fbdb2"
         "21b43acdb62bed3099596f2d7bd5d0048173dd2360a543b234ab61a441ddb9299af84ca45c6e618fd521366d"
         "bf509d4ec06174da924361d642b107e5564ac1b32340dd2f3158bf4c00bcb4dcf12c6d67af4b74ee"},
        {"pr_true, no personalisation, no additional input", Sequence::kPrTrue,
         "4a4e743f877ea6e94e545a56ccb5a1f99efc7eb1e8191929152a56d41dc92425",
         "33b7ab9356acf7da03d3d6773b61f8d9", "", "", "", "", "",
         "2e148f9269d00a162e897a91f3aca46fed1e2adbab4f848218f288650dab8b1e",
         "2566475353ec8ced47d03b76fca779d0668c95136cf7866259d9e3b7e0d1f74f",
         "924b74d6ba3d56dffc0de00711e3010ccbdb730718743f0cc0631931434b0ffc4ad6d5ef96fd81f16e51a102"
         "06f674987d1b52f0cf15d294c98bc4a877f4716c0ff2c2484d3f057eafd09154874aa2a213a2641da1a3d7be"
         "6988616b6bb483cd9213ed750858ce85811b8f708dcfd607b383eda845c87f60084db7a0500643b1"},
        {"pr_true, personalisation and additional input", Sequence::kPrTrue,
         "29e1a42709b7e84dbe50788fbad8cb609c127eec3262636a513fd9059fb8bae4",
         "f3a521f28dffbd97574c405b69b636ad",
         "c99a1147d8db401f4fcf763867296758e26404a30a4a9fa496a717f21f5d749b", "", "",
         "17254ea392aead0dc94992d867813497d3fd6dc7669667150afe6c28a2b89946",
         "157dde59ceb2c662c8665fbe623ec75873fd0c5ccce79a9f5b7098ec8ed77b67",
         "d5266c01e10d72dd7e8a3bf717cccb8f643ca233314e3e74f106f46b090e5c73",
         "c7e5f03d26bdf9553338e64ba64ce5b5751b04f9c69992221495f2227b9799d0",
         "e304de9ffd885cf917ead78f05939b8cf54709fc2d0c799a98b543486337204477b1060bceae2a22f7ff42b6"
         "cb4b4bc0610ae2b67558a7c54b65e45bb9f1a86981b74705b48cdbf7d8decf87868267bd948e9394aa4357f8"
         "dbbf30612a0eb5b131884c220e442d36778e8d74091d8a27c070fe690469e07f3aabeef7c629bfab"},
    };
    // One digester serves every case, so hash state left over from one would make the next fail.
    // The generator state, in contrast, is new for each case.
    gm::Digester sha256("SHA256");
    ASSERT_TRUE(sha256.ok());
    for (const CavpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoded into named arrays because generateInput below keeps a view of them across
        // several statements, which temporaries would not survive.
        const Bytes additional[2] = {FromHex(c.additional1), FromHex(c.additional2)};
        const Bytes entropyPr[2] = {FromHex(c.entropyPr1), FromHex(c.entropyPr2)};
        gm::drbg::State state;
        ASSERT_EQ(0u,
                  gm::drbg::Instantiate(sha256, state, Span(FromHex(c.entropy)),
                                        Span(FromHex(c.nonce)), Span(FromHex(c.personalisation))));
        // This reseed replaces the state derived from the first entropy before anything is
        // generated, and its additional input is separate from those of the two generate calls.
        if (c.sequence == Sequence::kPrFalse) {
            ASSERT_EQ(0u, gm::drbg::Reseed(sha256, state, Span(FromHex(c.entropyReseed)),
                                           Span(FromHex(c.additionalReseed))));
        }
        // 128 bytes match the 1024 returned bits. Both rounds write to the same buffer, so the
        // second output replaces the first and is what the comparison sees.
        Bytes out(128);
        for (int i = 0; i < 2; ++i) {
            // By default the additional input of this round goes to the generate call.
            gm::ByteSpan generateInput = Span(additional[i]);
            if (c.sequence == Sequence::kPrTrue) {
                // With prediction resistance, fresh entropy goes in before each output, and the
                // additional input is absorbed together with it.
                ASSERT_EQ(0u,
                          gm::drbg::Reseed(sha256, state, Span(entropyPr[i]), Span(additional[i])));
                // The reseed has already used the additional input. Passing it to generate as well
                // would mix it in twice and change the output.
                generateInput = {};
            }
            ASSERT_EQ(0u, gm::drbg::Generate(sha256, state, generateInput, out.data(), out.size()));
        }
        EXPECT_EQ(c.returned, ToHex(out));
    }
}

}  // namespace
