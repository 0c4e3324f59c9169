// The combined multiple-recursive generator of L'Ecuyer (1999, MRG32k3a) in
// the arithmetic of R's unif_rand() for the "L'Ecuyer-CMRG" kind, and normal
// deviates by inversion in the arithmetic of R's norm_rand() and qnorm(): the
// algorithm AS 241 of Wichura (1988), its rational functions evaluated in
// R's order, with the logarithm and square root of the C library that R
// uses too. The integer steps are exact; every floating-point operation is
// one of R's, in R's order, so the deviates have R's bits.

#include "streams.h"

#include "entry.h"

#include <cmath>
#include <limits>

namespace streams {

namespace {

constexpr int64_t m1 = 4294967087;
constexpr int64_t m2 = 4294944443;
constexpr double normc = 2.328306549295727688e-10;
constexpr int64_t a12 = 1403580;
constexpr int64_t a13n = 810728;
constexpr int64_t a21 = 527612;
constexpr int64_t a23n = 1370589;

// The state words as R keeps them: unsigned 32-bit integers stored in int.
int64_t word(int stored) { return static_cast<int64_t>(static_cast<uint32_t>(stored)); }

}  // namespace

Stream::Stream(const int *seed) {
  for (int j = 0; j < 6; ++j) state_[j] = word(seed[j]);
}

double Stream::uniform() {
  int64_t p1 = a12 * state_[1] - a13n * state_[0];
  int64_t k = p1 / m1;
  p1 -= k * m1;
  if (p1 < 0) p1 += m1;
  state_[0] = state_[1];
  state_[1] = state_[2];
  state_[2] = p1;

  int64_t p2 = a21 * state_[5] - a23n * state_[3];
  k = p2 / m2;
  p2 -= k * m2;
  if (p2 < 0) p2 += m2;
  state_[3] = state_[4];
  state_[4] = state_[5];
  state_[5] = p2;

  return static_cast<double>(p1 > p2 ? p1 - p2 : p1 - p2 + m1) * normc;
}

double Stream::normal() {
  // One uniform deviate has 32 bits; the inversion takes 27 more from a
  // second one, as R does.
  constexpr int big = 134217728;  // 2^27
  double u = uniform();
  u = static_cast<int>(big * u) + uniform();
  return normal_quantile(u / big);
}

void Stream::normals(double *out, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) out[i] = normal();
}

double normal_quantile(double p) {
  if (std::isnan(p) || p < 0 || p > 1) return std::numeric_limits<double>::quiet_NaN();
  if (p == 0) return -std::numeric_limits<double>::infinity();
  if (p == 1) return std::numeric_limits<double>::infinity();
  const double q = p - 0.5;
  double r, val;
  if (std::fabs(q) <= .425) {
    r = .180625 - q * q;
    val = q * (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r +
                    67265.770927008700853) * r + 45921.953931549871457) * r +
                  13731.693765509461125) * r + 1971.5909503065514427) * r +
                133.14166789178437745) * r + 3.387132872796366608) /
          (((((((r * 5226.495278852854561 + 28729.085735721942674) * r +
                39307.89580009271061) * r + 21213.794301586595867) * r +
              5394.1960214247511077) * r + 687.1870074920579083) * r +
            42.313330701600911252) * r + 1.);
    return val;
  }
  // r = sqrt(-log(min(p, 1 - p))), at most 27.3 for a double p in (0, 1).
  r = std::log(q > 0 ? 0.5 - p + 0.5 : p);
  r = std::sqrt(-r);
  if (r <= 5.) {
    r += -1.6;
    val = (((((((r * 7.7454501427834140764e-4 + .0227238449892691845833) * r +
                .24178072517745061177) * r + 1.27045825245236838258) * r +
              3.64784832476320460504) * r + 5.7694972214606914055) * r +
            4.6303378461565452959) * r + 1.42343711074968357734) /
          (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r +
                .0151986665636164571966) * r + .14810397642748007459) * r +
              .68976733498510000455) * r + 1.6763848301838038494) * r +
            2.05319162663775882187) * r + 1.);
  } else {
    r += -5.;
    val = (((((((r * 2.01033439929228813265e-7 + 2.71155556874348757815e-5) * r +
                .0012426609473880784386) * r + .026532189526576123093) * r +
              .29656057182850489123) * r + 1.7848265399172913358) * r +
            5.4637849111641143699) * r + 6.6579046435011037772) /
          (((((((r * 2.04426310338993978564e-15 + 1.4215117583164458887e-7) * r +
                1.8463183175100546818e-5) * r + 7.868691311456132591e-4) * r +
              .0148753612908506148525) * r + .13692988092273580531) * r +
            .59983220655588793769) * r + 1.);
  }
  return q < 0.0 ? -val : val;
}

}  // namespace streams

// ---- .Call entry -----------------------------------------------------------

extern "C" SEXP stream_normals(SEXP stream, SEXP n) {
  return morvik::guarded([&] {
    if (TYPEOF(stream) != INTSXP || XLENGTH(stream) != 7 || INTEGER(stream)[0] == NA_INTEGER ||
        INTEGER(stream)[0] % 100 != 7)
      morvik::fail("morvik_error", "the stream must be a .Random.seed of the L'Ecuyer-CMRG kind");
    const int count = morvik::integer_of(n, "the number of deviates");
    if (count < 0) morvik::fail("morvik_error", "the number of deviates must not be negative");
    SEXP out = morvik::new_doubles(count);
    streams::Stream s(INTEGER(stream) + 1);
    s.normals(REAL(out), static_cast<uint64_t>(count));
    return out;
  });
}
