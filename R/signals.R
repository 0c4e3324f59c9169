# Signals as the package's functions take them, and what every family needs
# of them: one signal or many, their time, how the user would name them,
# their turning points and zero crossings, exact scaling by powers of two.

# The signals of x when it holds many: the columns of a matrix of any number
# of columns (a time series' columns keep its time), or the elements of a
# list or a data frame (a one-column matrix in a list is one signal, as a
# column of a matrix is), named after the columns or the elements. NULL when
# x is one signal: a vector, a time series, or one of the package's results
# whose modes the spectral functions take. Every function of the package that
# takes signals reads them through this, so "many signals" means one thing:
# a list of results, one per signal, named as they are.
signal_list <- function(x) {
  if (inherits(x, c("emd", "instantaneous"))) return(NULL)
  # An object of another class (a model, a spectrum) is no list of signals,
  # whatever it holds: its fields would be taken for signals.
  if (is.list(x) && is.object(x) && !is.data.frame(x))
    stop_arg(paste("'x' must be a signal (a numeric vector or time series) or many (a matrix,",
                   "list or data frame of them), not an object of class \"%s\""), class(x)[1L])
  if (is.matrix(x)) {
    signals <- lapply(seq_len(ncol(x)), function(j) x[, j])
    names(signals) <- colnames(x)
    return(signals)
  }
  if (is.list(x)) {
    return(lapply(unclass(x), function(s) if (is.matrix(s) && ncol(s) == 1L) s[, 1L] else s))
  }
  NULL
}

# The elements of a list x of signals as the user would write them in R,
# for messages: x[["name"]] when every element has a name, else x[[i]].
element_labels <- function(x) {
  if (is.null(names(x)) || !all(nzchar(names(x)))) sprintf("x[[%d]]", seq_along(x))
  else sprintf("x[[\"%s\"]]", names(x))
}

# fun(signal, label, ...) for each of many signals, whose errors then name
# the signal as the user would write it; the values named as the signals.
for_each_signal <- function(signals, fun, ...) {
  labels <- element_labels(signals)
  out <- lapply(seq_along(signals), function(i) fun(signals[[i]], labels[i], ...))
  names(out) <- names(signals)
  out
}

# ---- Time and its unit ------------------------------------------------------

# The time of each sample of a signal (or of each row of a matrix): a time
# series' own, else the sample numbers. A time series' times carry its tsp
# (start, end, samples per unit of time) as the attribute "series.tsp", so
# that a result can be a time series again and name its unit (time_unit()).
signal_time <- function(x) {
  if (!stats::is.ts(x)) return(seq_len(NROW(x)))
  structure(as.numeric(stats::time(x)), series.tsp = stats::tsp(x))
}

# The tsp of the time series whose times these are (NULL for sample
# numbers), and the times without it.
time_tsp <- function(time) attr(time, "series.tsp")

plain_time <- function(time) {
  attr(time, "series.tsp") <- NULL
  time
}

# The name of the unit of time of a signal with the tsp 'tsp': "sample" for
# sample numbers (NULL); for a time series "year" when it has 4 or 12 samples
# per unit of time (R takes such series as quarterly or monthly: print()
# names their quarters or months), else "unit of time".
time_unit <- function(tsp) {
  if (is.null(tsp)) "sample" else if (tsp[3L] %in% c(4, 12)) "year" else "unit of time"
}

# The time from one sample to the next.
time_step <- function(tsp) if (is.null(tsp)) 1 else 1 / tsp[3L]

# How a unit is written in the plural ("years", "units of time"); names that
# are not plain words ("s", "ms", "kyr BP") stay as they are.
unit_plural <- function(unit) {
  if (grepl("^unit of ", unit)) return(sub("^unit", "units", unit))
  if (grepl("^[[:alpha:]]{3,}$", unit) && !grepl("s$", unit)) paste0(unit, "s") else unit
}

# The unit of frequency, and the label of a time axis.
frequency_label <- function(unit) paste("cycles per", unit)

time_label <- function(unit) {
  if (unit == "unit of time") "time" else sprintf("time (%s)", unit_plural(unit))
}

# ---- Turning points, crossings, exact scaling --------------------------------

# The interior turning points of the double vector v, as the extrema routine
# finds them, less its end anchors: the maxima's and the minima's 0-based
# positions (half-integers at the middle of a plateau) and values.
turning_points <- function(v) {
  ext <- .Call(C_extremaPoints, v)
  inner <- function(p) p[seq_along(p)[-c(1L, length(p))]]
  list(max.pos = inner(ext[[1L]]), max.val = inner(ext[[2L]]),
       min.pos = inner(ext[[3L]]), min.val = inner(ext[[4L]]))
}

# Sign changes of h, zero counting as negative, as the sifting counts them.
zero_crossings <- function(h) {
  positive <- h > 0
  sum(positive[-1L] != positive[-length(positive)])
}

# The exponent e of the power of two with 2^e <= max(abs(v)) < 2^(e + 1), or
# 0 for a vector of zeros. Scaling by 2^-e is exact, and brings values into a
# range where the routines' products neither overflow nor underflow.
binary_exponent <- function(v) {
  m <- max(abs(v), 0)
  if (m == 0) return(0)
  e <- floor(log2(m))
  if (2^e > m) e <- e - 1
  if (2^(e + 1) <= m) e <- e + 1
  e
}

# v * 2^k, with one rounding at most for k >= -1074 (2^k itself is a double
# there); a larger increase is applied in exact steps of 2^1023, a larger
# decrease in steps of 2^-1022 first.
times_power_of_two <- function(v, k) {
  while (k > 1023) {
    v <- v * 2^1023
    k <- k - 1023
  }
  while (k < -1074) {
    v <- v * 2^-1022
    k <- k + 1022
  }
  v * 2^k
}
