// A complex discrete Fourier transform of any length: self-sorting mixed-radix passes (radix 4,
// 2, 3 and 5 written out, other odd radices up to 31 directly), and Bluestein's chirp transform
// over a power of two for lengths with a larger prime factor, so that no length costs O(n²).
// Callers that take the result in any order let long transforms run as n1 × n2 transforms of
// about √n each, in place: half the memory and cache-sized pieces.
#pragma once

#include <cstddef>
#include <memory>

namespace gm::randomness {

// Plain, so that large arrays of it are not filled with zeros before use.
struct Complex {
    double re;
    double im;
};

inline Complex operator+(Complex a, Complex b) {
    return {a.re + b.re, a.im + b.im};
}
inline Complex operator-(Complex a, Complex b) {
    return {a.re - b.re, a.im - b.im};
}
inline Complex Mul(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex Scale(Complex a, double f) {
    return {a.re * f, a.im * f};
}
inline Complex Conj(Complex a) {
    return {a.re, -a.im};
}
inline Complex MinusI(Complex a) {  // −i·a
    return {a.im, -a.re};
}

// e^(−2πi·turns)
Complex UnitRoot(double turns);

// Calls visit(t, e^(−2πi t/n)) for t = 0 … count − 1, in order, from products of a coarse and
// a fine table: 2√count sines and cosines instead of count.
template <typename Visit>
void ForEachUnitRoot(size_t n, size_t count, Visit visit) {
    size_t fine = 1;
    while (fine * fine < count) {
        ++fine;
    }
    std::unique_ptr<Complex[]> low(new Complex[fine]);
    for (size_t b = 0; b < fine; ++b) {
        low[b] = UnitRoot(static_cast<double>(b) / static_cast<double>(n));
    }
    for (size_t base = 0; base < count; base += fine) {
        const Complex high = UnitRoot(static_cast<double>(base) / static_cast<double>(n));
        for (size_t b = 0; b < fine && base + b < count; ++b) {
            visit(base + b, Mul(high, low[b]));
        }
    }
}

class ComplexFft {
public:
    enum class Order { kNatural, kAny };

    // Throws std::bad_alloc.
    explicit ComplexFft(size_t n, Order order = Order::kNatural);
    ~ComplexFft();
    // In place: data[Position(k)] = Σj data[j] e^(−2πi jk/n), for the n values at data.
    void Forward(Complex* data);
    // Where Forward leaves the k-th value: k itself in the natural order.
    size_t Position(size_t k) const { return rows_ == 0 ? k : cols_ * (k % rows_) + k / rows_; }

private:
    struct Stage {
        size_t radix;
        size_t m;       // butterflies per stride: the stage's length over its radix
        size_t stride;  // the product of the radices before
        size_t step;    // e^(−2πi t/length) = Root(t·step)
    };
    // e^(−2πi t/n), t < n, from the table of the first quarter where n allows it.
    Complex Root(size_t t) const {
        if (quarter_ == 0) {
            return roots_[t];
        }
        const bool negate = t >= 2 * quarter_;
        t -= negate ? 2 * quarter_ : 0;
        const bool turn = t >= quarter_;
        const Complex w = roots_[turn ? t - quarter_ : t];
        const Complex r = turn ? MinusI(w) : w;
        return negate ? Complex{-r.re, -r.im} : r;
    }
    template <size_t P, typename Butterfly>
    void Pass(const Stage& st, const Complex* x, Complex* y, Butterfly butterfly) const;
    void RunStage(const Stage& st, const Complex* x, Complex* y) const;
    void Bluestein(Complex* data);
    void FourStep(Complex* data);
    void MakeRoots();

    size_t n_;
    size_t quarter_ = 0;  // n/4 when the root table holds a quarter turn only
    std::unique_ptr<Stage[]> stages_;
    size_t stageCount_ = 0;
    std::unique_ptr<Complex[]> roots_;
    std::unique_ptr<Complex[]> scratch_;
    // Four steps: data as rows_ × cols_, transforms down the columns and along the rows.
    size_t rows_ = 0, cols_ = 0;
    std::unique_ptr<ComplexFft> columnFft_, rowFft_;
    // Bluestein: the power-of-two transform, e^(−πi j²/n), and the chirp filter's transform.
    size_t padded_ = 0;
    std::unique_ptr<ComplexFft> paddedFft_;
    std::unique_ptr<Complex[]> chirp_, response_;
};

}  // namespace gm::randomness
