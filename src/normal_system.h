// The normal equations of a least-squares fit by a sparse basis
// (normal_system.cpp): the list(p, j, x, rhs) that the sparse solve reads.
#ifndef MORVIK_NORMAL_SYSTEM_H
#define MORVIK_NORMAL_SYSTEM_H

#include <Rcpp.h>

Rcpp::List tvfNormalSystem(Rcpp::S4 basisT, Rcpp::S4 basis, Rcpp::NumericVector signal);

#endif
