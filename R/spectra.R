# The analytic signal, by the discrete Fourier transform, and what it gives:
# amplitude, phase and instantaneous frequency.

#' Analytic signal: amplitude, phase and instantaneous frequency
#'
#' Computes the analytic signal `z = x + i H[x]` of a signal, `H` being the
#' Hilbert transform, by the discrete Fourier transform: the spectrum keeps
#' its mean and its Nyquist bin, its positive frequencies are doubled and its
#' negative ones set to zero. The instantaneous frequency is
#' `Im(Conj(z) * z') / Mod(z)^2`, with the derivative `z'` taken in the
#' frequency domain, so no phase is unwrapped to compute it.
#'
#' The transform sees the signal as one period of a periodic signal. With
#' `extend = "mirror"` (the default) the signal is followed by its mirror
#' image first, so that the period has no jump where its end meets its start;
#' the results are those of the first half. Where the signal's slope at an
#' end is not zero, the mirror makes a kink, whose effect on the results
#' decays like one over the distance from the end: for a tone, a relative
#' error of the frequency of about 0.08 divided by the number of periods from
#' the end. `extend = "none"` takes the signal as it is, which suits a signal
#' that is itself periodic.
#'
#' @param x A numeric vector or time series of finite values, a matrix of
#'   signals (one per column), or a decomposition such as [emd()] or
#'   [tvfDecompose()] return, whose modes are taken.
#' @param extend `"mirror"` or `"none"`, see Details.
#' @return An object of class `"analyticSignal"`, a list with
#'   \item{z}{the analytic signal (complex);}
#'   \item{amplitude}{`Mod(z)`;}
#'   \item{phase}{the phase `Arg(z)` in radians, unwrapped (continuous);}
#'   \item{frequency}{the instantaneous frequency in cycles per unit of time
#'     (per sample for a plain vector; `NaN` where the amplitude is zero);}
#'   \item{time}{the time of each sample.}
#'   Each is a vector for a single signal, and a matrix with one column per
#'   signal (per mode) otherwise.
#' @seealso [tvfDecompose()], whose local cut-off frequencies come from the
#'   same analytic signal.
#' @examples
#' x <- ts(cos(2 * pi * 5 * seq(0, 4, by = 0.01)), start = 0, frequency = 100)
#' a <- analyticSignal(x)
#' a
#' range(a$frequency[50:350]) # 5 cycles per unit of time
#' # The instantaneous frequency of each mode of a decomposition
#' t <- seq_len(1000)
#' d <- tvfDecompose(cos(2 * pi * t / 20) + 2 * cos(2 * pi * t / 60), max.imf = 2)
#' colMeans(analyticSignal(d)$frequency[100:900, ])
#' @export
analyticSignal <- function(x, extend = c("mirror", "none")) {
  extend <- check_choice(extend, "extend", c("mirror", "none"))
  if (inherits(x, "emd")) {
    signals <- x$imf
    time <- x$time
  } else {
    check_finite(x, "x")
    if (is.matrix(x) && ncol(x) > 1L) {
      signals <- x
    } else {
      check_vector(x, "x")
      signals <- as.double(x)
    }
    time <- if (stats::is.ts(x)) as.numeric(stats::time(x)) else seq_len(NROW(x))
  }
  rate <- if (length(time) >= 2L) 1 / (time[2L] - time[1L]) else 1
  one <- function(v) {
    n <- length(v)
    a <- analytic_circle(if (extend == "mirror") c(v, rev(v)) else v)
    z <- a$z[seq_len(n)]
    dz <- a$dz[seq_len(n)]
    amp <- Mod(z)
    step <- diff(Arg(z))
    list(z = z, amplitude = amp,
         phase = if (n > 0L) Arg(z[1L]) + cumsum(c(0, step - 2 * pi * round(step / (2 * pi))))
                 else numeric(),
         frequency = (Re(z) * Im(dz) - Im(z) * Re(dz)) / (amp * amp) * rate / (2 * pi))
  }
  if (is.matrix(signals)) {
    storage.mode(signals) <- "double"
    parts <- lapply(seq_len(ncol(signals)), function(j) one(signals[, j]))
    fields <- c("z", "amplitude", "phase", "frequency")
    out <- lapply(stats::setNames(fields, fields), function(f) {
      m <- matrix(if (f == "z") complex(0) else numeric(0), nrow(signals), ncol(signals),
                  dimnames = list(NULL, colnames(signals)))
      for (j in seq_along(parts)) m[, j] <- parts[[j]][[f]]
      m
    })
  } else {
    out <- one(signals)
  }
  structure(c(out, list(time = time)), class = "analyticSignal")
}

#' @rdname analyticSignal
#' @param ... Not used.
#' @export
print.analyticSignal <- function(x, ...) {
  k <- NCOL(x$z)
  cat(sprintf("Analytic signal of %d sample%s%s\n", NROW(x$z), if (NROW(x$z) == 1L) "" else "s",
              if (is.matrix(x$z)) sprintf(", %d signal%s", k, if (k == 1L) "" else "s") else ""))
  f <- as.matrix(x$frequency)
  if (length(f) > 0L) {
    cat("Median instantaneous frequency:",
        format(apply(f, 2L, stats::median, na.rm = TRUE), digits = 4L), "\n")
  }
  invisible(x)
}

# The analytic signal z of e, taken as one period of a periodic signal, and
# its derivative z' (per sample), from one forward and two inverse
# transforms. The derivative multiplies each bin by i times its angular
# frequency; the Nyquist bin, whose derivative is not defined, gets 0.
analytic_circle <- function(e) {
  n <- length(e)
  if (n == 0L) return(list(z = complex(0), dz = complex(0)))
  spectrum <- fourier(as.complex(e))
  positive <- seq_len(ceiling(n / 2) - 1L)  # bins 1 .. ceil(n/2) - 1
  weight <- numeric(n)
  weight[1L] <- 1
  weight[positive + 1L] <- 2
  if (n %% 2L == 0L) weight[n / 2 + 1L] <- 1
  kept <- spectrum * weight
  omega <- numeric(n)
  omega[positive + 1L] <- 2 * pi * positive / n
  list(z = fourier(kept, inverse = TRUE) / n,
       dz = fourier(kept * complex(imaginary = omega), inverse = TRUE) / n)
}

# The discrete Fourier transform of any length, unnormalised in both
# directions as stats::fft. stats::fft spends time proportional to n times
# each prime factor of n, which for a length with a large prime factor (a
# mirrored signal of 2 * 100003 samples takes 11 s) is ruinous; such lengths
# go through Bluestein's chirp transform instead, a convolution done by three
# transforms of a length that has small factors only.
fourier <- function(z, inverse = FALSE) {
  n <- length(z)
  if (n < 2L || has_small_factors(n)) return(stats::fft(z, inverse = inverse))
  m <- stats::nextn(2L * n - 1L)
  j <- seq_len(n) - 1
  # exp(-i pi j^2 / n); j^2 is reduced modulo 2n first, so that the angle
  # keeps its precision for long signals.
  angle <- pi * ((j * j) %% (2 * n)) / n
  chirp <- complex(modulus = 1, argument = if (inverse) angle else -angle)
  a <- c(z * chirp, complex(m - n))
  b <- c(Conj(chirp), complex(m - 2L * n + 1L), rev(Conj(chirp[-1L])))
  conv <- stats::fft(stats::fft(a) * stats::fft(b), inverse = TRUE) / m
  conv[seq_len(n)] * chirp
}

has_small_factors <- function(n) {
  for (p in c(2L, 3L, 5L, 7L, 11L, 13L, 17L, 19L, 23L, 29L, 31L, 37L, 41L, 43L, 47L))
    while (n %% p == 0L) n <- n %/% p
  n == 1L
}
