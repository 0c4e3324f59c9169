// Sifting for empirical mode decomposition: a pure core, without R's API, so
// that it can run on any thread, and the .Call entries of the R layer.
#ifndef MORVIK_SIFT_H
#define MORVIK_SIFT_H

#include <Rinternals.h>

#include <cstdint>

namespace sift {

enum Rule { RULE_RILLING = 0, RULE_SD = 1, RULE_S_NUMBER = 2, RULE_FIXED = 3 };
enum StopReason { STOP_RULE = 1, STOP_EXTREMA = 2, STOP_MAX_SIFT = 3 };
enum EndReason { END_NONE = 0, END_EXTREMA = 1, END_NEGLIGIBLE = 2 };
// How the envelopes go on beyond the ends of the record: ANCHORS, through
// the end samples (moved out to the line through the two nearest extrema
// when that passes beyond them); MIRROR, through the extrema of the signal
// reflected at its end sample; EXTREMUM, reflected at its outermost
// extremum, or at the end sample where that would leave the end sample
// outside the envelopes; PERIODIC, through the extrema of the signal
// repeated with the period of its length. All but ANCHORS place each
// extremum at the vertex of the parabola through it and its neighbours.
enum Boundary { BOUNDARY_ANCHORS = 0, BOUNDARY_MIRROR = 1, BOUNDARY_EXTREMUM = 2, BOUNDARY_PERIODIC = 3 };

struct Settings {
  int rule;            // Rule
  int max_sift;        // at least 1
  double sd_tol;       // the energy ratio's threshold
  int s_number;        // sifts in a row with the same counts
  double theta1, theta2, alpha;  // the three thresholds
  double residue_tol;  // a residue whose envelopes stay this close (relative) is no mode
  int boundary;        // Boundary
  double energy_tol;   // trailing modes with at most this share of the energy go to the residue
};

struct SiftStats;  // what one sift measured

// The points of one envelope: positions (increasing) and values.
struct PointList {
  double *pos;
  double *val;
  uint64_t count;
};

// What the sifting of one mode measured.
struct ModeReport {
  int sifts;
  int stop;            // StopReason
  double criterion;    // the rule's measure after the last sift
  uint64_t extrema;    // interior extrema of the mode
  uint64_t zero_crossings;
};

// The work of one decomposition: the signal scaled by a power of two that
// brings its largest magnitude into [1, 2) (the decomposition of 2^k x is
// then 2^k times that of x, bit for bit, and sums of squares neither
// overflow nor underflow), the residue, the modes found so far, and the
// scratch of a sift. Failures are C++ exceptions: std::bad_alloc when memory
// runs out, std::runtime_error otherwise.
class Engine {
 public:
  // x: n finite values. `mapped`: whether buffers of the signal's length
  // come from the kernel and go back to it when released (false on threads
  // that sift side by side: they take them from the C heap).
  Engine(const double *x, uint64_t n, const Settings &settings, bool mapped = true);
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Sifts the next mode out of the residue: true with its report, false
  // when there is none (end() says why). `interrupted`, when given, is asked
  // between sifts; when it answers true the mode is abandoned, the engine
  // is left unusable (busy()) and next_mode() returns false.
  bool next_mode(ModeReport *report, bool (*interrupted)() = nullptr);

  int modes() const { return n_modes_; }
  // The modes that take_result() keeps: the trailing modes whose energy is
  // at most energy_tol times the signal's (about its mean) are added to the
  // residue instead.
  int kept() const;
  int end() const { return end_; }
  bool busy() const { return busy_; }
  uint64_t length() const { return n_; }

  // The kept modes (count columns, zero beyond the last kept mode) and the
  // residue (with the modes not kept) in the signal's scale, into
  // column-major `modes` (n x count) and `residue`; the engine's memory is
  // released as they are written. Returns whether every value is finite.
  bool take_result(double *modes, int count, double *residue);
  // The same, added to `modes` and `residue` (value by value, as adding
  // what take_result() would write).
  bool add_result(double *modes, int count, double *residue);

  // Releases the scratch of a sift, which only next_mode() needs.
  void release_scratch();

 private:
  uint64_t find_extrema(const double *h);
  void extend_lists(const double *h, uint64_t interior_max, uint64_t interior_min);
  void find_slopes();
  template <bool energies, bool thresholds>
  SiftStats subtract_mean(double *h);
  template <bool add>
  bool hand_over(double *modes, int count, double *residue);

  uint64_t n_;
  int exponent_;     // the signal is the scaled signal times 2^exponent
  double peak_;      // largest magnitude of the scaled signal
  double energy_;    // sum of squares of the scaled signal about its mean
  Settings settings_;
  bool mapped_;
  double *residue_ = nullptr;  // what is left of the scaled signal
  double *max_pos_ = nullptr, *max_val_ = nullptr, *min_pos_ = nullptr, *min_val_ = nullptr;
  double *max_slope_ = nullptr, *min_slope_ = nullptr, *max_pivot_ = nullptr,
         *min_pivot_ = nullptr, *max_coef_ = nullptr, *min_coef_ = nullptr;
  PointList upper_{}, lower_{};  // the envelopes' points, within the buffers above
  double **modes_ = nullptr;
  double *mode_energy_ = nullptr;  // sum of squares of each mode
  int n_modes_ = 0;
  int mode_capacity_ = 0;
  int end_ = END_NONE;
  bool busy_ = false;
};

// The settings of a named list (those of sift_engine_new), read by name.
Settings settings_of(SEXP list);
// The result of sift_engine_result() from an engine, which is then spent:
// list(modes, residue, end, finite, kept), at least `columns` columns of
// modes.
SEXP result_of(Engine *e, int columns);

}  // namespace sift

extern "C" {
// .Call entries. sift_engine_new(x, settings): an engine (an external
// pointer whose finalizer releases it) for the double vector x of finite
// values, with the settings list(stop.rule, max.sift, sd.tol, s.number,
// thresholds, residue.tol, boundary, energy.tol) read by name.
// sift_engine_next(engine): the next mode's c(sifts, stop, criterion,
// extrema, zero.crossings), or NULL when there is none. sift_engine_result(engine, columns): list(modes, residue,
// end, finite, kept), the kept modes as an n x max(columns, kept) matrix;
// the engine is then spent.
SEXP sift_engine_new(SEXP x, SEXP settings);
SEXP sift_engine_next(SEXP engine);
SEXP sift_engine_result(SEXP engine, SEXP columns);
}

#endif
