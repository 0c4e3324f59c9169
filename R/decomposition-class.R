# The result that every decomposition of the package returns, and its
# methods. A decomposition is a list of class "emd" (with a leading class
# naming the method for the other decompositions, such as "tvfemd"):
#   imf       the modes, an N x K matrix with columns "IMF1", ..., fastest first;
#   residue   what is left, length N;
#   signal    the signal as a plain double vector;
#   time      the time of each sample (time(x) for a time series, else 1..N);
#   nsift     the number of sifts of each mode;
#   modes     a data frame with one row per mode: 'sifts', 'stop' (why sifting
#             of the mode ended) and the method's own diagnostics;
#   method    "emd", "tvf", "eemd" or "ceemdan";
#   settings  the method's parameters;
#   call      the call.
# rowSums(imf) + residue is the signal, up to rounding (exactly for emd()).

new_decomposition <- function(imf, residue, signal, time, modes, method, settings, call,
                              class = character()) {
  k <- ncol(imf)
  labels <- if (k > 0L) paste0("IMF", seq_len(k))
  # Named already by the caller, a large matrix is not copied to name it.
  if (!identical(colnames(imf), labels)) colnames(imf) <- labels
  rownames(modes) <- NULL
  structure(list(imf = imf, residue = residue, signal = signal, time = time,
                 nsift = as.integer(modes$sifts), modes = modes, method = method,
                 settings = settings, call = call),
            class = c(class, "emd"))
}

#' Summary of an empirical mode decomposition
#'
#' @param object An object returned by [emd()].
#' @param ... Not used.
#' @return An object of class `"summary.emd"`: a list with `modes`, a data
#'   frame with one row per mode and one for the residue, giving the number of
#'   sifts and why sifting stopped, the numbers of maxima and minima
#'   (interior ones) and of zero crossings, the mean period in samples (twice
#'   the number of samples over the zero crossings, `NA` without crossings)
#'   and the variance of the component as a percentage of the signal's
#'   variance (the residue's `stop` is `"max.imf"` when `max.imf` ended the
#'   decomposition while the residue still had interior extrema, `NA`
#'   otherwise); `unfinished`, the residue's numbers of maxima and minima in
#'   that case (`NULL` otherwise); `orthogonality`, the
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
#' @export
summary.emd <- function(object, ...) {
  parts <- cbind(object$imf, residue = object$residue)
  n <- nrow(parts)
  one <- function(v) {
    turns <- turning_points(as.double(v))
    zc <- zero_crossings(v)
    c(maxima = length(turns$max.pos), minima = length(turns$min.pos),
      zero.crossings = zc, mean.period = if (zc > 0L) 2 * n / zc else NA_real_)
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
  structure(list(modes = modes, n = n, method = object$method, settings = object$settings,
                 unfinished = unfinished, orthogonality = orthogonality_index(parts, object$signal),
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
  cat(sprintf("%s of %d samples into %d modes and a residue\n\n",
              decomposition_title(x$method), x$n, nrow(x$modes) - 1L))
  print(x$modes, digits = digits, row.names = FALSE)
  if (!is.null(x$unfinished)) cat("\n", unfinished_line(x$settings$max.imf, x$unfinished), sep = "")
  cat(sprintf("\nOrthogonality index: %.3g\n", x$orthogonality))
  cat(sprintf("Largest reconstruction error: %.3g\n", x$reconstruction))
  invisible(x)
}

#' @rdname summary.emd
#' @export
print.emd <- function(x, ...) {
  k <- ncol(x$imf)
  cat(sprintf("%s of %d samples: %d mode%s and a residue\n", decomposition_title(x$method),
              length(x$signal), k, if (k == 1L) "" else "s"))
  if (identical(x$method, "emd")) cat(sifting_line(x$settings))
  if (!is.null(x$settings$trials))
    cat(sprintf("Ensemble of %d trials, noise %g, seed %d; completeness error %.3g\n",
                x$settings$trials, x$settings$noise, x$settings$seed, x$settings$completeness))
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
#' with its marginal spectrum (see [plot.hilbertSpectrum()]).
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
#' @param ... Further graphical parameters passed to [graphics::plot()]; with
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
#' plot(d, type = "spectrum", frequencies = seq(0, 0.05, by = 0.001))
#' @export
plot.emd <- function(x, which = seq_len(ncol(x$imf)), main = decomposition_title(x$method),
                     col = "grey20", type = c("modes", "frequency", "spectrum"), ...) {
  type <- check_choice(type, "type", c("modes", "frequency", "spectrum"))
  if (!missing(which)) check_modes(which, ncol(x$imf))
  main <- check_title(main)
  if (type == "modes") {
    panels <- c(list(signal = x$signal),
                stats::setNames(lapply(which, function(i) x$imf[, i]), colnames(x$imf)[which]),
                list(residue = x$residue))
    stacked_panels(x$time, panels, main = main, col = col, ...)
    return(invisible(x))
  }
  # The analysis' own arguments go to it, the rest to the plot.
  dots <- list(...)
  given <- if (is.null(names(dots))) character(length(dots)) else names(dots)
  analysis <- if (type == "frequency") c("extend", "amplitude.tol")
              else setdiff(names(formals(hilbertSpectrum)), c("x", "which"))
  mine <- given %in% analysis
  modes <- x
  modes$imf <- x$imf[, which, drop = FALSE]
  if (type == "frequency") {
    ins <- do.call(instantaneous, c(list(modes), dots[mine]))
    shown <- if (nzchar(main)) sprintf("%s: instantaneous frequency (%s)", main, ins$unit) else ""
    do.call(plot.instantaneous, c(list(ins, main = shown, col = col), dots[!mine]))
  } else {
    spectrum <- do.call(hilbertSpectrum, c(list(modes), dots[mine]))
    shown <- if (nzchar(main)) sprintf("%s: Hilbert spectrum", main) else ""
    do.call(plot.hilbertSpectrum, c(list(spectrum, main = shown), if (!missing(col)) list(col = col),
                                    dots[!mine]))
  }
  invisible(x)
}
