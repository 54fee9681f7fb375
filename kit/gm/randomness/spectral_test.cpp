// The discrete Fourier transform (spectral) test: how many peaks of the ±1 sequence's spectrum
// stay below the height that 95 % of them should stay below.
#include <cmath>
#include <memory>

#include "gm/base/gm_codes.h"
#include "gm/randomness/complex_fft.h"
#include "gm/randomness/randomness_tests.h"

namespace gm::randomness {
namespace {

// The number of k in 0 … n/2 − 1 with |Xk| < T for the ±1 sequence's transform X: the n real
// values go through a complex transform of half the length, even positions as real parts and
// odd ones as imaginary parts, and X is taken apart from it.
int64_t PeaksBelow(const BitSequence& s, double T) {
    const size_t half = static_cast<size_t>(s.size() / 2);
    std::unique_ptr<Complex[]> z(new Complex[half]);
    for (size_t j = 0; j < half; ++j) {
        const uint64_t pair = s.BitsAt(static_cast<int64_t>(2 * j)) >> 62;
        z[j] = {(pair >> 1) != 0 ? 1.0 : -1.0, (pair & 1) != 0 ? 1.0 : -1.0};
    }
    ComplexFft fft(half, ComplexFft::Order::kAny);
    fft.Forward(z.get());
    int64_t below = 0;
    ForEachUnitRoot(2 * half, half, [&](size_t k, Complex w) {  // w = e^(−2πi k/n)
        const Complex zk = z[fft.Position(k)], zc = Conj(z[fft.Position(k == 0 ? 0 : half - k)]);
        const Complex even = Scale(zk + zc, 0.5);
        const Complex odd = Scale(MinusI(zk - zc), 0.5);
        const Complex x = even + Mul(w, odd);
        below += std::sqrt(x.re * x.re + x.im * x.im) < T;
    });
    return below;
}

}  // namespace

PValues DiscreteFourierTransform(const BitSequence& s) {
    const int64_t n = s.size();
    if (n < 2 || n % 2 != 0) {
        return PValues::Error(kErrInvalidParameter);
    }
    const double nd = static_cast<double>(n);
    const double T = std::sqrt(2.995732274 * nd);
    const int64_t below = PeaksBelow(s, T);
    const double N0 = 0.95 * nd / 2.0;
    // The divisor 4 of the reference implementation (not 3.8): the published P-values use it.
    const double d = (static_cast<double>(below) - N0) / std::sqrt(nd * 0.95 * 0.05 / 4.0);
    return PValues::Of(std::erfc(std::fabs(d) / std::sqrt(2.0)));
}

}  // namespace gm::randomness
