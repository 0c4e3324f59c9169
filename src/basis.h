// The periodic B-spline basis as polynomial pieces, and the pieces of a
// weighted sum of its functions (basis.cpp).
#ifndef MORVIK_BASIS_H
#define MORVIK_BASIS_H

#include <Rcpp.h>

Rcpp::NumericMatrix tvfPolynomials(Rcpp::NumericVector knots, int order);
Rcpp::NumericMatrix tvfCombine(Rcpp::NumericMatrix polynomials, Rcpp::NumericVector weights);

#endif
