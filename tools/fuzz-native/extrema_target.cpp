// libFuzzer target for the native extrema finders. The input bytes become a
// signal; every output array is allocated with exactly the capacity the
// finders are promised (n doubles), so AddressSanitizer stops any write past
// it. Checks that the maxima-only twin agrees with the worker bit for bit,
// and that both lists keep the shape their callers rely on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <vector>

extern "C" {
int emd_find_extrema(const double *x, uint64_t n, double *max_pos, double *max_val,
                     uint64_t *max_count, double *min_pos, double *min_val, uint64_t *min_count);
void emd_find_maxima(const double *x, uint64_t n, double *max_pos, double *max_val,
                     uint64_t *max_count);
}

namespace {

// First byte picks how the rest becomes samples: raw doubles, or one small
// level per byte (plateaus and ties are where the finders branch most), with
// 0xff standing for NaN.
std::vector<double> signal_from(const uint8_t *data, size_t size) {
  std::vector<double> x;
  if (size == 0) return x;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) {
    x.resize(size / sizeof(double));
    if (!x.empty()) std::memcpy(x.data(), data, x.size() * sizeof(double));
  } else {
    for (size_t i = 0; i < size; ++i) {
      const uint8_t b = data[i];
      x.push_back(b == 0xff ? NAN : mode == 1 ? static_cast<double>(b % 5) - 2.0
                                              : static_cast<double>(static_cast<int8_t>(b)));
    }
  }
  return x;
}

void require(bool ok) {
  if (!ok) std::abort();
}

void check_list(const double *pos, uint64_t count, uint64_t n) {
  require(count <= n);
  if (n == 0) {
    require(count == 0);
    return;
  }
  require(count >= 1 && pos[0] == 0.0);
  require(pos[count - 1] == static_cast<double>(n - 1));
  for (uint64_t k = 1; k < count; ++k) require(pos[k] > pos[k - 1] || (n == 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<double> signal = signal_from(data, size);
  const uint64_t n = signal.size();
  // Separate heap blocks of exactly n doubles each (new double[0] for an
  // empty signal: any write to it is caught).
  double *max_pos = new double[n], *max_val = new double[n];
  double *min_pos = new double[n], *min_val = new double[n];
  double *twin_pos = new double[n], *twin_val = new double[n];
  uint64_t max_count = 99, min_count = 99, twin_count = 99;
  const int signs = emd_find_extrema(signal.data(), n, max_pos, max_val, &max_count, min_pos,
                                     min_val, &min_count);
  emd_find_maxima(signal.data(), n, twin_pos, twin_val, &twin_count);

  require(signs == 0 || signs == 1);
  check_list(max_pos, max_count, n);
  check_list(min_pos, min_count, n);
  require(twin_count == max_count);
  require(std::memcmp(twin_pos, max_pos, max_count * sizeof(double)) == 0);
  require(std::memcmp(twin_val, max_val, max_count * sizeof(double)) == 0);

  delete[] max_pos; delete[] max_val; delete[] min_pos; delete[] min_val;
  delete[] twin_pos; delete[] twin_val;
  return 0;
}
