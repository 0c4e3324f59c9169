#' Empirical mode decomposition
#'
#' Sifts a signal into intrinsic mode functions (modes) and a residue. Each
#' mode is found by sifting: the upper envelope (the not-a-knot cubic spline
#' through the maxima, see [extrema()] and [notAKnotSpline()]) and the lower
#' envelope (through the minima) are drawn, and their mean is subtracted,
#' until a stopping rule holds. The mode is then taken out of the signal and
#' the next mode is sifted from what is left. The decomposition ends when what
#' is left, the residue, has fewer than two interior extrema, when it is
#' negligible (see `residue.tol`), or when `max.imf` modes have been found.
#'
#' Sifting of a mode stops after `max.sift` sifts, or earlier by the rule
#' `stop.rule`. With m the mean of the two envelopes and a half their
#' distance:
#' * `"rilling"` (the default), the three-threshold rule of Rilling, Flandrin
#'   and Goncalves (2003): with `thresholds = c(theta1, theta2, alpha)`,
#'   sifting stops once `|m| <= theta1 * a` holds at all but a fraction
#'   `alpha` of the samples and `|m| <= theta2 * a` at every sample (the two
#'   end samples, where the envelopes are anchored, are not judged).
#' * `"sd"`: when `sum(m^2) / sum(h^2)`, the energy of the mean envelope
#'   relative to that of the signal h it is subtracted from, falls below
#'   `sd.tol`. This is an energy ratio, not the point-by-point standard
#'   deviation of Huang et al. (1998), and their thresholds of 0.2 to 0.3 do
#'   not carry over: an energy ratio of 0.2 stops after very few sifts.
#' * `"s.number"`: when, for `s.number` sifts in a row, the numbers of
#'   extrema and of zero crossings have stayed the same.
#' * `"fixed"`: after exactly `max.sift` sifts.
#'
#' The first three rules stop only at a mode whose numbers of interior
#' extrema and of zero crossings differ by at most one, the counting test of
#' an intrinsic mode function. On long noisy signals that test and the
#' bound `theta2` at every sample are seldom met, and `max.sift` ends most
#' modes. Sifting also stops when the sifted signal has fewer than two
#' interior extrema left. When `stop.rule` is not given, giving
#' `sd.tol` or `s.number` selects their rule: `emd(x, max.sift = 10, sd.tol =
#' 0)` sifts every mode exactly 10 times, as does `stop.rule = "fixed"`.
#'
#' The samples are taken as equally spaced; the envelopes are anchored at the
#' first and the last sample (see [extrema()]). The signal is scaled by a power
#' of two before sifting, so that the decomposition of `2^k * x` is `2^k`
#' times that of `x`, to the last bit, for any scale that the result can be
#' represented at.
#'
#' @param x A numeric vector or time series of finite values (its time is
#'   kept for plotting); or a matrix (one signal per column, also when it has
#'   one column) or a list of signals, to decompose each with the same
#'   arguments, in parallel under a parallel [future::plan()] (see
#'   [morvik-parallel]).
#' @param max.imf The largest number of modes to extract (default 10).
#' @param max.sift The largest number of sifts per mode (default 30).
#' @param stop.rule `"rilling"`, `"sd"`, `"s.number"` or `"fixed"`, see
#'   Details.
#' @param thresholds The thresholds `c(theta1, theta2, alpha)` of the
#'   `"rilling"` rule (default `c(0.05, 0.5, 0.05)`).
#' @param sd.tol Threshold of the `"sd"` rule (default 0.2).
#' @param s.number Number of consecutive sifts of the `"s.number"` rule
#'   (default 4).
#' @param residue.tol The decomposition ends when the envelopes of what is
#'   left are nowhere further apart than `residue.tol` times the largest
#'   magnitude of the signal (default `1e-10`): what is left then is rounding
#'   noise, such as remains after a pure tone has been taken out. 0 turns
#'   this off.
#' @return An object of class `"emd"`, a list with
#'   \item{imf}{a matrix with one column per mode, the fastest first;}
#'   \item{residue}{what is left after the modes are taken out;}
#'   \item{signal}{the signal, as a plain numeric vector;}
#'   \item{time}{the time of each sample (`time(x)` for a time series,
#'     `seq_along(x)` otherwise);}
#'   \item{nsift}{the number of sifts of each mode;}
#'   \item{modes}{a data frame with one row per mode: `sifts`; `stop`, why
#'     sifting ended (the rule's name, `"extrema"` or `"max.sift"`);
#'     `criterion`, the rule's measure after the last sift (for `"rilling"`
#'     the fraction of samples beyond `theta1`, for `"sd"` and `"fixed"` the
#'     energy ratio, for `"s.number"` the count of settled sifts); and
#'     `extrema` and `zero.crossings`, the mode's numbers of interior extrema
#'     and of zero crossings;}
#'   \item{method}{`"emd"`;}
#'   \item{settings}{the stopping rule and its parameters;}
#'   \item{call}{the call.}
#'   The modes and the residue add up to the signal, up to rounding:
#'   `rowSums(imf) + residue` equals `signal`. For a matrix or a list, a list
#'   of such objects, one per signal, named after the columns or elements.
#' @references Huang, N. E. et al. (1998). The empirical mode decomposition
#'   and the Hilbert spectrum for nonlinear and non-stationary time series
#'   analysis. Proc. R. Soc. Lond. A 454, 903-995.
#'
#'   Rilling, G., Flandrin, P. and Goncalves, P. (2003). On empirical mode
#'   decomposition and its algorithms. IEEE-EURASIP Workshop on Nonlinear
#'   Signal and Image Processing.
#' @seealso [summary.emd()], [plot.emd()].
#' @examples
#' t <- seq(0, 10, length.out = 1000)
#' x <- sin(2 * pi * 8 * t) + 0.5 * sin(2 * pi * t) + 0.1 * t
#' dec <- emd(x)
#' dec
#' dec$modes
#' summary(dec)
#' max(abs(rowSums(dec$imf) + dec$residue - x)) # reconstruction error
#' plot(dec)
#' # Ten sifts for every mode
#' emd(x, stop.rule = "fixed", max.sift = 10)$nsift
#' # Several signals, one decomposition each
#' both <- emd(cbind(a = x, b = rev(x)))
#' sapply(both, function(d) ncol(d$imf))
#' @export
emd <- function(x, max.imf = 10L, max.sift = 30L,
                stop.rule = c("rilling", "sd", "s.number", "fixed"),
                thresholds = c(0.05, 0.5, 0.05), sd.tol = 0.2, s.number = 4L,
                residue.tol = 1e-10) {
  signals <- signal_set(x)
  if (!is.null(signals)) return(decompose_signals(signals, "emd", match.call(), environment(), max.imf))
  if (missing(stop.rule)) {
    chosen <- c(sd = !missing(sd.tol), s.number = !missing(s.number))
    if (all(chosen)) stop_arg("'stop.rule' must be given along with both 'sd.tol' and 's.number'")
    stop.rule <- if (any(chosen)) names(chosen)[chosen] else "rilling"
  }
  stop.rule <- check_choice(stop.rule, "stop.rule", c("rilling", "sd", "s.number", "fixed"))
  check_finite(x, "x")
  check_vector(x, "x")
  check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  check_count(s.number, "s.number", 1)
  check_number(sd.tol, "sd.tol", 0)
  check_number(residue.tol, "residue.tol", 0)
  check_thresholds(thresholds)
  time <- signal_time(x)
  signal <- as.double(x)
  settings <- list(stop.rule = stop.rule, max.imf = as.integer(max.imf),
                   max.sift = as.integer(max.sift), thresholds = as.double(thresholds),
                   sd.tol = sd.tol, s.number = as.integer(s.number), residue.tol = residue.tol)
  progress <- progressr::progressor(steps = min(max.imf, 64L))
  out <- emd_engine(signal, do.call(sift_settings, settings[-2L]), max.imf,
                    progress = function(k) progress(sprintf("mode %d", k)))
  if (!out$finite)
    stop_arg("the modes of 'x' exceed the range of doubles; scale 'x' down")
  diag <- out$diagnostics
  modes <- data.frame(sifts = as.integer(diag[, "sifts"]),
                      stop = c(stop.rule, "extrema", "max.sift")[diag[, "stop"]],
                      criterion = diag[, "criterion"],
                      extrema = as.integer(diag[, "extrema"]),
                      zero.crossings = as.integer(diag[, "zero.crossings"]))
  new_decomposition(out$imf, out$residue, signal, time, modes = modes, method = "emd",
                    settings = settings, call = match.call())
}

# The settings vector of the sifting engine. The arguments are those of
# emd(), already checked.
sift_settings <- function(stop.rule = "rilling", max.sift = 30L, thresholds = c(0.05, 0.5, 0.05),
                          sd.tol = 0.2, s.number = 4L, residue.tol = 1e-10) {
  rule <- match(stop.rule, c("rilling", "sd", "s.number", "fixed")) - 1
  as.double(c(rule, max.sift, sd.tol, s.number, thresholds, residue.tol))
}

# The sifting engine under emd(), for callers that have checked their input:
# 'x' a double vector of finite values, 'settings' from sift_settings(). Sifts
# up to 'max.imf' modes, calling progress(k) after mode k when it is given.
# With 'fill' the matrix has exactly 'max.imf' columns, zero beyond the last
# mode found. Returns a list of
#   imf          the modes, an n x K matrix without column names;
#   residue      what is left;
#   diagnostics  a K x 5 matrix: sifts, stop (1 the rule, 2 too few extrema,
#                3 the sift limit), criterion, extrema, zero.crossings;
#   end          why the last mode was the last: "max.imf", "extrema" (the
#                residue has fewer than two interior extrema) or "negligible";
#   finite       whether every value of imf and residue is finite.
# The engine's work space is released before the result is allocated, so the
# peak memory is about (K + 5) times the signal's.
emd_engine <- function(x, settings, max.imf, fill = FALSE, progress = NULL) {
  engine <- .Call(C_emdEngine, x, settings)
  rows <- vector("list", min(max.imf, 64L))
  k <- 0L
  while (k < max.imf) {
    d <- .Call(C_emdEngineMode, engine)
    if (is.null(d)) break
    k <- k + 1L
    rows[[k]] <- d
    if (!is.null(progress)) progress(k)
  }
  out <- .Call(C_emdEngineResult, engine, if (fill) as.integer(max.imf) else k)
  diagnostics <- matrix(as.double(unlist(rows[seq_len(k)])), ncol = 5L, byrow = TRUE,
                        dimnames = list(NULL, c("sifts", "stop", "criterion", "extrema",
                                                "zero.crossings")))
  list(imf = out[[1L]], residue = out[[2L]], diagnostics = diagnostics,
       end = if (k == max.imf) "max.imf" else c("extrema", "negligible")[out[[3L]]],
       finite = out[[4L]])
}

# Sign changes of h, zero counting as negative, as the sifting counts them.
zero_crossings <- function(h) {
  positive <- h > 0
  sum(positive[-1L] != positive[-length(positive)])
}
