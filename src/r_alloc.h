// R allocations made by C++ code that holds resources of its own.
#ifndef MORVIK_R_ALLOC_H
#define MORVIK_R_ALLOC_H

#include <Rcpp.h>

#include <functional>

// Runs `allocation`, a call of R's allocators that returns the new object,
// under R's unwind protection. When R cannot allocate, its error then leaves
// as a C++ exception, so that the caller's views and scratch containers are
// released on the way out; the entry wrapper resumes the R error.
inline SEXP allocate_unwinding(const std::function<SEXP()> &allocation) {
  return Rcpp::unwindProtect(allocation);
}

#endif
