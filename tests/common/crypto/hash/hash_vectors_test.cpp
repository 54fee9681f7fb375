// Known-answer vectors from the standards and their designers' lists.
#include <gtest/gtest.h>

#include <string>

#include "HashTestUtil.h"
#include "crypto/hash/KvHash.h"

namespace {

using namespace hashtest;

// 56 bytes, or 448 bits. In a 64-byte block they leave no room for both the 0x80 byte and the
// 8-byte length, so padding runs into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits, which do the same for SHA-384 and SHA-512: a 128-byte block cannot also
// take the 0x80 byte and the 16-byte length.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
    "nopqrsmnopqrstnopqrstu";
// 62 bytes, two short of a 64-byte block, so the length again moves to a block of its own.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 bytes, which fill one 64-byte block and leave 16 for the next.
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// One message with its expected digest. The digest is lowercase hex because it is compared as text
// with the output of Hex, which writes lowercase.
struct Vector {
    KvHashAlgId id;
    // Held as a string so that rows can reuse the constants above or build runs such as 143 times
    // 'a'.
    std::string message;
    const char* digest;
};

// The rows copy the string constants above when the program starts. Objects in one source file are
// initialised in order of definition, so those constants must stay ahead of this table. Keccak and
// SHA-3 differ in their padding byte and so give different digests for the same message. The
// Keccak ids have no OpenSSL name in HashingIds, which makes these rows their check against
// outside values. The long runs of 'a' follow from the block sizes: 143 is 144 less one, 135 is
// 136 less one, 103 is 104 less one and 71 is 72 less one.
const Vector kVectors[] = {
    // RFC 1321
    {KV_HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {KV_HASH_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {KV_HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {KV_HASH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {KV_HASH_MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {KV_HASH_MD5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {KV_HASH_MD5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180-4 examples
    {KV_HASH_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {KV_HASH_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {KV_HASH_SHA1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {KV_HASH_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {KV_HASH_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {KV_HASH_SHA256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {KV_HASH_SHA384, "",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
     "4898b95b"},
    {KV_HASH_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
     "34c825a7"},
    {KV_HASH_SHA384, k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
     "91746039"},
    {KV_HASH_SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
     "877eec2f63b931bd47417a81a538327af927da3e"},
    {KV_HASH_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
     "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {KV_HASH_SHA512, k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
     "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
    // GB/T 32905 examples
    {KV_HASH_SM3, "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    {KV_HASH_SM3, "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"},
    {KV_HASH_SM3, "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
    // The RIPEMD-160 designers' list
    {KV_HASH_RIPEMD160, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {KV_HASH_RIPEMD160, "a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
    {KV_HASH_RIPEMD160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {KV_HASH_RIPEMD160, "message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {KV_HASH_RIPEMD160, "abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
    {KV_HASH_RIPEMD160, k448, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
    {KV_HASH_RIPEMD160, kAlnum, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
    {KV_HASH_RIPEMD160, kDigits80, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    // FIPS 202 examples
    {KV_HASH_SHA3_224, "", "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7"},
    {KV_HASH_SHA3_224, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {KV_HASH_SHA3_256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {KV_HASH_SHA3_256, "abc", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {KV_HASH_SHA3_256, k448, "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
    {KV_HASH_SHA3_384, "",
     "0c63a75b845e4f7d01107d852e4c2485c51a50aaaa94fc61995e71bbee983a2ac3713831264adb47fb6bd1e0"
     "58d5f004"},
    {KV_HASH_SHA3_384, "abc",
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf2"
     "28376d25"},
    {KV_HASH_SHA3_512, "",
     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e940"
     "2c3ac558f500199d95b6d3e301758586281dcd26"},
    {KV_HASH_SHA3_512, "abc",
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec576"
     "47e3934057340b4cf408d5a56592f8274eec53f0"},
    // The Keccak team's reference values (padding byte 0x01)
    {KV_HASH_KECCAK_224, "", "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
    {KV_HASH_KECCAK_224, "abc", "c30411768506ebe1c2871b1ee2e87d38df342317300a9b97a95ec6a8"},
    {KV_HASH_KECCAK_256, "", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
    {KV_HASH_KECCAK_256, "abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    {KV_HASH_KECCAK_384, "",
     "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515"
     "911957ff"},
    {KV_HASH_KECCAK_384, "abc",
     "f7df1165f033337be098e7d288ad6a2f74409d7a60b49c36642218de161b1f99f8c681e4afaf31a34db29fb7"
     "63e3c28e"},
    {KV_HASH_KECCAK_512, "",
     "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcb"
     "e06713b435f091ef2769fb160cdab33d3670680e"},
    {KV_HASH_KECCAK_512, "abc",
     "18587dc2ea106b9a1563e32b3312421ca164c7f1f07bc922a9c83d77cea3a1e5d0c69910739025372dc14ac9"
     "642629379540c17e2a65b19d77aa511a9d00bb96"},
    // A block less one byte ends in the single padding byte 0x81, less two in 0x01 ... 0x80.
    {KV_HASH_KECCAK_224, std::string(143, 'a'),
     "4ffbc206e20a2f5bcc5737040986fb87ffcbb5fa1d966efb97a9405c"},
    {KV_HASH_KECCAK_224, std::string(142, 'a'),
     "9ec99d0e76d4909730df4fdbbabf17dc08d200f682a2e09e5f47d7be"},
    {KV_HASH_KECCAK_256, std::string(135, 'a'),
     "34367dc248bbd832f4e3e69dfaac2f92638bd0bbd18f2912ba4ef454919cf446"},
    {KV_HASH_KECCAK_256, std::string(134, 'a'),
     "e5de5653994e2fa6729d329b65b5f332dee942a7ea54515e173824c232a4ff91"},
    {KV_HASH_KECCAK_384, std::string(103, 'a'),
     "0adcac551e1efe3e58ad4b5a02826d56b700db7bd6b186757ec45535dbf7dad8922c0ddf021347ea32d7811c"
     "7d04c9b9"},
    {KV_HASH_KECCAK_512, std::string(71, 'a'),
     "a57dce7da8ec781665705f3d69310beaaa5b0cae0c9c34c9b1c5b7238bbd2ce385bbe2f37694d2b8e9a55eb8"
     "89eecb80d74ff4f9086067b47fd3f43c16c0b506"},
    {KV_HASH_KECCAK_512, std::string(70, 'a'),
     "df76afe8df74cd2a34b1f4a3e463d05e7c2fe9e46b8ba6237ea926741bca1c71aeec29b68d0ad9eddd14198d"
     "3359b4e8d74bacb7041d79707cf6a0ab90e5f8e7"},
};

// Each vector goes through both entries of the front end, a context by way of Digest and the
// one-shot KvHashData, so a difference between them shows up here.
TEST(HashVectors, KnownAnswers) {
    for (const Vector& v : kVectors) {
        // Names the failing row by its id in hex, as the ids are written elsewhere, and by its
        // message.
        SCOPED_TRACE(testing::Message() << std::hex << v.id << " \"" << v.message << "\"");
        const Bytes msg = Text(v.message);
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(v.digest, Hex(Digest(v.id, msg)));
        // Large enough for each id in the table; how much of it was filled is known only from the
        // returned length.
        Bytes out(KV_HASH_MAX_DIGEST);
        const uint32_t n =
            KvHashData(v.id, msg.data(), static_cast<uint32_t>(msg.size()), out.data());
        if (msg.empty()) {
            EXPECT_EQ(0u, n);  // the one-shot form refuses an empty message
        } else {
            // Stops the test on a wrong length, since the next line reads n bytes from the buffer.
            ASSERT_EQ(DigestSize(v.id), n);
            EXPECT_EQ(v.digest, Hex(out.data(), n));
        }
    }
}

// The well-known long SHA-256 vector, fed in a thousand updates. A piece of 1000 bytes is 15
// blocks of 64 and 40 more, so successive pieces start at different places in the block buffer.
// The total of 1,000,000 is exactly 15,625 blocks, which leaves the padding in a block of its own.
TEST(HashVectors, MillionA) {
    const Bytes chunk(1000, 'a');
    BlkHashCtxTag* ctx = nullptr;
    ASSERT_EQ(0u, KvHashInit(&ctx, nullptr, KV_HASH_SHA256));
    for (int i = 0; i < 1000; ++i) {
        // An update that fails ends the test at once, as the digest would then cover a shorter
        // message.
        ASSERT_EQ(0u, KvHashUpdate(ctx, chunk.data(), 1000));
    }
    uint8_t out[32];
    ASSERT_EQ(0u, KvHashFinal(ctx, out));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", Hex(out, 32));
    KvHashRelease(ctx);
}

}  // namespace
