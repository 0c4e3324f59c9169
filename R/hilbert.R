# The analytic signal, by the discrete Fourier transform, and what it gives:
# the amplitude, phase and instantaneous frequency of each mode of a
# decomposition, and the Hilbert spectrum, the modes' energy over time and
# frequency.

#' Analytic signal: amplitude, phase and instantaneous frequency
#'
#' Computes the analytic signal `z = x + i H[x]` of a signal, `H` being the
#' Hilbert transform, by the discrete Fourier transform: the spectrum keeps
#' its mean and its Nyquist bin, its positive frequencies are doubled and its
#' negative ones set to zero. The instantaneous frequency is
#' `Im(Conj(z) * z') / Mod(z)^2`, with the derivative `z'` taken in the
#' frequency domain, so no phase is unwrapped to compute it.
#'
#' @section The ends:
#' The transform sees the signal as one period of a periodic signal, so the
#' signal is first extended to such a period; how it is extended decides how
#' good the results are near its ends.
#'
#' With `extend = "extrema"` (the default) the signal goes on beyond each end
#' as its mirror image about an axis near where it turns last: the end
#' itself when the signal turns there (the parabola through the three end
#' samples peaks within half a sample of it, on an oscillation of at least 32
#' samples a period), else its outermost extremum (the vertex of a parabola
#' through three samples). Beyond the last sample come the samples before it
#' in reverse order, read from the point near the axis' image of the last
#' sample where the signal takes the value of its last sample, so that the
#' extension starts where the signal ends. For an oscillation that is
#' symmetric about its extrema the axis is the extremum itself, and the
#' oscillation goes on as it would: a tone's frequency is then within 5e-4 of
#' the true one a period from the ends. A chirp or an AM-FM signal, not
#' symmetric about its extrema, is continued less well, but several times
#' better than by `"mirror"`. Values between samples are interpolated by
#' cubics, and the middle of the extension, far from the signal, is stretched
#' by the few samples that give the transform a length with small prime
#' factors. An end whose value the signal does not take near that image is
#' mirrored about the axis itself; a signal without interior extrema as with
#' `"mirror"`.
#'
#' Where the extension meets the signal it is then joined to it smoothly:
#' over a quarter of the local period it gets the difference in value, and
#' where half a period holds at least 8 samples in slope and curvature too,
#' times a window that falls smoothly from 1 to 0. A jump or a kink there
#' would ring through the whole derivative at the Nyquist frequency, and the
#' frequency of a slow mode would zig-zag from sample to sample.
#'
#' `extend = "mirror"` mirrors the signal at its ends, half a sample beyond the
#' first and the last sample: the period is the signal followed by its
#' reverse. Where the signal's slope at an end is not zero, this makes a kink,
#' whose effect decays like one over the distance from the end: for a tone, a
#' relative error of the frequency of about 0.08 over the number of periods
#' from the end. `extend = "none"` takes the signal as it is, which suits a
#' signal that is itself periodic.
#'
#' The signal is scaled by a power of two for the transform, so that neither
#' tiny nor huge values underflow or overflow in `Mod(z)^2`.
#'
#' @param x A numeric vector or time series of finite values, or a
#'   decomposition such as [emd()] or [tvfDecompose()] return, whose modes are
#'   taken; or many of these: a matrix (one signal per column, also when it
#'   has one column), a list or a data frame, for a list of results named
#'   after the columns or elements.
#' @param extend `"extrema"`, `"mirror"` or `"none"`: how the signal is
#'   extended beyond its ends, see the section below.
#' @param threads The number of native threads that analyse the modes of a
#'   decomposition side by side, or `NULL` for the option `morvik.threads`,
#'   else [parallelly::availableCores()]; at most as many as half the
#'   option `morvik.memory` (bytes, 1 GiB by default) holds the working sets
#'   of, some 48 bytes a sample each (80 for [hilbertSpectrum()]). The
#'   results are the same on any number of threads; see [morvik-parallel].
#' @return An object of class `"analyticSignal"`, a list with
#'   \item{z}{the analytic signal (complex);}
#'   \item{amplitude}{`Mod(z)`;}
#'   \item{phase}{the phase `Arg(z)` in radians, unwrapped (continuous);}
#'   \item{frequency}{the instantaneous frequency in cycles per unit of time
#'     (per sample for a plain vector; `NaN` where the amplitude is zero);}
#'   \item{time}{the time of each sample.}
#'   Each is a vector for a single signal, and a matrix with one column per
#'   mode for a decomposition. For many signals, a list of such objects.
#' @seealso [instantaneous()] and [hilbertSpectrum()] for the modes of a
#'   decomposition; [tvfDecompose()], whose local cut-off frequencies come
#'   from the same analytic signal.
#' @examples
#' x <- ts(cos(2 * pi * 5 * seq(0, 4, by = 0.01)), start = 0, frequency = 100)
#' a <- analyticSignal(x)
#' a
#' range(a$frequency) # 5 cycles per unit of time
#' # The instantaneous frequency of each mode of a decomposition
#' t <- seq_len(1000)
#' d <- tvfDecompose(cos(2 * pi * t / 20) + 2 * cos(2 * pi * t / 60), max.imf = 2)
#' colMeans(analyticSignal(d)$frequency[100:900, ])
#' @export
analyticSignal <- function(x, extend = c("extrema", "mirror", "none"), threads = NULL) {
  extend <- check_choice(extend, "extend", c("extrema", "mirror", "none"))
  check_threads(threads)
  signals <- signal_list(x)
  if (!is.null(signals)) return(for_each_signal(signals, analytic_signal_of, extend, threads))
  analytic_signal_of(x, "x", extend, threads)
}

analytic_signal_of <- function(x, arg, extend, threads = NULL) {
  s <- signal_columns(x, arg)
  out <- analytic_parts(s$signals, extend, c("z", "amplitude", "phase", "frequency"), s$time,
                        threads = threads, single = s$single)
  structure(c(out, list(time = s$time)), class = "analyticSignal")
}

#' @rdname analyticSignal
#' @param ... Not used.
#' @export
print.analyticSignal <- function(x, ...) {
  k <- NCOL(x$z)
  cat(sprintf("Analytic signal of %d sample%s%s\n", NROW(x$z), if (NROW(x$z) == 1L) "" else "s",
              if (is.matrix(x$z)) sprintf(", %d mode%s", k, if (k == 1L) "" else "s") else ""))
  f <- as.matrix(x$frequency)
  if (length(f) > 0L) {
    cat("Median instantaneous frequency:",
        format(apply(f, 2L, stats::median, na.rm = TRUE), digits = 4L), "\n")
  }
  invisible(x)
}

#' Instantaneous amplitude, phase and frequency of the modes
#'
#' For each mode of a decomposition (or for a single signal), the amplitude `A`, the phase and the frequency of its analytic
#' signal `A exp(i phi)` (see [analyticSignal()]): the first half of the
#' Hilbert-Huang transform, whose second half, [hilbertSpectrum()], spreads
#' the modes' energy over time and frequency.
#'
#' Frequencies are in cycles per unit of time: per sample for a plain vector,
#' per unit of a time series' time otherwise (cycles per year for
#' a monthly series whose time is in years, such as `co2`), the unit that
#' [summary.emd()] gives periods in; `unit` names it. The phase is in
#' radians, unwrapped.
#'
#' @section The ends and undefined frequencies:
#' The signal is extended beyond its ends by its mirror image, by default
#' about its outermost extrema (`extend = "extrema"`), which keeps a tone's
#' frequency within 0.5 % from some 30 to 50 samples from the ends on; see
#' the section on the ends in [analyticSignal()] for this and the other
#' choices.
#'
#' Where the amplitude is small the phase is barely defined, and its
#' derivative may take any value, of either sign. The frequency is `NA` where
#' the amplitude is at most `amplitude.tol` times the largest amplitude of the
#' mode (and wherever it is zero). Elsewhere negative frequencies are kept:
#' the phase runs backwards where a mode is not a single oscillation about
#' zero (a riding wave, two oscillations mixed in one mode); `print()` gives
#' their share of the samples, and [hilbertSpectrum()] leaves them out of its
#' grid and reports their share of the energy.
#'
#' @param x A decomposition such as [emd()], [tvfDecompose()], [eemd()] or
#'   [ceemdan()] return (its modes are taken, not its residue), or a numeric
#'   vector or time series of finite values; or many of these: a matrix (one
#'   signal per column), a list or a data frame, for a list of results.
#' @param extend `"extrema"`, `"mirror"` or `"none"`: how the signal is
#'   extended beyond its ends, see [analyticSignal()].
#' @param amplitude.tol The frequency is `NA` where the amplitude is at most
#'   this fraction of the mode's largest amplitude (a number from 0 to 1).
#' @param unit The name of the unit of the signal's time (`"year"`,
#'   `"second"`, ...), for the unit of frequency (`"cycles per year"`); by
#'   default that of the decomposition (`d$unit`, see [summary.emd()]), or of
#'   the signal: `"sample"` for a plain vector, `"year"` for a quarterly or
#'   monthly series, `"unit of time"` for other time series. It names the
#'   unit only: the frequencies are per unit of the series' time.
#' @param threads The number of native threads for the modes, see
#'   [analyticSignal()].
#' @return An object of class `"instantaneous"`, a list with
#'   \item{amplitude}{the instantaneous amplitude;}
#'   \item{phase}{the unwrapped phase in radians;}
#'   \item{frequency}{the instantaneous frequency in cycles per unit of time,
#'     `NA` where it is undefined;}
#'   \item{time}{the time of each sample;}
#'   \item{unit}{the unit of frequency: `"cycles per sample"`, `"cycles per
#'     year"` (a quarterly or monthly series, or `unit = "year"`) or `"cycles
#'     per unit of time"`;}
#'   \item{time.unit}{the unit of time;}
#'   \item{extend, amplitude.tol}{the arguments.}
#'   The first three are matrices with one column per mode, named as the
#'   modes, or vectors for a single signal. For many signals, a list of such
#'   objects.
#' @seealso [hilbertSpectrum()]; `plot(d, type = "frequency")` for a
#'   decomposition `d` ([plot.emd()]).
#' @examples
#' # A tone whose frequency glides from 0.02 to 0.06 cycles per sample
#' t <- seq_len(2000)
#' x <- cos(2 * pi * (0.02 * t + 0.01 * t^2 / 2000))
#' f <- instantaneous(x)
#' f
#' range(f$frequency[100:1900])
#' # Each mode of a decomposition of a monthly series: cycles per year
#' d <- emd(co2)
#' instantaneous(d)
#' plot(instantaneous(d))
#' @export
instantaneous <- function(x, extend = c("extrema", "mirror", "none"), amplitude.tol = 1e-3,
                          unit = NULL, threads = NULL) {
  instantaneous_fields(x, extend, amplitude.tol, unit, c("amplitude", "phase", "frequency"), threads)
}

# instantaneous() with the fields asked for: a plot of the frequencies needs
# no phase.
instantaneous_fields <- function(x, extend = c("extrema", "mirror", "none"), amplitude.tol = 1e-3,
                                 unit = NULL, fields, threads = NULL) {
  extend <- check_choice(extend, "extend", c("extrema", "mirror", "none"))
  check_number(amplitude.tol, "amplitude.tol", 0, 1)
  unit <- check_unit(unit, NULL)
  check_threads(threads)
  signals <- signal_list(x)
  if (!is.null(signals))
    return(for_each_signal(signals, instantaneous_of, extend, amplitude.tol, unit, fields, threads))
  instantaneous_of(x, "x", extend, amplitude.tol, unit, fields, threads)
}

instantaneous_of <- function(x, arg, extend, amplitude.tol, unit = NULL,
                             fields = c("amplitude", "phase", "frequency"), threads = NULL) {
  s <- signal_columns(x, arg, unit)
  a <- analytic_parts(s$signals, extend, fields, s$time, amplitude.tol, threads, s$single)
  structure(c(a, list(time = s$time, unit = frequency_label(s$unit), time.unit = s$unit,
                      extend = extend, amplitude.tol = amplitude.tol)),
            class = "instantaneous")
}

#' @rdname instantaneous
#' @param digits Significant digits to print.
#' @param ... Not used by `print()`; further graphical parameters for
#'   [graphics::plot()] by `plot()`.
#' @export
print.instantaneous <- function(x, digits = 3L, ...) {
  f <- as.matrix(x$frequency)
  a <- as.matrix(x$amplitude)
  k <- ncol(f)
  cat(sprintf("Instantaneous amplitude, phase and frequency (%s) of %d %s, %d samples\n",
              x$unit, k, if (is.matrix(x$frequency)) if (k == 1L) "mode" else "modes"
                         else "signal", nrow(f)))
  cat(sprintf("Ends: %s; frequency undefined where the amplitude is at most %g of its largest\n",
              switch(x$extend, extrema = "mirrored about the outermost extrema",
                     mirror = "mirrored at the ends", none = "taken as periodic"),
              x$amplitude.tol))
  if (k > 0L && nrow(f) > 0L) {
    share <- function(v) 100 * mean(v)
    table <- data.frame(
      mode = if (is.null(colnames(f))) as.character(seq_len(k)) else colnames(f),
      median.frequency = apply(f, 2L, stats::median, na.rm = TRUE),
      mean.amplitude = colMeans(a),
      undefined.pct = apply(is.na(f), 2L, share),
      negative.pct = apply(!is.na(f) & f < 0, 2L, share))
    print(table, digits = digits, row.names = FALSE)
  }
  invisible(x)
}

#' @rdname instantaneous
#' @param which Numbers of the modes (columns) to draw, all by default.
#' @param what `"frequency"` or `"amplitude"`: what `plot()` draws, one panel
#'   per mode over time. The frequency panels show the range of the middle
#'   98 % of each mode's frequencies, so that the wild values where the
#'   amplitude is small do not hide the rest.
#' @param main Title over the panels (`NULL` or `""` for none); by default
#'   what is drawn, with the unit of frequency.
#' @param col Colour of the curves.
#' @export
plot.instantaneous <- function(x, which = NULL, what = c("frequency", "amplitude"),
                               main = sprintf("Instantaneous %s", if (what == "frequency")
                                 sprintf("frequency (%s)", x$unit) else "amplitude"),
                               col = "grey20", ...) {
  what <- check_choice(what, "what", c("frequency", "amplitude"))
  main <- check_title(main)
  values <- as.matrix(x[[what]])
  if (is.null(which)) which <- seq_len(ncol(values)) else check_modes(which, ncol(values))
  labels <- if (is.null(colnames(values))) sprintf("%s %d", what, which) else colnames(values)[which]
  panels <- stats::setNames(lapply(which, function(j) values[, j]), labels)
  if (length(panels) == 0L) stop_arg("'x' has no modes to draw")
  ranges <- if (what == "frequency" && !("ylim" %in% names(list(...)))) lapply(panels, middle_range)
  stacked_panels(x$time, panels, ranges, main = main, col = col,
                 xlab = time_label(if (is.null(x$time.unit)) "unit of time" else x$time.unit),
                 ylab = if (what == "frequency") sprintf("frequency (%s)", x$unit), ...)
  invisible(x)
}

#' Hilbert spectrum and marginal spectrum
#'
#' Spreads the energy (or the amplitude) of the modes of a decomposition over
#' a grid of time by frequency: the energy of mode `j` at a sample goes to the
#' cell of that sample's time and of the mode's instantaneous frequency there
#' ([instantaneous()]). This is the Hilbert spectrum of Huang et al. (1998);
#' summed over time it gives the marginal spectrum, the energy at each
#' frequency over the whole record. The residue of a decomposition, its trend,
#' is not a mode and is left out.
#'
#' The energy of a mode at a sample is half its squared instantaneous
#' amplitude, `A^2 / 2`, the mean square of a tone of amplitude `A`: for
#' narrow-band modes the spectrum's total is then close to the modes' energy
#' `sum(d$imf^2)`. Each cell holds the sum over its samples and modes, so the
#' cells add up to the energy of all samples on the grid. Samples whose
#' frequency is undefined (the amplitude nearly zero, see [instantaneous()]),
#' negative, or off the grid are left out; `excluded` gives their energy, so
#' that `sum(spectrum) + sum(excluded)` is the modes' energy to rounding
#' error.
#'
#' Energies are squares of amplitudes: a spectrum whose cells would exceed
#' the range of doubles (amplitudes of about 1e154 and more), or whose
#' energies all lie below it (amplitudes below about 1e-154), is an error of
#' class `"morvik_overflow_error"` rather than cells of `Inf` or zeros;
#' `amplitude = TRUE` takes any scale.
#'
#' The grid, by default: 500 time bins at most, each of the same whole number
#' of samples, and 100 frequency bins from 0 to the Nyquist frequency (half the
#' sampling rate), of equal width, or with `log = TRUE` of equal ratio from
#' one cycle over the length of the record to the Nyquist frequency. Either
#' may be given instead as break points.
#'
#' @param x A decomposition such as [emd()], [tvfDecompose()], [eemd()] or
#'   [ceemdan()] return, a numeric vector or time series, or an object returned
#'   by [instantaneous()]; or many of these: a matrix (one signal per column),
#'   a list or a data frame, for a list of results.
#' @param frequencies The number of frequency bins, or their break points (at
#'   least two, increasing, non-negative, in cycles per unit of time).
#' @param times The largest number of time bins, or their break points (at
#'   least two, increasing, in the time of the signal).
#' @param log Whether the default frequency bins are of equal ratio rather
#'   than equal width; the plots then show frequency on a log scale.
#' @param amplitude Whether the cells hold the sums of the amplitudes `A`
#'   rather than of the energies `A^2 / 2`.
#' @param which Numbers of the modes (columns) to take, all by default.
#' @inheritParams instantaneous
#' @return An object of class `"hilbertSpectrum"`, a list with
#'   \item{spectrum}{the cells, a matrix with one row per time bin and one
#'     column per frequency bin;}
#'   \item{time, frequency}{the centres of the bins (geometric centres of
#'     frequency bins with `log = TRUE`);}
#'   \item{time.breaks, frequency.breaks}{their edges;}
#'   \item{marginal}{the marginal spectrum, `colSums(spectrum)`: the energy
#'     in each frequency bin;}
#'   \item{excluded}{the energy left out: `undefined` (the frequency is
#'     `NA`), `negative` (a negative frequency) and `off.grid` (a time or
#'     frequency outside the grid);}
#'   \item{amplitude, log}{the arguments;}
#'   \item{modes}{the names of the modes taken;}
#'   \item{unit}{the unit of frequency, as in [instantaneous()].}
#'   For many signals, a list of such objects.
#' @references Huang, N. E. et al. (1998). The empirical mode decomposition
#'   and the Hilbert spectrum for nonlinear and non-stationary time series
#'   analysis. Proc. R. Soc. Lond. A 454, 903-995.
#' @seealso [instantaneous()]; `plot(d, type = "spectrum")` for a
#'   decomposition `d` ([plot.emd()]).
#' @examples
#' # A tone of 0.02 cycles per sample and a chirp from 0.05 to 0.1
#' t <- seq_len(2000)
#' x <- cos(2 * pi * t / 50) + 0.5 * cos(2 * pi * (0.05 * t + 0.05 * t^2 / 4000))
#' d <- emd(x)
#' s <- hilbertSpectrum(d, frequencies = seq(0, 0.15, by = 0.003))
#' s
#' s$frequency[which.max(s$marginal)]  # the bin of the tone
#' plot(s)
#' # A monthly series: frequencies in cycles per year, on a log scale
#' plot(hilbertSpectrum(emd(co2), log = TRUE))
#' @export
hilbertSpectrum <- function(x, frequencies = 100L, times = 500L, log = FALSE, amplitude = FALSE,
                            which = NULL, extend = c("extrema", "mirror", "none"),
                            amplitude.tol = 1e-3, unit = NULL, threads = NULL) {
  check_flag(log, "log")
  check_grid(frequencies, "frequencies", lowest = if (log) .Machine$double.xmin else 0)
  check_grid(times, "times")
  check_flag(amplitude, "amplitude")
  extend <- check_choice(extend, "extend", c("extrema", "mirror", "none"))
  check_number(amplitude.tol, "amplitude.tol", 0, 1)
  unit <- check_unit(unit, NULL)
  check_threads(threads)
  one <- function(x, arg) {
    spectrum_of(x, arg, frequencies, times, log, amplitude, which, extend, amplitude.tol, unit,
                threads)
  }
  signals <- signal_list(x)
  if (!is.null(signals)) return(for_each_signal(signals, one))
  one(x, "x")
}

spectrum_of <- function(x, arg, frequencies, times, log, amplitude, which, extend, amplitude.tol,
                        unit, threads) {
  # each mode's amplitude and frequency: from an "instantaneous" object, one
  # mode at a time, or computed natively on threads and binned there in the
  # modes' order (so that no matrix of them all is held)
  signals <- NULL
  if (inherits(x, "instantaneous")) {
    if (!is.numeric(x$amplitude) || !is.numeric(x$frequency) || !is.numeric(x$time) ||
        !identical(dim(as.matrix(x$amplitude)), dim(as.matrix(x$frequency))) ||
        length(x$time) != NROW(x$amplitude))
      stop_arg("'%s' must be an \"instantaneous\" object as instantaneous() returns it", arg)
    amp <- as.matrix(x$amplitude)
    freq <- as.matrix(x$frequency)
    columns <- chosen_modes(which, ncol(amp))
    time <- x$time
    time_unit <- if (is.null(unit)) x$time.unit else unit
    labels <- colnames(amp)
  } else {
    s <- signal_columns(x, arg, unit)
    signals <- s$signals
    columns <- chosen_modes(which, ncol(signals))
    time <- s$time
    time_unit <- s$unit
    labels <- colnames(signals)
  }
  n <- length(time)
  if (n < 2L) stop_arg("'%s' must hold at least two samples", arg)
  rate <- sampling_rate(time)

  if (length(times) == 1L) {
    # bins of equal numbers of samples, so that the sums in the cells compare
    width <- ceiling(n / times)
    t_bin <- as.integer((seq_len(n) - 1) %/% width + 1)
    t_breaks <- time[1L] + ((0:t_bin[n]) * width - 0.5) / rate
  } else {
    t_breaks <- as.double(times)
    t_bin <- findInterval(time, t_breaks, rightmost.closed = TRUE)
    t_bin[t_bin < 1 | t_bin >= length(t_breaks)] <- NA
  }
  nt <- length(t_breaks) - 1
  nf <- if (length(frequencies) == 1L) frequencies else length(frequencies) - 1
  if (nt * nf > .Machine$integer.max)
    stop_arg("'times' by 'frequencies' must make at most %d cells", .Machine$integer.max)
  if (length(frequencies) == 1L) {
    nyquist <- rate / 2
    lowest <- rate / max(n, 4)
    f_breaks <- if (log) exp(seq(log(lowest), log(nyquist), length.out = nf + 1))
                else seq(0, nyquist, length.out = nf + 1)
    # The Nyquist frequency on the grid, whatever exp(log()) rounds it to, and
    # one cycle per record too, whatever the frequency of such a cycle rounds to.
    f_breaks[nf + 1] <- nyquist
    if (log) f_breaks[1L] <- lowest * (1 - 1e-9)
  } else {
    f_breaks <- as.double(frequencies)
  }

  excluded <- c(undefined = 0, negative = 0, off.grid = 0)
  progress <- progressr::progressor(steps = length(columns))
  if (is.null(signals)) {
    cells <- numeric(nt * nf)
    largest <- 0
    for (j in columns) {
      largest <- max(largest, amp[, j])
      binned <- .Call(C_hilbert_bin, cells, amp[, j], freq[, j], t_bin, f_breaks, !amplitude)
      cells <- binned[[1L]]
      excluded <- excluded + binned[[2L]]
      progress()
    }
  } else {
    settings <- mode_settings(extend, time, amplitude.tol, c("amplitude", "frequency"),
                              mode_threads(threads, nrow(signals), length(columns), 80))
    grid <- list(time.bin = t_bin, breaks = f_breaks, time.bins = nt, energy = !amplitude)
    binned <- run_job(.Call(C_hilbert_spectrum, signals, columns, settings, grid), progress)
    cells <- binned$cells
    excluded[] <- binned$excluded
    largest <- binned$largest
  }
  # Energies A^2 / 2 beyond the range of doubles, or all below it, are no
  # spectrum: Inf in the cells, or zeros.
  what <- if (amplitude) "amplitudes" else "energies"
  if (!all(is.finite(range(cells, excluded))))
    stop_morvik("morvik_overflow_error", "the %s of '%s' in the cells exceed the range of doubles; scale '%s' down%s",
                what, arg, arg, if (amplitude) "" else " or take amplitude = TRUE")
  if (!amplitude && largest > 0 && largest * largest / 2 < .Machine$double.xmin)
    stop_morvik("morvik_overflow_error", "the energies of '%s' are below the range of doubles (its largest amplitude is %.3g); scale '%s' up or take amplitude = TRUE",
                arg, largest, arg)
  spectrum <- matrix(cells, nt, nf)
  centre <- function(b) if (log) sqrt(b[-1L] * b[-length(b)]) else (b[-1L] + b[-length(b)]) / 2
  structure(list(spectrum = spectrum,
                 time = (t_breaks[-1L] + t_breaks[-length(t_breaks)]) / 2,
                 frequency = centre(f_breaks),
                 time.breaks = t_breaks, frequency.breaks = f_breaks,
                 marginal = colSums(spectrum),
                 excluded = excluded,
                 amplitude = amplitude, log = log,
                 modes = if (is.null(labels)) as.character(columns) else labels[columns],
                 unit = frequency_label(time_unit), time.unit = time_unit),
            class = "hilbertSpectrum")
}

# The numbers of the modes to take among k: all, or those of 'which'.
chosen_modes <- function(which, k) {
  if (is.null(which)) return(seq_len(k))
  check_modes(which, k)
  as.integer(which)
}

#' @rdname hilbertSpectrum
#' @param digits Significant digits to print.
#' @param ... Not used by `print()`; further graphical parameters for
#'   [graphics::image()] by `plot()`.
#' @export
print.hilbertSpectrum <- function(x, digits = 3L, ...) {
  what <- if (x$amplitude) "amplitude" else "energy"
  k <- length(x$modes)
  cat(sprintf("Hilbert %s spectrum of %d mode%s: %d time bins by %d frequency bins\n", what, k,
              if (k == 1L) "" else "s", length(x$time), length(x$frequency)))
  fmt <- function(v) format(signif(v, digits))
  # the time with as many more digits as it has before the point (years)
  ends <- range(x$time.breaks)
  fmt_time <- function(v) format(v, digits = digits + max(0, floor(log10(max(abs(ends))))))
  cat(sprintf("Time %s to %s; frequency %s to %s %s, bins of equal %s\n",
              fmt_time(ends[1L]), fmt_time(ends[2L]), fmt(x$frequency.breaks[1L]),
              fmt(x$frequency.breaks[length(x$frequency.breaks)]),
              x$unit, if (x$log) "ratio" else "width"))
  on_grid <- sum(x$spectrum)
  all <- on_grid + sum(x$excluded)
  pct <- function(v) if (all > 0) sprintf("%.3g%%", 100 * v / all) else "0%"
  cat(sprintf("On the grid: %s (%s); left out: undefined frequency %s, negative %s, off the grid %s\n",
              fmt(on_grid), pct(on_grid), pct(x$excluded[["undefined"]]),
              pct(x$excluded[["negative"]]), pct(x$excluded[["off.grid"]])))
  if (on_grid > 0)
    cat(sprintf("Marginal spectrum largest at %s %s\n", fmt(x$frequency[which.max(x$marginal)]),
                x$unit))
  invisible(x)
}

#' @rdname hilbertSpectrum
#' @param what `"both"` (the spectrum with its marginal spectrum at its
#'   side), `"spectrum"` or `"marginal"`: what `plot()` draws.
#' @param scale `"log"` or `"linear"`: the colour scale of the cells.
#' @param zlim The range of cell values that the colours span; by default up
#'   to the largest cell, from 0 on a linear scale and from a ten-thousandth
#'   of the largest on a log scale. Cells below it (and empty cells) are left
#'   blank.
#' @param col The colours of the scale, from the lowest value to the highest.
#' @param main Title over the plot (`NULL` or `""` for none).
#' @export
plot.hilbertSpectrum <- function(x, what = c("both", "spectrum", "marginal"),
                                 scale = c("log", "linear"), zlim = NULL, col = spectrum_colours(64),
                                 main = "Hilbert spectrum", ...) {
  what <- check_choice(what, "what", c("both", "spectrum", "marginal"))
  scale <- check_choice(scale, "scale", c("log", "linear"))
  main <- check_title(main)
  if (!is.character(col) || length(col) < 2L || anyNA(col))
    stop_arg("'col' must hold at least two colours")
  largest <- max(x$spectrum, 0)
  if (is.null(zlim)) {
    zlim <- if (scale == "log") c(largest / 1e4, largest) else c(0, largest)
  } else if (!is.numeric(zlim) || length(zlim) != 2L || !all(is.finite(zlim)) ||
             zlim[1L] >= zlim[2L] || (scale == "log" && zlim[1L] <= 0)) {
    stop_arg("'zlim' must be two increasing finite numbers%s",
             if (scale == "log") ", positive for the log scale" else "")
  }
  if (!(zlim[2L] > zlim[1L])) zlim <- c(if (scale == "log") 1e-4 else 0, 1)  # an empty spectrum
  flab <- sprintf("frequency (%s)", x$unit)
  vlab <- if (x$amplitude) "amplitude" else "energy"
  fy <- function(f) if (x$log) log10(f) else f
  f_range <- range(fy(x$frequency.breaks))

  old <- graphics::par(c("mfrow", "mar", "oma", "mgp", "las"))
  on.exit(graphics::par(old))
  title_room <- if (nzchar(main)) 2 else 0
  if (what == "marginal") {
    graphics::par(mfrow = c(1L, 1L), oma = c(0, 0, title_room, 0))
    graphics::plot(x$frequency, x$marginal, type = "l", log = if (x$log) "x" else "",
                   xlab = flab, ylab = sprintf("%s per frequency bin", vlab), ...)
  } else {
    if (what == "both") {
      graphics::layout(matrix(c(1L, 2L, 3L, 0L), 2L, byrow = TRUE), widths = c(4, 1.2),
                       heights = c(6, 1))
    } else {
      graphics::layout(matrix(1:2, 2L), heights = c(6, 1))
    }
    graphics::par(oma = c(0, 0, title_room, 0), mgp = c(3.2, 0.7, 0), las = 1)
    z <- x$spectrum
    z[z <= 0 | z < zlim[1L]] <- NA
    z <- pmin(z, zlim[2L])
    shown <- if (scale == "log") log10(z) else z
    s_lim <- if (scale == "log") log10(zlim) else zlim
    graphics::par(mar = c(3.5, 5, 0.5, 0.5))
    graphics::image(x$time.breaks, fy(x$frequency.breaks), shown, zlim = s_lim, col = col,
                    xlab = "", ylab = flab, yaxt = "n", ylim = f_range, ...)
    graphics::mtext(time_label(if (is.null(x$time.unit)) "unit of time" else x$time.unit),
                    side = 1L, line = 2.2, cex = graphics::par("cex"))
    scale_axis(2L, x$log, f_range)
    graphics::box()
    if (what == "both") {
      graphics::par(mar = c(3.5, 0.5, 0.5, 1), mgp = c(2.2, 0.7, 0))
      graphics::plot(x$marginal, fy(x$frequency), type = "l", ylim = f_range, yaxs = "i",
                     yaxt = "n", xlab = sprintf("marginal %s", vlab), ylab = "")
      scale_axis(2L, x$log, f_range, labels = FALSE)
    }
    # the colour scale, under the spectrum
    graphics::par(mar = c(2.6, 5, 0.3, 0.5), mgp = c(1.6, 0.5, 0))
    steps <- seq(s_lim[1L], s_lim[2L], length.out = length(col) + 1L)
    graphics::image(steps, 0:1, matrix((steps[-1L] + steps[-length(steps)]) / 2), col = col,
                    zlim = s_lim, xlab = if (scale == "log") sprintf("%s (log scale)", vlab) else vlab,
                    ylab = "", xaxt = "n", yaxt = "n")
    scale_axis(1L, scale == "log", s_lim)
    graphics::box()
  }
  if (nzchar(main)) graphics::mtext(main, side = 3L, line = 0.5, outer = TRUE, font = 2L)
  invisible(x)
}

# One signal's columns as a double matrix, with their time and its unit (the
# user's, or that of the decomposition or the series): the modes of a
# decomposition, or the signal itself as one column ('single').
signal_columns <- function(x, arg, unit = NULL) {
  if (inherits(x, "emd")) {
    return(list(signals = x$imf, time = x$time, single = FALSE,
                unit = if (is.null(unit)) x$unit else unit))
  }
  check_finite(x, arg)
  check_vector(x, arg)
  time <- signal_time(x)
  list(signals = matrix(as.double(x), ncol = 1L), time = plain_time(time), single = TRUE,
       unit = if (is.null(unit)) time_unit(time_tsp(time)) else unit)
}

# Samples per unit of time.
sampling_rate <- function(time) if (length(time) >= 2L) 1 / (time[2L] - time[1L]) else 1


# The fields of the analytic signal of each column of 'signals' (a double
# matrix; frequencies in cycles per unit of time), as matrices of its shape
# (vectors for the one column of a 'single' signal);
# the frequency NA where the amplitude is at most amplitude.tol times the
# mode's largest (none with a negative amplitude.tol). The extension, the
# transform and the fields are native, the modes side by side on threads,
# with progress mode by mode and interrupts honoured meanwhile.
analytic_parts <- function(signals, extend, fields, time, amplitude.tol = -1, threads = NULL,
                           single = FALSE) {
  settings <- c(mode_settings(extend, time, amplitude.tol, fields,
                              mode_threads(threads, nrow(signals), ncol(signals), 48)),
                single = as.integer(single))
  progress <- progressr::progressor(steps = ncol(signals))
  out <- run_job(.Call(C_hilbert_modes, signals, settings), progress)
  out[fields]
}

# The settings of the native analysis of the modes.
mode_settings <- function(extend, time, amplitude.tol, fields, threads) {
  list(extend = extend, rate = sampling_rate(time), amplitude.tol = amplitude.tol,
       phase = as.integer("phase" %in% fields), z = as.integer("z" %in% fields),
       threads = threads)
}

# Threads for k modes of n samples: as thread_count() says, but no more than
# the modes, nor than half the memory budget (option "morvik.memory") holds
# the working sets of, 'bytes' a sample each: three buffers of the transform
# of an extension of about twice the mode's length; a spectrum holds each
# mode's amplitude and frequency too until it is binned in turn, and those of
# a mode done early. Beyond some six threads the transforms wait on memory
# anyway: 10 modes of 1e6 samples take 0.44 s on 10 threads, 0.45 s on 6.
mode_threads <- function(threads, n, k, bytes) {
  fits <- floor(memory_budget() / 2 / (bytes * max(n, 1)))
  as.integer(max(1, min(thread_count(threads), k, fits)))
}
