// libFuzzer target for the piecewise cubic Hermite routines dpchsp, dpchfe
// and dchfev. The input bytes choose the sizes, the abscissae (mostly
// increasing, sometimes not), the values, derivatives and evaluation points.
// Every array is its own heap block of exactly the length the routines are
// told, so AddressSanitizer stops any access past it. A report ends in R's
// Fortran error exit, rexit; here rexit checks the text and jumps back.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <vector>

extern "C" {
void dpchsp(const int *ic, const double *vc, const int *n, const double *x, const double *f,
            double *d, const int *incfd, double *wk, const int *nwk, int *ierr);
void dpchfe(const int *n, const double *x, const double *f, const double *d, const int *incfd,
            int *skip, const int *ne, const double *xe, double *fe, int *ierr);
void dchfev(const double *x1, const double *x2, const double *f1, const double *f2,
            const double *d1, const double *d2, const int *ne, const double *xe, double *fe,
            int *next, int *ierr);
void rexit_(const char *msg, size_t len);
}

namespace {

std::jmp_buf report_exit;

void require(bool ok) {
  if (!ok) std::abort();
}

// Reads the input from the front; past its end every value is 0.
struct Bytes {
  const uint8_t *data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  double real() {
    const uint8_t mode = byte();
    if (mode < 200) return static_cast<double>(static_cast<int8_t>(byte())) / 8.0;
    double v = 0.0;
    uint8_t raw[sizeof v];
    for (auto &b : raw) b = byte();
    std::memcpy(&v, raw, sizeof v);
    return v;
  }
};

// An array of exactly `count` doubles on the heap.
struct Block {
  double *p;
  explicit Block(size_t count) : p(new double[count]) {}
  ~Block() { delete[] p; }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
};

}  // namespace

// R's error exit: a report must be a whole "SLATEC/<ROUTINE>: <text>".
extern "C" void rexit_(const char *msg, size_t len) {
  require(len > 7 && len <= 255 && std::memcmp(msg, "SLATEC/", 7) == 0);
  std::longjmp(report_exit, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Bytes in{data, size};
  const int n = static_cast<int>(in.byte() % 12) - 1;          // -1 .. 10
  int incfd = 1 + in.byte() % 3;                               // 1 .. 3
  if (in.byte() == 0xff) incfd = 0;
  const int ne = static_cast<int>(in.byte() % 20) - 1;         // -1 .. 18
  int ic[2];
  ic[0] = static_cast<int>(in.byte() % 7) - 1;                 // -1 .. 5
  ic[1] = static_cast<int>(in.byte() % 7) - 1;
  const bool short_work = in.byte() == 0x55;
  const size_t points = n > 0 ? static_cast<size_t>(n) : 0;
  const size_t strided = points > 0 && incfd > 0 ? (points - 1) * incfd + 1 : points;
  const size_t evals = ne > 0 ? static_cast<size_t>(ne) : 0;
  const int nwk = n > 0 ? 2 * n - (short_work ? 1 : 0) : 0;

  // Each block is allocated before the calls and released after them, also
  // when a report jumps back: nothing here lives only on the stack of the
  // routines.
  Block x(points), f(strided), d(strided), wk(static_cast<size_t>(nwk > 0 ? nwk : 0));
  Block xe(evals), fe(evals);
  double vc[2];
  vc[0] = in.real();
  vc[1] = in.real();
  double at = in.real();
  const bool ordered = in.byte() < 220;
  for (size_t i = 0; i < points; ++i) {
    x.p[i] = at;
    const double step = in.real();
    at = ordered ? at + std::fabs(step) + 0.125 : at + step;
  }
  for (size_t i = 0; i < strided; ++i) f.p[i] = in.real();
  for (size_t i = 0; i < evals; ++i) xe.p[i] = in.real() * 2.0;

  volatile int stage = 0;
  if (setjmp(report_exit) == 0) {
    int ierr = 1;
    dpchsp(ic, vc, &n, x.p, f.p, d.p, &incfd, wk.p, &nwk, &ierr);
    require(ierr == 0);
    stage = 1;
    int skip = in.byte() & 1;
    dpchfe(&n, x.p, f.p, d.p, &incfd, &skip, &ne, xe.p, fe.p, &ierr);
    require(ierr >= 0 && skip == 1);
  }
  if (stage == 1 && points >= 2 && evals > 0 && setjmp(report_exit) == 0) {
    int next[2] = {-1, -1};
    int ierr = 1;
    dchfev(&x.p[0], &x.p[1], &f.p[0], &f.p[incfd], &d.p[0], &d.p[incfd], &ne, xe.p, fe.p, next,
           &ierr);
    require(ierr == 0 && next[0] >= 0 && next[1] >= 0 && next[0] + next[1] <= ne);
  }
  return 0;
}
