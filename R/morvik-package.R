#' morvik: empirical mode decompositions and Hilbert spectra
#'
#' Splits a signal into modes, oscillations whose amplitude and frequency may
#' change over time, and shows where their energy lies in time and
#' frequency: on long records, on many signals at once, on the cores of one
#' machine or a cluster, with the same bits everywhere.
#'
#' @section Decompositions:
#' * [emd()]: classic sifting (Huang et al. 1998), the fastest.
#' * [tvfDecompose()]: the time-varying-filter EMD (Li, Li and Mo 2017), which
#'   separates tones closer in frequency and keeps intermittent bursts out
#'   of the gaps.
#' * [eemd()], [ceemdan()]: noise-assisted ensembles against mode mixing;
#'   CEEMDAN's modes add up to the signal exactly.
#'
#' The vignette "Choosing a decomposition" (`vignette("choosing", package =
#' "morvik")`) sets them side by side on real series; "Getting started"
#' (`vignette("morvik")`) goes from a series to its spectrum.
#'
#' @section Results:
#' Every decomposition returns the same kind of object (class `"emd"`), with
#' `print()`, [summary.emd()] (mean periods in the series' unit of time) and
#' [plot.emd()] (the modes, their instantaneous frequencies or their Hilbert
#' spectrum); [as.ts.emd()], [as.data.frame.emd()] and [reconstruct()] give
#' it in R's own forms. [instantaneous()] gives each mode's amplitude, phase
#' and frequency, [hilbertSpectrum()] their energy over time and frequency,
#' [analyticSignal()] the analytic signal of any signal.
#'
#' @section Many signals, many cores, progress:
#' A matrix or a list of signals gives a list of results, one per signal.
#' Ensembles and many signals run on native threads on the cores of one
#' machine, and across machines through the future framework, where the
#' user's [future::plan()] decides ([morvik-parallel]); the bits are the same
#' either way. Long work reports its
#' progress through progressr: call `progressr::handlers(global = TRUE)` once
#' (in `Rscript`, also `options(progressr.enable = TRUE)`).
#'
#' @section Periodic splines:
#' [periodicSplineFit()] fits a periodic spline by least squares,
#' [periodicSpline()] makes one from its coefficients, [periodicBasisMatrix()]
#' samples the basis.
#'
#' @section Building blocks:
#' The native routines underneath, one front each, documented but left out of
#' the help index:
#' * [extrema()]: maxima and minima of a signal, with end anchors.
#' * [notAKnotSpline()]: the not-a-knot cubic spline through points.
#' * [periodicBasisPieces()], [combineBasisPieces()]: the periodic B-spline
#'   basis as polynomial pieces, and weighted sums of it.
#' * [normalSystem()], [solveNormalSystem()]: normal equations of a sparse
#'   basis and their sparse LU solve.
#' * [minNormLeastSquares()]: dense minimum-norm least squares.
#'
#' @useDynLib morvik, .registration = TRUE, .fixes = "C_"
#' @importFrom Rcpp evalCpp
"_PACKAGE"
