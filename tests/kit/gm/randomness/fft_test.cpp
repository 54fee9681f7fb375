// The complex transform against the defining sum, on lengths that take each of its roads:
// radix 4, 2, 3, 5, direct odd radices, and the chirp transform for large prime factors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gm/randomness/complex_fft.h"

namespace {

using gm::randomness::Complex;
using gm::randomness::ComplexFft;
using gm::randomness::Mul;

TEST(ComplexFft, MatchesTheDefiningSum) {
    for (size_t n : {1, 2, 3, 4, 5, 8, 12, 30, 49, 64, 97, 100, 121, 210, 2 * 101, 4 * 127, 1000}) {
        SCOPED_TRACE(n);
        std::vector<Complex> x(n);
        for (size_t j = 0; j < n; ++j) {
            x[j] = {std::sin(0.37 * j + 1.0), std::cos(1.3 * j * j)};
        }
        std::vector<Complex> expected(n, Complex{0, 0});
        for (size_t k = 0; k < n; ++k) {
            for (size_t j = 0; j < n; ++j) {
                const double angle = -2.0 * M_PI * static_cast<double>(j * k % n) / n;
                expected[k] = expected[k] + Mul(x[j], Complex{std::cos(angle), std::sin(angle)});
            }
        }
        ComplexFft(n).Forward(x.data());
        for (size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(expected[k].re, x[k].re, 1e-9 * n) << k;
            ASSERT_NEAR(expected[k].im, x[k].im, 1e-9 * n) << k;
        }
    }
}

// Long transforms taken in any order run in four steps; they agree with the natural-order
// passes value for value.
TEST(ComplexFft, FourStepsAgreeWithThePasses) {
    for (size_t n : {size_t{1} << 15, size_t{3} * 5 * 7 * 11 * 13 * 4}) {
        SCOPED_TRACE(n);
        std::vector<Complex> natural(n), any(n);
        for (size_t j = 0; j < n; ++j) {
            natural[j] = any[j] = {std::sin(0.37 * j + 1.0), std::cos(1.3 * j)};
        }
        ComplexFft(n).Forward(natural.data());
        ComplexFft fourSteps(n, ComplexFft::Order::kAny);
        fourSteps.Forward(any.data());
        EXPECT_NE(5u, fourSteps.Position(5));
        for (size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(natural[k].re, any[fourSteps.Position(k)].re, 1e-8) << k;
            ASSERT_NEAR(natural[k].im, any[fourSteps.Position(k)].im, 1e-8) << k;
        }
    }
}

}  // namespace
