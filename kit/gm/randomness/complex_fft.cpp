/*
 * Computes forward discrete Fourier transforms by one of three routes, chosen when the object is
 * built. A length with a prime factor above 31 becomes a convolution over a power of two; a long
 * one whose order is free may be split into columns and rows; the rest run as a chain of radix
 * passes between the caller's array and a scratch buffer. The first two hold nested transforms in
 * the natural order, which themselves run as such passes. Forward writes to the object's scratch
 * memory, so one object must not serve two calls at once.
 */
#include "gm/randomness/complex_fft.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gm::randomness {
namespace {

constexpr size_t kMaxRadix = 31;
// Transforms at least this long run in four steps when their order does not matter.
constexpr size_t kFourStepFrom = size_t{1} << 15;
// Columns transformed together, so that each row of them is read as one cache line.
constexpr size_t kColumnBatch = 4;

// The divisor of n nearest √n from below, when it and n over it are both at least 32.
size_t SquareSplit(size_t n) {
    // Stays 0 when no divisor fits, which the constructor takes as no split. For 32,768 the last
    // divisor up to 181 is 128, giving 128 × 256.
    size_t best = 0;
    for (size_t d = 32; d * d <= n; ++d) {
        if (n % d == 0) {
            best = d;
        }
    }
    return best;
}

}  // namespace

Complex UnitRoot(double turns) {
    const double angle = -2.0 * M_PI * turns;
    return {std::cos(angle), std::sin(angle)};
}

ComplexFft::ComplexFft(size_t n, Order order) : n_(n) {
    std::vector<size_t> radices;
    size_t rest = n;
    // Taking 4 first leaves at most one factor of 2, so 8 becomes 4 · 2. In the odd loop below a
    // composite p such as 9 never divides, its primes being taken out already.
    for (size_t p : {size_t{4}, size_t{2}}) {
        while (rest % p == 0) {
            radices.push_back(p);
            rest /= p;
        }
    }
    for (size_t p = 3; p <= kMaxRadix && rest > 1; p += 2) {
        while (rest % p == 0) {
            radices.push_back(p);
            rest /= p;
        }
    }
    // With jk = (j² + k² − (k − j)²)/2 the transform becomes a convolution with the conjugate
    // chirp; at least 2n − 1 places keep its wrapped ends off the first n results.
    if (rest > 1) {
        padded_ = 1;
        while (padded_ < 2 * n - 1) {
            padded_ <<= 1;
        }
        paddedFft_ = std::make_unique<ComplexFft>(padded_);
        chirp_.reset(new Complex[n]);
        for (size_t j = 0; j < n; ++j) {
            // j² modulo 2n keeps the angle exact for long sequences.
            const uint64_t sq = static_cast<uint64_t>(j) * j % (2 * static_cast<uint64_t>(n));
            chirp_[j] = UnitRoot(static_cast<double>(sq) / (2.0 * static_cast<double>(n)));
        }
        response_.reset(new Complex[padded_]);
        std::fill(response_.get(), response_.get() + padded_, Complex{0, 0});
        response_[0] = Conj(chirp_[0]);
        for (size_t j = 1; j < n; ++j) {
            // The filter is even, so lag −j sits at padded_ − j. For n = 37 padded_ is 128: lags 0
            // to 36 fill places 0 to 36, lags −36 to −1 fill 92 to 127, and the gap stays zero.
            response_[j] = response_[padded_ - j] = Conj(chirp_[j]);
        }
        paddedFft_->Forward(response_.get());
        scratch_.reset(new Complex[padded_]);
        return;
    }
    // Both routes below read Root at the full length n, so the table comes before the choice
    // between them.
    MakeRoots();
    const size_t split = order == Order::kAny && n >= kFourStepFrom ? SquareSplit(n) : 0;
    if (split != 0) {
        rows_ = split;
        cols_ = n / split;
        // Both parts use the natural order, so they do not split again and leave their values
        // where FourStep and Position expect them.
        columnFft_ = std::make_unique<ComplexFft>(rows_);
        rowFft_ = std::make_unique<ComplexFft>(cols_);
        scratch_.reset(new Complex[kColumnBatch * rows_]);
        return;
    }
    stages_.reset(new Stage[radices.size()]);
    size_t length = n, stride = 1;
    for (size_t p : radices) {
        // For n = 8 the stages are {4, 2, 1, 1} and {2, 1, 4, 4}.
        stages_[stageCount_++] = {p, length / p, stride, n / length};
        length /= p;
        stride *= p;
    }
    scratch_.reset(new Complex[n]);
}

ComplexFft::~ComplexFft() = default;

void ComplexFft::MakeRoots() {
    quarter_ = n_ % 4 == 0 ? n_ / 4 : 0;
    const size_t tableSize = quarter_ != 0 ? quarter_ : n_;
    roots_.reset(new Complex[tableSize]);
    // When 4 divides n only a quarter turn is stored, and Root derives the others: for n = 8,
    // Root(5) is −roots_[1].
    ForEachUnitRoot(n_, tableSize, [this](size_t t, Complex w) { roots_[t] = w; });
}

// One self-sorting pass of radix P (0: the stage's own, known at run time only):
// y[q + s(Pj + k)] = b_k e^(−2πi jk/(mP)), b the P-point transform of x[q + s(j + rm)].
template <size_t P, typename Butterfly>
void ComplexFft::Pass(const Stage& st, const Complex* x, Complex* y, Butterfly butterfly) const {
    constexpr size_t kSize = P != 0 ? P : kMaxRadix;
    const size_t p = P != 0 ? P : st.radix;
    const size_t m = st.m, s = st.stride, step = st.step;
    Complex a[kSize], b[kSize], tw[kSize];
    for (size_t j = 0; j < m; ++j) {
        for (size_t k = 1; k < p; ++k) {
            // These factors do not depend on q, so one set serves all s butterflies. j·k is below
            // m·p, the stage's length, which keeps j·k·step below n as Root requires.
            tw[k] = Root(j * k * step);
        }
        for (size_t q = 0; q < s; ++q) {
            for (size_t r = 0; r < p; ++r) {
                a[r] = x[q + s * (j + r * m)];
            }
            butterfly(a, b);
            // x and y must be separate arrays: outputs land on places whose inputs later
            // butterflies still read.
            Complex* out = y + q + s * p * j;
            out[0] = b[0];
            for (size_t k = 1; k < p; ++k) {
                out[s * k] = Mul(b[k], tw[k]);
            }
        }
    }
}

void ComplexFft::RunStage(const Stage& st, const Complex* x, Complex* y) const {
    switch (st.radix) {
        case 2:
            Pass<2>(st, x, y, [](const Complex* a, Complex* b) {
                b[0] = a[0] + a[1];
                b[1] = a[0] - a[1];
            });
            return;
        case 3:
            Pass<3>(st, x, y, [](const Complex* a, Complex* b) {
                constexpr double kSin = 0.86602540378443864676;  // sin(2π/3)
                const Complex t = a[1] + a[2];
                const Complex c = a[0] - Scale(t, 0.5);
                // Outputs 1 and 2 differ only in the sign of this sine part, so both come from the
                // same products; radix 5 pairs 1 with 4 and 2 with 3 likewise.
                const Complex d = MinusI(Scale(a[1] - a[2], kSin));
                b[0] = a[0] + t;
                b[1] = c + d;
                b[2] = c - d;
            });
            return;
        case 4:
            Pass<4>(st, x, y, [](const Complex* a, Complex* b) {
                const Complex s02 = a[0] + a[2], d02 = a[0] - a[2];
                const Complex s13 = a[1] + a[3], d13 = MinusI(a[1] - a[3]);
                b[0] = s02 + s13;
                b[1] = d02 + d13;
                b[2] = s02 - s13;
                b[3] = d02 - d13;
            });
            return;
        case 5:
            Pass<5>(st, x, y, [](const Complex* a, Complex* b) {
                constexpr double kC1 = 0.30901699437494742410;   // cos(2π/5)
                constexpr double kC2 = -0.80901699437494742410;  // cos(4π/5)
                constexpr double kS1 = 0.95105651629515357212;   // sin(2π/5)
                constexpr double kS2 = 0.58778525229247312917;   // sin(4π/5)
                const Complex t1 = a[1] + a[4], t2 = a[2] + a[3];
                const Complex t3 = a[1] - a[4], t4 = a[2] - a[3];
                const Complex c1 = a[0] + Scale(t1, kC1) + Scale(t2, kC2);
                const Complex c2 = a[0] + Scale(t1, kC2) + Scale(t2, kC1);
                const Complex d1 = MinusI(Scale(t3, kS1) + Scale(t4, kS2));
                const Complex d2 = MinusI(Scale(t3, kS2) - Scale(t4, kS1));
                b[0] = a[0] + t1 + t2;
                b[1] = c1 + d1;
                b[4] = c1 - d1;
                b[2] = c2 + d2;
                b[3] = c2 - d2;
            });
            return;
        default: {
            const size_t p = st.radix, rootStep = n_ / p;
            Pass<0>(st, x, y, [&](const Complex* a, Complex* b) {
                for (size_t k = 0; k < p; ++k) {
                    Complex sum = a[0];
                    for (size_t r = 1; r < p; ++r) {
                        // Reducing r·k modulo p uses the root's period and keeps the index below
                        // n.
                        sum = sum + Mul(a[r], Root((r * k % p) * rootStep));
                    }
                    b[k] = sum;
                }
            });
        }
    }
}

void ComplexFft::Bluestein(Complex* data) {
    Complex* work = scratch_.get();
    for (size_t j = 0; j < n_; ++j) {
        work[j] = Mul(data[j], chirp_[j]);
    }
    std::fill(work + n_, work + padded_, Complex{0, 0});
    paddedFft_->Forward(work);
    // The convolution's inverse transform as conj(F(conj(·)))/padded.
    for (size_t k = 0; k < padded_; ++k) {
        work[k] = Conj(Mul(work[k], response_[k]));
    }
    paddedFft_->Forward(work);
    const double scale = 1.0 / static_cast<double>(padded_);
    for (size_t k = 0; k < n_; ++k) {
        // Only the first n_ places hold the transform; this second chirp factor supplies the k²
        // term of the product identity.
        data[k] = Mul(Scale(Conj(work[k]), scale), chirp_[k]);
    }
}

// data[cols·j1 + j2] → data[cols·k1 + k2] = X[k1 + rows·k2]: a transform of length rows down
// each column, the twiddle e^(−2πi k1 j2/n), a transform of length cols along each row.
void ComplexFft::FourStep(Complex* data) {
    for (size_t c0 = 0; c0 < cols_; c0 += kColumnBatch) {
        const size_t batch = std::min(kColumnBatch, cols_ - c0);
        for (size_t r = 0; r < rows_; ++r) {
            for (size_t b = 0; b < batch; ++b) {
                // Each column is gathered into adjacent places because columnFft_ works on
                // contiguous values.
                scratch_[b * rows_ + r] = data[cols_ * r + c0 + b];
            }
        }
        for (size_t b = 0; b < batch; ++b) {
            columnFft_->Forward(scratch_.get() + b * rows_);
        }
        for (size_t k1 = 0; k1 < rows_; ++k1) {
            for (size_t b = 0; b < batch; ++b) {
                // k1 is below rows_ and c0 + b below cols_, so their product is below n and needs
                // no reduction.
                data[cols_ * k1 + c0 + b] = Mul(scratch_[b * rows_ + k1], Root(k1 * (c0 + b)));
            }
        }
    }
    for (size_t k1 = 0; k1 < rows_; ++k1) {
        rowFft_->Forward(data + cols_ * k1);
    }
}

void ComplexFft::Forward(Complex* data) {
    if (paddedFft_ != nullptr) {
        Bluestein(data);
        return;
    }
    if (rows_ != 0) {
        FourStep(data);
        return;
    }
    Complex* x = data;
    Complex* y = scratch_.get();
    // Each pass reads x and writes y, then the two trade places. After an odd number of stages the
    // result lies in scratch_ and is copied back below.
    for (size_t i = 0; i < stageCount_; ++i) {
        RunStage(stages_[i], x, y);
        std::swap(x, y);
    }
    if (x != data) {
        std::copy(x, x + n_, data);
    }
}

}  // namespace gm::randomness
