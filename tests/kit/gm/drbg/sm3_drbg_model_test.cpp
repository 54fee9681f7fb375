// The SM3 generator against an independent Python model of the same algorithm
// (hash_drbg_model.py, with Python's own SM3): one scenario through every step that changes
// the state, compared output by output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gm/drbg/gm_handle.h"
#include "gm/drbg/gm_random.h"
#include "gm/drbg/gm_sm3_hash_drbg.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::ToHex;

// Runs the same operations through the SM3 generator and a Python model and compares the results
// as text. Inputs are fixed byte patterns, so a failure can be repeated. RunModel hands the model
// a JSON list of operations and splits its reply into strings, one per operation that yields
// something. The C++ calls must follow the listed operations in order and with the same lengths,
// as each output depends on the state left by the steps before it.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // 7 * i repeats modulo 256 every 256 bytes. Adding i >> 8 shifts each such stretch by one,
        // so byte 256 is seed + 1 and not a copy of byte 0, and a mix-up of stretches shows.
        b[i] = static_cast<uint8_t>(seed + 7 * i + (i >> 8));
    }
    return b;
}

// Results of the model: a JSON list of hex strings and numbers, one per yielding operation.
std::vector<std::string> RunModel(const std::string& ops) {
    ptx_test::TempDir dir;
    const std::string file = dir.File("ops.json");
    ptx_test::WriteFileBytes(file, Bytes(ops.begin(), ops.end()));
    std::string out = ptx_test::RunPython("gm/drbg/hash_drbg_model.py", {file, "sm3"});
    std::vector<std::string> items;
    std::string item;
    // A plain split is enough because the items are hex strings or numbers and hold no comma or
    // bracket themselves. The closing bracket ends the last item. An empty string would be dropped
    // and would shift the items after it.
    for (char ch : out) {
        if (ch == ',' || ch == ']') {
            if (!item.empty()) {
                items.push_back(item);
            }
            item.clear();
        } else if (ch != '[' && ch != '"' && ch != ' ' && ch != '\n') {
            item += ch;
        }
    }
    return items;
}

std::string Q(const Bytes& b) {
    return "\"" + ToHex(b) + "\"";
}

TEST(Sm3DrbgModel, EveryStepMatchesThePythonModel) {
    const Bytes entropy = Pattern(300, 1), nonce = Pattern(16, 2), pers = Pattern(20, 3);
    const Bytes additional = Pattern(33, 4), reseedEntropy = Pattern(256, 5),
                reseedAdditional = Pattern(7, 6), dfInput = Pattern(70, 8);
    std::ostringstream ops;
    // Instantiate and reseed yield nothing, so these seven operations give five results: two
    // generates, the arbitrary output, the counter and the derivation.
    ops << "[[\"instantiate\"," << Q(entropy) << "," << Q(nonce) << "," << Q(pers) << "],"
        << "[\"generate\"," << Q(additional) << ",100],"
        << "[\"generate\",\"\",65536],"
        << "[\"reseed\"," << Q(reseedEntropy) << "," << Q(reseedAdditional) << "],"
        << "[\"arbitrary\",200000],"
        << "[\"counter\"],"
        << "[\"hashdf\"," << Q(dfInput) << ",8160]]";
    const std::vector<std::string> model = RunModel(ops.str());
    ASSERT_EQ(5u, model.size());

    PTX_SM3_HASH_DRBG* drbg = nullptr;
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_new(&drbg));
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_instantiate(drbg, entropy.data(), 300, nonce.data(), 16,
                                                pers.data(), 20));
    Bytes first(100), second(65536), long_(200000), df(8160);
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_generate(drbg, additional.data(), 33, 100, first.data()));
    // Null with length 0 stands for the empty additional input in the model's operation. 65536 is
    // the largest single request.
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_generate(drbg, nullptr, 0, 65536, second.data()));
    ASSERT_EQ(
        0u, PTX_sm3_hash_drbg_reseed(drbg, reseedEntropy.data(), 256, reseedAdditional.data(), 7));
    // Split into requests of 65536 bytes: three full ones and a last one of 3392. The state moves
    // on between them, so the model must split at the same places.
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_generate_arbitrary_bytes(drbg, 200000, long_.data()));
    uint64_t counter = 0;
    // The reseed set the counter to 1 and the four requests since then bring it to 5.
    ASSERT_EQ(0u, PTX_sm3_hash_drbg_get_reseed_counter(drbg, &counter));
    ASSERT_EQ(0u, ComputeSm3HashDerivationFunction(dfInput.data(), 70, 8160, df.data()));
    EXPECT_EQ(0u, PTX_sm3_hash_drbg_free(drbg));

    EXPECT_EQ(model[0], ToHex(first));
    EXPECT_EQ(model[1], ToHex(second));
    EXPECT_EQ(model[2], ToHex(long_));
    EXPECT_EQ(model[3], std::to_string(counter));  // 200,000 bytes are four requests
    EXPECT_EQ(model[4], ToHex(df));
}

// The handle's generator is instantiated with the entropy alone.
TEST(Sm3DrbgModel, HandleRandomBytesMatchTheModel) {
    const Bytes entropy = Pattern(256, 9);
    // The empty nonce and personalisation mirror what the handle does. 70000 bytes again cross the
    // request limit, as 65536 + 4464.
    const std::vector<std::string> model =
        RunModel("[[\"instantiate\"," + Q(entropy) + ",\"\",\"\"],[\"arbitrary\",70000]]");
    ASSERT_EQ(1u, model.size());
    PtxHandle handle = nullptr;
    ASSERT_EQ(0u, InitializePtxHandle(&handle, entropy.data(), 256));
    Bytes out(70000);
    ASSERT_EQ(0u, PTX_generate_random_bytes(handle, 70000, out.data()));
    EXPECT_EQ(model[0], ToHex(out));
    EXPECT_EQ(0u, UninitializePtxHandle(handle));
}

}  // namespace
