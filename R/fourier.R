# The discrete Fourier transform of any length, and the analytic signal it
# gives: the transforms behind the Hilbert functions and the time-varying
# filter.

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
  back <- if (!has_small_factors(n)) bluestein_kernel(n, inverse = TRUE)
  list(z = fourier(kept, inverse = TRUE, kernel = back) / n,
       dz = fourier(kept * complex(imaginary = omega), inverse = TRUE, kernel = back) / n)
}

# The discrete Fourier transform of any length, unnormalised in both
# directions as stats::fft. stats::fft spends time proportional to n times
# each prime factor of n, which for a length with a large prime factor (a
# mirrored signal of 2 * 100003 samples takes 11 s) is ruinous; such lengths
# go through Bluestein's chirp transform instead, a convolution done by three
# transforms of a length that has small factors only.
fourier <- function(z, inverse = FALSE, kernel = NULL) {
  n <- length(z)
  if (n < 2L || has_small_factors(n)) return(stats::fft(z, inverse = inverse))
  if (is.null(kernel)) kernel <- bluestein_kernel(n, inverse)
  a <- c(z * kernel$chirp, complex(kernel$m - n))
  conv <- stats::fft(stats::fft(a) * kernel$spectrum, inverse = TRUE) / kernel$m
  conv[seq_len(n)] * kernel$chirp
}

# What Bluestein's transform of length n needs beyond the data, which
# transforms of the same length and direction share: the chirp and the
# transform of its padded conjugate.
bluestein_kernel <- function(n, inverse) {
  m <- stats::nextn(2L * n - 1L)
  j <- seq_len(n) - 1
  # exp(-i pi j^2 / n); j^2 is reduced modulo 2n first, so that the angle
  # keeps its precision for long signals.
  angle <- pi * ((j * j) %% (2 * n)) / n
  chirp <- complex(modulus = 1, argument = if (inverse) angle else -angle)
  b <- c(Conj(chirp), complex(m - 2L * n + 1L), rev(Conj(chirp[-1L])))
  list(m = m, chirp = chirp, spectrum = stats::fft(b))
}

has_small_factors <- function(n) {
  for (p in c(2L, 3L, 5L, 7L, 11L, 13L, 17L, 19L, 23L, 29L, 31L, 37L, 41L, 43L, 47L))
    while (n %% p == 0L) n <- n %/% p
  n == 1L
}
