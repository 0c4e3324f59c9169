#' Ensemble empirical mode decomposition
#'
#' The ensemble EMD of Wu and Huang (2009) fights mode mixing by adding white
#' noise: the signal plus noise of standard deviation `noise * sd(x)` is
#' decomposed in each of `trials` realisations, and the modes are averaged
#' mode by mode. The noise averages out while each mode keeps to the scale
#' the noise imposes on it.
#'
#' Every trial is sifted into the same number of modes: `floor(log2(N)) - 1`
#' for `N` samples, or `max.imf` when smaller. A trial whose signal runs out
#' of extrema earlier has fewer modes; the column `trials` of `modes` says
#' how many trials had each mode, and `divisor` says whether a mode is
#' averaged over all trials (`"all"`, the default) or over those that had it
#' (`"present"`). The residue is the average of the trials' residues. As the
#' noise does not cancel exactly, the modes and the residue add up to `x`
#' only up to the completeness error, reported in `settings$completeness`;
#' with `complementary = TRUE` each noise is used with both signs, `+w` and
#' `-w`, in two trials, which cancels it but for rounding.
#'
#' By default every mode of every trial gets exactly `max.sift` sifts; the
#' arguments of [emd()] for another stopping rule (`stop.rule`, `sd.tol`,
#' `s.number`) may be given in `...`.
#'
#' @section Reproducible on any number of workers:
#' Trial `i` draws its noise from its own L'Ecuyer-CMRG random-number stream
#' (see [parallel::nextRNGStream()]), made from `seed`, or, when `seed` is
#' `NULL`, from a seed drawn from R's current random-number generator (so
#' [set.seed()] before the call makes it reproducible, and the state of R's
#' generator moves on by one draw). The trials are summed in trial order. The
#' result is therefore the same to the last bit whether it runs sequentially
#' or on any number of workers: the trials run through the future framework,
#' so the user's [future::plan()] decides where (see [morvik-parallel]).
#' Progress is reported through progressr, silent unless asked for (see
#' [progressr::with_progress()]).
#'
#' @param x A numeric vector or time series of finite values; or a matrix
#'   (one signal per column) or a list of signals, to decompose each of them
#'   with the same settings and the same seed.
#' @param trials Number of noisy realisations (default 100).
#' @param noise Standard deviation of the added white noise, relative to
#'   `sd(x)` (default 0.2).
#' @param complementary Whether the noise comes in pairs `+w`, `-w` (then
#'   `trials` must be even and `trials / 2` noises are drawn).
#' @param max.imf The largest number of modes, or `NULL` for
#'   `floor(log2(N)) - 1`.
#' @param max.sift Number of sifts per mode (default 10).
#' @param divisor `"all"` or `"present"`, see Details.
#' @param seed `NULL`, or a single whole number seeding the trials' streams.
#' @param ... Further arguments of [emd()] that choose its stopping rule.
#' @return For one signal, an object of classes `"eemd"` and `"emd"` (see
#'   [emd()]; `print`, `summary` and `plot` work as for [emd()]), whose data
#'   frame `modes` has the columns `sifts` (sifts per mode, averaged over the
#'   trials that had it), `stop` (why sifting of the mode ended in most
#'   trials) and `trials` (the number of trials that had the mode), and whose
#'   `settings` hold the parameters, the `seed` used, the noise's standard
#'   deviation `amplitude` and the completeness error `completeness` (the
#'   largest absolute difference between `x` and the sum of the modes and the
#'   residue). For a matrix or a list, a list of such objects, one per signal.
#' @references Wu, Z. and Huang, N. E. (2009). Ensemble empirical mode
#'   decomposition: a noise-assisted data analysis method. Advances in
#'   Adaptive Data Analysis 1(1), 1--41.
#' @seealso [ceemdan()], [emd()], [morvik-parallel].
#' @examples
#' t <- seq(0, 1, length.out = 500)
#' burst <- ifelse(t > 0.4 & t < 0.6, 0.3 * sin(2 * pi * 60 * t), 0)
#' x <- sin(2 * pi * 5 * t) + burst
#' d <- eemd(x, trials = 20, seed = 1)
#' d
#' d$modes
#' d$settings$completeness
#' # The same bits again, whatever the plan:
#' identical(eemd(x, trials = 20, seed = 1)$imf, d$imf)
#' # Several signals at once, one result each
#' both <- eemd(cbind(a = x, b = rev(x)), trials = 10, seed = 1)
#' names(both)
#' @export
eemd <- function(x, trials = 100L, noise = 0.2, complementary = FALSE, max.imf = NULL,
                 max.sift = 10L, divisor = c("all", "present"), seed = NULL, ...) {
  check_count(trials, "trials", 1)
  check_number(noise, "noise", 0, finite = TRUE)
  check_flag(complementary, "complementary")
  if (complementary && trials %% 2 != 0)
    stop_arg("'trials' must be even when 'complementary' is TRUE")
  divisor <- check_choice(divisor, "divisor", c("all", "present"))
  sifting <- ensemble_sifting(max.imf, max.sift, list(...))
  settings <- list(trials = as.integer(trials), noise = noise, complementary = complementary,
                   divisor = divisor, max.sift = as.integer(max.sift), sifting = sifting,
                   seed = ensemble_seed(seed))
  decompose_ensemble(x, eemd_signal, max.imf, settings, match.call())
}

#' Complete ensemble EMD with adaptive noise
#'
#' The improved complete ensemble EMD with adaptive noise (CEEMDAN) of
#' Colominas, Schlotthauer and Torres (2014). Where the ensemble EMD
#' ([eemd()]) averages modes, this one averages local means, and takes each
#' mode out of the signal before it adds the noise for the next one: with
#' `w_i` the white noise of trial `i`, `E_k` the `k`-th mode of [emd()] and
#' `M(y) = y - E_1(y)` the local mean of `y`,
#'
#' * `r_1 = <M(x + b_0 E_1(w_i))>`, the first mode `d_1 = x - r_1`;
#' * `r_k = <M(r_{k-1} + b_{k-1} E_k(w_i))>`, the `k`-th mode
#'   `d_k = r_{k-1} - r_k`;
#'
#' where `<.>` is the average over the trials, `b_0 = noise * sd(x) /
#' sd(E_1(w_i))` and `b_k = noise * sd(r_k)`. The residue is the last
#' `r_k`, so the modes and the residue add up to `x` to rounding error.
#'
#' The scale of `noise`: it is the ratio of the standard deviation of the
#' noise added at the first stage to that of the signal, 0.2 by default
#' (Colominas et al. work with values from 0.05 to 0.4). Some programs take
#' the noise amplitude on other scales, on which a value such as 0.005 is
#' usual; such values are not comparable with this one.
#'
#' The number of modes is `floor(log2(N)) - 1`, or `max.imf` when smaller,
#' and every `E_k` and `M` takes exactly `max.sift` sifts unless `...` gives
#' [emd()] another stopping rule. The noise modes `E_k(w_i)` are kept from
#' one stage to the next when `trials` noises of `N` samples fit in the
#' memory budget (option `"morvik.memory"`, in bytes, 1 GiB by default) and
#' recomputed from the trials' random-number streams otherwise, with the same
#' bits either way; `settings$noise.modes` says which. Reproducibility,
#' parallel runs and progress are as for [eemd()]: the trials of each stage
#' run through the future framework, in parallel under a parallel
#' [future::plan()], with the same bits for any number of workers.
#'
#' @inheritParams eemd
#' @param noise The noise level `e0`, see Details (default 0.2).
#' @return For one signal, an object of classes `"ceemdan"` and `"emd"`,
#'   whose data frame `modes` has the columns `sifts` and `stop` of the
#'   sifting of the local means (averaged over the trials, and the most
#'   frequent reason), `trials` (the number of trials whose noise had the
#'   `k`-th mode) and `noise.sd` (the noise amplitude `b_{k-1}` of the stage;
#'   for the first, the average of the trials' `b_0`); `settings` hold the
#'   parameters, the `seed`, `noise.modes` and the completeness error
#'   `completeness`. For a matrix or a list, a list of such objects.
#' @references Colominas, M. A., Schlotthauer, G. and Torres, M. E. (2014).
#'   Improved complete ensemble EMD: a suitable tool for biomedical signal
#'   processing. Biomedical Signal Processing and Control 14, 19--29.
#' @seealso [eemd()], [emd()], [morvik-parallel].
#' @examples
#' t <- seq(0, 1, length.out = 500)
#' x <- sin(2 * pi * 5 * t) + ifelse(t > 0.4 & t < 0.6, 0.3 * sin(2 * pi * 60 * t), 0)
#' d <- ceemdan(x, trials = 20, seed = 1)
#' d
#' max(abs(rowSums(d$imf) + d$residue - x)) # complete to rounding
#' @export
ceemdan <- function(x, trials = 100L, noise = 0.2, max.imf = NULL, max.sift = 10L,
                    seed = NULL, ...) {
  check_count(trials, "trials", 1)
  check_number(noise, "noise", 0, finite = TRUE)
  sifting <- ensemble_sifting(max.imf, max.sift, list(...))
  settings <- list(trials = as.integer(trials), noise = noise, max.sift = as.integer(max.sift),
                   sifting = sifting, seed = ensemble_seed(seed))
  decompose_ensemble(x, ceemdan_signal, max.imf, settings, match.call())
}

# One signal, or each signal of a matrix or a list, with the same settings.
decompose_ensemble <- function(x, decompose_signal, max.imf, settings, call) {
  signals <- signal_set(x)
  if (is.null(signals)) {
    check_finite(x, "x")
    check_vector(x, "x")
    d <- decompose_signal(x, max.imf, settings, progress = TRUE)
    d$call <- call
    return(d)
  }
  longest <- max(0, lengths(signals))
  each_signal(signals, decompose_signal, max.imf = max.imf, settings = settings, progress = FALSE,
              call = call, task.bytes = 8 * longest * (ensemble_modes(longest, max.imf) + 2))
}

# Number of modes of an ensemble on n samples.
ensemble_modes <- function(n, max.imf) {
  modes <- if (n >= 4) floor(log2(n)) - 1L else 0L
  as.integer(if (is.null(max.imf)) modes else min(modes, max.imf))
}

# The arguments of emd() that every sifting of an ensemble gets: exactly
# max.sift sifts per mode, unless the user chose another stopping rule.
ensemble_sifting <- function(max.imf, max.sift, extra) {
  if (!is.null(max.imf)) check_count(max.imf, "max.imf", 0)
  check_count(max.sift, "max.sift", 1)
  rules <- setdiff(names(formals(emd)), c("x", "max.imf", "max.sift"))
  if (length(extra) && (is.null(names(extra)) || !all(names(extra) %in% rules)))
    stop_arg("'...' may only hold arguments of emd() for its stopping rule: %s",
             paste0("'", rules, "'", collapse = ", "))
  sifting <- utils::modifyList(list(max.sift = as.integer(max.sift), sd.tol = 0), extra)
  do.call(emd, c(list(numeric(0), max.imf = 0L), sifting))  # checks the user's values here
  sifting
}

# The seed of the trials' streams: the user's, or one drawn from R's generator.
ensemble_seed <- function(seed) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  check_seed(seed)
  as.integer(seed)
}

# The only way ensembles sift: up to 'count' modes of y (fewer when y runs out
# of extrema), with the sifting arguments of ensemble_sifting().
sift_modes <- function(y, count, sifting) {
  d <- do.call(emd, c(list(y, max.imf = count), sifting))
  list(imf = d$imf, residue = d$residue, sifts = d$nsift, stop = d$modes$stop)
}

# ---- Random-number streams of the trials ----------------------------------

# One L'Ecuyer-CMRG stream (a value of .Random.seed) for each of 'count'
# trials, the i-th the i-th successor of the stream that 'seed' sets.
trial_streams <- function(seed, count) {
  on.exit(restore_rng())
  restore_rng <- keep_rng()
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  stream <- get(".Random.seed", envir = globalenv())
  streams <- vector("list", count)
  for (i in seq_len(count)) streams[[i]] <- stream <- parallel::nextRNGStream(stream)
  streams
}

# n standard normal draws from a stream; R's own generator is left as it was.
stream_normals <- function(stream, n) {
  restore_rng <- keep_rng()
  on.exit(restore_rng())
  assign(".Random.seed", stream, envir = globalenv())
  stats::rnorm(n)
}

# Notes R's random-number state and returns a function that puts it back, the
# generator's kinds included (also when there was no state yet).
keep_rng <- function() {
  env <- globalenv()
  if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    seed <- get(".Random.seed", envir = env)
    return(function() assign(".Random.seed", seed, envir = env))
  }
  kinds <- RNGkind()  # this call creates a state, removed again on the way out
  function() {
    RNGkind(kinds[1L], kinds[2L], kinds[3L])
    rm(".Random.seed", envir = env)
  }
}

# ---- Tallies of per-mode facts over the trials -------------------------------

new_tally <- function(modes) {
  list(sifted = integer(modes), sifts = numeric(modes), stops = vector("list", modes))
}

# Adds the sifts and stopping reasons of modes first, first + 1, ... of a trial.
add_to_tally <- function(tally, first, sifts, stop) {
  k <- first + seq_along(sifts) - 1L
  tally$sifted[k] <- tally$sifted[k] + 1L
  tally$sifts[k] <- tally$sifts[k] + sifts
  for (j in seq_along(k)) tally$stops[[k[j]]] <- c(tally$stops[[k[j]]], stop[j])
  tally
}

merge_tallies <- function(a, b) {
  list(sifted = a$sifted + b$sifted, sifts = a$sifts + b$sifts,
       stops = Map(c, a$stops, b$stops))
}

# The data frame of modes: average sifts, most frequent stop, and 'trials'.
tally_modes <- function(tally, trials) {
  data.frame(sifts = as.integer(round(tally$sifts / pmax(tally$sifted, 1L))),
             stop = vapply(tally$stops, function(s) {
               if (length(s)) names(which.max(table(s))) else "none"
             }, ""),
             trials = as.integer(trials))
}

# ---- EEMD ------------------------------------------------------------------

eemd_signal <- function(x, max.imf, settings, progress) {
  time <- if (stats::is.ts(x)) as.numeric(stats::time(x)) else seq_along(x)
  signal <- as.double(x)
  n <- length(signal)
  modes <- ensemble_modes(n, max.imf)
  trials <- settings$trials
  amplitude <- if (n >= 2L) settings$noise * stats::sd(signal) else 0
  sums <- matrix(0, n, modes)
  residue_sum <- numeric(n)
  tally <- new_tally(modes)
  if (modes > 0L) {
    draws <- if (settings$complementary) trials %/% 2L else trials
    streams <- trial_streams(settings$seed, draws)
    # Trials go out in blocks of a fixed size, each summed in trial order
    # where it runs: only one sum per block travels back, and the order of
    # the additions depends on the number of trials alone, not of workers.
    blocks <- split(seq_len(trials), (seq_len(trials) - 1L) %/% trials_per_block)
    step <- if (progress) progressr::progressor(steps = length(blocks))
    run_tasks(unname(blocks), eemd_block, signal = signal, amplitude = amplitude,
              streams = streams, complementary = settings$complementary, modes = modes,
              sifting = settings$sifting,
              collect = function(b, block) {
                sums <<- sums + block$imf
                residue_sum <<- residue_sum + block$residue
                tally <<- merge_tallies(tally, block$tally)
              },
              task.bytes = 8 * n * (modes + 1), step = step)
  } else {
    residue_sum <- signal * trials
  }
  divisors <- if (settings$divisor == "all") rep(trials, modes) else pmax(tally$sifted, 1L)
  imf <- sums / rep(divisors, each = n)
  residue <- residue_sum / trials
  settings$max.imf <- modes
  settings$amplitude <- amplitude
  settings$completeness <- max(0, abs(signal - rowSums(imf) - residue))
  new_decomposition(imf, residue, signal, time, modes = tally_modes(tally, tally$sifted), method = "eemd",
                    settings = settings, call = NULL, class = "eemd")
}

# Trials summed where they run, a fixed grouping (see eemd_signal()).
trials_per_block <- 4L

# The trials of a block, summed in trial order: trial i sifts the signal plus
# the noise of its stream (negated for the second of a complementary pair).
eemd_block <- function(trials, signal, amplitude, streams, complementary, modes, sifting) {
  n <- length(signal)
  sums <- matrix(0, n, modes)
  residue_sum <- numeric(n)
  tally <- new_tally(modes)
  for (i in trials) {
    draw <- if (complementary) (i + 1L) %/% 2L else i
    w <- stream_normals(streams[[draw]], n)
    if (complementary && i %% 2L == 0L) w <- -w
    trial <- sift_modes(signal + amplitude * w, modes, sifting)
    k <- ncol(trial$imf)
    if (k == modes) sums <- sums + trial$imf
    else if (k > 0L) sums[, seq_len(k)] <- sums[, seq_len(k)] + trial$imf
    residue_sum <- residue_sum + trial$residue
    tally <- add_to_tally(tally, 1L, trial$sifts, trial$stop)
  }
  list(imf = sums, residue = residue_sum, tally = tally)
}

# ---- CEEMDAN ---------------------------------------------------------------

ceemdan_signal <- function(x, max.imf, settings, progress) {
  time <- if (stats::is.ts(x)) as.numeric(stats::time(x)) else seq_along(x)
  signal <- as.double(x)
  n <- length(signal)
  modes <- ensemble_modes(n, max.imf)
  trials <- settings$trials
  kept_bytes <- 8 * n * trials
  task_bytes <- 8 * n * 2
  keep <- kept_bytes + min(trials, in_flight_workers(trials)) * task_bytes <= memory_budget()
  imf <- matrix(0, n, modes)
  tally <- new_tally(modes)
  noise_sd <- numeric(modes)
  noise_trials <- integer(modes)
  previous <- signal
  if (modes > 0L) {
    streams <- trial_streams(settings$seed, trials)
    kept <- if (keep) vector("list", trials)
    step <- if (progress) progressr::progressor(steps = trials * modes)
    scale <- settings$noise * if (n >= 2L) stats::sd(signal) else 0
    for (stage in seq_len(modes)) {
      mean_sum <- numeric(n)
      amplitude_sum <- 0
      tasks <- lapply(seq_len(trials), function(i) list(i = i, noise = if (keep && stage > 1L) kept[[i]]))
      run_tasks(tasks, ceemdan_trial, base = previous, scale = scale, stage = stage,
                streams = streams, keep = keep, sifting = settings$sifting,
                collect = function(i, trial) {
                  mean_sum <<- mean_sum + trial$local.mean
                  amplitude_sum <<- amplitude_sum + trial$amplitude
                  if (keep && stage < modes) kept[[i]] <<- trial$noise
                  noise_trials[stage] <<- noise_trials[stage] + trial$had.mode
                  tally <<- add_to_tally(tally, stage, trial$sifts, trial$stop)
                },
                task.bytes = task_bytes, reserved = if (keep) kept_bytes else 0, step = step)
      rm(tasks)
      local_mean <- mean_sum / trials
      imf[, stage] <- previous - local_mean
      noise_sd[stage] <- amplitude_sum / trials
      previous <- local_mean
      scale <- settings$noise * stats::sd(previous)
    }
  }
  residue <- previous
  settings$max.imf <- modes
  settings$noise.modes <- if (keep) "kept" else "recomputed"
  settings$completeness <- max(0, abs(signal - rowSums(imf) - residue))
  modes_frame <- tally_modes(tally, noise_trials)
  modes_frame$noise.sd <- noise_sd
  new_decomposition(imf, residue, signal, time, modes = modes_frame, method = "ceemdan",
                    settings = settings, call = NULL, class = "ceemdan")
}

# Trial task$i of a stage: the stage's noise mode E_k(w_i), from the trial's
# kept noise residue (what is left of w_i after its first k - 1 modes) or
# recomputed from its stream, added to 'base' at the stage's amplitude; the
# value is the local mean of that sum and, when kept, the new noise residue.
ceemdan_trial <- function(task, base, scale, stage, streams, keep, sifting) {
  n <- length(base)
  if (keep) {
    source <- if (stage == 1L) stream_normals(streams[[task$i]], n) else task$noise
    noise <- sift_modes(source, 1L, sifting)
    had_mode <- ncol(noise$imf) == 1L
    noise_mode <- if (had_mode) noise$imf[, 1L] else numeric(n)
  } else {
    noise <- sift_modes(stream_normals(streams[[task$i]], n), stage, sifting)
    had_mode <- ncol(noise$imf) == stage
    noise_mode <- if (had_mode) noise$imf[, stage] else numeric(n)
  }
  amplitude <- scale
  if (stage == 1L) {
    spread <- if (n >= 2L) stats::sd(noise_mode) else 0
    amplitude <- if (spread > 0) scale / spread else 0
  }
  sifted <- sift_modes(base + amplitude * noise_mode, 1L, sifting)
  list(local.mean = sifted$residue, noise = if (keep) noise$residue, amplitude = amplitude,
       had.mode = as.integer(had_mode), sifts = sifted$sifts, stop = sifted$stop)
}
