// The tests that SP 800-22 does not have (poker, runs distribution, binary derivative,
// autocorrelation), the spectral test on lengths of every kind, and the gamma, error and normal
// functions, against an independent numpy/scipy model (gmt_model.py), run once for all inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "gm/randomness/randomness_tests.h"
#include "gm/randomness/p_value_functions.h"
#include "ptx_test_support.h"
#include "randomness_test_support.h"

namespace {

using namespace gm::randomness;
using ptx_test::Bytes;

// Deterministic bytes; bias > 0 sets extra bits so that P-values leave the middle of [0, 1].
Bytes Generated(size_t n, uint64_t seed, int bias) {
    Bytes out(n);
    uint64_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        // A shift-xor step maps zero to zero, so the seed must not be 0: without bias, the output
        // would then be all zero bytes.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        uint8_t b = static_cast<uint8_t>(x >> 32);
        // Bits 8 to 13 decide whether a byte is touched and bits 16 to 18 which of its bits is
        // set, both apart from bits 32 to 39 that form the byte. With bias 12, about 12 in 64
        // bytes get a bit forced to 1, which half the time was 1 already.
        if (bias > 0 && (x >> 8) % 64 < static_cast<uint64_t>(bias)) {
            b |= static_cast<uint8_t>(1u << ((x >> 16) & 7));
        }
        out[i] = b;
    }
    return out;
}

struct Input {
    const char* name;
    Bytes bytes;
};

// Spectral transform half-lengths: 2^5·5^6 (e), 4·10007 (a prime factor for the chirp
// transform), 4·3·7·11·13, 400.
const std::vector<Input>& Inputs() {
    // The position of an entry is the index by which the model's rows refer to it, so reordering
    // entries also reorders the files handed to the script.
    static const std::vector<Input> inputs = {
        {"e", ptx_test::EBytes()},
        {"biased", Generated(100000, 2, 3)},
        {"strongly biased", Generated(20000, 3, 12)},
        {"prime length", Generated(10007, 4, 1)},
        {"odd factors", Generated(3003, 7, 0)},
        {"short", Generated(100, 5, 0)},
    };
    return inputs;
}

// Runs the Python model once for the whole suite and keeps its printed output in a static string,
// which both tests then parse for their own rows.
class ModelPValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ptx_test::TempDir dir;
        std::vector<std::string> files;
        for (size_t i = 0; i < Inputs().size(); ++i) {
            files.push_back(dir.File("input" + std::to_string(i) + ".bin"));
            ptx_test::WriteFileBytes(files.back(), Inputs()[i].bytes);
        }
        model_ = new std::string(ptx_test::RunPython("gm/randomness/gmt_model.py", files));
    }
    static void TearDownTestSuite() {
        delete model_;
        model_ = nullptr;
    }
    static std::string* model_;
};

std::string* ModelPValues::model_ = nullptr;

// The tolerance is relative for large values and absolute below 1: with 1e-10, a model value of
// 200 allows 2e-8, while 0.5 allows 1e-10.
void ExpectClose(double model, double ours, double relative) {
    EXPECT_NEAR(model, ours, relative * std::max(1.0, std::fabs(model)));
}

// A name not compared here falls through to the spectral test, so a misspelt one shows up as a
// wrong P-value, not as an error.
PValues Ours(const BitSequence& s, const std::string& name, int param) {
    if (name == "poker") {
        return Poker(s, param);
    }
    if (name == "runs_distribution") {
        return RunsDistribution(s);
    }
    if (name == "binary_derivative") {
        return BinaryDerivative(s, param);
    }
    if (name == "autocorrelation") {
        return AutoCorrelation(s, param);
    }
    return DiscreteFourierTransform(s);
}

TEST_F(ModelPValues, TestsWithoutANistCounterpartAndTheSpectralTest) {
    std::istringstream lines(*model_);
    std::string line;
    int compared = 0;
    // P-value rows start with a digit and come first, so the first line that starts otherwise ends
    // the loop. An empty line ends it too, since line[0] is then the terminating null.
    while (std::getline(lines, line) && std::isdigit(static_cast<unsigned char>(line[0]))) {
        std::istringstream fields(line);
        size_t index;
        std::string name;
        int param;
        double model;
        fields >> index >> name >> param >> model;
        const Input& in = Inputs().at(index);
        SCOPED_TRACE(std::string(in.name) + ": " + line);
        const PValues v = Ours(
            BitSequence(in.bytes.data(), 8 * static_cast<int64_t>(in.bytes.size())), name, param);
        ASSERT_EQ(0u, v.error);
        ExpectClose(model, v.p[0], 1e-10);
        ++compared;
    }
    // Twelve rows for each of the six inputs make 72; without this count, rows missing from the
    // model's output would go unnoticed.
    EXPECT_EQ(12 * static_cast<int>(Inputs().size()), compared);
}

TEST_F(ModelPValues, SpecialFunctionsAgreeWithScipy) {
    std::istringstream lines(*model_);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string fn;
        fields >> fn;
        if (std::isdigit(static_cast<unsigned char>(fn[0]))) {
            continue;
        }
        SCOPED_TRACE(line);
        double a, x, expected, sign;
        if (fn == "igamc" || fn == "igam") {
            fields >> a >> x >> expected;
            const double ours = fn == "igamc" ? cephes_igamc(a, x) : cephes_igam(a, x);
            EXPECT_NEAR(expected, ours, 1e-12 + 1e-10 * std::fabs(expected));
        } else if (fn == "lgam") {
            fields >> x >> expected >> sign;
            ExpectClose(expected, cephes_lgam(x), 1e-12);
            // cephes_lgam leaves the sign of gamma in the global sgngam, so it has to be read
            // before another call overwrites it.
            EXPECT_EQ(static_cast<int>(sign), sgngam);
        } else {
            fields >> x >> expected;
            const double ours = fn == "erf"    ? cephes_erf(x)
                                : fn == "erfc" ? cephes_erfc(x)
                                               : cephes_normal(x);
            EXPECT_NEAR(expected, ours, 1e-15 + 1e-12 * std::fabs(expected));
        }
        ++compared;
    }
    EXPECT_GT(compared, 400);
    EXPECT_EQ(1.0, cephes_igamc(0.0, 1.0));
    EXPECT_EQ(1.0, cephes_igamc(2.0, 0.0));
    EXPECT_EQ(0.0, cephes_igam(2.0, -1.0));
    // Coefficients run from the highest power down. Degree 2 gives 18 - 9 + 5 = 14 at x = 3;
    // cephes_p1evl implies a leading coefficient of 1, so the same three serve degree 3 and give
    // 27 + 14 = 41.
    const double coefficients[] = {2.0, -3.0, 5.0};
    EXPECT_EQ(2.0 * 9 - 3.0 * 3 + 5.0, cephes_polevl(3.0, coefficients, 2));
    EXPECT_EQ(27.0 + 2.0 * 9 - 3.0 * 3 + 5.0, cephes_p1evl(3.0, coefficients, 3));
}

}  // namespace
