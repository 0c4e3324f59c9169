// Declarations of the routines that take and return Rcpp views; their entry
// wrappers live in init.cpp.
#ifndef MORVIK_TVF_H
#define MORVIK_TVF_H

#include <Rcpp.h>

Rcpp::List tvfNormalSystem(Rcpp::S4 basisT, Rcpp::S4 basis, Rcpp::NumericVector signal);
Rcpp::NumericVector tvfSuperLU(Rcpp::List system);
SEXP tvfDenseSolve(SEXP A, SEXP b);

#endif
