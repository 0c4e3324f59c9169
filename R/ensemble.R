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
#' By default every mode of every trial gets exactly 10 sifts; `sifting`
#' takes another number or another stopping rule of [emd()], as
#' [sift_control()] makes them. Sifting goes on while a trial has extrema
#' (no residue tolerance).
#'
#' The trials run on the signal scaled by a power of two, so that its
#' standard deviation and the noise neither underflow nor overflow at any
#' scale: the modes of `2^k * x` are `2^k` times those of `x`, to the last
#' bit, and those of `1e-200 * x` or `1e300 * x` are those of `x`, scaled. The
#' random-number streams of all trials must fit in the memory budget (88
#' bytes a trial; option `morvik.memory`, see [morvik-parallel]).
#'
#' @section Reproducible on any number of threads or workers:
#' Trial `i` draws its noise from its own L'Ecuyer-CMRG random-number stream
#' (see [parallel::nextRNGStream()]), made from `seed`, or, when `seed` is
#' `NULL`, from a seed drawn from R's current random-number generator (so
#' [set.seed()] before the call makes it reproducible, and the state of R's
#' generator moves on by one draw); the deviates are those that [rnorm()]
#' gives on that stream with `normal.kind = "Inversion"`, drawn by the
#' package's own generator so that any thread can draw them. The trials are
#' summed in blocks of consecutive trials, in trial order within a block and
#' in block order over the blocks, whose sizes depend on the number of trials
#' alone. The result is therefore the same to the last bit whatever runs it:
#' under the default `sequential` [future::plan()] the trials run on
#' `threads` native threads of the R session, sharing its memory; under
#' other plans the blocks go to the plan's workers, each of which runs its
#' block's trials on its own threads (see [morvik-parallel]). Progress is
#' reported through progressr, a step per block as it ends, silent unless
#' asked for (see [progressr::with_progress()]).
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
#' @param divisor `"all"` or `"present"`, see Details.
#' @param seed `NULL`, or a single whole number seeding the trials' streams.
#' @param sifting When the sifting of a mode stops: a [sift_control()]
#'   object (default: exactly 10 sifts per mode).
#' @param threads The number of native threads that sift the trials in each
#'   R process that runs them, or `NULL` for the option `morvik.threads`,
#'   else [parallelly::availableCores()] (which is 1 inside a future's worker,
#'   so that nested plans do not oversubscribe the machine, and 2 under
#'   `R CMD check`).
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
                 divisor = c("all", "present"), seed = NULL,
                 sifting = sift_control(stop.rule = "fixed", max.sift = 10L), threads = NULL) {
  check_trials(trials)
  check_number(noise, "noise", 0, finite = TRUE)
  check_flag(complementary, "complementary")
  if (complementary && trials %% 2 != 0)
    stop_arg("'trials' must be even when 'complementary' is TRUE")
  divisor <- check_choice(divisor, "divisor", c("all", "present"))
  check_ensemble_modes(max.imf)
  check_sifting(sifting)
  check_threads(threads)
  settings <- list(trials = as.integer(trials), noise = noise, complementary = complementary,
                   divisor = divisor, sifting = sifting, seed = ensemble_seed(seed), threads = threads)
  decompose(x, "eemd_signal", max.imf = max.imf, settings = settings, call = match.call(),
            modes = function(n) ensemble_modes(n, max.imf))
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
#' usual; such values are not comparable with this one. The signal is scaled
#' by a power of two for the trials, as for [eemd()].
#'
#' The number of modes is `floor(log2(N)) - 1`, or `max.imf` when smaller,
#' and every `E_k` and `M` takes exactly 10 sifts unless `sifting` says
#' otherwise. The noise mode `E_k(w_i)` is the first mode
#' of what is left of `w_i` after its first `k - 1` modes; that residue is
#' kept from one stage to the next, where the trial runs, when `trials`
#' residues of `N` samples fit in the memory budget (option
#' `"morvik.memory"`, in bytes, 1 GiB by default), and every `E_k(w_i)` is
#' sifted again from the trial's random-number stream otherwise, with the same
#' bits either way; `settings$noise.modes` says which. Reproducibility,
#' parallel runs and progress are as for [eemd()]: the trials of each stage
#' run on the session's native threads, or through the future framework
#' under another [future::plan()], with the same bits for any number of
#' threads or workers.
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
ceemdan <- function(x, trials = 100L, noise = 0.2, max.imf = NULL, seed = NULL,
                    sifting = sift_control(stop.rule = "fixed", max.sift = 10L), threads = NULL) {
  check_trials(trials)
  check_number(noise, "noise", 0, finite = TRUE)
  check_ensemble_modes(max.imf)
  check_sifting(sifting)
  check_threads(threads)
  settings <- list(trials = as.integer(trials), noise = noise, sifting = sifting,
                   seed = ensemble_seed(seed), threads = threads)
  decompose(x, "ceemdan_signal", max.imf = max.imf, settings = settings, call = match.call(),
            modes = function(n) ensemble_modes(n, max.imf))
}

# Number of modes of an ensemble on n samples.
ensemble_modes <- function(n, max.imf) {
  modes <- if (n >= 4) floor(log2(n)) - 1L else 0L
  as.integer(if (is.null(max.imf)) modes else min(modes, max.imf))
}

check_ensemble_modes <- function(max.imf) {
  if (!is.null(max.imf)) check_count(max.imf, "max.imf", 0)
}

# Trials whose random-number streams fit in the memory budget (option
# "morvik.memory"): each stream is a vector of seven integers in a list, 88
# bytes. A billion trials would otherwise take hours to make their streams
# and fail to allocate without a word about 'trials'.
check_trials <- function(trials) {
  check_count(trials, "trials", 1)
  most <- floor(memory_budget() / 88)
  if (trials > most)
    stop_arg("'trials' must be at most %.0f: the random-number streams of %.0f trials take %.3g GB, beyond the memory budget (option morvik.memory, %.3g GB)",
             most, trials, 88 * trials / 1e9, memory_budget() / 1e9)
}

# Modes and residue scaled back within the doubles.
check_ensemble_range <- function(imf, residue) {
  if (length(residue) > 0L && !all(is.finite(range(imf, residue)))) stop_ensemble_range()
}
stop_ensemble_range <- function() {
  stop_morvik("morvik_overflow_error", "the modes of 'x' exceed the range of doubles; scale 'x' down")
}

# The seed of the trials' streams: the user's, or one drawn from R's generator.
ensemble_seed <- function(seed) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, 1L))
  check_seed(seed)
  as.integer(seed)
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

# ---- Blocks of trials ------------------------------------------------------

# Trials run in blocks, each summed in trial order where it runs, and the
# blocks are summed in block order: only one sum per block travels back, and
# as the blocks depend on the number of trials alone, so do the bits of the
# result. Blocks of about sqrt(trials) / 1.5 trials (7 for 100 trials, so
# 15 blocks) keep the sums that travel few next to the trials, and the
# blocks many enough to share among the workers.
trial_blocks <- function(trials) {
  size <- as.integer(ceiling(sqrt(trials) / 1.5))
  unname(split(seq_len(trials), (seq_len(trials) - 1L) %/% size))
}

# Per-mode facts summed over trials: how many trials had the mode, their sifts
# and how often each stop code ended it.
new_tally <- function(modes) {
  list(found = integer(modes), sifts = numeric(modes), stops = matrix(0L, modes, 3L))
}

add_to_tally <- function(tally, k, sifts, stops) {
  tally$found[k] <- tally$found[k] + 1L
  tally$sifts[k] <- tally$sifts[k] + sifts
  tally$stops[cbind(k, stops)] <- tally$stops[cbind(k, stops)] + 1L
  tally
}

merge_tallies <- function(a, b) {
  list(found = a$found + b$found, sifts = a$sifts + b$sifts, stops = a$stops + b$stops)
}

# The data frame of modes: average sifts, the most frequent stop, 'trials'.
tally_modes <- function(tally, rule, trials) {
  labels <- c(rule, "extrema", "max.sift")
  data.frame(sifts = as.integer(round(tally$sifts / pmax(tally$found, 1L))),
             stop = ifelse(tally$found > 0L, labels[max.col(tally$stops, "first")], "none"),
             trials = as.integer(trials))
}

# ---- EEMD ------------------------------------------------------------------

eemd_signal <- function(x, max.imf, settings, progress) {
  time <- signal_time(x)
  original <- as.double(x)
  # The trials run on the signal scaled by a power of two into [1, 2), where
  # its standard deviation, the noise and the sums neither overflow nor
  # underflow (eemd(1e-200 * x) added no noise, eemd(1e155 * x) infinite
  # noise); the modes are scaled back exactly, so that the bits are those of
  # the unscaled signal wherever it had no such trouble.
  unit <- binary_exponent(original)
  signal <- times_power_of_two(original, -unit)
  n <- length(signal)
  modes <- ensemble_modes(n, max.imf)
  trials <- settings$trials
  amplitude <- if (n >= 2L) settings$noise * stats::sd(signal) else 0
  tally <- new_tally(modes)
  if (modes > 0L) {
    complementary <- settings$complementary
    streams <- trial_streams(settings$seed, if (complementary) trials %/% 2L else trials)
    blocks <- trial_blocks(trials)
    step <- if (progress) progressr::progressor(steps = length(blocks))
    if (runs_here()) {
      out <- eemd_block(list(blocks = blocks, streams = streams), signal, amplitude, complementary,
                        modes, settings$sifting, settings$threads, step)
      sums <- out$imf
      out$imf <- NULL  # sums alone refers to the matrix: divided in place below
      residue_sum <- out$residue
      tally <- out$tally
      rm(out)
    } else {
      sums <- matrix(0, n, modes)
      residue_sum <- numeric(n)
      jobs <- lapply(blocks, function(b) {
        list(blocks = list(b), streams = streams[unique(if (complementary) (b + 1L) %/% 2L else b)])
      })
      run_tasks(jobs, "eemd_block", signal = signal, amplitude = amplitude,
                complementary = complementary, modes = modes, sifting = settings$sifting,
                threads = settings$threads,
                collect = function(b, block) {
                  sums <<- sums + block$imf
                  residue_sum <<- residue_sum + block$residue
                  tally <<- merge_tallies(tally, block$tally)
                },
                task.bytes = 8 * n * (modes + 1), step = step)
    }
  } else {
    sums <- matrix(0, n, 0L)
    residue_sum <- signal * trials
  }
  divisors <- if (settings$divisor == "all") rep(trials, modes) else pmax(tally$found, 1L)
  # One native pass, in place (sums alone refers to the matrix): no second
  # matrix of the result's size, and none of the time R's column-by-column
  # arithmetic takes after the trials.
  means <- .Call(C_eemd_means, sums, residue_sum, signal,
                 list(divisors = as.double(divisors), trials = as.double(trials), unit = unit))
  rm(sums)
  if (!means$finite) stop_ensemble_range()
  imf <- means$imf
  colnames(imf) <- if (modes > 0L) paste0("IMF", seq_len(modes))
  residue <- means$residue
  completeness <- means$completeness
  settings$threads <- NULL
  settings$max.imf <- modes
  settings$amplitude <- times_power_of_two(amplitude, unit)
  settings$completeness <- times_power_of_two(completeness, unit)
  new_decomposition(imf, residue, original, time,
                    modes = tally_modes(tally, settings$sifting$stop.rule, tally$found),
                    method = "eemd", settings = settings, call = NULL, class = "eemd")
}

# The trials of a job's blocks (list(blocks, streams): the trial numbers of
# each block, and the streams of their draws) on this process's native
# threads: trial i sifts the signal plus the noise of its stream (negated for
# the second of a complementary pair). Each block is summed in trial order,
# and the blocks in block order.
eemd_block <- function(job, signal, amplitude, complementary, modes, sifting, threads, step = NULL) {
  settings <- list(amplitude = amplitude, complementary = complementary, modes = modes,
                   threads = thread_count(threads), sifting = trial_sifting(sifting))
  run_job(.Call(C_eemd_trials, signal, settings, job$streams, job$blocks), step)
}

# The native sifting settings of the trials: no residue or energy tolerance,
# so that every trial can have every mode.
trial_sifting <- function(sifting) c(unclass(sifting), list(residue.tol = 0, energy.tol = 0))

# ---- CEEMDAN ---------------------------------------------------------------

ceemdan_signal <- function(x, max.imf, settings, progress) {
  time <- signal_time(x)
  original <- as.double(x)
  # scaled by a power of two as in eemd_signal()
  unit <- binary_exponent(original)
  signal <- times_power_of_two(original, -unit)
  n <- length(signal)
  modes <- ensemble_modes(n, max.imf)
  trials <- settings$trials
  imf <- matrix(0, n, modes, dimnames = list(NULL, if (modes > 0L) paste0("IMF", seq_len(modes))))
  tally <- new_tally(modes)
  noise_sd <- numeric(modes)
  noise_trials <- integer(modes)
  previous <- signal
  # What is left of each trial's noise after its first k - 1 modes gives its
  # k-th mode with one more mode's sifting. Here, on the native threads, the
  # residues stay in this session; where the plan's workers persist
  # (multisession, a cluster), each worker keeps those of the trials it runs;
  # otherwise they come back here and go out again with the next stage. When
  # they do not fit in the memory budget, every stage sifts the noise from its
  # stream again. The bits are the same either way.
  here <- runs_here()
  keeping <- if (8 * n * trials > memory_budget()) "none"
             else if (here) "here"
             else if (inherits(future::plan(), "cluster")) "worker" else "session"
  run <- noise_run_id()
  if (modes > 0L) {
    streams <- trial_streams(settings$seed, trials)
    blocks <- trial_blocks(trials)
    kept <- if (keeping == "here") .Call(C_noise_store_new) else vector("list", trials)
    step <- if (progress) progressr::progressor(steps = length(blocks) * modes)
    scale <- settings$noise * if (n >= 2L) stats::sd(signal) else 0
    for (stage in seq_len(modes)) {
      common <- list(base = previous, scale = scale, stage = stage, last = modes, keeping = keeping,
                     run = run, sifting = settings$sifting, threads = settings$threads)
      if (here) {
        out <- do.call(ceemdan_block, c(list(list(blocks = blocks, streams = streams, noise = kept)),
                                        common, list(step = step)))
        mean_sum <- out$local.mean
        amplitude_sum <- out$amplitude
        noise_trials[stage] <- out$had.mode
        tally <- merge_tallies(tally, out$tally)
        rm(out)
      } else {
        mean_sum <- numeric(n)
        amplitude_sum <- 0
        jobs <- lapply(blocks, function(b) {
          list(blocks = list(b), streams = streams[b], noise = if (keeping == "session") kept[b])
        })
        do.call(run_tasks, c(list(jobs, "ceemdan_block"), common, list(
          collect = function(b, block) {
            mean_sum <<- mean_sum + block$local.mean
            amplitude_sum <<- amplitude_sum + block$amplitude
            noise_trials[stage] <<- noise_trials[stage] + block$had.mode
            tally <<- merge_tallies(tally, block$tally)
            if (keeping == "session" && stage < modes) kept[blocks[[b]]] <<- block$noise
          },
          task.bytes = 8 * n * (if (keeping == "session") length(blocks[[1L]]) + 1 else 1),
          reserved = if (keeping == "session") 8 * n * trials else 0, step = step)))
      }
      local_mean <- mean_sum / trials
      imf[, stage] <- previous - local_mean
      noise_sd[stage] <- amplitude_sum / trials
      previous <- local_mean
      scale <- settings$noise * stats::sd(previous)
    }
  }
  residue <- previous
  completeness <- max(0, abs(signal - rowSums(imf) - residue))
  for (k in seq_len(modes)) imf[, k] <- times_power_of_two(imf[, k], unit)
  residue <- times_power_of_two(residue, unit)
  check_ensemble_range(imf, residue)
  settings$threads <- NULL
  settings$max.imf <- modes
  settings$noise.modes <- if (keeping == "none") "recomputed" else "kept"
  settings$completeness <- times_power_of_two(completeness, unit)
  modes_frame <- tally_modes(tally, settings$sifting$stop.rule, noise_trials)
  modes_frame$noise.sd <- times_power_of_two(noise_sd, unit)
  new_decomposition(imf, residue, original, time, modes = modes_frame, method = "ceemdan",
                    settings = settings, call = NULL, class = "ceemdan")
}

# The trials of a job's blocks at one stage (list(blocks, streams, noise)),
# on this process's native threads, summed in trial order within a block and
# in block order. Trial i takes the stage's mode E_k(w_i) of its noise, adds
# it to 'base' at the stage's amplitude (at the first stage scale /
# sd(E_1(w_i))) and sifts the local mean of that sum. The noise's residue
# comes from the job's store ("here": this session's), from this worker's
# store ("worker"), from the job's list of residues ("session": they travel
# with the job and come back in the value's noise), or from the stream.
ceemdan_block <- function(job, base, scale, stage, last, keeping, run, sifting, threads, step = NULL) {
  noise <- switch(keeping, worker = worker_store(run), none = NULL, job$noise)
  settings <- list(scale = scale, stage = stage, last = last, threads = thread_count(threads),
                   sifting = trial_sifting(sifting))
  run_job(.Call(C_ceemdan_trials, base, settings, job$streams, job$blocks, noise), step)
}

# ---- Noise residues kept where the trials run ---------------------------------

# Each worker keeps the noise residues of one CEEMDAN run at a time, in a
# native store (see ceemdan_trials in src/ensemble.h); a new run replaces it.
noise_store <- new.env(parent = emptyenv())

noise_run_id <- function() {
  noise_store$count <- (if (is.null(noise_store$count)) 0 else noise_store$count) + 1
  sprintf("%d-%.0f-%s", Sys.getpid(), noise_store$count, format(Sys.time(), "%OS6"))
}

# This process's store for the run 'run'.
worker_store <- function(run) {
  if (!identical(noise_store$run, run)) {
    noise_store$run <- run
    noise_store$store <- .Call(C_noise_store_new)
  }
  noise_store$store
}
