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
#' The signal's mean is taken out first and stays in the residue, so the
#' modes of `x + c` are those of `x`. One sift of what is left, `h` of `N`
#' samples:
#' 1. `h` loses its least-squares line (the local mean gets it back: a line is
#'    no mode, and mirrored it would make a kink at either end), and is
#'    mirrored about axes near its outermost extrema (as in [analyticSignal()]
#'    with `extend = "extrema"`): a tone goes on beyond the ends as it would,
#'    where a mirror at the end samples would make a kink of every tone that
#'    does not end at an extremum.
#' 2. The analytic signal of that period, less its mean, `z = A exp(i phi)`,
#'    is taken as the sum of two components, `a1 exp(i phi1) + a2 exp(i phi2)`
#'    with `a1 >= a2`: at the maxima of `A` their amplitudes add up, at its
#'    minima they cancel. Not-a-knot splines through the maxima and the minima
#'    of `A` and of `A^2 phi'` give the two amplitudes and the bisector
#'    `(phi1' + phi2') / 2`; the spacing of the extrema of `A` gives
#'    `|phi1' - phi2'|`.
#' 3. The local cut-off of the filter: where a second component shows
#'    (`a2 > delta a1`), the bisector, unless the two frequencies are closer
#'    than the filter can separate (a ratio above `exp(-2.2 / order)`, 0.92 at
#'    order 26): the cut-off then goes below both, and the pair passes the
#'    filter whole, one mode. A second component that shows on at least a
#'    fifth of the samples (intermittent bursts) carries its cut-off over the
#'    samples where it does not show, by interpolation; in the first sift of a
#'    mode the cut-off is also realigned where it jumps (unless `rho` is
#'    `Inf`): its local maxima fall into runs, split where one differs from
#'    the next by a factor of more than `1 + rho` (and by more than three
#'    times the median step between neighbours); a run lower by such a factor
#'    than a neighbouring run of at least three maxima is dropped, and over
#'    its span the cut-off follows the line through the maxima that remain
#'    (the maxima near the ends do not count). Where no second component
#'    shows on that much of the record, `h` is a single oscillation about its
#'    local mean, and the cut-off is half its frequency: a spike on a tone
#'    keeps its cut-off to itself.
#' 4. The knots are where the integral of the cut-off passes multiples of
#'    `pi` between the axes (scaled slightly so that the axes are knots), so
#'    their spacing is about `pi / cut-off` samples; the local mean is the
#'    least-squares fit of `h` on them, and `h` loses it. A filter may have
#'    fewer knot intervals than its order: a tone of four cycles is filtered
#'    as one of four hundred.
#'
#' Sifting stops when the sifted signal is narrow-band: its instantaneous
#' bandwidth (Loughlin and Tacer, 1996) relative to its mean frequency,
#' computed from the same two-component model, exceeds `xi` on at most
#' `share.tol` of its energy (stop reason `"bandwidth"`; the ends are not
#' counted: the first and last twentieth of the samples, and at least half
#' the reach of the last filter, `order / 2` knot intervals). It also stops
#' when a second component shows on less than half its energy (`"mono"`), and
#' after `max.sift` sifts (`"max.sift"`). With `sift.first = TRUE` (the
#' default) the filter is applied at least once before the bandwidth is
#' tested; `FALSE` tests it first, so that two tones whose joint bandwidth is
#' below `xi` are taken as one mode.
#'
#' The decomposition ends when the residue has fewer than three interior
#' extrema, when `max.imf` modes have been found, or when what is left holds
#' less than 1e-3 of the energy of the signal (less its mean): the filter
#' takes a tone out to about 1e-3 of its amplitude, and what it leaves is no
#' mode.
#'
#' @section Defaults, and what the battery shows:
#' The defaults were chosen by the package's quality battery
#' (`bench/tvf-quality.R`: real series, pure tones of 4 to 500 cycles at 8
#' phases, two-tone maps scoring both tones, intermittency, white noise,
#' tones in noise, offsets and trends, each against [emd()] and [ceemdan()];
#' figures in the package's `bench/README.md`). The paper's order 26 and
#' `xi = 0.1` are kept: with one sift, `xi` only names the stop reason unless
#' `sift.first = FALSE`. The paper sifts each mode until it is narrow-band;
#' here `max.sift = 1`, one filter per mode: later sifts re-estimate the
#' cut-off inside the band of the mode and cut it again, which slices white
#' noise into narrow bands from the top (modes 1.04 to 1.15 apart in period,
#' 35 % of the energy left in the residue) and splits tones. With one sift,
#' on the battery (misses of its 129 goals: 13, against 68 with the paper's
#' sifting before these mends):
#' * real series keep no oscillation in the residue (`sunspot.month` has its
#'   11-year cycle in a mode of median period 10.7 years, `lynx` one of 9
#'   years, `co2`, `nottem`, `ldeaths` and `log(AirPassengers)` an annual
#'   mode, and the rise stays in the residue);
#' * a pure tone of 6 to 200 cycles is one mode with an error below 0.007 at
#'   any phase (0.019 at 4 cycles, 0.011 at 500 cycles of 8 samples, where
#'   [emd()] is exact);
#' * two tones are separated up to a frequency ratio of about 0.9 (classic
#'   sifting: 0.6), the second tone then one mode (error at most 0.04 but
#'   where the first mode is only partly separated), in 2 to 4 modes; closer
#'   pairs come out as one mode, the dominant tone undamaged;
#' * Hann-windowed bursts over a slower tone come out clean (errors 1e-3);
#'   rectangular bursts (error 0.35, [ceemdan()] 0.14) and a spike (left in
#'   the tone's mode) do not, nor do three components where the bursts share
#'   the record with two tones (errors 0.07 to 0.24; [ceemdan()] does better
#'   on the low tone and the bursts);
#' * white noise: 10 modes of 4096 samples, as [emd()] makes, a mode per
#'   octave or so (median ratio 1.88 of mean periods), 0.4 % of the energy in
#'   the residue;
#' * two tones in noise at 10 dB: the fast tone within 0.14 ([ceemdan()]
#'   0.20), the slow one 0.46 ([ceemdan()] 0.34);
#' * an offset changes the modes by at most 5e-11 relative; a linear or slow
#'   trend stays in the residue (errors 0.03), though the fast tone over it
#'   loses 0.07 at the ends ([emd()]: 0.04).
#' Prefer [emd()] for pure tones near the sampling limit, for signals with
#' sharp edges, and where exact reconstruction of tones matters more than
#' separating close ones; prefer [ceemdan()] for noisy signals whose slow
#' parts matter, at some 100 times the cost.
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
#' @param max.sift The largest number of sifts per mode (default 1; see the
#'   section on the defaults).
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
#'   \item{stop}{why sifting stopped: `"bandwidth"`, `"mono"` or `"max.sift"`;}
#'   \item{above.xi}{the share of the mode's energy on which its bandwidth
#'     exceeds `xi`;}
#'   \item{knots}{the number of knots of the last filter between the two
#'     mirror axes, both included (`NA` for a mode taken without a sift);}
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
tvfDecompose <- function(x, xi = 0.1, order = 26L, max.imf = 10L, max.sift = 1L,
                         share.tol = 0.05, rho = 0.25, sift.first = TRUE, delta = 0.02) {
  signals <- signal_set(x)
  if (!is.null(signals)) return(decompose_signals(signals, "tvfDecompose", match.call(), environment(), max.imf))
  check_finite(x, "x")
  check_vector(x, "x")
  check_number(xi, "xi", 0)
  check_count(order, "order", 1, 128)
  check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  check_number(share.tol, "share.tol", 0)
  check_number(rho, "rho", 0)
  check_flag(sift.first, "sift.first")
  check_number(delta, "delta", 0)
  time <- signal_time(x)
  signal <- as.double(x)
  n <- length(signal)
  order <- as.integer(order)
  opts <- list(xi = xi, order = order, max.sift = max.sift, share.tol = share.tol, rho = rho,
               sift.first = sift.first, delta = delta)

  room <- min(max.imf, 64L)
  progress <- progressr::progressor(steps = room)
  modes <- vector("list", room)
  info <- data.frame(sifts = integer(room), stop = character(room), above.xi = numeric(room),
                     knots = integer(room), solve = character(room))
  # A mean is no mode: it stays in the residue, and the modes of x + c are
  # those of x.
  level <- if (n > 0L) mean(signal) else 0
  residue <- signal - level
  energy <- sum(residue * residue)
  k <- 0L
  while (k < max.imf) {
    if (interior_extrema(.Call(C_extremaPoints, residue)) < 3L) break
    # What is left of a mode that the filter took out is no mode.
    if (k > 0L && sum((residue - mean(residue))^2) < tvf_negligible * energy) break
    mode <- tvf_mode(residue, opts)
    if (is.null(mode)) break
    k <- k + 1L
    modes[[k]] <- mode$h
    info[k, ] <- mode$info
    residue <- residue - mode$h
    progress(sprintf("mode %d", k))
  }
  imf <- matrix(as.double(unlist(modes[seq_len(k)], use.names = FALSE)), nrow = n, ncol = k)
  new_decomposition(imf, residue + level, signal, time, modes = info[seq_len(k), , drop = FALSE],
                    method = "tvf",
                    settings = list(xi = xi, order = order, max.imf = as.integer(max.imf),
                                    max.sift = as.integer(max.sift), share.tol = share.tol,
                                    rho = rho, sift.first = sift.first, delta = delta),
                    call = match.call(), class = "tvfemd")
}

# The decomposition ends when what is left holds less than this share of
# the energy of the signal (less its mean): the filter takes a tone out to
# about 1e-3 of its amplitude, and what it leaves is no mode.
tvf_negligible <- 1e-3

# One mode sifted out of h: list(h, info). Each sift works on h less its
# least-squares line, which the local mean gets back: mirrored, a line makes
# a kink at either end that the fit cannot follow, but a line is no mode.
tvf_mode <- function(h, opts) {
  model <- tvf_model(h - tvf_line(h), opts$delta)
  sifts <- 0L
  knots <- NA_integer_
  solve <- NA_character_
  stop_reason <- ""
  test <- tvf_test(model, h, opts, NULL)
  if (!opts$sift.first && test$narrow) stop_reason <- "bandwidth"
  while (!nzchar(stop_reason)) {
    line <- tvf_line(h)
    cutoff <- tvf_cutoff(model, opts, first = sifts == 0L)
    half_knots <- tvf_knots(cutoff, model$axes)
    filtered <- tvf_filter(h - line, half_knots, model$axes, opts$order)
    h <- h - line - filtered$mean
    sifts <- sifts + 1L
    knots <- length(half_knots)
    solve <- worse_solve(solve, filtered$solve)
    model <- tvf_model(h - tvf_line(h), opts$delta)
    test <- tvf_test(model, h, opts, half_knots)
    stop_reason <- if (test$narrow) "bandwidth"
                   else if (test$mono) "mono"
                   else if (sifts >= opts$max.sift) "max.sift" else ""
  }
  list(h = h, info = list(sifts, stop_reason, test$share, knots, solve))
}

# The least-squares straight line through h, at its samples.
tvf_line <- function(h) {
  n <- length(h)
  if (n < 2L) return(rep(mean(h), n))
  t <- seq_len(n) - (n + 1) / 2
  mean(h) + t * (sum(t * h) / sum(t * t))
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

# The two-component model of h, z = a1 exp(i phi1) + a2 exp(i phi2) with
# a1 >= a2, from its analytic signal on the period made by mirroring h about
# the axes near its outermost extrema (mirror_axes()): an oscillation goes on
# beyond the ends as it would, where a mirror at the end samples would make
# a kink of every tone that does not end at an extremum.
tvf_model <- function(h, delta) {
  n <- length(h)
  # The model does not depend on the scale of h; at unit scale A^2 neither
  # overflows nor underflows.
  scale <- max(abs(h))
  if (scale > 0) h <- h / scale
  axes <- mirror_axes(h)
  # Without its mean: a mean would add a ripple at the frequency of each
  # component to A, and a weak second component would drown in its extrema.
  e <- extrema_extension(h, axes)
  a <- analytic_circle(e - mean(e))
  z <- a$z[seq_len(n)]
  dz <- a$dz[seq_len(n)]
  re <- Re(z)
  im <- Im(z)
  amp <- sqrt(re * re + im * im)
  eta <- re * Im(dz) - im * Re(dz)  # A^2 phi'
  grid <- as.double(seq_len(n) - 1L)

  ext <- .Call(C_extremaPoints, amp)
  maxima <- interior_points(ext[[1L]], ext[[2L]])
  minima <- interior_points(ext[[3L]], ext[[4L]])
  if (length(maxima$pos) > 0L && length(minima$pos) > 0L) {
    upper <- envelope_through(maxima$pos, maxima$val, grid)
    lower <- envelope_through(minima$pos, minima$val, grid)
    eta_upper <- envelope_through(maxima$pos, value_at(eta, maxima$pos), grid)
    eta_lower <- envelope_through(minima$pos, value_at(eta, minima$pos), grid)
    a1 <- (lower + upper) * 0.5
    a2 <- (upper - lower) * 0.5
    bisector <- (eta_upper - eta_lower) / (4 * a1 * a2)
    power <- a1 * a1 + a2 * a2
    mean_freq <- (eta_lower + eta_upper) / (2 * power)
    # |phi1' - phi2'| from the beat: consecutive extrema of A lie
    # pi / |phi1' - phi2'| apart. (At equal amplitudes the two frequencies
    # themselves cannot be told apart from A and A^2 phi'.)
    turns <- sort(unique(c(maxima$pos, minima$pos)))
    beat <- if (length(turns) >= 2L) {
      linear_at((turns[-1L] + turns[-length(turns)]) * 0.5, pi / diff(turns), grid)
    } else numeric(n)
  } else {
    # A without both maxima and minima: a single component.
    a1 <- amp
    a2 <- numeric(n)
    bisector <- rep(NA_real_, n)
    power <- amp * amp
    mean_freq <- eta / power
    beat <- numeric(n)
  }
  # Relative instantaneous bandwidth of the two-component model.
  da1 <- central_difference(a1)
  da2 <- central_difference(a2)
  bandwidth <- sqrt((da1 * da1 + da2 * da2) / power + (a1 * a2 * beat)^2 / (power * power))
  theta <- bandwidth / mean_freq
  theta[!is.finite(theta) | !(mean_freq > 0)] <- Inf
  visible <- a1 > 0 & a2 > delta * a1
  list(n = n, axes = axes, amp = amp, a1 = a1, a2 = a2, bisector = bisector,
       mean_freq = mean_freq, beat = beat, theta = theta, visible = visible, grid = grid)
}

# The stop test of a sifted h: 'narrow' when its bandwidth exceeds xi on at
# most share.tol of its energy (the ends left out), 'mono' when a second
# component shows on less than half of it.
tvf_test <- function(model, h, opts, knots, tol = opts$share.tol) {
  n <- model$n
  ends <- tvf_ends(n, knots, opts$order)
  inner <- seq.int(ends[1L] + 1L, max(ends[1L] + 1L, n - ends[2L]))
  energy <- model$amp[inner]^2
  total <- sum(energy)
  share <- if (total > 0) sum(energy[model$theta[inner] > opts$xi]) / total else 0
  list(share = share, narrow = share <= tol,
       mono = !(total > 0) || sum(energy[model$visible[inner]]) < 0.5 * total)
}

# The largest frequency ratio of two components that the filter of a given
# order separates (measured: about 0.87 at order 26).
tvf_resolution <- function(order) exp(-2.2 / order)

# Share of the samples on which a second component must show for its
# cut-off to be carried over the samples where it does not.
tvf_cover <- 0.2

# The local cut-off frequency of the filter for the next sift.
# - Where a second component shows, halfway between the two frequencies; but
#   where the two are closer than the filter can separate, below both (the
#   pair passes the filter intact, to be taken as one mode).
# - Where none shows, h is locally a single oscillation about its local
#   mean: the cut-off is half its frequency. Only a second component that
#   shows on a good part of the record (intermittent bursts) carries its
#   cut-off over the gaps between, by interpolation; a spike's does not
#   spread over the record.
tvf_cutoff <- function(model, opts, first) {
  grid <- model$grid
  cutoff <- model$bisector
  ok <- function(v) is.finite(v) & v > 0 & v < pi
  valid <- model$visible & ok(cutoff)
  resolution <- tvf_resolution(opts$order)
  lower <- cutoff - model$beat * 0.5
  upper <- cutoff + model$beat * 0.5
  close <- valid & lower > resolution * upper
  close[is.na(close)] <- FALSE
  cutoff[close] <- lower[close] * (1 + resolution) / 2
  ends <- tvf_ends(model$n, NULL, opts$order)
  inner <- seq.int(ends[1L] + 1L, max(ends[1L] + 1L, model$n - ends[2L]))
  if (any(valid) && mean(valid[inner]) >= tvf_cover) {
    cutoff <- fill_from(cutoff, valid, grid)
    if (is.finite(opts$rho) && first) cutoff <- realign_cutoff(cutoff, opts$rho, grid, inner)
    return(cutoff)
  }
  # A single component: half its frequency, which the samples where a
  # second component shows briefly (a spike) do not set.
  half <- model$mean_freq * 0.5
  keep <- ok(half) & !model$visible
  if (!any(keep)) keep <- ok(half)
  if (!any(keep)) return(rep(pi / 2, length(grid)))
  fill_from(half, keep, grid)
}

# Samples left out of the stop test at each end: the first and the last
# twentieth, and at least the reach of the last filter (half its support,
# order / 2 knot intervals) from either mirror point, where a kink of the
# mirrored signal disturbs the model; but never more than a quarter.
tvf_ends <- function(n, knots, order) {
  base <- n %/% 20L
  reach <- order %/% 2L
  if (is.null(knots) || length(knots) <= reach + 1L) return(c(base, base))
  left <- max(0, floor(knots[reach + 1L]))
  right <- max(0, n - ceiling(knots[length(knots) - reach]) + 1L)
  pmin(pmax(c(left, right), base), n %/% 4L)
}

# Number of interior turning points in the lists of extremaPoints, whose
# maxima and minima each carry the two end anchors.
interior_extrema <- function(ext) length(ext[[1L]]) + length(ext[[3L]]) - 4L

# Interior turning points from the lists of extremaPoints (whose first and
# last entries are end anchors).
interior_points <- function(pos, val) {
  keep <- seq_along(pos)[-c(1L, length(pos))]
  list(pos = pos[keep], val = val[keep])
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
realign_cutoff <- function(cutoff, rho, grid, inner) {
  ext <- .Call(C_extremaPoints, cutoff)
  peaks <- interior_points(ext[[1L]], ext[[2L]])
  # the model is disturbed near the ends: their maxima do not count
  within <- peaks$pos + 1 >= inner[1L] & peaks$pos + 1 <= inner[length(inner)]
  peaks <- list(pos = peaks$pos[within], val = peaks$val[within])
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
  # a lone low maximum (such as the model makes near an end) is no gap
  dropped <- ((below_left | below_right) & size >= 2L)[run]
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

# Knots of the filter over one half of the mirrored period, from the left
# mirror axis to the right one (1-based positions): where the integral of
# the cut-off, clamped to [1e-3, pi], passes multiples of pi, found by
# inverse linear interpolation. The integral is scaled so that it ends on a
# multiple of pi: the axes are then knots, and the knots mirror without a
# short interval next to either axis.
tvf_knots <- function(cutoff, axes) {
  n <- length(cutoff)
  w <- pmin(pmax(cutoff, 1e-3), pi)
  # the cut-off at each sample holds over the unit interval around it
  edges <- c(axes[1L], seq.int(ceiling(axes[1L] + 0.5) - 0.5, axes[2L]), axes[2L])
  edges <- unique(sort(edges[edges >= axes[1L] & edges <= axes[2L]]))
  mid <- (edges[-1L] + edges[-length(edges)]) * 0.5
  phase <- c(0, cumsum(w[pmin(pmax(round(mid), 1), n)] * diff(edges)))
  total <- phase[length(phase)]
  turns <- max(1, round(total / pi))
  if (turns == 1) return(axes)
  target <- total * seq_len(turns - 1) / turns
  at <- findInterval(target, phase, rightmost.closed = TRUE)
  at <- pmin(at, length(edges) - 1L)
  inner <- edges[at] + (target - phase[at]) / (phase[at + 1L] - phase[at]) * diff(edges)[at]
  c(axes[1L], inner, axes[2L])
}

# The local mean: the least-squares fit of h by the periodic B-splines on the
# knots mirrored about the axes, over the samples between the axes, through
# the band normal equations; the few samples beyond an axis take the fit's
# values at their mirror images. When the fit needed a ridge (rank deficient
# or nearly so) and is small enough, the dense minimum-norm solve on the
# folded basis gives the exact least-squares fit instead.
tvf_filter <- function(h, half_knots, axes, order) {
  n <- length(h)
  from <- floor(axes[1L]) + 1L
  to <- ceiling(axes[2L]) - 1L
  shift <- from - 1
  sub <- h[from:to]
  knots <- half_knots - shift
  fit <- .Call(C__morvik_tvfMirrorFit, knots, order, sub)
  solve <- "band"
  values <- fit$fit
  if (fit$ridge != 0) {
    m <- length(sub)
    pairs <- length(knots) - 1 + (order %% 2L == 0L)
    if (m * pairs * pairs > tvf_dense_work) {
      solve <- "ridge"
    } else {
      basis <- folded_basis(m, knots, order)
      values <- as.vector(basis %*% minNormLeastSquares(basis, sub))
      solve <- "dense"
    }
  }
  mean <- numeric(n)
  mean[from:to] <- values
  if (from > 1L) mean[seq_len(from - 1L)] <- cubic_at(values, 2 * axes[1L] - seq_len(from - 1L) - shift)
  if (to < n) mean[(to + 1L):n] <- cubic_at(values, 2 * axes[2L] - ((to + 1L):n) - shift)
  list(mean = mean, solve = solve)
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
  sampled <- .Call(C__morvik_tvfBasisAt, period_knots, order, as.double(seq_len(n)))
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
