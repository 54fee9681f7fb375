/*
 * Computes the regularised incomplete gamma functions and the normal distribution function, and
 * forwards them under C names. Igam and Igamc each evaluate one side of the turning point and take
 * the other as 1 minus their complement. Their switch conditions must stay mutually exclusive, or
 * the two would call each other without end; at x = a >= 1 both compute directly.
 */
#include "gm/randomness/p_value_functions.h"

#include <cfloat>
#include <math.h>

#include <cmath>

extern "C" {
int sgngam = 1;
// The constants get external linkage from the extern declarations in the header; a const defined
// without one would be private to this translation unit.
const double MACHEP = 1.11022302462515654042e-16;
const double MAXLOG = 7.09782712893383996843e2;
const double MAXNUM = DBL_MAX;
const double PI = 3.14159265358979323846;
}

namespace gm::randomness {
namespace {

// e^(a ln x − x) / Γ(a), the factor both expansions share; 0 when it underflows.
double Prefactor(double a, double x) {
    // The sign goes to a local, so the shared sgngam is not written; callers have already ruled
    // out a <= 0, where Γ(a) could be negative.
    int sign = 1;
    const double ax = a * std::log(x) - x - lgamma_r(a, &sign);
    return ax < -MAXLOG ? 0.0 : std::exp(ax);
}

}  // namespace

double Igam(double a, double x) {
    if (x <= 0 || a <= 0) {
        return 0.0;
    }
    if (x > 1.0 && x > a) {
        return 1.0 - Igamc(a, x);
    }
    const double ax = Prefactor(a, x);
    if (ax == 0.0) {
        return 0.0;
    }
    // Σ x^k / (a (a+1) … (a+k)), times a.
    double r = a, c = 1.0, sum = 1.0;
    // Here x is at most max(1, a) and r starts above that, so x / r is below 1 from the first term
    // on and the loop ends.
    do {
        r += 1.0;
        c *= x / r;
        sum += c;
    } while (c / sum > MACHEP);
    return sum * ax / a;
}

double Igamc(double a, double x) {
    if (x <= 0 || a <= 0) {
        return 1.0;
    }
    if (x < 1.0 || x < a) {
        return 1.0 - Igam(a, x);
    }
    const double ax = Prefactor(a, x);
    if (ax == 0.0) {
        return 0.0;
    }
    // Legendre's continued fraction, evaluated by its continuants, which are rescaled when
    // they grow past 2^52.
    constexpr double kBig = 4.503599627370496e15;
    constexpr double kBigInv = 2.22044604925031308085e-16;
    double y = 1.0 - a, z = x + y + 1.0, c = 0.0;
    double pkm2 = 1.0, qkm2 = x, pkm1 = x + 1.0, qkm1 = z * x;
    double ans = pkm1 / qkm1, t;
    // For a = 1, x = 2 the start is 3 / 6 = 0.5 and the first pass gives 14 / 28, so t is 0 and
    // the loop stops; times ax = 2e^−2 that is e^−2.
    do {
        c += 1.0;
        y += 1.0;
        z += 2.0;
        const double yc = y * c;
        const double pk = pkm1 * z - pkm2 * yc;
        const double qk = qkm1 * z - qkm2 * yc;
        if (qk != 0) {
            const double r = pk / qk;
            t = std::fabs((ans - r) / r);
            ans = r;
        } else {
            t = 1.0;
        }
        pkm2 = pkm1;
        pkm1 = pk;
        qkm2 = qkm1;
        qkm1 = qk;
        // Scaling all four by one factor leaves pk / qk unchanged.
        if (std::fabs(pk) > kBig) {
            pkm2 *= kBigInv;
            pkm1 *= kBigInv;
            qkm2 *= kBigInv;
            qkm1 *= kBigInv;
        }
    } while (t > MACHEP);
    return ans * ax;
}

double Normal(double x) {
    const double arg = std::fabs(x) / std::sqrt(2.0);
    return x > 0 ? 0.5 * (1.0 + std::erf(arg)) : 0.5 * (1.0 - std::erf(arg));
}

}  // namespace gm::randomness

using namespace gm::randomness;

DRAV_EXPORT double cephes_igamc(double a, double x) {
    return Igamc(a, x);
}

DRAV_EXPORT double cephes_igam(double a, double x) {
    return Igam(a, x);
}

DRAV_EXPORT double cephes_lgam(double x) {
    return lgamma_r(x, &sgngam);
}

DRAV_EXPORT double cephes_polevl(double x, const double* coefficients, int N) {
    double ans = coefficients[0];
    // Horner's scheme reads N + 1 coefficients: {1, 2, 3} at x = 2 goes 1, 4, 11.
    for (int i = 1; i <= N; ++i) {
        ans = ans * x + coefficients[i];
    }
    return ans;
}

DRAV_EXPORT double cephes_p1evl(double x, const double* coefficients, int N) {
    double ans = x + coefficients[0];
    for (int i = 1; i < N; ++i) {
        ans = ans * x + coefficients[i];
    }
    return ans;
}

DRAV_EXPORT double cephes_erf(double x) {
    return std::erf(x);
}

DRAV_EXPORT double cephes_erfc(double x) {
    return std::erfc(x);
}

DRAV_EXPORT double cephes_normal(double x) {
    return Normal(x);
}
