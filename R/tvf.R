#' Time-varying-filter empirical mode decomposition
#'
#' Sifts a signal into modes as [emd()] does, but the local mean that each
#' sift subtracts is not the mean of two envelopes: it is the output of a
#' time-varying low-pass filter, the least-squares fit of the signal by a
#' B-spline of order `order` on knots whose spacing follows a local cut-off
#' frequency (the method of H. Li, Z. Li and W. Mo, Signal Processing 138,
#' 2017). It separates tones closer in frequency than classic sifting can, and
#' says for every mode what it did.
#'
#' One sift of the signal `h`, of `N` samples:
#' 1. `h` is followed by its mirror image, a period of `2N` samples on which
#'    the transform and the fit below agree, so that the local mean has no
#'    slope at either end.
#' 2. Its analytic signal `z = A exp(i phi)` ([analyticSignal()]) is taken as
#'    the sum of two components, `a1 exp(i phi1) + a2 exp(i phi2)` with
#'    `a1 >= a2`: at the maxima of `A` their amplitudes add up, at its minima
#'    they cancel. Not-a-knot splines through the maxima and the minima of `A`
#'    and of `A^2 phi'` give the two amplitudes, and the local cut-off
#'    `(phi1' + phi2') / 2`, halfway between the two frequencies. Where no
#'    second component shows (`a2 <= delta a1`) or the cut-off is not a
#'    frequency in `(0, pi)`, it is interpolated from the samples around.
#' 3. In the first sift of a mode, a cut-off that jumps where a component is
#'    intermittent is realigned (unless `rho` is `Inf`): the local maxima of
#'    the cut-off fall into runs, split where one differs from the next by a
#'    factor of more than `1 + rho` (and by more than three times the median
#'    step between neighbouring maxima, so that a noisy cut-off does not
#'    split everywhere); a run lower by such a factor than a neighbouring run
#'    of at least three maxima is dropped, and over its span the cut-off
#'    follows the straight line through the maxima that remain.
#' 4. The knots are where the integral of the cut-off passes multiples of
#'    `pi` (scaled slightly so that the mirror points are knots), so their
#'    spacing is about `pi / cut-off` samples; the local mean is the
#'    least-squares fit of `h` on them, and `h` loses it.
#'
#' Sifting stops when the sifted signal is narrow-band: its instantaneous
#' bandwidth (Loughlin and Tacer, 1996) relative to its mean frequency,
#' computed from the same two-component model, exceeds `xi` on at most
#' `share.tol` of its energy (stop reason `"bandwidth"`; the ends are not
#' counted: the first and last twentieth of the samples, and at least half
#' the reach of the last filter, `order / 2` knot intervals). It also stops
#' when a second component shows on less than half its energy (`"mono"`),
#' when the next filter would have fewer knot intervals than `order`
#' (`"knots"`), and after `max.sift` sifts (`"max.sift"`). With
#' `sift.first = TRUE` (the default) the filter is applied at least once
#' before the bandwidth is tested; `FALSE` tests it first, so that two tones
#' whose joint bandwidth is below `xi` are taken as one mode. A signal in
#' which no second component shows anywhere away from its ends is a mode as
#' it is, without a sift (`"mono"`).
#'
#' The decomposition ends when the residue has fewer than three interior
#' extrema, when `max.imf` modes have been found, or when the filter for the
#' next mode would have fewer knot intervals than `order`. A signal too short
#' or too smooth for the filter so has no mode, and its residue is the
#' signal.
#'
#' The defaults are those that measured best (see the package's benchmark
#' scripts): with them two tones of equal amplitude are separated up to a
#' frequency ratio of about 0.9 (classic sifting: 0.6), and intermittent
#' bursts stay out of the gaps. The method asks for narrow-band modes, so it
#' cuts broadband noise into many narrow modes before it reaches the tones
#' beneath; a larger `xi` gives fewer, broader modes. Mirroring makes end
#' effects where the signal's slope at an end is not zero, which can leave
#' small modes made of them.
#'
#' The fit goes through the normal equations of the mirrored problem, folded
#' into a band of half the size (LAPACK's band Cholesky), with one step of
#' iterative refinement. A fit that is rank deficient or too ill-conditioned
#' for them (an estimated condition number above 1e14) is solved by the
#' dense minimum-norm least-squares solve ([minNormLeastSquares()]) when it
#' is small, and with a small ridge added to the normal equations when it is
#' not. At order 26 the normal equations have a condition number of 1e10 or
#' more, so results agree with an exact fit to a tolerance, not to the last
#' bit.
#'
#' @param x A numeric vector or time series of finite values. The time of a
#'   time series is kept for plotting. A matrix (one signal per column) or a
#'   list of signals gives a list of results, one per signal, as for [emd()].
#' @param xi Bandwidth threshold of the stop test (default 0.1). For two
#'   stationary tones of amplitudes 1 and `a` at frequencies `w` and `f w`
#'   (`f < 1`) the relative bandwidth is `a (1 - f) / (1 + a^2 f)`.
#' @param order Order of the B-spline filter (default 26; degree `order - 1`).
#'   The filter's transition band narrows like `1 / order`.
#' @param max.imf The largest number of modes to extract (default 10).
#' @param max.sift The largest number of sifts per mode (default 10).
#' @param share.tol Largest share of the energy on which the bandwidth may
#'   exceed `xi` when sifting stops (default 0.05); 0 asks it of every sample.
#' @param rho Threshold of the cut-off realignment for intermittent
#'   components (default 0.25), see Details; `Inf` turns it off.
#' @param sift.first Apply the filter once before the first stop test
#'   (default `TRUE`).
#' @param delta A second component shows where its amplitude exceeds `delta`
#'   times that of the first (default 0.02). Smaller values follow weaker
#'   components, and weaker remnants of noise.
#' @return An object of class `c("tvfemd", "emd")`, with the fields described
#'   in [emd()] and `modes`, a data frame with one row per mode:
#'   \item{sifts}{the number of sifts;}
#'   \item{stop}{why sifting stopped: `"bandwidth"`, `"mono"`, `"knots"` or
#'     `"max.sift"`;}
#'   \item{above.xi}{the share of the mode's energy on which its bandwidth
#'     exceeds `xi`;}
#'   \item{knots}{the number of knots of the last filter over the signal,
#'     both ends included (`NA` for a mode taken without a sift);}
#'   \item{solve}{how the fits of the mode were solved: `"band"`; `"dense"`
#'     when a fit was rank deficient or nearly so and small enough for the
#'     dense solve; `"ridge"` when such a fit was too large for it and was
#'     solved with a small ridge instead (`NA` without a sift).}
#'   `settings` holds the arguments. [print()], [summary()] and [plot()] work
#'   as for [emd()]; `rowSums(imf) + residue` equals the signal up to rounding.
#' @seealso [emd()], [analyticSignal()].
#' @examples
#' # Two tones whose frequencies differ by a quarter, which classic sifting
#' # cannot separate
#' t <- seq_len(2000)
#' fast <- cos(2 * pi * 0.05 * t)
#' slow <- cos(2 * pi * 0.0375 * t + 1)
#' d <- tvfDecompose(fast + slow)
#' d
#' d$modes
#' inner <- 250:1750
#' sqrt(sum((d$imf[inner, 1] - fast[inner])^2) / sum(slow[inner]^2))
#' plot(d)
#' @export
tvfDecompose <- function(x, xi = 0.1, order = 26L, max.imf = 10L, max.sift = 10L,
                         share.tol = 0.05, rho = 0.25, sift.first = TRUE, delta = 0.02) {
  check_number(xi, "xi", 0)
  check_count(order, "order", 1, 128)
  check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  check_number(share.tol, "share.tol", 0)
  check_number(rho, "rho", 0)
  check_flag(sift.first, "sift.first")
  check_number(delta, "delta", 0)
  settings <- list(xi = xi, order = as.integer(order), max.imf = as.integer(max.imf),
                   max.sift = as.integer(max.sift), share.tol = share.tol, rho = rho,
                   sift.first = sift.first, delta = delta)
  decompose(x, "tvf_signal", settings = settings, call = match.call(), modes = function(n) max.imf)
}

# The decomposition of one signal, already checked, with the settings of
# tvfDecompose().
tvf_signal <- function(x, settings, progress) {
  xi <- settings$xi
  order <- settings$order
  max.imf <- settings$max.imf
  max.sift <- settings$max.sift
  share.tol <- settings$share.tol
  rho <- settings$rho
  sift.first <- settings$sift.first
  delta <- settings$delta
  time <- signal_time(x)
  signal <- as.double(x)
  n <- length(signal)

  # Room for the modes a signal can have; the list and the table grow past
  # it if need be, so a huge max.imf costs nothing up front.
  room <- min(max.imf, 64L)
  step <- if (progress) progressr::progressor(steps = room)
  modes <- vector("list", room)
  info <- data.frame(sifts = integer(room), stop = character(room), above.xi = numeric(room),
                     knots = integer(room), solve = character(room))
  residue <- signal
  k <- 0L
  while (k < max.imf) {
    turns <- turning_points(residue)
    if (length(turns$max.pos) + length(turns$min.pos) < 3L) break
    h <- residue
    state <- tvf_analysis(h, xi, rho, delta)
    sifts <- 0L
    knots <- NA_integer_
    solve <- NA_character_
    stop_reason <- if (is.null(state$cutoff)) "mono"
                   else if (!sift.first && state$share <= share.tol) "bandwidth" else ""
    while (!nzchar(stop_reason)) {
      half_knots <- tvf_knots(state$cutoff)
      if (2L * (length(half_knots) - 1L) < order) {
        stop_reason <- "knots"
        break
      }
      filtered <- tvf_filter(h, half_knots, order)
      h <- h - filtered$mean
      sifts <- sifts + 1L
      knots <- length(half_knots)
      solve <- worse_solve(solve, filtered$solve)
      state <- tvf_analysis(h, xi, rho, delta, half_knots, order)
      stop_reason <- if (state$share <= share.tol) "bandwidth"
                     else if (state$mono) "mono"
                     else if (sifts >= max.sift) "max.sift" else ""
    }
    # The residue is too smooth for the filter: it keeps what is left.
    if (sifts == 0L && stop_reason == "knots") break
    k <- k + 1L
    modes[[k]] <- h
    info[k, ] <- list(sifts, stop_reason, state$share, knots, solve)
    residue <- residue - h
    if (progress) step(sprintf("mode %d", k))
  }
  imf <- matrix(as.double(unlist(modes[seq_len(k)], use.names = FALSE)), nrow = n, ncol = k)
  new_decomposition(imf, residue, signal, time, modes = info[seq_len(k), , drop = FALSE],
                    method = "tvf", settings = settings, call = NULL, class = "tvfemd")
}

#' @rdname tvfDecompose
#' @param ... Passed on to the method for `"emd"` objects.
#' @export
print.tvfemd <- function(x, ...) {
  NextMethod()
  s <- x$settings
  cat(sprintf("Filter of order %d; stop at bandwidth %g on at most %g of the energy\n",
              s$order, s$xi, s$share.tol))
  if (nrow(x$modes) > 0L) cat("Stop reasons:", x$modes$stop, "\n")
  invisible(x)
}

# The solve to report for a mode: the least plain one of its sifts.
worse_solve <- function(a, b) {
  rank <- c(band = 1L, dense = 2L, ridge = 3L)
  if (is.na(a) || rank[[b]] > rank[[a]]) b else a
}

# The two-component model of h (length N) on its mirrored period: the local
# cut-off frequency (NULL when no sample gives one), the share of the energy
# above the bandwidth threshold xi, and whether a second component shows on
# less than half of the energy ('mono').
tvf_analysis <- function(h, xi, rho, delta, knots = NULL, order = 26L) {
  n <- length(h)
  # The model does not depend on the scale of h; at unit scale A^2 neither
  # overflows nor underflows.
  scale <- max(abs(h))
  if (scale > 0) h <- h / scale
  a <- analytic_circle(c(h, rev(h)))
  z <- a$z[seq_len(n)]
  dz <- a$dz[seq_len(n)]
  re <- Re(z)
  im <- Im(z)
  amp <- sqrt(re * re + im * im)
  eta <- re * Im(dz) - im * Re(dz)  # A^2 phi'
  grid <- as.double(seq_len(n) - 1L)

  points <- turning_points(amp)
  maxima <- list(pos = points$max.pos, val = points$max.val)
  minima <- list(pos = points$min.pos, val = points$min.val)
  if (length(maxima$pos) > 0L && length(minima$pos) > 0L) {
    upper <- envelope_through(maxima$pos, maxima$val, grid)
    lower <- envelope_through(minima$pos, minima$val, grid)
    eta_upper <- envelope_through(maxima$pos, value_at(eta, maxima$pos), grid)
    eta_lower <- envelope_through(minima$pos, value_at(eta, minima$pos), grid)
    a1 <- (lower + upper) * 0.5
    a2 <- (upper - lower) * 0.5
    cutoff <- (eta_upper - eta_lower) / (4 * a1 * a2)
    power <- a1 * a1 + a2 * a2
    mean_freq <- (eta_lower + eta_upper) / (2 * power)
    # |phi1' - phi2'| from the beat: consecutive extrema of A lie
    # pi / |phi1' - phi2'| apart. (At equal amplitudes the two frequencies
    # themselves cannot be told apart from A and A^2 phi'.)
    turns <- sort(unique(c(maxima$pos, minima$pos)))
    beat <- if (length(turns) >= 2L) {
      linear_at((turns[-1L] + turns[-length(turns)]) * 0.5, pi / diff(turns), grid)
    } else 0
  } else {
    # A without both maxima and minima: a single component.
    a1 <- amp
    a2 <- numeric(n)
    cutoff <- rep(NA_real_, n)
    power <- amp * amp
    mean_freq <- eta / power
    beat <- 0
  }

  # Relative instantaneous bandwidth of the two-component model.
  da1 <- central_difference(a1)
  da2 <- central_difference(a2)
  bandwidth <- sqrt((da1 * da1 + da2 * da2) / power + (a1 * a2 * beat)^2 / (power * power))
  theta <- bandwidth / mean_freq
  theta[!is.finite(theta) | !(mean_freq > 0)] <- Inf

  ends <- tvf_ends(n, knots, order)
  inner <- seq.int(ends[1L] + 1L, max(ends[1L] + 1L, n - ends[2L]))
  energy <- amp[inner] * amp[inner]
  total <- sum(energy)
  visible <- a1 > 0 & a2 > delta * a1
  share <- if (total > 0) sum(energy[theta[inner] > xi]) / total else 0
  valid <- visible & is.finite(cutoff) & cutoff > 0 & cutoff < pi
  mono <- !(total > 0) || sum(energy[visible[inner]]) < 0.5 * total
  if (!(total > 0) || !any(valid[inner])) return(list(cutoff = NULL, share = share, mono = TRUE))

  cutoff <- fill_from(cutoff, valid, grid)
  if (is.finite(rho) && is.null(knots)) cutoff <- realign_cutoff(cutoff, rho, grid)
  list(cutoff = cutoff, share = share, mono = mono)
}

# Samples left out of the stop test at each end: the first and the last
# twentieth, and at least the reach of the last filter (half its support,
# order / 2 knot intervals) from either mirror point, where a kink of the
# mirrored signal disturbs the model; but never more than a quarter.
tvf_ends <- function(n, knots, order) {
  base <- n %/% 20L
  reach <- order %/% 2L
  if (is.null(knots) || length(knots) <= reach + 1L) return(c(base, base))
  left <- floor(knots[reach + 1L])
  right <- n - ceiling(knots[length(knots) - reach]) + 1L
  pmin(pmax(c(left, right), base), n %/% 4L)
}

# Values of v at 0-based positions that may lie halfway between samples
# (the middle of a plateau).
value_at <- function(v, pos) (v[floor(pos) + 1] + v[ceiling(pos) + 1]) * 0.5

# The not-a-knot spline through interior points, anchored at both ends of the
# grid on the straight line through the two points nearest to each end (or at
# the level of a single point).
envelope_through <- function(pos, val, grid) {
  m <- length(pos)
  last <- grid[length(grid)]
  if (m == 1L) {
    ends <- c(val, val)
  } else {
    ends <- c(val[1L] + (val[2L] - val[1L]) / (pos[2L] - pos[1L]) * (0 - pos[1L]),
              val[m] + (val[m] - val[m - 1L]) / (pos[m] - pos[m - 1L]) * (last - pos[m]))
  }
  spline_at(c(0, pos, last), c(ends[1L], val, ends[2L]), grid)$fe
}

central_difference <- function(v) {
  n <- length(v)
  if (n < 3L) return(numeric(n))
  c(v[2L] - v[1L], (v[3:n] - v[1:(n - 2L)]) * 0.5, v[n] - v[n - 1L])
}

# v with its samples outside 'valid' replaced by linear interpolation from the
# valid ones (constant beyond the first and the last).
fill_from <- function(v, valid, grid) {
  if (all(valid)) return(v)
  linear_at(grid[valid], v[valid], grid)
}

# The piecewise linear interpolant of (x, y), x increasing, at 'at'; constant
# beyond the first and the last point, and everywhere for a single point.
linear_at <- function(x, y, at) {
  if (length(x) == 1L) return(rep(y, length(at)))
  stats::approx(x, y, at, rule = 2, ties = "ordered")$y
}

# A jump of the cut-off is an edge only if it is this many times the median
# step between its neighbouring maxima.
tvf_edge_factor <- 3

# Where a component is intermittent the cut-off jumps between levels. The
# local maxima of the cut-off fall into runs, split wherever one maximum
# differs from the next by a factor of more than 1 + rho, and by more than
# tvf_edge_factor times the median step between neighbours (a noisy cut-off
# steps by more than rho everywhere). A run whose median lies below that of a
# neighbouring run of at least three maxima by such a jump is on the low side
# of an edge: its maxima are dropped, and over their span, from the kept
# maximum before them (or the start) to the one after them (or the end), the
# cut-off becomes the straight line through the kept maxima. A lone spike
# (such as the mirrored signal makes near an end) is no edge.
realign_cutoff <- function(cutoff, rho, grid) {
  points <- turning_points(cutoff)
  peaks <- list(pos = points$max.pos, val = points$max.val)
  val <- peaks$val
  m <- length(val)
  if (m < 4L) return(cutoff)
  step <- abs(diff(log(val)))
  jump <- max(log1p(rho), tvf_edge_factor * stats::median(step))
  run <- cumsum(c(1L, step > jump))
  runs <- run[m]
  if (runs < 2L) return(cutoff)
  level <- log(vapply(split(val, run), stats::median, 0))
  size <- tabulate(run, runs)
  below_left <- c(FALSE, level[-runs] - level[-1L] > jump & size[-runs] >= 3L)
  below_right <- c(level[-1L] - level[-runs] > jump & size[-1L] >= 3L, FALSE)
  dropped <- (below_left | below_right)[run]
  if (!any(dropped)) return(cutoff)
  pos <- peaks$pos[!dropped]
  line <- linear_at(pos, val[!dropped], grid)
  # The span of each dropped maximum, marked by a running count.
  left <- findInterval(peaks$pos[dropped], pos)
  from <- ifelse(left == 0L, 0, pos[pmax(left, 1L)])
  to <- ifelse(left == length(pos), grid[length(grid)], pos[pmin(left + 1L, length(pos))])
  marks <- tabulate(ceiling(from) + 1L, length(grid) + 1L) -
    tabulate(floor(to) + 2L, length(grid) + 1L)
  inside <- cumsum(marks)[seq_along(grid)] > 0
  cutoff[inside] <- line[inside]
  cutoff
}

# Knots of the filter over the samples 1..N (one half of the mirrored
# period): where the integral of the cut-off, clamped to [1e-3, pi], passes
# multiples of pi, found by inverse linear interpolation. The integral is
# scaled so that it ends on a multiple of pi: the mirror points 0.5 and
# N + 0.5 are then knots, and the knots mirror without a short interval next
# to either mirror point.
tvf_knots <- function(cutoff) {
  n <- length(cutoff)
  phase <- c(0, cumsum(pmin(pmax(cutoff, 1e-3), pi)))
  turns <- max(1, round(phase[n + 1L] / pi))
  if (turns == 1) return(c(0.5, n + 0.5))
  target <- phase[n + 1L] * seq_len(turns - 1) / turns
  at <- findInterval(target, phase)
  inner <- at - 0.5 + (target - phase[at]) / (phase[at + 1L] - phase[at])
  c(0.5, inner, n + 0.5)
}

# The local mean: the least-squares fit of h by the mirrored periodic
# B-splines on the knots of one half, through the band normal equations. When
# they needed a ridge (the fit is rank deficient or nearly so) and the problem
# is small enough, the dense minimum-norm solve on the folded basis itself
# gives the exact least-squares fit instead.
tvf_filter <- function(h, half_knots, order) {
  fit <- .Call(C_filter_fit, half_knots, order, h)
  if (fit$ridge == 0) return(list(mean = fit$fit, solve = "band"))
  n <- length(h)
  pairs <- length(half_knots) - 1 + (order %% 2L == 0L)
  if (n * pairs * pairs > tvf_dense_work)
    return(list(mean = fit$fit, solve = "ridge"))
  basis <- folded_basis(n, half_knots, order)
  list(mean = as.vector(basis %*% minNormLeastSquares(basis, h)), solve = "dense")
}

# The largest n * pairs^2 for the dense solve: about 0.2 s with the
# reference BLAS, as long as a whole sift of 1e5 samples.
tvf_dense_work <- 2e8

# The basis of the fit as a dense matrix: the mirrored periodic B-splines at
# the samples 1..N, each mirror pair of functions added into one column (the
# pair numbering of tvfMirrorFit).
folded_basis <- function(n, half_knots, order) {
  J <- length(half_knots) - 1L
  last <- half_knots[J + 1L]
  period_knots <- c(half_knots, last + (last - rev(half_knots[seq_len(J)])))
  sampled <- .Call(C_filter_basis, period_knots, order, as.double(seq_len(n)))
  pairs <- if (order %% 2L == 0L) J + 1L else J
  basis <- matrix(0, n, pairs)
  for (r in seq_len(order)) {
    u <- (2 * (sampled$interval + r - 1) - order + 2) %% (4 * J)
    column <- ifelse(u > 2 * J, 4 * J - u, u) %/% 2 + 1
    cell <- cbind(seq_len(n), column)
    basis[cell] <- basis[cell] + sampled$values[r, ]
  }
  basis
}
