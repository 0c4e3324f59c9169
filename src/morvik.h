// Declarations shared between the source units of the morvik library.
#ifndef MORVIK_H
#define MORVIK_H

#include <stdint.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>

// Extrema finders, exported with C linkage so that other native code can call
// them. Each output array must hold n doubles.
extern "C" {
attribute_visible int emd_find_extrema(const double *x, uint64_t n,
                                       double *max_pos, double *max_val, uint64_t *max_count,
                                       double *min_pos, double *min_val, uint64_t *min_count);
attribute_visible void emd_find_maxima(const double *x, uint64_t n,
                                       double *max_pos, double *max_val, uint64_t *max_count);

// .Call routines without an entry wrapper.
SEXP extremaPoints(SEXP x);
SEXP emdEngine(SEXP x, SEXP settings);
SEXP emdEngineMode(SEXP engine);
SEXP emdEngineResult(SEXP engine, SEXP columns);
SEXP analytic_circle(SEXP e);
SEXP hilbert_mode(SEXP signals, SEXP column, SEXP settings);
SEXP hilbert_bin(SEXP cells, SEXP amplitude, SEXP frequency, SEXP time_bin, SEXP breaks,
                 SEXP energy);

// .Fortran routine: the not-a-knot cubic spline through (x, f), n points,
// evaluated at the ne points xe into fe; ierr receives the count of
// extrapolated evaluations.
void slatecspline(int *n, double *x, double *f, int *ne, double *xe, double *fe, int *ierr);
}

#endif
