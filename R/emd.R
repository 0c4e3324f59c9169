#' Empirical mode decomposition
#'
#' Sifts a signal into intrinsic mode functions (modes) and a residue. Each
#' mode is found by sifting: the upper envelope (the not-a-knot cubic spline
#' through the maxima, see [extrema()] and [notAKnotSpline()]) and the lower
#' envelope (through the minima) are drawn, and their mean is subtracted,
#' until a stopping rule holds. The mode is then taken out of the signal and
#' the next mode is sifted from what is left. The decomposition ends when what
#' is left, the residue, has fewer than two interior extrema, or when
#' `max.imf` modes have been found.
#'
#' Sifting of a mode stops after `max.sift` sifts, or earlier by the rule
#' `stop.rule`:
#' * `"sd"` (the default): when the standard-deviation criterion
#'   `sum((h[k-1] - h[k])^2) / sum(h[k-1]^2)`, the energy of the subtracted
#'   mean envelope relative to the signal it was taken from, falls below
#'   `sd.tol`. With `sd.tol = 0` every mode gets exactly `max.sift` sifts.
#' * `"s.number"`: when, for `s.number` sifts in a row, the numbers of
#'   extrema and of zero crossings have stayed the same and differ by at most
#'   one.
#'
#' Sifting also stops when the sifted signal has fewer than two interior
#' extrema left. The samples are taken as equally spaced; the envelopes are
#' anchored at the first and the last sample (see [extrema()]).
#'
#' @param x A numeric vector or time series of finite values. The time of a
#'   time series is kept for plotting.
#' @param max.imf The largest number of modes to extract (default 10).
#' @param max.sift The largest number of sifts per mode (default 50).
#' @param stop.rule `"sd"` or `"s.number"`, see Details.
#' @param sd.tol Threshold of the standard-deviation criterion (default 0.2).
#' @param s.number Number of consecutive sifts of the S-number criterion
#'   (default 4).
#' @return An object of class `"emd"`, a list with
#'   \item{imf}{a matrix with one column per mode, the fastest first;}
#'   \item{residue}{what is left after the modes are taken out;}
#'   \item{signal}{the signal, as a plain numeric vector;}
#'   \item{time}{the time of each sample (`time(x)` for a time series,
#'     `seq_along(x)` otherwise);}
#'   \item{nsift}{the number of sifts of each mode;}
#'   \item{settings}{the stopping rule and its parameters;}
#'   \item{call}{the call.}
#'   The modes and the residue add up to the signal, up to rounding:
#'   `rowSums(imf) + residue` equals `signal`.
#' @seealso [summary.emd()], [plot.emd()].
#' @examples
#' t <- seq(0, 10, length.out = 1000)
#' x <- sin(2 * pi * 8 * t) + 0.5 * sin(2 * pi * t) + 0.1 * t
#' dec <- emd(x)
#' dec
#' summary(dec)
#' max(abs(rowSums(dec$imf) + dec$residue - x)) # reconstruction error
#' plot(dec)
#' @export
emd <- function(x, max.imf = 10L, max.sift = 50L, stop.rule = c("sd", "s.number"),
                sd.tol = 0.2, s.number = 4L) {
  stop.rule <- match.arg(stop.rule)
  check_finite(x, "x")
  check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  check_count(s.number, "s.number", 1)
  if (!is.numeric(sd.tol) || length(sd.tol) != 1L || is.na(sd.tol) || sd.tol < 0)
    stop("'sd.tol' must be a single non-negative number", call. = FALSE)
  time <- if (stats::is.ts(x)) as.numeric(stats::time(x)) else seq_along(x)
  signal <- as.double(x)
  n <- length(signal)
  grid <- as.double(seq_len(n) - 1L)
  envelope <- function(pos, val) spline_at(pos, val, grid)$fe

  modes <- vector("list", max.imf)
  nsift <- integer(max.imf)
  residue <- signal
  k <- 0L
  while (k < max.imf) {
    ext <- .Call("extremaPoints", residue, PACKAGE = "morvik")
    if (interior_extrema(ext) < 2L) break
    h <- residue
    sifts <- 0L
    settled <- 0L
    counts <- c(-1L, -1L)
    repeat {
      mean_env <- (envelope(ext[[1L]], ext[[2L]]) + envelope(ext[[3L]], ext[[4L]])) * 0.5
      h_new <- h - mean_env
      sifts <- sifts + 1L
      ext <- .Call("extremaPoints", h_new, PACKAGE = "morvik")
      done <- if (stop.rule == "sd") {
        sum(mean_env * mean_env) < sd.tol * sum(h * h)
      } else {
        new_counts <- c(interior_extrema(ext), zero_crossings(h_new))
        settled <- if (abs(new_counts[1L] - new_counts[2L]) <= 1L && all(new_counts == counts))
          settled + 1L else 0L
        counts <- new_counts
        settled >= s.number
      }
      h <- h_new
      if (done || sifts >= max.sift || interior_extrema(ext) < 2L) break
    }
    k <- k + 1L
    modes[[k]] <- h
    nsift[k] <- sifts
    residue <- residue - h
  }
  imf <- matrix(as.double(unlist(modes[seq_len(k)], use.names = FALSE)), nrow = n, ncol = k,
                dimnames = list(NULL, if (k > 0L) paste0("IMF", seq_len(k))))
  structure(list(imf = imf, residue = residue, signal = signal, time = time,
                 nsift = nsift[seq_len(k)],
                 settings = list(stop.rule = stop.rule, max.imf = as.integer(max.imf),
                                 max.sift = as.integer(max.sift), sd.tol = sd.tol,
                                 s.number = as.integer(s.number)),
                 call = match.call()),
            class = "emd")
}

check_count <- function(v, what, lowest) {
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v < lowest || v != round(v) ||
      v > .Machine$integer.max)
    stop(sprintf("'%s' must be a single whole number of at least %d", what, lowest), call. = FALSE)
}

# Number of interior turning points in the lists of extremaPoints, whose
# maxima and minima each carry the two end anchors.
interior_extrema <- function(ext) length(ext[[1L]]) + length(ext[[3L]]) - 4L

zero_crossings <- function(h) {
  positive <- h > 0
  sum(positive[-1L] != positive[-length(positive)])
}

#' @rdname emd
#' @param ... Not used.
#' @export
print.emd <- function(x, ...) {
  k <- ncol(x$imf)
  cat(sprintf("Empirical mode decomposition of %d samples: %d mode%s and a residue\n",
              length(x$signal), k, if (k == 1L) "" else "s"))
  s <- x$settings
  rule <- if (s$stop.rule == "sd") sprintf("sd criterion below %g", s$sd.tol)
          else sprintf("S-number %d", s$s.number)
  cat(sprintf("Sifting: %s, at most %d sifts per mode\n", rule, s$max.sift))
  if (k > 0L) cat("Sifts per mode:", x$nsift, "\n")
  invisible(x)
}

#' Summary of an empirical mode decomposition
#'
#' @param object An object returned by [emd()].
#' @param ... Not used.
#' @return An object of class `"summary.emd"`: a list with `modes`, a data
#'   frame with one row per mode and one for the residue, giving the number of
#'   sifts, of maxima and minima (interior ones) and of zero crossings, the
#'   mean period in samples (twice the number of samples over the zero
#'   crossings, `NA` without crossings) and the variance of the component as
#'   a percentage of the signal's variance; and `reconstruction`, the largest
#'   absolute difference between the signal and the sum of its components.
#' @examples
#' x <- sin(seq(0, 60, by = 0.1)) + sin(seq(0, 6, by = 0.01))
#' summary(emd(x))
#' @export
summary.emd <- function(object, ...) {
  parts <- cbind(object$imf, residue = object$residue)
  n <- nrow(parts)
  one <- function(v) {
    ext <- .Call("extremaPoints", v, PACKAGE = "morvik")
    zc <- zero_crossings(v)
    c(maxima = length(ext[[1L]]) - 2L, minima = length(ext[[3L]]) - 2L,
      zero.crossings = zc, mean.period = if (zc > 0L) 2 * n / zc else NA_real_)
  }
  stats_by_part <- if (n >= 2L) t(vapply(seq_len(ncol(parts)), function(i) one(parts[, i]),
                                          numeric(4))) else matrix(NA_real_, ncol(parts), 4L)
  signal_var <- if (n >= 2L) stats::var(object$signal) else NA_real_
  part_var <- if (n >= 2L) unname(apply(parts, 2L, stats::var)) else NA_real_
  modes <- data.frame(component = colnames(parts),
                      sifts = c(object$nsift, NA_integer_),
                      maxima = as.integer(stats_by_part[, 1L]),
                      minima = as.integer(stats_by_part[, 2L]),
                      zero.crossings = as.integer(stats_by_part[, 3L]),
                      mean.period = stats_by_part[, 4L],
                      variance.pct = 100 * part_var / signal_var)
  structure(list(modes = modes, n = n, settings = object$settings,
                 reconstruction = max(0, abs(rowSums(parts) - object$signal))),
            class = "summary.emd")
}

#' @rdname summary.emd
#' @param x An object returned by `summary.emd()`.
#' @param digits Significant digits to print.
#' @export
print.summary.emd <- function(x, digits = 3L, ...) {
  cat(sprintf("Empirical mode decomposition of %d samples into %d modes and a residue\n\n",
              x$n, nrow(x$modes) - 1L))
  print(x$modes, digits = digits, row.names = FALSE)
  cat(sprintf("\nLargest reconstruction error: %.3g\n", x$reconstruction))
  invisible(x)
}

#' Plot an empirical mode decomposition
#'
#' Draws the signal, its modes and the residue in stacked panels over a
#' common time axis.
#'
#' @param x An object returned by [emd()].
#' @param which Indices of the modes to draw (all by default).
#' @param main Title over the panels.
#' @param col Colour of the curves.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' x <- sin(seq(0, 60, by = 0.1)) + sin(seq(0, 6, by = 0.01))
#' plot(emd(x))
#' @export
plot.emd <- function(x, which = seq_len(ncol(x$imf)), main = "Empirical mode decomposition",
                     col = "grey20", ...) {
  panels <- c(list(signal = x$signal),
              stats::setNames(lapply(which, function(i) x$imf[, i]), colnames(x$imf)[which]),
              list(residue = x$residue))
  old <- graphics::par(mfrow = c(length(panels), 1L), mar = c(0.4, 4.5, 0.4, 1),
                       oma = c(4, 0, if (nzchar(main)) 2.5 else 0.5, 0))
  on.exit(graphics::par(old))
  for (i in seq_along(panels)) {
    last <- i == length(panels)
    graphics::plot(x$time, panels[[i]], type = "l", col = col, xaxt = if (last) "s" else "n",
                   xlab = "", ylab = names(panels)[i], ...)
  }
  graphics::mtext("time", side = 1L, line = 2.5, outer = TRUE, cex = 0.8)
  if (nzchar(main)) graphics::mtext(main, side = 3L, line = 0.8, outer = TRUE, font = 2L)
  invisible(x)
}
