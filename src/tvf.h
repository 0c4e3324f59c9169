// Declarations of the routines reached from R through their entry wrappers
// in init.cpp.
#ifndef MORVIK_TVF_H
#define MORVIK_TVF_H

#include <Rcpp.h>

// Periodic B-spline basis and its weighted combination (basis.cpp).
Rcpp::NumericMatrix tvfPolynomials(Rcpp::NumericVector knots, int order);
Rcpp::NumericMatrix tvfCombine(Rcpp::NumericMatrix polynomials, Rcpp::NumericVector weights);

// Normal equations of a sparse least-squares fit and their solves
// (normal_system.cpp, superlu_solve.cpp, dense_solve.cpp). tvfSuperLUCondition
// returns list(solution, rcond): the solution and an estimate of the
// reciprocal condition number of the matrix.
Rcpp::List tvfNormalSystem(Rcpp::S4 basisT, Rcpp::S4 basis, Rcpp::NumericVector signal);
Rcpp::NumericVector tvfSuperLU(Rcpp::List system);
Rcpp::List tvfSuperLUCondition(Rcpp::List system);
SEXP tvfDenseSolve(SEXP A, SEXP b);

// The periodic B-spline basis sampled at points, and the least-squares fit of
// a mirrored signal by it in band form (tvf_filter.cpp).
Rcpp::List tvfBasisAt(Rcpp::NumericVector knots, int order, Rcpp::NumericVector x);
Rcpp::List tvfMirrorFit(Rcpp::NumericVector knots, int order, Rcpp::NumericVector signal);

#endif
