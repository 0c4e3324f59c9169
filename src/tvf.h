// Declarations of the routines that take and return Rcpp views; their entry
// wrappers live in init.cpp.
#ifndef MORVIK_TVF_H
#define MORVIK_TVF_H

#include <Rcpp.h>

// Periodic B-spline basis and its weighted combination (basis.cpp).
Rcpp::NumericMatrix tvfPolynomials(Rcpp::NumericVector knots, int order);
Rcpp::NumericMatrix tvfCombine(Rcpp::NumericMatrix polynomials, Rcpp::NumericVector weights);

// Sum of a[0..n-1] by blocked pairwise summation, in a fixed order, so that
// the result does not depend on the compiler or the target.
double pairwiseSum(const double *a, int n);

Rcpp::List tvfNormalSystem(Rcpp::S4 basisT, Rcpp::S4 basis, Rcpp::NumericVector signal);
Rcpp::NumericVector tvfSuperLU(Rcpp::List system);
SEXP tvfDenseSolve(SEXP A, SEXP b);

#endif
