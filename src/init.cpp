// Registration of the library's routines with R, and the .Call entry wrappers
// of the routines that take typed Rcpp views. The entries of the R layer's
// own engines (sift.h, filter.h, sparse_solve.h, streams.h, ensemble.h,
// signals.h, pool.h) are written in the style of entry.h in their own units,
// and only registered here.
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

#include "basis.h"
#include "dense_solve.h"
#include "ensemble.h"
#include "extrema.h"
#include "filter.h"
#include "fourier.h"
#include "hilbert.h"
#include "normal_system.h"
#include "pool.h"
#include "sift.h"
#include "signals.h"
#include "sparse_solve.h"
#include "spline.h"
#include "streams.h"
#include "tvf_sift.h"

// ---- entry wrappers ----------------------------------------------------------

extern "C" SEXP _morvik_tvfCombine(SEXP polynomialsSEXP, SEXP weightsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const Rcpp::NumericVector weights(weightsSEXP);
  const Rcpp::NumericMatrix polynomials(polynomialsSEXP);
  rcpp_result_gen = Rcpp::wrap(tvfCombine(polynomials, weights));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _morvik_tvfDenseSolve(SEXP ASEXP, SEXP bSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  rcpp_result_gen = tvfDenseSolve(ASEXP, bSEXP);
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _morvik_tvfNormalSystem(SEXP basisTSEXP, SEXP basisSEXP, SEXP signalSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const Rcpp::NumericVector signal(signalSEXP);
  const Rcpp::S4 basis(basisSEXP);
  const Rcpp::S4 basisT(basisTSEXP);
  rcpp_result_gen = Rcpp::wrap(tvfNormalSystem(basisT, basis, signal));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _morvik_tvfPolynomials(SEXP knotsSEXP, SEXP orderSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const int order = Rcpp::as<int>(orderSEXP);
  const Rcpp::NumericVector knots(knotsSEXP);
  rcpp_result_gen = Rcpp::wrap(tvfPolynomials(knots, order));
  return rcpp_result_gen;
  END_RCPP
}

extern "C" SEXP _morvik_tvfSuperLU(SEXP systemSEXP) {
  BEGIN_RCPP
  Rcpp::RObject rcpp_result_gen;
  const Rcpp::List system(systemSEXP);
  rcpp_result_gen = Rcpp::wrap(tvfSuperLU(system));
  return rcpp_result_gen;
  END_RCPP
}

// ---- .Call table -----------------------------------------------------------

// Casting through void (*)(), the type that matches every function, keeps
// -Wcast-function-type quiet about the cast to R's DL_FUNC.
template <typename Function>
static DL_FUNC routine(Function *f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(f));
}

// The library's fixed entries first, in their order; then the R layer's own.
static const R_CallMethodDef call_methods[] = {
    {"extremaPoints", routine(&extremaPoints), 1},
    {"_morvik_tvfCombine", routine(&_morvik_tvfCombine), 2},
    {"_morvik_tvfDenseSolve", routine(&_morvik_tvfDenseSolve), 2},
    {"_morvik_tvfNormalSystem", routine(&_morvik_tvfNormalSystem), 3},
    {"_morvik_tvfPolynomials", routine(&_morvik_tvfPolynomials), 2},
    {"_morvik_tvfSuperLU", routine(&_morvik_tvfSuperLU), 1},
    {"sift_engine_new", routine(&sift_engine_new), 2},
    {"sift_engine_next", routine(&sift_engine_next), 1},
    {"sift_engine_result", routine(&sift_engine_result), 2},
    {"filter_fit", routine(&filter_fit), 3},
    {"filter_basis", routine(&filter_basis), 3},
    {"sparse_solve", routine(&sparse_solve), 1},
    {"analytic_circle", routine(&analytic_circle), 1},
    {"tvf_sift_mode", routine(&tvf_sift_mode), 3},
    {"tvf_local_mean", routine(&tvf_local_mean), 4},
    {"tvf_workspace_new", routine(&tvf_workspace_new), 0},
    {"tvf_workspace_free", routine(&tvf_workspace_free), 1},
    {"hilbert_modes", routine(&hilbert_modes), 2},
    {"hilbert_spectrum", routine(&hilbert_spectrum), 4},
    {"hilbert_bin", routine(&hilbert_bin), 6},
    {"stream_normals", routine(&stream_normals), 2},
    {"eemd_trials", routine(&eemd_trials), 4},
    {"ceemdan_trials", routine(&ceemdan_trials), 5},
    {"eemd_means", routine(&eemd_means), 4},
    {"noise_store_new", routine(&noise_store_new), 0},
    {"signals_emd", routine(&signals_emd), 2},
    {"signals_tvf", routine(&signals_tvf), 2},
    {"job_wait", routine(&job_wait), 1},
    {"job_result", routine(&job_result), 1},
    {nullptr, nullptr, 0}};

// ---- .Fortran table --------------------------------------------------------

static R_NativePrimitiveArgType slatecspline_types[] = {INTSXP,  REALSXP, REALSXP, INTSXP,
                                                        REALSXP, REALSXP, INTSXP};

static const R_FortranMethodDef fortran_methods[] = {
    {"slatecspline", routine(&slatecspline), 7, slatecspline_types},
    {nullptr, nullptr, 0, nullptr}};

extern "C" attribute_visible void R_init_morvik(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, fortran_methods, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
