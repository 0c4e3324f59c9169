#' morvik: building blocks for empirical mode decomposition and spline fitting
#'
#' The package's native library finds the extrema of a signal, draws
#' envelopes through them with a not-a-knot cubic spline, builds the
#' piecewise-polynomial form of periodic B-spline bases, assembles sparse
#' normal equations and solves them by sparse LU or by a dense minimum-norm
#' least-squares solve. The R functions give each of these building blocks a
#' front, and put them together into an empirical mode decomposition,
#' [emd()], the time-varying-filter EMD, [tvfDecompose()], whose local mean
#' is a B-spline fit on knots that follow a local cut-off frequency, and a
#' least-squares periodic spline fit, [periodicSplineFit()]. [eemd()] and
#' [ceemdan()] are the noise-assisted ensembles, run through the future
#' framework (see [morvik-parallel]). [analyticSignal()] gives amplitude,
#' phase and instantaneous frequency; [instantaneous()] and
#' [hilbertSpectrum()] give the modes' instantaneous frequencies and their
#' Hilbert spectrum.
#'
#' @section Building blocks:
#' * [extrema()]: maxima and minima of a signal, with end anchors.
#' * [notAKnotSpline()]: the not-a-knot cubic spline through points.
#' * [periodicBasisPieces()], [combineBasisPieces()]: the periodic B-spline
#'   basis as polynomial pieces, and weighted sums of it.
#' * [normalSystem()], [solveNormalSystem()]: normal equations of a sparse
#'   basis and their sparse LU solve.
#' * [minNormLeastSquares()]: dense minimum-norm least squares.
#'
#' @keywords internal
#' @useDynLib morvik, .registration = TRUE, .fixes = "C_"
#' @importFrom Rcpp evalCpp
"_PACKAGE"
