// The not-a-knot cubic spline routine called through .Fortran (spline.cpp).
#ifndef MORVIK_SPLINE_H
#define MORVIK_SPLINE_H

extern "C" {
// The spline through (x, f), n points, evaluated at the ne points xe into fe;
// ierr receives the count of extrapolated evaluations.
void slatecspline(int *n, double *x, double *f, int *ne, double *xe, double *fe, int *ierr);
}

#endif
