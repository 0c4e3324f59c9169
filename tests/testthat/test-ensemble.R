# eemd() and ceemdan(): the same bits on any plan and for a matrix of signals,
# completeness, a fixed number of modes, less mode mixing than emd(), the
# streams and the user's random-number state, and errors.

# A slow tone with bursts of a fast one: emd() mixes the bursts with the
# slow tone in its first mode, the ensembles keep them apart.
intermittent <- function(n = 1024) {
  t <- seq_len(n)
  list(slow = sin(2 * pi * t / 128),
       burst = ifelse(t %% 256 > 100 & t %% 256 < 150, 0.4 * sin(2 * pi * t / 8), 0))
}

# The parts of a result that hold numbers and facts, without the call.
numbers <- function(d) d[c("imf", "residue", "signal", "time", "nsift", "modes", "settings")]

# The value of expr with R's generator on the given stream, its state
# restored afterwards.
with_stream <- function(stream, expr) {
  old <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  assign(".Random.seed", stream, envir = globalenv())
  expr
}

# The ensembles, and emd() over the signals of a matrix.
ensemble_runs <- function(x, threads = NULL) {
  c(lapply(list(eemd = eemd(x, trials = 6, seed = 11, threads = threads),
                paired = eemd(x, trials = 6, complementary = TRUE, divisor = "present", seed = 11,
                              threads = threads),
                ceemdan = ceemdan(x, trials = 6, seed = 11, threads = threads)), numbers),
    lapply(emd(cbind(a = x, b = -x, c = rev(x)), threads = threads), numbers))
}

test_that("the ensembles give the same bits on 1 or 2 threads, on 4 workers and on a cluster", {
  x <- with(intermittent(300), slow + burst)
  reference <- ensemble_runs(x, threads = 1)
  expect_bits(ensemble_runs(x, threads = 2), reference)
  # The trials' noise is R's own: rnorm() on the trial's stream
  amplitude <- eemd(x, trials = 1, seed = 11)$settings$amplitude
  noisy <- x + amplitude * with_stream(morvik:::trial_streams(11, 1)[[1]], rnorm(length(x)))
  plain <- emd(noisy, max.imf = ncol(reference$eemd$imf), stop.rule = "fixed", max.sift = 10,
               residue.tol = 0)$imf
  expect_bits(unname(eemd(x, trials = 1, seed = 11)$imf[, seq_len(ncol(plain))]), unname(plain))
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  plans <- list(multisession = function() future::plan(future::multisession, workers = 4))
  if (future::supportsMulticore())
    plans$multicore <- function() future::plan(future::multicore, workers = 4)
  for (name in names(plans)) {
    plans[[name]]()
    expect_bits(ensemble_runs(x), reference)
  }
  cl <- parallel::makePSOCKcluster(rep("localhost", 2))
  on.exit(parallel::stopCluster(cl), add = TRUE)
  future::plan(future::cluster, workers = cl)
  expect_bits(ensemble_runs(x), reference)
})

test_that("a matrix or a list of signals gives the bits of one call per signal", {
  parts <- intermittent(256)
  signals <- cbind(a = parts$slow + parts$burst, b = parts$slow - parts$burst, c = parts$burst)
  for (decompose in list(eemd, ceemdan)) {
    each <- lapply(1:3, function(j) decompose(signals[, j], trials = 4, seed = 5))
    all <- decompose(signals, trials = 4, seed = 5)
    expect_named(all, c("a", "b", "c"))
    for (j in 1:3) {
      expect_bits(numbers(all[[j]]), numbers(each[[j]]))
    }
    listed <- decompose(list(signals[, 1], ts(signals[, 2], start = 2000, frequency = 12)),
                        trials = 4, seed = 5)
    expect_bits(listed[[1]]$imf, each[[1]]$imf)
    expect_identical(listed[[2]]$time, as.numeric(time(ts(signals[, 2], start = 2000, frequency = 12))))
  }
  # One column is still a matrix of signals
  expect_named(eemd(signals[, "c", drop = FALSE], trials = 4, seed = 5), "c")
  # A shared seed drawn from R's generator, once for all signals
  set.seed(9)
  drawn <- eemd(signals[, 1:2], trials = 3)
  expect_identical(drawn$a$settings$seed, drawn$b$settings$seed)
})

test_that("emd() and tvfDecompose() decompose each signal of a matrix or a list", {
  parts <- intermittent(256)
  signals <- cbind(a = parts$slow + parts$burst, b = parts$slow - parts$burst)
  for (decompose in list(emd, tvfDecompose)) {
    all <- decompose(signals, max.imf = 3)
    expect_named(all, c("a", "b"))
    for (j in 1:2) expect_bits(numbers(all[[j]]), numbers(decompose(signals[, j], max.imf = 3)))
    expect_identical(all$a$call, quote(decompose(x = signals, max.imf = 3)))
    listed <- decompose(as.data.frame(signals), max.imf = 3)
    expect_bits(numbers(listed$b), numbers(all$b))
    expect_error(decompose(signals, max.imf = -1), "'max.imf' must be", class = "morvik_error")
  }
})

test_that("the number of modes is fixed and the divisor is the user's", {
  x <- with(intermittent(500), slow + burst)
  for (n in c(500, 64)) {
    d <- eemd(x[seq_len(n)], trials = 5, seed = 1)
    expect_identical(ncol(d$imf), as.integer(floor(log2(n)) - 1))
    expect_identical(nrow(d$modes), ncol(d$imf))
    expect_identical(ncol(ceemdan(x[seq_len(n)], trials = 3, seed = 1)$imf), ncol(d$imf))
  }
  expect_identical(ncol(eemd(x, trials = 3, max.imf = 3, seed = 1)$imf), 3L)
  all <- eemd(x, trials = 5, seed = 1)
  present <- eemd(x, trials = 5, divisor = "present", seed = 1)
  expect_true(any(all$modes$trials < 5))  # the slowest modes are missing in some trials
  had <- all$modes$trials > 0
  expect_equal(present$imf[, had], sweep(all$imf[, had], 2, 5 / all$modes$trials[had], "*"))
  expect_true(all(all$nsift[had] == 10L))
  few <- eemd(x, trials = 2, seed = 1, sifting = sift_control(stop.rule = "fixed", max.sift = 3))
  expect_true(all(few$nsift[few$modes$trials > 0] == 3L))
  # Another of emd()'s stopping rules
  ruled <- eemd(x, trials = 2, seed = 1, sifting = sift_control(stop.rule = "sd", max.sift = 50, sd.tol = 0.2))
  expect_true("sd" %in% ruled$modes$stop)
  expect_lt(min(ruled$nsift), 50)
  # Too short for a mode: the residue is the signal
  for (short in list(numeric(0), 1, c(1, 2, 1))) {
    for (d in list(eemd(short, trials = 2, seed = 1), ceemdan(short, trials = 2, seed = 1))) {
      expect_identical(dim(d$imf), c(length(short), 0L))
      expect_identical(d$residue, as.double(short))
    }
  }
})

test_that("ceemdan() is complete and keeps or recomputes its noise modes to the same bits", {
  x <- with(intermittent(400), 100 * (slow + burst) + 50)
  kept <- ceemdan(x, trials = 5, seed = 2)
  expect_identical(kept$settings$noise.modes, "kept")
  expect_lt(max(abs(rowSums(kept$imf) + kept$residue - x)), 1e-12 * max(abs(x)))
  expect_lt(kept$settings$completeness, 1e-12 * max(abs(x)))
  old <- options(morvik.memory = 1000)
  on.exit(options(old))
  expect_null(morvik:::noise_store$run)  # nothing left behind in this session
  recomputed <- ceemdan(x, trials = 5, seed = 2)
  expect_identical(recomputed$settings$noise.modes, "recomputed")
  expect_bits(recomputed$imf, kept$imf)
  expect_bits(recomputed$residue, kept$residue)
  # EEMD is complete only up to the noise it could not average out; pairs cancel it
  single <- eemd(x, trials = 4, seed = 2)
  paired <- eemd(x, trials = 4, complementary = TRUE, seed = 2)
  expect_gt(single$settings$completeness, 1e-3 * max(abs(x)))
  expect_lt(paired$settings$completeness, 1e-12 * max(abs(x)))
  expect_equal(single$settings$completeness, max(abs(rowSums(single$imf) + single$residue - x)))
})

test_that("the ensembles separate the bursts that emd() mixes with the slow tone", {
  parts <- intermittent()
  x <- parts$slow + parts$burst
  best_match <- function(d, part) max(abs(suppressWarnings(cor(d$imf, part))), na.rm = TRUE)
  plain <- best_match(emd(x, max.sift = 10, stop.rule = "fixed"), parts$burst)
  expect_lt(plain, 0.8)
  for (d in list(eemd(x, trials = 20, seed = 1), ceemdan(x, trials = 20, seed = 1))) {
    expect_gt(best_match(d, parts$burst), 0.94)
    expect_gt(best_match(d, parts$slow), 0.95)
  }
})

test_that("the ensembles do not depend on the signal's scale", {
  # 1e-200: sd(x) underflowed to no noise at all; 1e155: its square overflowed
  x <- intermittent(256)$slow + intermittent(256)$burst
  for (ensemble in list(eemd, ceemdan)) {
    d <- ensemble(x, trials = 4, seed = 1)
    for (scale in c(1e-200, 1e155, 1e300)) {
      scaled <- ensemble(scale * x, trials = 4, seed = 1)
      expect_equal(scaled$imf / scale, d$imf, tolerance = 1e-12)
      expect_equal(scaled$settings$completeness / scale, d$settings$completeness, tolerance = 1e-6)
    }
    for (k in c(-1000, 1000)) expect_bits(ensemble(2^k * x, trials = 4, seed = 1)$imf, 2^k * d$imf)
  }
  expect_equal(eemd(1e-200 * x, trials = 4, seed = 1)$settings$amplitude, 0.2 * sd(x) * 1e-200)
})

test_that("the means of the trials' sums are R's arithmetic on them, to the bit", {
  # Sums that cancel (the rows summed in long double, as rowSums() sums
  # them), every kind of scale back, and the range checked after it.
  set.seed(8)
  n <- 500
  sums <- matrix(rnorm(n * 4) * 10^sample(-3:3, n * 4, TRUE), n)
  sums[, 4] <- -rowSums(sums[, 1:3]) + rnorm(n) * 1e-12
  residue_sum <- rnorm(n)
  signal <- rnorm(n)
  divisors <- c(7, 3, 1, 7)
  for (unit in c(0, 5, -1074, -1100, 1023, 1100)) {
    copy <- sums + 0
    means <- .Call(C_eemd_means, copy, residue_sum, signal, list(divisors = divisors, trials = 7, unit = unit))
    imf <- sweep(sums, 2L, divisors, "/")
    residue <- residue_sum / 7
    expect_identical(means$completeness, max(0, abs(signal - rowSums(imf) - residue)))
    imf <- times_power_of_two(imf, unit)
    residue <- times_power_of_two(residue, unit)
    expect_identical(means$imf, imf)
    expect_identical(means$residue, residue)
    expect_identical(means$finite, all(is.finite(c(imf, residue))))
  }
  shared <- sums
  means <- .Call(C_eemd_means, shared, residue_sum, signal, list(divisors = divisors, trials = 7, unit = 0))
  expect_identical(shared, sums)  # another reference: divided in a copy
})

test_that("the seed makes the noise, and R's own generator is left alone", {
  x <- with(intermittent(200), slow + burst)
  RNGkind("Mersenne-Twister", "Box-Muller")
  on.exit(RNGkind("default", "default", "default"))
  set.seed(4)
  state <- .Random.seed
  a <- eemd(x, trials = 3, seed = 8)
  b <- ceemdan(x, trials = 3, seed = 8)
  expect_identical(.Random.seed, state)
  expect_false(identical(eemd(x, trials = 3, seed = 9)$imf, a$imf))
  set.seed(4)
  drawn <- eemd(x, trials = 3)
  expect_false(identical(.Random.seed, state))  # one draw for the seed
  expect_identical(RNGkind()[1:2], c("Mersenne-Twister", "Box-Muller"))
  set.seed(4)
  expect_bits(numbers(eemd(x, trials = 3)), numbers(drawn))
  expect_bits(eemd(x, trials = 3, seed = drawn$settings$seed)$imf, drawn$imf)
  # Trial i draws the same noise whatever the number of trials
  expect_bits(morvik:::trial_streams(8, 5)[1:2], morvik:::trial_streams(8, 2))
})

test_that("an interrupt stops the threads, and the session goes on", {
  expect_interrupt_stops("x <- sin(seq_len(1e5) / 7) + rnorm(1e5)",
                         "eemd(x, trials = 400, seed = 1, threads = 2)",
                         "ncol(ceemdan(x[1:300], trials = 3, seed = 1, threads = 2)$imf)", "7")
})

test_that("the native streams give the bits of rnorm() on R's own generator", {
  for (s in morvik:::trial_streams(2026, 40))
    expect_bits(.Call(morvik:::C_stream_normals, s, 50000L), with_stream(s, rnorm(50000)))
})

test_that("progress is reported when asked for, and the methods of emd() work", {
  x <- with(intermittent(200), slow + burst)
  steps <- 0
  old <- options(progressr.enable = TRUE)  # off by default outside interactive sessions
  on.exit(options(old))
  d <- progressr::with_progress(withCallingHandlers(ceemdan(x, trials = 3, max.imf = 2, seed = 1),
                                                    progression = function(p) steps <<- steps + 1),
                                handlers = progressr::handler_void())
  expect_gte(steps, 6)
  # Bars end at 100 %: with threads, one step per block; emd() with fewer
  # modes than max.imf; many signals, one step each
  reached <- function(expr) {
    done <- 0
    total <- NA
    progressr::with_progress(withCallingHandlers(expr, progression = function(p) {
      if (identical(p$type, "initiate")) total <<- p$steps
      if (identical(p$type, "update")) done <<- done + p$amount
    }), handlers = progressr::handler_void())
    c(done, total)
  }
  expect_identical(reached(eemd(x, trials = 20, seed = 1, threads = 2)), c(7, 7))  # 7 blocks
  expect_identical(reached(emd(x, max.imf = 30)), c(30, 30))
  expect_identical(reached(emd(cbind(x, x, x), threads = 2)), c(3, 3))
  expect_silent(eemd(x, trials = 2, seed = 1))
  expect_s3_class(d, c("ceemdan", "emd"), exact = TRUE)
  expect_output(print(eemd(x, trials = 2, seed = 1)), "Ensemble EMD of 200 samples.*2 trials")
  expect_output(print(summary(d)), "CEEMDAN of 200 samples into 2 modes")
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_identical(plot(d), d)
})

test_that("the ensembles refuse unusable input", {
  x <- sin(1:50)
  cases <- list(
    list(quote(eemd(c(1, NA, 3))), "'x' must hold finite values only"),
    list(quote(eemd(list(x, c(x, Inf)))), "'x\\[\\[2\\]\\]' must hold finite values only"),
    list(quote(ceemdan(cbind(a = x, b = x)[, c(1, 2, 2)] * NaN)), "'x\\[\\[\"a\"\\]\\]' must hold"),
    list(quote(eemd(x, trials = 0)), "'trials' must be a single whole number of at least 1"),
    list(quote(ceemdan(x, noise = -1)), "'noise' must be a single finite non-negative number"),
    list(quote(eemd(x, noise = Inf)), "'noise' must be a single finite non-negative number"),
    list(quote(eemd(x, trials = 3, complementary = TRUE)), "'trials' must be even"),
    list(quote(eemd(x, complementary = NA)), "'complementary' must be TRUE or FALSE"),
    list(quote(eemd(x, divisor = "some")), "'divisor' must be one of \"all\", \"present\""),
    list(quote(ceemdan(x, max.imf = -1)), "'max.imf' must be a single whole number"),
    list(quote(eemd(x, sifting = sift_control(stop.rule = "fixed", max.sift = 0))),
         "'max.sift' must be a single whole number of at least 1"),
    list(quote(eemd(x, seed = "a")), "'seed' must be NULL or a single whole number"),
    list(quote(ceemdan(x, seed = 1.5)), "'seed' must be NULL or a single whole number"),
    list(quote(eemd(x, sifting = sift_control(stop.rule = "sd", sd.tol = -1))),
         "'sd.tol' must be a single finite non-negative number"),
    list(quote(eemd(x, sifting = list(stop.rule = "fixed", max.sift = 3))),
         "'sifting' must be made by sift_control()"),
    list(quote(ceemdan(x, sifting = 10)), "'sifting' must be made by sift_control()"),
    # A billion trials: their streams alone beyond the memory budget
    list(quote(eemd(x, trials = 1e9)), "'trials' must be at most [0-9]+: the random-number streams of 1000000000 trials take 88 GB"),
    list(quote(ceemdan(x, trials = 1e9)), "'trials' must be at most"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], class = "morvik_argument_error")
  # Sifting settings go in 'sifting' only.
  expect_error(eemd(x, max.sift = 3), "unused argument")
  expect_error(eemd(x, threads = 0), "'threads' must be a single whole number from 1 to 1024",
               class = "morvik_argument_error")
  expect_error(emd(cbind(x, x), threads = "all"), "'threads' must be", class = "morvik_argument_error")
  old <- options(morvik.memory = "lots", morvik.threads = -2)
  on.exit(options(old))
  expect_error(ceemdan(x, trials = 2, seed = 1, threads = 1), "option 'morvik.memory' must be")
  options(morvik.memory = NULL)
  expect_error(eemd(x, trials = 2, seed = 1), "option 'morvik.threads' must be",
               class = "morvik_argument_error")
  # A failure on a thread reaches R as an error of the package: the trials of
  # a signal at the largest doubles, unscaled (eemd() scales it first, and
  # decomposes it)
  huge <- c(1e308, -1e308, 1e308, -1e308, 0, 1e308)
  expect_error(eemd_block(list(blocks = trial_blocks(2), streams = trial_streams(1, 2)), huge,
                          amplitude = 1e308, complementary = FALSE, modes = 1L,
                          sifting = sift_control(stop.rule = "fixed", max.sift = 10), threads = 2),
               class = "morvik_error")
  expect_true(all(is.finite(eemd(huge, trials = 2, seed = 1, threads = 2)$imf)))
})
