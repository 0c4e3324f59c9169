// Registration of the library's routines with R, and the .Call entry wrappers
// of the routines that take typed Rcpp views.
//
// The wrappers have the form that Rcpp's attributes generate for functions
// exported without a random-number scope: BEGIN_RCPP / END_RCPP turn every
// exception into an R error condition of class
// c(<exception type>, "C++Error", "error", "condition"), resume R errors that
// Rcpp caught while evaluating R code, and hand interrupts to R.
//
// Arguments are converted from the last to the first, each by its own
// statement, so that when several arguments are unusable the error names the
// last of them whatever order the compiler evaluates call arguments in.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "morvik.h"

// ---- .Call table -----------------------------------------------------------

static const R_CallMethodDef call_methods[] = {
    {"extremaPoints", reinterpret_cast<DL_FUNC>(&extremaPoints), 1},
    {nullptr, nullptr, 0}};

// ---- .Fortran table --------------------------------------------------------

static R_NativePrimitiveArgType slatecspline_types[] = {INTSXP,  REALSXP, REALSXP, INTSXP,
                                                        REALSXP, REALSXP, INTSXP};

static const R_FortranMethodDef fortran_methods[] = {
    {"slatecspline", reinterpret_cast<DL_FUNC>(&slatecspline), 7, slatecspline_types},
    {nullptr, nullptr, 0, nullptr}};

extern "C" attribute_visible void R_init_morvik(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, fortran_methods, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
