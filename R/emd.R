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
#' interior extrema left. The rule is chosen by `stop.rule` alone: giving a
#' setting of another rule (`sd.tol` with the default rule, say) is an error.
#' [sift_control()] holds the same settings, for the ensembles.
#'
#' The samples are taken as equally spaced. Beyond the ends of the record the
#' envelopes need points that the signal does not give; `boundary` says where
#' they come from:
#' * `"extremum"` (the default): the extrema reflected at the outermost
#'   extremum, three of each kind beyond each end (Rilling, Flandrin and
#'   Goncalves 2003), which continues an oscillation as it was going; where
#'   that would leave the end sample outside the envelopes (the end sample
#'   lies below the first minimum while the outermost extremum is a maximum,
#'   or above the first maximum while it is a minimum), or would not reach
#'   the end, the signal is reflected at its end sample instead;
#' * `"mirror"`: the extrema of the signal reflected at its end sample, three
#'   of each kind, the end sample itself being a maximum or a minimum of the
#'   reflected signal;
#' * `"periodic"`: the extrema of the signal repeated with the period of its
#'   length (for a record of whole periods);
#' * `"anchors"`: the first and the last sample in both envelopes, moved out
#'   to the straight line through the two nearest extrema when that passes
#'   beyond them (see [extrema()]); the envelopes of earlier versions, bit
#'   for bit.
#'
#' With every boundary but `"anchors"` an extremum on a sample is placed at
#' the vertex of the parabola through it and its two neighbours, which takes
#' the envelopes through the crests of the oscillation rather than through
#' the samples nearest them (on a tone of 12.5 samples per period, the
#' sampled crests lie up to 3 % below the true ones). Either way the
#' envelope is the not-a-knot cubic spline through the points, evaluated at
#' the samples. Measured on real series and on signals with known parts
#' (`bench/emd-ends.R`), `"extremum"` gave the most nearly orthogonal modes
#' and the smallest errors at the ends.
#'
#' The decomposition ends when what is left has fewer than two interior
#' extrema, when its envelopes are within `residue.tol` of each other, or
#' after `max.imf` modes. A mode is kept only when it holds more than a
#' negligible share of the energy: the last modes whose sums of squares are
#' each at most `energy.tol` times the signal's (about its mean) are added
#' to the residue, as what is left of a tone once the tone is taken out
#' (differences at the ends, a few parts in a million) is no mode. A small
#' mode that comes before a larger one is kept.
#'
#' The signal is scaled by a power of two before sifting, so that the
#' decomposition of `2^k * x` is `2^k` times that of `x`, to the last bit,
#' for any scale that the result can be represented at.
#'
#' @param x A numeric vector or time series of finite values (its time is
#'   kept for plotting); or many signals: a matrix (one signal per column,
#'   also when it has one column), a list or a data frame, to decompose each
#'   with the same arguments, side by side on native threads, or through the
#'   future framework under a parallel [future::plan()] (see
#'   [morvik-parallel]).
#' @param max.imf The largest number of modes to extract (default 10).
#' @param max.sift The largest number of sifts per mode (default 30).
#' @param stop.rule `"rilling"`, `"sd"`, `"s.number"` or `"fixed"`, see
#'   Details.
#' @param thresholds The thresholds `c(theta1, theta2, alpha)` of the
#'   `"rilling"` rule (default `c(0.05, 0.5, 0.05)`).
#' @param sd.tol Threshold of the `"sd"` rule (default 0.2), finite.
#' @param s.number Number of consecutive sifts of the `"s.number"` rule
#'   (default 4).
#' @param residue.tol The decomposition ends when the envelopes of what is
#'   left are nowhere further apart than `residue.tol` times the largest
#'   magnitude of the signal (default `1e-10`): what is left then is rounding
#'   noise. 0 turns this off.
#' @param boundary How the envelopes go on beyond the ends of the record:
#'   `"extremum"`, `"mirror"`, `"periodic"` or `"anchors"`, see Details.
#' @param energy.tol The last modes whose energies are each at most
#'   `energy.tol` times the signal's (its sum of squares about its mean) are
#'   added to the residue (default `1e-6`); 0 keeps every mode.
#' @param threads For many signals: the number of native threads that
#'   decompose them side by side in the session (under the `sequential`
#'   plan), or `NULL` for the option `morvik.threads`, else
#'   [parallelly::availableCores()]; see [morvik-parallel].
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
#'   \item{settings}{the stopping rule and its parameters, `boundary`,
#'     `residue.tol`, `energy.tol`, and `end`, why the decomposition ended:
#'     `"max.imf"`, `"extrema"` (the residue has fewer than two interior
#'     extrema) or `"negligible"` (see `residue.tol` and `energy.tol`); when
#'     `max.imf` ended it with a residue that still has extrema, `print()`
#'     and `summary()` say so, with their numbers;}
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
#' @seealso [summary.emd()], [plot.emd()], [sift_control()].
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
                residue.tol = 1e-10, boundary = c("extremum", "mirror", "periodic", "anchors"),
                energy.tol = 1e-6, threads = NULL) {
  sifting <- new_sift_control(stop.rule, max.sift, thresholds, sd.tol, s.number, boundary,
                              given = c(thresholds = !missing(thresholds), sd.tol = !missing(sd.tol),
                                        s.number = !missing(s.number)))
  check_count(max.imf, "max.imf", 0)
  check_number(residue.tol, "residue.tol", 0, finite = TRUE)
  check_number(energy.tol, "energy.tol", 0, 1)
  check_threads(threads)
  decompose(x, "emd_signal", sifting = sifting, max.imf = as.integer(max.imf),
            residue.tol = residue.tol, energy.tol = energy.tol, call = match.call(),
            modes = function(n) max.imf, batch = "emd_signals", threads = threads)
}

# The end conditions of the envelopes, the default first.
boundaries <- c("extremum", "mirror", "periodic", "anchors")

# The decomposition of one signal, already checked.
emd_signal <- function(x, sifting, max.imf, residue.tol, energy.tol, progress) {
  steps <- min(max.imf, 64L)
  step <- if (progress) progressr::progressor(steps = steps)
  out <- emd_engine(as.double(x), sifting, residue.tol, max.imf, energy.tol = energy.tol,
                    progress = if (progress) function(k) step(sprintf("mode %d", k)))
  # A decomposition with fewer modes than max.imf still ends its bar.
  sifted <- out$sifted
  if (progress && sifted < steps) step(amount = steps - sifted)
  emd_decomposition(x, out, sifting, max.imf, residue.tol, energy.tol, "x")
}

# The decompositions of many signals, already checked, side by side on this
# process's native threads; step() after each.
emd_signals <- function(signals, labels, sifting, max.imf, residue.tol, energy.tol, threads, step) {
  settings <- c(unclass(sifting), list(residue.tol = residue.tol, energy.tol = energy.tol,
                                       max.imf = max.imf, threads = thread_count(threads)))
  outs <- run_job(.Call(C_signals_emd, lapply(signals, as.double), settings), step)
  lapply(seq_along(signals), function(i) {
    out <- outs[[i]]
    outs[i] <- list(NULL)
    emd_decomposition(signals[[i]], engine_output(out$result, out$diagnostics, max.imf), sifting,
                      max.imf, residue.tol, energy.tol, labels[i])
  })
}

# The "emd" object of signal x from the engine's output (see emd_engine());
# 'label' names x in messages.
emd_decomposition <- function(x, out, sifting, max.imf, residue.tol, energy.tol, label) {
  if (!out$finite)
    stop_morvik("morvik_overflow_error", "the modes of '%s' exceed the range of doubles; scale '%s' down",
                label, label)
  time <- signal_time(x)
  signal <- as.double(x)
  diag <- out$diagnostics
  modes <- data.frame(sifts = as.integer(diag[, "sifts"]),
                      stop = c(sifting$stop.rule, "extrema", "max.sift")[diag[, "stop"]],
                      criterion = diag[, "criterion"],
                      extrema = as.integer(diag[, "extrema"]),
                      zero.crossings = as.integer(diag[, "zero.crossings"]))
  settings <- list(stop.rule = sifting$stop.rule, max.imf = max.imf, max.sift = sifting$max.sift,
                   thresholds = sifting$thresholds, sd.tol = sifting$sd.tol,
                   s.number = sifting$s.number, boundary = sifting$boundary,
                   residue.tol = residue.tol, energy.tol = energy.tol, end = out$end)
  new_decomposition(out$imf, out$residue, signal, time, modes = modes, method = "emd",
                    settings = settings, call = NULL)
}

#' Settings of the sifting
#'
#' Collects the settings that say when the sifting of a mode stops, for
#' [eemd()] and [ceemdan()] (their argument `sifting`); [emd()] builds the
#' same object from its own arguments. The rules are described in [emd()].
#'
#' `boundary` says how the envelopes go on beyond the ends of the record
#' (see [emd()]); the ensembles sift with it too.
#'
#' A setting belongs to one rule: `thresholds` to `"rilling"`, `sd.tol` to
#' `"sd"`, `s.number` to `"s.number"`. Giving a setting of another rule than
#' `stop.rule` is an error, so that a rule is never chosen, or a setting
#' ignored, without a word: `sift_control(stop.rule = "sd", sd.tol = 0.1)`.
#'
#' @param stop.rule `"rilling"` (the default), `"sd"`, `"s.number"` or
#'   `"fixed"`.
#' @param max.sift The largest number of sifts per mode (with `"fixed"`, the
#'   number of sifts).
#' @param thresholds `c(theta1, theta2, alpha)` of the `"rilling"` rule.
#' @param sd.tol Threshold of the `"sd"` rule, a finite non-negative number.
#' @param s.number Number of consecutive sifts of the `"s.number"` rule.
#' @param boundary `"extremum"` (the default), `"mirror"`, `"periodic"` or
#'   `"anchors"`: the envelopes' end condition, see [emd()].
#' @return An object of class `"sift_control"`: a list with the elements
#'   `stop.rule`, `max.sift`, `thresholds`, `sd.tol`, `s.number` and
#'   `boundary`.
#' @seealso [emd()], [eemd()], [ceemdan()].
#' @examples
#' sift_control()
#' sift_control(stop.rule = "fixed", max.sift = 10)
#' sift_control(stop.rule = "sd", sd.tol = 0.1)
#' @export
sift_control <- function(stop.rule = c("rilling", "sd", "s.number", "fixed"), max.sift = 30L,
                         thresholds = c(0.05, 0.5, 0.05), sd.tol = 0.2, s.number = 4L,
                         boundary = c("extremum", "mirror", "periodic", "anchors")) {
  new_sift_control(stop.rule, max.sift, thresholds, sd.tol, s.number, boundary,
                   given = c(thresholds = !missing(thresholds), sd.tol = !missing(sd.tol),
                             s.number = !missing(s.number)))
}

# The checked settings; 'given' says which of the rules' own settings the
# user gave.
new_sift_control <- function(stop.rule, max.sift, thresholds, sd.tol, s.number, boundary, given) {
  rules <- c("rilling", "sd", "s.number", "fixed")
  stop.rule <- check_choice(stop.rule, "stop.rule", rules)
  boundary <- check_choice(boundary, "boundary", boundaries)
  check_count(max.sift, "max.sift", 1)
  check_thresholds(thresholds)
  check_number(sd.tol, "sd.tol", 0, finite = TRUE)
  check_count(s.number, "s.number", 1)
  owner <- c(thresholds = "rilling", sd.tol = "sd", s.number = "s.number")
  foreign <- given & owner[names(given)] != stop.rule
  if (any(foreign)) {
    setting <- names(given)[foreign][1L]
    stop_arg("'%s' is a setting of stop.rule = \"%s\", not of \"%s\": give stop.rule = \"%s\" with it",
             setting, owner[[setting]], stop.rule, owner[[setting]])
  }
  structure(list(stop.rule = stop.rule, max.sift = as.integer(max.sift),
                 thresholds = as.double(thresholds), sd.tol = sd.tol, s.number = as.integer(s.number),
                 boundary = boundary),
            class = "sift_control")
}

#' @rdname sift_control
#' @param x A `"sift_control"` object.
#' @param ... Not used.
#' @export
print.sift_control <- function(x, ...) {
  cat(sifting_line(x))
  invisible(x)
}

# 'sifting' as a caller gave it: an object of sift_control().
check_sifting <- function(sifting) {
  if (!inherits(sifting, "sift_control")) stop_arg("'sifting' must be made by sift_control()")
}

# The sifting engine under emd(), for callers that have checked their input:
# 'x' a double vector of finite values, 'sifting' a sift_control(). Sifts up
# to 'max.imf' modes, calling progress(k) after mode k when it is given; the
# decomposition also ends at a residue whose envelopes stay within
# 'residue.tol' times the signal's largest magnitude (0: never); the last
# modes of at most 'energy.tol' times the signal's energy about its mean go
# to the residue (0: none). Returns a list of
#   imf          the modes, an n x K matrix without column names;
#   residue      what is left;
#   diagnostics  a K x 5 matrix: sifts, stop (1 the rule, 2 too few extrema,
#                3 the sift limit), criterion, extrema, zero.crossings;
#   end          why the last mode was the last: "max.imf", "extrema" (the
#                residue has fewer than two interior extrema) or "negligible";
#   finite       whether every value of imf and residue is finite;
#   sifted       the number of modes sifted, kept or not.
# The engine's work space is released before the result is allocated, and its
# lists shrink with each mode's extrema, so the peak memory is about the modes
# sifted plus one or two times the signal's (11 copies for 10 modes sifted at
# 1e7 samples, 11 for 9 at 1e6).
emd_engine <- function(x, sifting, residue.tol, max.imf, progress = NULL, energy.tol = 0) {
  settings <- c(unclass(sifting), list(residue.tol = residue.tol, energy.tol = energy.tol))
  engine <- .Call(C_sift_engine_new, x, settings)
  rows <- vector("list", min(max.imf, 64L))
  k <- 0L
  while (k < max.imf) {
    d <- .Call(C_sift_engine_next, engine)
    if (is.null(d)) break
    k <- k + 1L
    rows[[k]] <- d
    if (!is.null(progress)) progress(k)
  }
  out <- .Call(C_sift_engine_result, engine, 0L)
  engine_output(out, matrix(as.double(unlist(rows[seq_len(k)])), ncol = 5L, byrow = TRUE), max.imf)
}

# emd_engine()'s value from the engine's list(modes, residue, end, finite,
# kept) and the diagnostics of the modes sifted, one row each; 'sifted'
# counts them, kept or not.
engine_output <- function(out, diagnostics, max.imf) {
  kept <- out[[5L]]
  sifted <- nrow(diagnostics)
  diagnostics <- diagnostics[seq_len(kept), , drop = FALSE]
  dimnames(diagnostics) <- list(NULL, c("sifts", "stop", "criterion", "extrema", "zero.crossings"))
  list(imf = out[[1L]], residue = out[[2L]], diagnostics = diagnostics,
       end = if (kept == max.imf) "max.imf" else c("extrema", "negligible")[out[[3L]]],
       finite = out[[4L]], sifted = sifted)
}
