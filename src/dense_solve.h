// The minimum-norm least-squares solve of a dense system through LAPACK
// (dense_solve.cpp).
#ifndef MORVIK_DENSE_SOLVE_H
#define MORVIK_DENSE_SOLVE_H

#include <Rinternals.h>

SEXP tvfDenseSolve(SEXP A, SEXP b);

#endif
