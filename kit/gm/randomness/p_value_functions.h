// The functions that turn test statistics into P-values, and their exported Cephes
// names. The regularised incomplete gamma functions follow Cephes' method (power series below
// the turning point, Legendre's continued fraction above it); log-gamma and the error
// functions are the C library's, which are at least as accurate.
#pragma once

#include "drav_export.h"

namespace gm::randomness {

// Q(a, x) = Γ(a, x) / Γ(a); 1 when x <= 0 or a <= 0.
double Igamc(double a, double x);
// P(a, x) = 1 − Q(a, x); 0 when x <= 0 or a <= 0.
double Igam(double a, double x);
// Φ(x), the standard normal distribution function.
double Normal(double x);

}  // namespace gm::randomness

DRAV_EXPORT double cephes_igamc(double a, double x);
DRAV_EXPORT double cephes_igam(double a, double x);
// ln |Γ(x)|; the sign of Γ(x) is left in sgngam.
DRAV_EXPORT double cephes_lgam(double x);
// coefficients[0]·x^N + … + coefficients[N].
DRAV_EXPORT double cephes_polevl(double x, const double* coefficients, int N);
// The same with an implied leading coefficient 1 (coefficients holds N values).
DRAV_EXPORT double cephes_p1evl(double x, const double* coefficients, int N);
DRAV_EXPORT double cephes_erf(double x);
DRAV_EXPORT double cephes_erfc(double x);
DRAV_EXPORT double cephes_normal(double x);

extern "C" {
// The sign of Γ at the last cephes_lgam call (the randomness tests themselves do not touch it).
extern __attribute__((visibility("default"))) int sgngam;
extern __attribute__((visibility("default"))) const double MACHEP;  // 2^−53
extern __attribute__((visibility("default"))) const double MAXLOG;  // ln of the largest double
extern __attribute__((visibility("default"))) const double MAXNUM;  // the largest double
extern __attribute__((visibility("default"))) const double PI;
}
