// The turning points of a signal, as sifting needs them (extrema.cpp).
#ifndef MORVIK_EXTREMA_H
#define MORVIK_EXTREMA_H

#include <stdint.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>

extern "C" {
// Exported with C linkage so that other native code can call them. Each
// output array must hold n doubles. emd_find_extrema returns 1 when every
// interior maximum is positive and every interior minimum negative.
attribute_visible int emd_find_extrema(const double *x, uint64_t n,
                                       double *max_pos, double *max_val, uint64_t *max_count,
                                       double *min_pos, double *min_val, uint64_t *min_count);
attribute_visible void emd_find_maxima(const double *x, uint64_t n,
                                       double *max_pos, double *max_val, uint64_t *max_count);

// .Call routine: list(maxima positions, values, minima positions, values).
SEXP extremaPoints(SEXP x);
}

// For sifting: the interior turning points of x alone (no end anchors), each
// on a sample or a plateau of two samples placed at the vertex of its
// parabola (see extrema.cpp). Each output array must hold n doubles.
void sift_find_turns(const double *x, uint64_t n, double *max_pos, double *max_val, uint64_t *max_count,
                     double *min_pos, double *min_val, uint64_t *min_count);

#endif
