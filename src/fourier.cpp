// The analytic signal of one period by FFTW's real-input transforms: one
// forward transform of the period, then one inverse transform for each of
// Im(z), Re(dz) and Im(dz) (Re(z) is the period itself).

#include "fourier.h"

#include "entry.h"
#include "pool.h"

#include <fftw3.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace morvik {

namespace {

// FFTW's planner is not thread-safe: every plan is made and destroyed under
// this lock. Executing a plan on new arrays is thread-safe.
std::mutex &planner_lock() {
  static std::mutex lock;
  return lock;
}

template <typename T>
T *fftw_buffer(std::size_t count) {
  void *p = fftw_malloc(sizeof(T) * std::max<std::size_t>(count, 1));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T *>(p);
}

}  // namespace

// The plans of one length, shared by every AnalyticPeriod of that length.
struct AnalyticPeriod::Plans {
  fftw_plan forward = nullptr;   // m reals -> m / 2 + 1 bins
  fftw_plan backward = nullptr;  // m / 2 + 1 bins -> m reals
  Plans() = default;
  Plans(const Plans &) = delete;
  Plans &operator=(const Plans &) = delete;
  ~Plans() {
    std::lock_guard<std::mutex> hold(planner_lock());
    if (forward != nullptr) fftw_destroy_plan(forward);
    if (backward != nullptr) fftw_destroy_plan(backward);
  }
};

namespace {

// The plans of the last few lengths, so that repeated transforms of one
// length (a sifting loop) plan once.
constexpr std::size_t kept_lengths = 16;

}  // namespace

void AnalyticPeriod::reset(std::size_t m) {
  if (m > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("the period is too long for the transform");
  if (m == 0) {
    m_ = 0;
    plans_.reset();
    return;
  }
  if (m > capacity_) {
    const std::size_t half = m / 2 + 1;
    struct Buffers {  // freed unless taken
      double *p[3] = {nullptr, nullptr, nullptr};
      ~Buffers() {
        for (double *b : p) fftw_free(b);
      }
    } buffers;
    buffers.p[0] = fftw_buffer<double>(m);
    buffers.p[1] = fftw_buffer<double>(2 * half);
    buffers.p[2] = fftw_buffer<double>(2 * half);
    std::swap(buffers.p[0], real_);
    std::swap(buffers.p[1], spectrum_);
    std::swap(buffers.p[2], bins_);
    capacity_ = m;
  }

  static std::vector<std::pair<std::size_t, std::shared_ptr<const Plans>>> cache;
  std::shared_ptr<const Plans> found, evicted;  // evicted is destroyed after the lock is released
  {
    std::lock_guard<std::mutex> hold(planner_lock());
    for (const auto &entry : cache)
      if (entry.first == m) found = entry.second;
    if (found == nullptr) {
      // planned on this object's buffers; any buffers from fftw_malloc have
      // the same alignment, so the plans serve them all
      auto plans = std::make_shared<Plans>();
      const int n = static_cast<int>(m);
      plans->forward = fftw_plan_dft_r2c_1d(n, real_, reinterpret_cast<fftw_complex *>(spectrum_),
                                            FFTW_ESTIMATE);
      plans->backward = fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex *>(bins_), real_,
                                             FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
      if (plans->forward == nullptr || plans->backward == nullptr) {
        evicted = std::move(plans);  // its destructor takes the lock
      } else {
        if (cache.size() == kept_lengths) {
          evicted = std::move(cache.front().second);
          cache.erase(cache.begin());
        }
        cache.emplace_back(m, plans);
        found = std::move(plans);
      }
    }
  }
  if (found == nullptr) throw std::bad_alloc();
  plans_ = std::move(found);
  m_ = m;
}

AnalyticPeriod::~AnalyticPeriod() {
  fftw_free(real_);
  fftw_free(spectrum_);
  fftw_free(bins_);
  for (double *b : side_) fftw_free(b);
}

void AnalyticPeriod::forward(const double *e) {
  if (m_ == 0) return;
  if (e != real_) std::copy(e, e + m_, real_);
  fftw_execute_dft_r2c(plans_->forward, real_, reinterpret_cast<fftw_complex *>(spectrum_));
}

const double *AnalyticPeriod::inverse(Part part) {
  if (m_ != 0) inverse_into(part, bins_, real_);
  return real_;
}

void AnalyticPeriod::inverse_into(Part part, double *bins, double *out) const {
  const std::size_t m = m_;
  const std::size_t half = m / 2 + 1;
  const std::size_t positive = (m - 1) / 2;  // bins 1 .. ceil(m / 2) - 1
  const double md = static_cast<double>(m);
  const double two_pi = 2 * 3.141592653589793;
  const double *x = spectrum_;
  double *b = bins;
  for (std::size_t k = 0; k < 2 * half; ++k) b[k] = 0;
  switch (part) {
    case Part::hilbert:  // each positive bin times -i
      for (std::size_t k = 1; k <= positive; ++k) {
        b[2 * k] = x[2 * k + 1];
        b[2 * k + 1] = -x[2 * k];
      }
      break;
    case Part::slope:  // times i omega
      for (std::size_t k = 1; k <= positive; ++k) {
        const double omega = two_pi * static_cast<double>(k) / md;
        b[2 * k] = -(omega * x[2 * k + 1]);
        b[2 * k + 1] = omega * x[2 * k];
      }
      break;
    case Part::hilbert_slope:  // times omega
      for (std::size_t k = 1; k <= positive; ++k) {
        const double omega = two_pi * static_cast<double>(k) / md;
        b[2 * k] = omega * x[2 * k];
        b[2 * k + 1] = omega * x[2 * k + 1];
      }
      break;
  }
  fftw_execute_dft_c2r(plans_->backward, reinterpret_cast<fftw_complex *>(b), out);
}

void AnalyticPeriod::transform(const double *e, std::size_t count, std::complex<double> *z,
                               std::complex<double> *dz, int threads) {
  const std::size_t m = m_;
  if (m == 0) return;
  const double md = static_cast<double>(m);
  count = std::min(count, m);
  forward(e);
  double *zd = reinterpret_cast<double *>(z), *dd = reinterpret_cast<double *>(dz);
  // Re(z) first: e may be real_, which the first inverse overwrites.
  if (z != nullptr)
    for (std::size_t t = 0; t < count; ++t) zd[2 * t] = e[t];
  auto take = [&](Part part, double *bins, double *result, double *out) {
    inverse_into(part, bins, result);
    for (std::size_t t = 0; t < count; ++t) out[2 * t] = result[t] / md;
  };
  if (threads > 1 && z != nullptr && dz != nullptr) {
    if (side_capacity_ < capacity_) {
      const std::size_t half = capacity_ / 2 + 1;
      for (double *&b : side_) {
        fftw_free(b);
        b = nullptr;
      }
      side_capacity_ = 0;
      side_[0] = fftw_buffer<double>(2 * half);
      side_[1] = fftw_buffer<double>(capacity_);
      side_[2] = fftw_buffer<double>(2 * half);
      side_[3] = fftw_buffer<double>(capacity_);
      side_capacity_ = capacity_;
    }
    pool::for_blocks(3, std::min(threads, 3), [&](std::size_t i) {
      if (i == 0) take(Part::hilbert, bins_, real_, zd + 1);
      if (i == 1) take(Part::slope, side_[0], side_[1], dd);
      if (i == 2) take(Part::hilbert_slope, side_[2], side_[3], dd + 1);
    });
    return;
  }
  if (z != nullptr) take(Part::hilbert, bins_, real_, zd + 1);
  if (dz != nullptr) {
    take(Part::slope, bins_, real_, dd);
    take(Part::hilbert_slope, bins_, real_, dd + 1);
  }
}

void analytic_period(const double *e, std::size_t m, std::size_t count, std::complex<double> *z,
                     std::complex<double> *dz) {
  AnalyticPeriod period(m);
  period.transform(e, count, z, dz);
}

}  // namespace morvik

// ---- .Call entry ------------------------------------------------------------


// list(z, dz) of the period e (a double vector), each of e's length.
extern "C" SEXP analytic_circle(SEXP e) {
  return morvik::guarded([&] {
    if (TYPEOF(e) != REALSXP) morvik::fail("morvik_error", "the period must be a double vector");
    const R_xlen_t m = XLENGTH(e);
    SEXP out = PROTECT(morvik::named_list({"z", "dz"}));
    SEXP z = morvik::r_call([m] { return Rf_allocVector(CPLXSXP, m); });
    SET_VECTOR_ELT(out, 0, z);
    SEXP dz = morvik::r_call([m] { return Rf_allocVector(CPLXSXP, m); });
    SET_VECTOR_ELT(out, 1, dz);
    morvik::analytic_period(REAL(e), static_cast<std::size_t>(m), static_cast<std::size_t>(m),
                            reinterpret_cast<std::complex<double> *>(COMPLEX(z)),
                            reinterpret_cast<std::complex<double> *>(COMPLEX(dz)));
    UNPROTECT(1);
    return out;
  });
}
