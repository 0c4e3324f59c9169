# Running many decompositions, over signals or over trials: on the native
# threads of this process (one machine's cores, on shared memory), and
# through the future framework, whose plan() the user chooses, for many
# machines.

# Runs the namespace function named 'task', task(X[[i]], ...), for every
# element of X through future.apply, so that the user's plan() decides where
# the tasks run, and hands the values to collect(i, value) in this process in
# the order of X. Whatever the number of workers, the caller sees the same
# values in the same order, so sums taken in collect() have the same bits on
# one core or fifty. Tasks go out in waves of one to eight per worker: no more
# than one per worker when the values, about task.bytes each, would not fit in
# what the memory budget (option "morvik.memory", in bytes) leaves beyond the
# 'reserved' bytes of the caller. 'step' (a progressr progressor) is called
# once per task where the task ran, as soon as it has run: a worker's steps
# reach the session while the others still work. Interrupts are honoured
# between waves.
run_tasks <- function(X, task, ..., collect, task.bytes, reserved = 0, step = NULL) {
  n <- length(X)
  workers <- in_flight_workers(n)
  fits <- floor((memory_budget() - reserved) / max(task.bytes, 1))
  # The sequential plan runs here anyway: without a future per wave, small
  # tasks are spared its overhead, and one value at a time is held.
  sequential <- runs_here()
  wave <- if (sequential) 1 else max(1, min(n, max(workers, min(8 * workers, fits))))
  first <- 1L
  while (first <= n) {
    idx <- first:min(n, first + wave - 1)
    values <- if (sequential) lapply(X[idx], run_task, task, ..., step = step)
              else future.apply::future_lapply(X[idx], run_task, task, ..., step = step,
                                               future.seed = FALSE, future.packages = "morvik")
    for (j in seq_along(idx)) {
      collect(idx[j], values[[j]])
      values[j] <- list(NULL)
    }
    first <- first + wave
  }
  invisible(NULL)
}

# Whether the user's plan runs futures in this process: then the native
# threads do the work here, with no future at all.
runs_here <- function() inherits(future::plan(), "sequential")

# A task on a worker, found there by name: shipping the task function itself
# would have the future framework search its body for globals, at a cost
# that grows with the code it calls.
run_task <- function(x, task, ..., step) {
  value <- get(task, envir = asNamespace("morvik"), inherits = FALSE)(x, ...)
  if (!is.null(step)) step()
  value
}

# The native threads that a process may use: 'threads' when the caller gave
# it, else the option "morvik.threads", else parallelly::availableCores(),
# which is 1 inside a future's worker (so that nested plans do not
# oversubscribe the machine) and 2 under R CMD check. Read where the work runs.
thread_count <- function(threads = NULL) {
  if (!is.null(threads)) return(as.integer(threads))
  option <- getOption("morvik.threads")
  if (is.null(option)) return(as.integer(parallelly::availableCores()))
  if (!is.numeric(option) || length(option) != 1L || is.na(option) || option < 1 || option > 1024 ||
      option != round(option))
    stop_arg("option 'morvik.threads' must be a single whole number from 1 to 1024")
  as.integer(option)
}

# 'threads' as a caller gave it: NULL, or a number of threads.
check_threads <- function(threads) {
  if (!is.null(threads)) check_count(threads, "threads", 1, 1024)
}

# Drives a native job (a .Call that started one, see src/pool.h) to its end
# from this thread, which takes interrupts and calls step() once per step
# the job reports (a block of trials, a signal); returns the job's result.
run_job <- function(job, step = NULL) {
  reported <- 0L
  repeat {
    state <- .Call(C_job_wait, job)
    while (reported < state[1L]) {
      reported <- reported + 1L
      if (!is.null(step)) step()
    }
    if (state[2L] == 1L) break
  }
  .Call(C_job_result, job)
}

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

# One decomposition of x, or one per signal when x holds many (see
# signal_list()): task(signal, ..., progress) for the namespace function named
# 'task', whose settings in '...' the caller has checked. One signal reports
# its own progress; many run side by side, with progress by signal, every
# signal checked first so that an error names it before any work: on this
# process's native threads through the namespace function named 'batch',
# batch(signals, labels, ..., threads, step), when the plan runs here and the
# method has one; else through run_tasks(). Each result gets the user's call
# here: a call object cannot travel to the workers as an argument (it would
# be evaluated there). modes(n) bounds the modes of a result of n samples,
# for the memory in flight.
decompose <- function(x, task, ..., call, modes, batch = NULL, threads = NULL) {
  signals <- signal_list(x)
  if (is.null(signals)) {
    check_finite(x, "x")
    check_vector(x, "x")
    d <- get(task, envir = asNamespace("morvik"), inherits = FALSE)(x, ..., progress = TRUE)
    d$call <- call
    return(d)
  }
  labels <- element_labels(signals)
  for (i in seq_along(signals)) {
    check_finite(signals[[i]], labels[i])
    check_vector(signals[[i]], labels[i])
  }
  step <- progressr::progressor(steps = length(signals))
  if (!is.null(batch) && runs_here()) {
    results <- get(batch, envir = asNamespace("morvik"), inherits = FALSE)(
      signals, labels, ..., threads = threads, step = step)
    for (i in seq_along(results)) results[[i]]$call <- call
    names(results) <- names(signals)
    return(results)
  }
  results <- vector("list", length(signals))
  names(results) <- names(signals)
  longest <- max(0, lengths(signals))
  run_tasks(signals, task, ..., progress = FALSE, collect = function(i, value) {
              value$call <- call
              results[[i]] <<- value
            }, task.bytes = 8 * longest * (min(modes(longest), 64) + 2), step = step)
  results
}

#' Decompositions on several cores or machines
#'
#' The cores of one machine work through native threads that share the R
#' session's memory; many machines through the future framework, whose
#' [future::plan()] the user chooses. [eemd()] and [ceemdan()] run their
#' trials, [emd()] and [tvfDecompose()] given a matrix or a list run their
#' signals, [tvfDecompose()] shares the work of each fit (of one signal, or
#' of the signals still running among threads that have none left), and
#' [analyticSignal()], [instantaneous()] and [hilbertSpectrum()] run the modes
#' of a decomposition (in the session, under any plan), on
#' `threads` threads of the process that does the work (by default
#' [parallelly::availableCores()], which is 1 inside a future's worker and 2
#' under `R CMD check`; the option `morvik.threads` sets another default).
#' Under the default `sequential` plan that process is the session itself.
#' Under another plan the work goes to the plan's workers: blocks of trials,
#' or signals, one future each, and a worker runs its share on its own
#' threads: `plan(cluster, workers = ...)` with one worker per host and
#' `threads` set to the hosts' cores uses every core of every host, and the
#' future.batchtools package a job scheduler. On one machine, the threads are
#' faster than `plan(multisession)`: nothing is copied between processes.
#'
#' The results do not depend on the threads or the plan: each trial draws its
#' noise from its own L'Ecuyer-CMRG stream, where it runs, and the trials go
#' out in blocks of consecutive trials (about `sqrt(trials) / 1.5` per block:
#' 15 blocks of up to 7 for 100 trials), whose sizes depend on the number of
#' trials alone. Each block is summed in trial order, and the blocks' sums in
#' block order, so one thread, fifteen, four workers or a cluster give the
#' same bits. A fit of [tvfDecompose()] divides its samples into blocks of a
#' fixed size, and every sum it takes over them runs in sample order whatever
#' the threads. Little travels to workers: the signal goes out, and one sum per
#' block comes back. Between the stages of [ceemdan()], the process that runs
#' the trials keeps what is left of their noise, to take the next noise mode
#' from: the session on its threads, and each worker where the plan's
#' workers persist (`multisession`, `cluster`); with other plans the residues
#' come back to the session and go out again with the next stage. A worker
#' that lacks a trial's residue recomputes it from the trial's stream, to the
#' same bits.
#'
#' Work goes out to workers in waves, at most eight tasks per worker, and never
#' more at once than the memory budget holds: the option `morvik.memory`
#' (bytes, default `2^30`) bounds the bytes of results in flight and of the
#' noise residues that [ceemdan()] keeps between its stages (with more trials
#' than fit, it recomputes every noise mode from the streams). On threads, the
#' memory of a run is that of its result and of the trials in progress (about
#' two per thread), whatever the number of trials.
#'
#' Every decomposition function ([emd()], [tvfDecompose()], [eemd()],
#' [ceemdan()]) given a matrix decomposes its columns, and given a list (a
#' data frame, say) its elements, and returns a list of results, one per
#' signal, named as the columns or elements: a matrix with one column gives
#' a list of one result, so that code written for matrices works for any
#' number of columns. A vector or a time series without columns gives one
#' result.
#'
#' Progress is reported through the progressr package, a step per block of
#' trials or per signal as soon as it ends, also from workers; it is silent
#' unless asked for: wrap a call in [progressr::with_progress()], or call
#' `progressr::handlers(global = TRUE)` once.
#'
#' @section A PSOCK cluster of several hosts:
#' Every host needs R and morvik installed, and must be reachable from the
#' calling machine by `ssh` without a password. A cluster is then started
#' with [parallel::makePSOCKcluster()] (or `parallelly::makeClusterPSOCK()`),
#' one worker per entry of the host names, and handed to the plan:
#'
#' ```
#' hosts <- c("node1", "node2")  # one worker on each of two hosts
#' cl <- parallel::makePSOCKcluster(hosts)
#' future::plan(future::cluster, workers = cl)
#' d <- eemd(x, trials = 1000, seed = 42, threads = 16)  # 16 threads on each host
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
#' on_cluster <- eemd(x, trials = 20, seed = 42, threads = 1)
#' future::plan(old)
#' parallel::stopCluster(cl)
#' identical(on_cluster, eemd(x, trials = 20, seed = 42, threads = 2))  # the same bits
#' # With a progress bar:
#' progressr::with_progress(d <- ceemdan(x, trials = 20, seed = 42))
#' }
NULL
