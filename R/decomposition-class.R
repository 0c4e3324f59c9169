# The result that every decomposition of the package returns, and its
# methods. A decomposition is a list of class "emd" (with a leading class
# naming the method for the other decompositions, such as "tvfemd"):
#   imf       the modes, an N x K matrix with columns "IMF1", ..., fastest first;
#   residue   what is left, length N;
#   signal    the signal as a plain double vector;
#   time      the time of each sample (time(x) for a time series, else 1..N);
#   tsp       the time series' tsp (start, end, samples per unit of time), or
#             NULL for a signal without a time of its own;
#   unit      the name of the unit of time (see time_unit()), which the
#             methods label time and frequency with;
#   nsift     the number of sifts of each mode;
#   modes     a data frame with one row per mode: 'sifts', 'stop' (why sifting
#             of the mode ended) and the method's own diagnostics;
#   method    "emd", "tvf", "eemd" or "ceemdan";
#   settings  the method's parameters;
#   call      the call.
# rowSums(imf) + residue is the signal, up to rounding (exactly for emd()).
# 'time' is as signal_time() gives it.

new_decomposition <- function(imf, residue, signal, time, modes, method, settings, call,
                              class = character()) {
  k <- ncol(imf)
  labels <- if (k > 0L) paste0("IMF", seq_len(k))
  # Named already by the caller, a large matrix is not copied to name it.
  if (!identical(colnames(imf), labels)) colnames(imf) <- labels
  rownames(modes) <- NULL
  tsp <- time_tsp(time)
  structure(list(imf = imf, residue = residue, signal = signal, time = plain_time(time),
                 tsp = tsp, unit = time_unit(tsp), nsift = as.integer(modes$sifts),
                 modes = modes, method = method, settings = settings, call = call),
            class = c(class, "emd"))
}

#' Summary of an empirical mode decomposition
#'
#' @param object An object returned by [emd()], [tvfDecompose()], [eemd()] or
#'   [ceemdan()].
#' @param unit The name of the unit of the series' time, for the mean periods
#'   (`"year"`, `"second"`, ...). By default the decomposition's own,
#'   `object$unit`: `"sample"` for a plain vector, `"year"` for a time series
#'   of 4 or 12 samples per unit of time (quarterly, monthly), and
#'   `"unit of time"` for other time series. It names the unit only: the
#'   periods are in the series' time whatever the name.
#' @param ... Not used.
#' @return An object of class `"summary.emd"`: a list with `modes`, a data
#'   frame with one row per mode and one for the residue, giving the number of
#'   sifts and why sifting stopped, the numbers of maxima and minima
#'   (interior ones) and of zero crossings, the mean period in the unit of
#'   time (twice the record's duration over the zero crossings, `NA` without
#'   crossings) and the variance of the component as a percentage of the
#'   signal's variance (the residue's `stop` is `"max.imf"` when `max.imf`
#'   ended the decomposition while the residue still had interior extrema,
#'   `NA` otherwise); `unit`; `unfinished`, the residue's numbers of maxima
#'   and minima in that case (`NULL` otherwise); `orthogonality`, the
#'   orthogonality index of Huang et al. (1998) of the modes and the residue;
#'   and `reconstruction`, the largest absolute difference between the signal
#'   and the sum of its components.
#'
#'   The orthogonality index is the sum of the products `sum(c[j] * c[k])`
#'   of every two different components, divided by `sum((x - mean(x))^2)`:
#'   0 for orthogonal components, negative when components cancel each other.
#'   The signal's mean is taken out of the signal and of the residue first,
#'   as it would otherwise dominate every product with the residue.
#' @examples
#' x <- sin(seq(0, 60, by = 0.1)) + sin(seq(0, 6, by = 0.01))
#' summary(emd(x))
#' # A monthly series: mean periods in years
#' summary(emd(co2))
#' @export
summary.emd <- function(object, unit = NULL, ...) {
  unit <- check_unit(unit, object$unit)
  parts <- cbind(object$imf, residue = object$residue)
  n <- nrow(parts)
  step <- time_step(object$tsp)
  one <- function(v) {
    turns <- turning_points(as.double(v))
    zc <- zero_crossings(v)
    c(maxima = length(turns$max.pos), minima = length(turns$min.pos),
      zero.crossings = zc, mean.period = if (zc > 0L) 2 * n * step / zc else NA_real_)
  }
  stats_by_part <- if (n >= 2L) t(vapply(seq_len(ncol(parts)), function(i) one(parts[, i]),
                                          numeric(4))) else matrix(NA_real_, ncol(parts), 4L)
  signal_var <- if (n >= 2L) stats::var(object$signal) else NA_real_
  part_var <- if (n >= 2L) unname(apply(parts, 2L, stats::var)) else NA_real_
  unfinished <- unfinished_residue(object)
  modes <- data.frame(component = colnames(parts),
                      sifts = c(object$nsift, NA_integer_),
                      stop = c(as.character(object$modes$stop),
                               if (is.null(unfinished)) NA_character_ else "max.imf"),
                      maxima = as.integer(stats_by_part[, 1L]),
                      minima = as.integer(stats_by_part[, 2L]),
                      zero.crossings = as.integer(stats_by_part[, 3L]),
                      mean.period = stats_by_part[, 4L],
                      variance.pct = 100 * part_var / signal_var)
  structure(list(modes = modes, n = n, unit = unit, method = object$method,
                 settings = object$settings, unfinished = unfinished,
                 orthogonality = orthogonality_index(parts, object$signal),
                 reconstruction = max(0, abs(rowSums(parts) - object$signal))),
            class = "summary.emd")
}

# The orthogonality index of the components (columns of 'parts', the residue
# last) of 'signal', with the signal's mean taken out of the residue and the
# signal: the off-diagonal sum of their Gram matrix over the signal's energy.
orthogonality_index <- function(parts, signal) {
  energy <- sum((signal - mean(signal))^2)
  if (ncol(parts) < 2L || !(energy > 0)) return(NA_real_)
  parts[, ncol(parts)] <- parts[, ncol(parts)] - mean(signal)
  gram <- crossprod(parts)
  (sum(gram) - sum(diag(gram))) / energy
}

#' @rdname summary.emd
#' @param x A decomposition, for `print.emd()`, or an object returned by
#'   `summary.emd()`.
#' @param digits Significant digits to print.
#' @export
print.summary.emd <- function(x, digits = 3L, ...) {
  cat(sprintf("%s of %d samples into %d modes and a residue\n",
              decomposition_title(x$method), x$n, nrow(x$modes) - 1L))
  cat(sprintf("Mean periods in %s\n\n", unit_plural(x$unit)))
  # Numbers in fixed notation with 'digits' significant digits, so that a
  # column of shares from 98 % down to 0.001 % reads as percentages.
  table <- x$modes
  for (column in c("mean.period", "variance.pct"))
    table[[column]] <- formatC(table[[column]], digits = digits, format = "fg")
  print(table, row.names = FALSE, right = TRUE)
  if (!is.null(x$unfinished)) cat("\n", unfinished_line(x$settings$max.imf, x$unfinished), sep = "")
  cat(sprintf("\nOrthogonality index: %.3g\n", x$orthogonality))
  cat(sprintf("Largest reconstruction error: %.3g\n", x$reconstruction))
  invisible(x)
}

#' @rdname summary.emd
#' @export
print.emd <- function(x, ...) {
  k <- ncol(x$imf)
  n <- length(x$signal)
  cat(sprintf("%s of %d samples: %d mode%s and a residue\n", decomposition_title(x$method),
              n, k, if (k == 1L) "" else "s"))
  if (!is.null(x$tsp) && n > 0L)
    cat(sprintf("Time %s to %s (%s), %g samples per %s\n", format(x$time[1L], digits = 7L),
                format(x$time[n], digits = 7L), unit_plural(x$unit), x$tsp[3L], x$unit))
  if (identical(x$method, "emd")) cat(sifting_line(x$settings))
  if (!is.null(x$settings$trials)) {
    spread <- if (n >= 2L) stats::sd(x$signal) else 0
    cat(sprintf("Ensemble of %d trials, noise %g, seed %d; completeness error %.3g%s\n",
                x$settings$trials, x$settings$noise, x$settings$seed, x$settings$completeness,
                if (spread > 0) sprintf(" (%.3g sd(x))", x$settings$completeness / spread) else ""))
  }
  if (k > 0L) cat("Sifts per mode:", x$nsift, "\n")
  unfinished <- unfinished_residue(x)
  if (!is.null(unfinished)) cat(unfinished_line(x$settings$max.imf, unfinished))
  invisible(x)
}

# The residue's numbers of interior maxima and minima when max.imf ended the
# decomposition of x while the residue could still be sifted; NULL otherwise.
unfinished_residue <- function(x) {
  limit <- x$settings$max.imf
  if (is.null(limit) || ncol(x$imf) < limit || length(x$residue) < 3L ||
      (!is.null(x$settings$end) && x$settings$end != "max.imf")) return(NULL)
  turns <- turning_points(as.double(x$residue))
  count <- c(maxima = length(turns$max.pos), minima = length(turns$min.pos))
  if (sum(count) < 2L) NULL else count
}

unfinished_line <- function(limit, count) {
  sprintf("max.imf = %d ended the decomposition: the residue still has %d maxima and %d minima\n",
          limit, count[["maxima"]], count[["minima"]])
}

# The line that says how modes were sifted, from the settings of a
# decomposition by emd() or of sift_control().
sifting_line <- function(s) {
  rule <- switch(s$stop.rule,
                 rilling = sprintf("three thresholds %s", paste(format(s$thresholds), collapse = ", ")),
                 sd = sprintf("energy ratio below %g", s$sd.tol),
                 s.number = sprintf("S-number %d", s$s.number),
                 fixed = "fixed number of sifts")
  ends <- if (!is.null(s$boundary)) sprintf(", ends by \"%s\"", s$boundary) else ""
  sprintf("Sifting: %s, at most %d sifts per mode%s\n", rule, s$max.sift, ends)
}

decomposition_title <- function(method) {
  switch(method, emd = "Empirical mode decomposition", tvf = "Time-varying-filter EMD",
         eemd = "Ensemble EMD", ceemdan = "CEEMDAN", "Decomposition")
}

#' Plot an empirical mode decomposition
#'
#' Draws the modes of a decomposition, their instantaneous frequencies, or
#' their Hilbert spectrum. With `type = "modes"` (the default) the signal, its
#' modes and the residue are drawn in stacked panels over a common time axis;
#' `"frequency"` draws the instantaneous frequency of each mode likewise (see
#' [plot.instantaneous()]), and `"spectrum"` the Hilbert spectrum of the modes
#' with its marginal spectrum (see [plot.hilbertSpectrum()]), or the spectrum
#' given as `spectrum`.
#'
#' The panels are labelled at their right, the time axis with its unit, and
#' tick labels keep clear of the panels' edges, so that those of neighbouring
#' panels never meet. Records of any length draw fast: where there are more
#' samples than the plot has columns of pixels, each column draws its first,
#' lowest, highest and last sample only, which covers the same pixels as all
#' of them (four columns to a pixel, and at least 300 to an inch on vector
#' devices such as [grDevices::pdf()]).
#'
#' @param x A decomposition, as returned by [emd()], [tvfDecompose()],
#'   [eemd()] or [ceemdan()].
#' @param which Numbers of the modes to draw (all by default).
#' @param main Title over the plot (`NULL` or `""` for none), by default the
#'   name of the decomposition; with `type = "frequency"` or `"spectrum"`
#'   followed by what is drawn.
#' @param col Colour of the curves (with `type = "spectrum"`, the colours of
#'   the scale, see [plot.hilbertSpectrum()]).
#' @param type `"modes"`, `"frequency"` or `"spectrum"`: what to draw.
#' @param unit The name of the unit of time, for the labels; by default
#'   `x$unit` (see [summary.emd()]).
#' @param ylab With `type = "modes"`, what the values are, with their unit
#'   (`"CO2 (ppm)"`, say), written beside the panels; none by default.
#' @param spectrum With `type = "spectrum"`, a spectrum of the modes already
#'   computed by [hilbertSpectrum()], drawn instead of computing one.
#' @param ... Further graphical parameters passed to [graphics::lines()]
#'   (`xlim` and `ylim` set the limits of every panel); with
#'   `type = "frequency"` also the arguments `extend` and `amplitude.tol` of
#'   [instantaneous()], with `type = "spectrum"` those of [hilbertSpectrum()]
#'   (`frequencies`, `times`, `log`, ...) and of [plot.hilbertSpectrum()]
#'   (`what`, `scale`, `zlim`).
#' @return `x`, invisibly.
#' @examples
#' x <- sin(seq(0, 60, by = 0.1)) + sin(seq(0, 6, by = 0.01))
#' d <- emd(x)
#' plot(d)
#' plot(d, type = "frequency")
#' s <- hilbertSpectrum(d, frequencies = seq(0, 0.05, by = 0.001))
#' plot(d, type = "spectrum", spectrum = s)
#' # A monthly series: time in years
#' plot(emd(co2), ylab = "CO2 (ppm)")
#' @export
plot.emd <- function(x, which = NULL, main = decomposition_title(x$method), col = "grey20",
                     type = c("modes", "frequency", "spectrum"), unit = NULL, ylab = NULL,
                     spectrum = NULL, ...) {
  type <- check_choice(type, "type", c("modes", "frequency", "spectrum"))
  if (is.null(which)) which <- seq_len(ncol(x$imf)) else check_modes(which, ncol(x$imf))
  main <- check_title(main)
  unit <- check_unit(unit, x$unit)
  if (!is.null(ylab)) ylab <- check_title(ylab, "ylab")
  if (length(x$signal) == 0L) stop_arg("'x' has no samples to draw")
  if (!is.null(spectrum)) {
    if (type != "spectrum") stop_arg("'spectrum' is drawn with type = \"spectrum\" only")
    if (!inherits(spectrum, "hilbertSpectrum"))
      stop_arg("'spectrum' must be a spectrum computed by hilbertSpectrum()")
  }
  if (type == "modes") {
    panels <- c(list(signal = x$signal),
                stats::setNames(lapply(which, function(i) x$imf[, i]), colnames(x$imf)[which]),
                list(residue = x$residue))
    stacked_panels(x$time, panels, main = main, col = col, xlab = time_label(unit), ylab = ylab,
                   ...)
    return(invisible(x))
  }
  if (!is.null(spectrum)) {
    shown <- if (nzchar(main)) sprintf("%s: Hilbert spectrum", main) else ""
    plot.hilbertSpectrum(spectrum, main = shown, ...)
    return(invisible(x))
  }
  # The analysis' own arguments go to it, the rest to the plot.
  dots <- list(...)
  given <- if (is.null(names(dots))) character(length(dots)) else names(dots)
  analysis <- if (type == "frequency") c("extend", "amplitude.tol")
              else setdiff(names(formals(hilbertSpectrum)), c("x", "which", "unit"))
  mine <- given %in% analysis
  modes <- x
  modes$imf <- x$imf[, which, drop = FALSE]
  if (type == "frequency") {
    ins <- do.call(instantaneous_fields, c(list(modes), dots[mine],
                                           list(unit = unit, fields = c("amplitude", "frequency"))))
    shown <- if (nzchar(main)) sprintf("%s: instantaneous frequency", main) else ""
    do.call(plot.instantaneous, c(list(ins, main = shown, col = col), dots[!mine]))
  } else {
    spectrum <- do.call(hilbertSpectrum, c(list(modes), dots[mine], list(unit = unit)))
    shown <- if (nzchar(main)) sprintf("%s: Hilbert spectrum", main) else ""
    do.call(plot.hilbertSpectrum, c(list(spectrum, main = shown), if (!missing(col)) list(col = col),
                                    dots[!mine]))
  }
  invisible(x)
}

#' Modes as time series, data frames and partial sums
#'
#' A decomposition in R's own forms. `as.ts()` gives the modes and the residue
#' as a multiple time series with the time of the decomposed series (or of
#' its samples, 1 to N, for a plain vector); `as.data.frame()` a data frame
#' of the time, the signal, the modes and the residue, one column each
#' (`format = "wide"`) or stacked for grouped plots and models (`"long"`);
#' `reconstruct()` the sum of some of the modes, with or without the residue:
#' without the fastest mode a denoised signal, without the residue a
#' detrended one, a band of modes an oscillation on its own.
#'
#' @param x A decomposition, as returned by [emd()], [tvfDecompose()],
#'   [eemd()] or [ceemdan()].
#' @param ... Not used.
#' @return `as.ts()`: an `"mts"` time series with the columns `IMF1`, ...,
#'   `residue`. `as.data.frame()`: with `format = "wide"` the columns `time`,
#'   `signal`, `IMF1`, ..., `residue`; with `"long"` the columns `time`,
#'   `component` (a factor of the levels `signal`, `IMF1`, ..., `residue`) and
#'   `value`. `reconstruct()`: the sum, a time series with the series' time
#'   when the decomposed signal was one, else a numeric vector.
#' @examples
#' d <- emd(co2)
#' head(as.ts(d))
#' head(as.data.frame(d))
#' str(as.data.frame(d, format = "long"))
#' # The series without its fastest mode, and its seasonal oscillation alone
#' smooth <- reconstruct(d, -1, residue = TRUE)
#' seasonal <- reconstruct(d, 1:2)
#' ts.plot(co2, smooth, col = c("grey", "firebrick"))
#' @name decomposition-forms
NULL

#' @rdname decomposition-forms
#' @exportS3Method stats::as.ts
as.ts.emd <- function(x, ...) {
  tsp <- if (is.null(x$tsp)) c(1, length(x$signal), 1) else x$tsp
  stats::ts(cbind(x$imf, residue = x$residue), start = tsp[1L], frequency = tsp[3L])
}

#' @rdname decomposition-forms
#' @param row.names,optional Not used: the rows are the samples.
#' @param format `"wide"` (one column per component) or `"long"` (the
#'   components stacked).
#' @export
as.data.frame.emd <- function(x, row.names = NULL, optional = FALSE, ...,
                              format = c("wide", "long")) {
  format <- check_choice(format, "format", c("wide", "long"))
  parts <- cbind(signal = x$signal, x$imf, residue = x$residue)
  if (format == "wide") return(data.frame(time = x$time, parts, check.names = FALSE))
  data.frame(time = rep(x$time, ncol(parts)),
             component = factor(rep(colnames(parts), each = nrow(parts)), levels = colnames(parts)),
             value = as.vector(parts))
}

#' @rdname decomposition-forms
#' @param which The modes to add up: their numbers, or negative numbers for
#'   all modes but those (`-1`: all but the fastest). All modes by default.
#' @param residue Whether the residue is added too.
#' @export
reconstruct <- function(x, which = NULL, residue = FALSE) {
  if (!inherits(x, "emd"))
    stop_arg("'x' must be a decomposition, as emd(), tvfDecompose(), eemd() or ceemdan() return it")
  k <- ncol(x$imf)
  if (is.null(which)) {
    which <- seq_len(k)
  } else if (is.numeric(which) && length(which) > 0L && !anyNA(which) && all(which < 0)) {
    check_modes(-which, k)
    which <- setdiff(seq_len(k), -which)
  } else {
    check_modes(which, k)
  }
  check_flag(residue, "residue")
  total <- rowSums(x$imf[, which, drop = FALSE])
  if (residue) total <- total + x$residue
  if (is.null(x$tsp)) total else stats::ts(total, start = x$tsp[1L], frequency = x$tsp[3L])
}
