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
  check_vector(x, "x")
  check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  check_count(s.number, "s.number", 1)
  check_number(sd.tol, "sd.tol", 0)
  time <- if (stats::is.ts(x)) as.numeric(stats::time(x)) else seq_along(x)
  signal <- as.double(x)
  n <- length(signal)
  grid <- as.double(seq_len(n) - 1L)
  envelope <- function(pos, val) spline_at(pos, val, grid)$fe

  modes <- vector("list", max.imf)
  nsift <- integer(max.imf)
  stops <- character(max.imf)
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
      stop_reason <- if (done) stop.rule else if (interior_extrema(ext) < 2L) "extrema"
                     else if (sifts >= max.sift) "max.sift" else ""
      if (nzchar(stop_reason)) break
    }
    k <- k + 1L
    modes[[k]] <- h
    nsift[k] <- sifts
    stops[k] <- stop_reason
    residue <- residue - h
  }
  imf <- matrix(as.double(unlist(modes[seq_len(k)], use.names = FALSE)), nrow = n, ncol = k)
  new_decomposition(imf, residue, signal, time,
                    modes = data.frame(sifts = nsift[seq_len(k)], stop = stops[seq_len(k)]),
                    method = "emd",
                    settings = list(stop.rule = stop.rule, max.imf = as.integer(max.imf),
                                    max.sift = as.integer(max.sift), sd.tol = sd.tol,
                                    s.number = as.integer(s.number)),
                    call = match.call())
}

# Number of interior turning points in the lists of extremaPoints, whose
# maxima and minima each carry the two end anchors.
interior_extrema <- function(ext) length(ext[[1L]]) + length(ext[[3L]]) - 4L

zero_crossings <- function(h) {
  positive <- h > 0
  sum(positive[-1L] != positive[-length(positive)])
}
