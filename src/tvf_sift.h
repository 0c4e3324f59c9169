// Time-varying-filter sifting of one mode: a pure core (no R API; any thread
// may run it, and the same input gives the same bits on every thread;
// failures are C++ exceptions, std::bad_alloc and morvik::tvf::failure), and
// the .Call entries of the R layer.
#ifndef MORVIK_TVF_SIFT_H
#define MORVIK_TVF_SIFT_H

#include <Rinternals.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvik {
namespace tvf {

struct Settings {
  double xi;         // bandwidth threshold of the stop test
  int order;         // order of the B-spline filter
  int max_sift;      // largest number of sifts
  double share_tol;  // largest share of the energy above xi at a stop
  double rho;        // threshold of the cut-off realignment (infinite: none)
  bool sift_first;   // filter once before the first stop test
  double delta;      // a second component shows where a2 > delta a1
  int threads = 1;   // threads that share the work of each fit (see MirrorFitter)
};

enum Stop { STOP_BANDWIDTH = 1, STOP_MONO = 2, STOP_MAX_SIFT = 3 };
enum Solve { SOLVE_NONE = 0, SOLVE_BAND = 1, SOLVE_DENSE = 2, SOLVE_RIDGE = 3 };

struct ModeInfo {
  int sifts;
  int stop;      // Stop
  double share;  // share of the energy above xi after the last sift
  int knots;     // knots of the last filter between the mirror axes (0: no sift)
  int solve;     // the least plain solve of the mode's fits (Solve)
};

// A failure of the method itself (a fit whose normal equations could not be
// factored).
struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the sifts of one decomposition keep from one to the next and from one
// mode to the next: the fitter's buffers, the transform's, and the blocks of
// the vectors of the signal's length, recycled (see recycled.h), so that a
// decomposition faults its memory in once and not once per sift. It serves
// signals of up to 2^17 samples (a longer one's sifts allocate as without
// one) and keeps at most 64 MB of free blocks between calls; its memory
// goes back to the C heap with it. One caller at a time; it changes no
// result.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
  struct Parts;
  Parts &parts() { return *parts_; }

 private:
  std::unique_ptr<Parts> parts_;
};

// Sifts one mode out of h[0..n-1] (n >= 3), in place: h becomes the mode.
// The work space changes no result; without one (null) the sift allocates
// what it needs from the C heap and frees it.
ModeInfo sift_mode(double *h, std::size_t n, const Settings &settings, Workspace *space);

// The local mean of one sift: the fit of h on the knots half_knots between
// the mirror axes (1-based positions), and in `solve` how it was solved.
std::vector<double> local_mean(const std::vector<double> &h, const std::vector<double> &half_knots,
                               const double axes[2], int order, int &solve);

// The settings of a named list (those of tvf_sift_mode), read by name.
Settings settings_of(SEXP settings);

}  // namespace tvf
}  // namespace morvik

extern "C" {
// .Call entries. tvf_sift_mode(h, settings, space): list(mode, c(sifts,
// stop, share, knots, solve)) of sift_mode() for the double vector h (at
// least 3 finite values) and the settings list(xi, order, max.sift,
// share.tol, rho, sift.first, delta, threads) read by name, on the work
// space `space` of tvf_workspace_new() (NULL: none). tvf_workspace_new(): a
// new work space (an external pointer whose finalizer frees it);
// tvf_workspace_free(space) frees it now (the decomposition has ended).
// tvf_local_mean(h, half_knots, axes, order): list(mean, solve) of
// local_mean(), for tests of the fit's paths.
SEXP tvf_sift_mode(SEXP h, SEXP settings, SEXP space);
SEXP tvf_workspace_new();
SEXP tvf_workspace_free(SEXP space);
SEXP tvf_local_mean(SEXP h, SEXP half_knots, SEXP axes, SEXP order);
}

#endif
