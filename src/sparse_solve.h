// The sparse LU solve of a normal system through SuperLU (superlu_solve.cpp).
#ifndef MORVIK_SPARSE_SOLVE_H
#define MORVIK_SPARSE_SOLVE_H

#include <Rcpp.h>

// The solution; a zero pivot is an error "SuperLU dgssv returned info=k".
Rcpp::NumericVector tvfSuperLU(Rcpp::List system);

// .Call entry of the R layer: list(solution, info, rcond), SuperLU's status
// and its estimate of the reciprocal condition number instead of an error
// (the solution is NA where info is not 0).
extern "C" SEXP sparse_solve(SEXP system);

#endif
