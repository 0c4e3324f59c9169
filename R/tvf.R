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
#' on the battery (misses of its 129 goals: 12, against 68 with the paper's
#' sifting before these mends):
#' * real series keep no oscillation in the residue (`sunspot.month` has its
#'   11-year cycle in a mode of median period 10.6 years, `lynx` one of 9.4
#'   years, `co2`, `nottem`, `ldeaths` and `log(AirPassengers)` an annual
#'   mode, and the rise stays in the residue);
#' * a pure tone of 6 to 200 cycles is one mode with an error below 0.007 at
#'   any phase (0.019 at 4 cycles, 0.011 at 500 cycles of 8 samples, where
#'   [emd()] is exact);
#' * two tones are separated up to a frequency ratio of 0.88 to 0.90 at
#'   amplitude ratios 0.5 to 2 (classic sifting: 0.5 to 0.57), the second
#'   tone then one mode (error at most 0.04), in 2 or 3 modes; closer pairs
#'   come out as one mode, the dominant tone undamaged; pairs at the limit
#'   (ratio 0.9) are only partly separated, and some leave their first mode's
#'   errors near the ends to later modes;
#' * Hann-windowed bursts over a slower tone come out clean (errors 1e-3);
#'   rectangular bursts (error 0.35, [ceemdan()] 0.14) and a spike (left in
#'   the tone's mode) do not, nor do three components where the bursts share
#'   the record with two tones (errors 0.07 to 0.24; [ceemdan()] does better
#'   on the low tone and the bursts);
#' * white noise: 10 modes of 4096 samples, as [emd()] makes, a mode per
#'   octave or so (median ratio 1.88 of mean periods), 0.3 % of the energy in
#'   the residue;
#' * two tones in noise at 10 dB: within 0.14 and 0.09 ([ceemdan()] 0.20 and
#'   0.34; on other draws and frequencies 0.65 and 0.53, [ceemdan()] 0.57 and
#'   0.20);
#' * an offset changes the modes by at most 5e-11 relative; a linear or slow
#'   trend stays in the residue (errors 0.03), though the fast tone over it
#'   loses 0.07 at the ends ([emd()]: 0.04).
#' Order 20 does about as well (13 and 14 goals missed on the battery and
#' on held-out signals, against 12 and 15), orders 16 and 32 worse.
#'
#' Prefer [emd()] for pure tones near the sampling limit, for signals with
#' sharp edges (rectangular bursts, spikes), where exact reconstruction of
#' tones matters more than separating close ones, and where time counts: a
#' sift here costs some 70 times one of [emd()] (0.1 s at 1e5 samples, one thread), a
#' whole decomposition of 1e6 samples 3 to 6 times as long as [emd()]'s. Prefer
#' [ceemdan()] for noisy signals whose slow parts matter, and for
#' intermittent bursts among several tones.
#'
#' Each mode is sifted by one native call, which shows progress and can be
#' interrupted between modes. The fit goes through the normal equations of
#' the mirrored problem, folded into a band of half the size (a band
#' Cholesky factorisation with the operations of LAPACK's, in its order), with
#' one step of iterative refinement. A fit that is rank
#' deficient or too ill-conditioned for them (an estimated condition number
#' above 1e14) is solved by the dense minimum-norm least-squares solve
#' (LAPACK's `dgelsd`, as [minNormLeastSquares()]) when it is small, and
#' with a small ridge added to the normal equations when it is not. At order 26 the normal equations have a condition number of 1e10 or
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
#' @param threads The number of native threads: for one signal, those that
#'   share the work of each sift (its fit, and its model's transforms); for
#'   many signals, those that decompose them side by side, as for [emd()],
#'   each thread that has no signal left sharing the sifts of those still
#'   running. The result is the same on any number.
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
                         share.tol = 0.05, rho = 0.25, sift.first = TRUE, delta = 0.02,
                         threads = NULL) {
  check_number(xi, "xi", 0)
  check_count(order, "order", 1, 128)
  check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  check_number(share.tol, "share.tol", 0, 1)
  check_number(rho, "rho", 0)
  check_flag(sift.first, "sift.first")
  check_number(delta, "delta", 0)
  check_threads(threads)
  settings <- list(xi = xi, order = as.integer(order), max.imf = as.integer(max.imf),
                   max.sift = as.integer(max.sift), share.tol = share.tol, rho = rho,
                   sift.first = sift.first, delta = delta)
  decompose(x, "tvf_signal", settings = settings, fit.threads = threads, call = match.call(),
            modes = function(n) max.imf, batch = "tvf_signals", threads = threads)
}

# The decomposition of one signal, already checked, with the settings of
# tvfDecompose(): one native call per mode, progress and interrupts between;
# each fit on fit.threads threads (NULL: thread_count()).
tvf_signal <- function(x, settings, fit.threads = NULL, progress) {
  signal <- as.double(x)
  n <- length(signal)
  threads <- if (n < tvf_one_thread) 1L else thread_count(fit.threads)
  native <- c(tvf_native_settings(settings), list(threads = threads))

  # Room for the modes a signal can have; the list and the table grow past
  # it if need be, so a huge max.imf costs nothing up front.
  room <- min(settings$max.imf, 64L)
  step <- if (progress) progressr::progressor(steps = room)
  modes <- vector("list", room)
  info <- matrix(0, room, 5L)
  # The signal is sifted scaled by a power of two into [1, 2), where no square
  # or sum of squares overflows or underflows; the modes are scaled back,
  # exactly. A mean is no mode: it stays in the residue, and the modes of
  # x + c are those of x.
  scale <- binary_exponent(signal)
  residue <- times_power_of_two(signal, -scale)
  level <- if (n > 0L) mean(residue) else 0
  residue <- residue - level
  energy <- sum(residue * residue)
  # One work space serves every mode's sifts; its memory goes when the
  # decomposition ends.
  space <- .Call(C_tvf_workspace_new)
  on.exit(.Call(C_tvf_workspace_free, space))
  k <- 0L
  while (k < settings$max.imf) {
    turns <- turning_points(residue)
    if (length(turns$max.pos) + length(turns$min.pos) < 3L) break
    # What is left of a mode that the filter took out is no mode.
    if (k > 0L && sum((residue - mean(residue))^2) < tvf_negligible * energy) break
    mode <- .Call(C_tvf_sift_mode, residue, native, space)
    k <- k + 1L
    if (k > length(modes)) modes <- c(modes, vector("list", length(modes)))
    modes[[k]] <- times_power_of_two(mode[[1L]], scale)
    if (k > nrow(info)) info <- rbind(info, matrix(0, nrow(info), 5L))
    info[k, ] <- mode[[2L]]
    residue <- residue - mode[[1L]]
    if (progress) step(sprintf("mode %d", k))
  }
  .Call(C_tvf_workspace_free, space)
  on.exit()
  if (progress) step(amount = max(0L, room - k))  # the bar ends full with fewer modes
  info <- info[seq_len(k), , drop = FALSE]
  imf <- matrix(as.double(unlist(modes[seq_len(k)], use.names = FALSE)), nrow = n, ncol = k)
  tvf_decomposition(x, imf, times_power_of_two(residue + level, scale), info, settings)
}

# The decompositions of many signals, already checked, side by side on this
# process's native threads (the loop above, in native code; each signal's
# fits and model run on its thread, joined by the threads that have no signal
# left, so fit.threads has no use here); step() after each.
# Each signal is sifted scaled into [1, 2) by a power of two, and its modes
# scaled back, as tvf_signal() does, in the native code.
tvf_signals <- function(signals, labels, settings, fit.threads, threads, step) {
  native <- c(tvf_native_settings(settings),
              list(max.imf = settings$max.imf, negligible = tvf_negligible,
                   threads = thread_count(threads)))
  outs <- run_job(.Call(C_signals_tvf, lapply(signals, as.double), native), step)
  lapply(seq_along(signals), function(i) {
    out <- outs[[i]]
    outs[i] <- list(NULL)
    tvf_decomposition(signals[[i]], out$imf, out$residue, out$info, settings, labels[i], out$finite)
  })
}

# The settings of the native sift of a mode.
tvf_native_settings <- function(settings) {
  native <- lapply(settings[c("xi", "order", "max.sift", "share.tol", "rho", "sift.first",
                              "delta")], as.double)
  native$max.sift <- min(native$max.sift, 2^30)
  native
}

# The "tvfemd" object of signal x from its modes, residue and one row per mode
# of c(sifts, stop, share, knots, solve); 'label' names x in messages, 'finite'
# says whether every value of the modes and the residue is finite.
tvf_decomposition <- function(x, imf, residue, info, settings, label = "x",
                              finite = all(is.finite(range(imf, residue)))) {
  sifted <- info[, 1L] > 0
  table <- data.frame(sifts = as.integer(info[, 1L]),
                      stop = c("bandwidth", "mono", "max.sift")[info[, 2L]],
                      above.xi = info[, 3L],
                      knots = ifelse(sifted, as.integer(info[, 4L]), NA_integer_),
                      solve = c(NA, "band", "dense", "ridge")[info[, 5L] + 1])
  if (length(residue) > 0L && !finite)
    stop_morvik("morvik_overflow_error", "the modes of '%s' exceed the range of doubles; scale '%s' down",
                label, label)
  new_decomposition(imf, residue, as.double(x), signal_time(x), modes = table, method = "tvf",
                    settings = settings, call = NULL, class = "tvfemd")
}

# The decomposition ends when what is left holds less than this share of
# the energy of the signal (less its mean): the filter takes a tone out to
# about 1e-3 of its amplitude, and what it leaves is no mode.
tvf_negligible <- 1e-3

# A fit of fewer samples than this runs on one thread (it has fewer than 6
# blocks of kBlock = 4096 samples in src/filter.cpp): a short signal need not
# ask how many cores there are, or start a team of threads, which cost more
# than its decomposition gains (at 24576 to 32000 samples 15 threads take
# 0.86 to 0.89 times the time of one, at 20000 to 22000 0.95 to 0.96).
tvf_one_thread <- 24576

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
