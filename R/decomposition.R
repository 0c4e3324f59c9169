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
#'   variance; `orthogonality`, the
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
    ext <- .Call(C_extremaPoints, as.double(v))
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
                      stop = c(as.character(object$modes$stop), NA_character_),
                      maxima = as.integer(stats_by_part[, 1L]),
                      minima = as.integer(stats_by_part[, 2L]),
                      zero.crossings = as.integer(stats_by_part[, 3L]),
                      mean.period = stats_by_part[, 4L],
                      variance.pct = 100 * part_var / signal_var)
  structure(list(modes = modes, n = n, method = object$method, settings = object$settings,
                 orthogonality = orthogonality_index(parts, object$signal),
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
  if (identical(x$method, "emd")) {
    s <- x$settings
    rule <- switch(s$stop.rule,
                   rilling = sprintf("three thresholds %s", paste(format(s$thresholds), collapse = ", ")),
                   sd = sprintf("energy ratio below %g", s$sd.tol),
                   s.number = sprintf("S-number %d", s$s.number),
                   fixed = "fixed number of sifts")
    cat(sprintf("Sifting: %s, at most %d sifts per mode\n", rule, s$max.sift))
  }
  if (!is.null(x$settings$trials))
    cat(sprintf("Ensemble of %d trials, noise %g, seed %d; completeness error %.3g\n",
                x$settings$trials, x$settings$noise, x$settings$seed, x$settings$completeness))
  if (k > 0L) cat("Sifts per mode:", x$nsift, "\n")
  invisible(x)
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

# Curves over a common time axis in stacked panels, one per element of the
# named list 'panels' (its names label the panels), with the y ranges
# 'ranges' when given.
stacked_panels <- function(time, panels, ranges = NULL, main, col, ...) {
  old <- graphics::par(mfrow = c(length(panels), 1L), mar = c(0.4, 4.5, 0.4, 1),
                       oma = c(4, 0, if (nzchar(main)) 2.5 else 0.5, 0))
  on.exit(graphics::par(old))
  draw <- function(y, label, last, ...) {
    graphics::plot(time, y, type = "l", col = col, xaxt = if (last) "s" else "n", xlab = "",
                   ylab = label, ...)
  }
  for (i in seq_along(panels)) {
    last <- i == length(panels)
    if (is.null(ranges)) draw(panels[[i]], names(panels)[i], last, ...)
    else draw(panels[[i]], names(panels)[i], last, ylim = ranges[[i]], ...)
  }
  graphics::mtext("time", side = 1L, line = 2.5, outer = TRUE, cex = 0.8)
  if (nzchar(main)) graphics::mtext(main, side = 3L, line = 0.8, outer = TRUE, font = 2L)
}

# ---- Running many decompositions: over signals, over trials ----------------

# Runs the namespace function named 'task', task(X[[i]], ...), for every
# element of X through future.apply, so that the user's plan() decides where
# the tasks run, and hands the values to collect(i, value) in this process in
# the order of X. Whatever the number of workers, the caller sees the same
# values in the same order, so sums taken in collect() have the same bits on
# one core or fifty. Tasks go out in waves of one to eight per worker: no more
# than one per worker when the values, about task.bytes each, would not fit in
# what the memory budget (option "morvik.memory", in bytes) leaves beyond the
# 'reserved' bytes of the caller. 'step' is called once per task collected,
# for progress. Interrupts are honoured between waves.
run_tasks <- function(X, task, ..., collect, task.bytes, reserved = 0, step = NULL) {
  n <- length(X)
  workers <- in_flight_workers(n)
  fits <- floor((memory_budget() - reserved) / max(task.bytes, 1))
  # The sequential plan runs here anyway: without a future per wave, small
  # tasks are spared its overhead, and one value at a time is held.
  sequential <- inherits(future::plan(), "sequential")
  wave <- if (sequential) 1 else max(1, min(n, max(workers, min(8 * workers, fits))))
  FUN <- get(task, envir = asNamespace("morvik"), inherits = FALSE)
  first <- 1L
  while (first <= n) {
    idx <- first:min(n, first + wave - 1)
    values <- if (sequential) lapply(X[idx], FUN, ...)
              else future.apply::future_lapply(X[idx], run_task, task, ..., future.seed = FALSE,
                                               future.packages = "morvik")
    for (j in seq_along(idx)) {
      collect(idx[j], values[[j]])
      values[j] <- list(NULL)
      if (!is.null(step)) step()
    }
    first <- first + wave
  }
  invisible(NULL)
}

# A task on a worker, found there by name: shipping the task function itself
# would have the future framework search its body for globals, at a cost
# that grows with the code it calls.
run_task <- function(x, task, ...) get(task, envir = asNamespace("morvik"), inherits = FALSE)(x, ...)

# Workers that may run tasks at once: the plan's, or n when it has no bound.
in_flight_workers <- function(n) {
  workers <- future::nbrOfWorkers()
  if (is.finite(workers)) workers else n
}

# Bytes that ensembles may hold beyond their result: values in flight, and
# CEEMDAN's kept noise.
memory_budget <- function() {
  budget <- getOption("morvik.memory", 2^30)
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget <= 0)
    stop_arg("option 'morvik.memory' must be a single positive number of bytes")
  budget
}

# The signals of a matrix (one per column, a time series' columns keeping
# their time) or of a list, named after the columns or the elements; NULL when
# x is one signal. A one-column matrix in a list is one signal, as a column
# of a matrix is.
signal_set <- function(x) {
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

# The time of each sample of a signal (or of each row of a matrix): a time
# series' own, else the sample numbers.
signal_time <- function(x) {
  if (stats::is.ts(x)) as.numeric(stats::time(x)) else seq_len(NROW(x))
}

# One decomposition per signal, task(signal, ...) for the namespace function
# named 'task', in parallel over the signals; every signal is checked first,
# so that an error names it before any work.
# Each result gets the user's call here: a call object cannot travel to the
# workers as an argument (it would be evaluated there).
each_signal <- function(signals, task, ..., call, task.bytes) {
  labels <- element_labels(signals)
  for (i in seq_along(signals)) {
    check_finite(signals[[i]], labels[i])
    check_vector(signals[[i]], labels[i])
  }
  results <- vector("list", length(signals))
  names(results) <- names(signals)
  p <- progressr::progressor(steps = length(signals))
  run_tasks(signals, task, ..., collect = function(i, value) {
              value$call <- call
              results[[i]] <<- value
            }, task.bytes = task.bytes, step = p)
  results
}

# The front of a decomposition function given many signals: the function
# named 'task', called from 'frame' as 'call', runs on each signal with the
# other arguments the user gave, which a call on an empty signal checks
# first; 'modes' bounds the modes of each result, for the memory in flight.
decompose_signals <- function(signals, task, call, frame, modes) {
  given <- mget(setdiff(names(call)[-1L], "x"), envir = frame)
  do.call(task, c(list(numeric(0)), given), quote = TRUE, envir = asNamespace("morvik"))
  longest <- max(0, lengths(signals))
  do.call(each_signal, c(list(signals, task), given,
                         list(call = call, task.bytes = 8 * longest * (min(modes, 64) + 2))),
          quote = TRUE)
}

#' Decompositions on several cores or machines
#'
#' [eemd()] and [ceemdan()] run their trials, and the decomposition functions
#' given a matrix or a list of signals run the signals, through the future
#' framework: the user's [future::plan()] decides where. By default (the
#' `sequential` plan) everything runs in the R session itself;
#' `plan(multisession)` or `plan(multicore)` use the cores of one machine,
#' `plan(cluster, workers = ...)` a cluster of R processes on several
#' machines, and the future.batchtools package a job scheduler.
#'
#' The results do not depend on the plan: each trial draws its noise from its
#' own L'Ecuyer-CMRG stream, where it runs, and the trials go out in blocks
#' of consecutive trials (about `sqrt(trials) / 1.5` per block: 15 blocks
#' of up to 7 for 100 trials), whose sizes depend on the number of trials
#' alone. Each block is summed in trial order where it runs, and the blocks'
#' sums in block order in the calling session, so one worker, four or a
#' cluster give the same bits. Little travels: the signal goes out, and one
#' sum per block comes back. Between the stages of [ceemdan()], each worker
#' keeps what is left of the noise of the trials it ran, to take the next
#' noise mode from, when the plan's workers persist (the `sequential`,
#' `multisession` and `cluster` plans); with other plans the residues come
#' back to the session and go out again with the next stage. A worker that
#' lacks a trial's residue recomputes it from the trial's stream, to the
#' same bits.
#'
#' Work goes out in waves, at most eight tasks per worker, and never more at
#' once than the memory budget holds: the option `morvik.memory` (bytes,
#' default `2^30`) bounds the bytes of results in flight and of the noise
#' residues that [ceemdan()] keeps between its stages (with more trials
#' than fit, it recomputes every noise mode from the streams). The memory of
#' a run is thus that of its result and of a bounded number of trials,
#' whatever the number of trials.
#'
#' Every decomposition function ([emd()], [tvfDecompose()], [eemd()],
#' [ceemdan()]) given a matrix decomposes its columns, and given a list (a
#' data frame, say) its elements, and returns a list of results, one per
#' signal, named as the columns or elements: a matrix with one column gives
#' a list of one result, so that code written for matrices works for any
#' number of columns. A vector or a time series without columns gives one
#' result.
#'
#' Progress is reported through the progressr package, and is silent unless
#' asked for: wrap a call in [progressr::with_progress()], or call
#' `progressr::handlers(global = TRUE)` once.
#'
#' @section A PSOCK cluster of several hosts:
#' Every host needs R and morvik installed, and must be reachable from the
#' calling machine by `ssh` without a password. A cluster is then started
#' with [parallel::makePSOCKcluster()] (or `parallelly::makeClusterPSOCK()`),
#' one worker per entry of the host names, and handed to the plan:
#'
#' ```
#' hosts <- c("node1", "node1", "node2", "node2")  # two workers on each of two hosts
#' cl <- parallel::makePSOCKcluster(hosts)
#' future::plan(future::cluster, workers = cl)
#' d <- eemd(x, trials = 1000, seed = 42)
#' future::plan(future::sequential)
#' parallel::stopCluster(cl)
#' ```
#'
#' The example below runs the same code on workers of this machine
#' (`"localhost"`), which needs no `ssh`.
#'
#' @name morvik-parallel
#' @examples
#' \donttest{
#' x <- sin(seq(0, 40, length.out = 1000)) + rnorm(1000, sd = 0.1)
#' cl <- parallel::makePSOCKcluster(c("localhost", "localhost"))
#' old <- future::plan(future::cluster, workers = cl)
#' on_cluster <- eemd(x, trials = 20, seed = 42)
#' future::plan(old)
#' parallel::stopCluster(cl)
#' identical(on_cluster, eemd(x, trials = 20, seed = 42))  # the same bits
#' # With a progress bar:
#' progressr::with_progress(d <- ceemdan(x, trials = 20, seed = 42))
#' }
NULL
