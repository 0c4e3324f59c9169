// Random-number streams of R's "L'Ecuyer-CMRG" kind without R's API, so that
// the noise of a trial can be drawn on any thread: a stream starts from the
// six integers that follow the kind's code in R's .Random.seed (what
// parallel::nextRNGStream() returns), and gives the uniform deviates of R's
// unif_rand() and the standard normal deviates of R's norm_rand() with
// normal.kind = "Inversion", to the last bit: a stream's normal() values are
// those of rnorm() in R once .Random.seed holds the stream.
#ifndef MORVIK_STREAMS_H
#define MORVIK_STREAMS_H

#include <Rinternals.h>

#include <cstdint>

namespace streams {

class Stream {
 public:
  // seed: the six state words, .Random.seed[2:7]. They are used as they are:
  // streams made by R are valid by construction.
  explicit Stream(const int *seed);

  // A uniform deviate in (0, 1), the state advanced by one step.
  double uniform();
  // A standard normal deviate by inversion of two uniform deviates.
  double normal();
  // n normal deviates into out, in the order rnorm(n) gives them.
  void normals(double *out, uint64_t n);

 private:
  int64_t state_[6];
};

// The standard normal quantile function, as R's qnorm(p), for 0 <= p <= 1.
double normal_quantile(double p);

}  // namespace streams

extern "C" {
// .Call entry stream_normals(stream, n): n standard normal deviates of the
// stream given as a value of .Random.seed of the "L'Ecuyer-CMRG" kind (seven
// integers), as rnorm(n) draws them from that state.
SEXP stream_normals(SEXP stream, SEXP n);
}

#endif
