# Cost of tvfDecompose(): seconds and peak memory per decomposition for
# N = 1e3 to 1e6 samples at orders 4 and 26 (default settings otherwise),
# emd() with its defaults on the same signals as the baseline, each in a
# fresh R process; then one sift at N = 1e5, order 26 (the native call that
# sifts a mode: the model of the signal, the cut-off, the knots, the fit and
# the model of the sifted signal for the stop test) on one thread and on the
# default threads, cold and warm, with its page faults, against the fit alone
# and against emd()'s sift; and the
# goal's case, a default decomposition of a noisy chirp of 1e6 samples.
#
# Each decomposition in a fresh process reports its elapsed time and the
# growth of its peak resident memory (VmHWM in /proc) over the peak it had
# before the decomposition, with the package loaded and the signal made.
# With MORVIK_BASELINE_LIB naming a library that holds another build
# (installed from main, say), every measure is taken with both builds in
# turn, in the same run, and printed with the ratio baseline / this build.
# MORVIK_TVF_COST_PARTS chooses the parts to run, a comma-separated list of
# "sizes" (the decompositions from 1e3 to 1e6 samples, which take long),
# "sift" (the one sift at 1e5) and "chirp" (the goal's case); all three by
# default. Run from the repository root with the package installed:
#   [MORVIK_BASELINE_LIB=<lib>] [MORVIK_TVF_COST_PARTS=sift] Rscript bench/tvf-cost.R
library(morvik)
source(file.path("bench", "common.R"))

# Tones of fixed periods and a little noise, so the number of knots grows
# with N; and a chirp from 0.001 to 0.2 cycles per sample in noise.
make_signal <- function(n, kind = "tones") {
  t <- seq_len(n)
  set.seed(1)
  if (kind == "chirp") {
    f <- 0.001 + (0.2 - 0.001) * (t - 1) / (n - 1)
    return(cos(2 * pi * cumsum(f)) + 0.3 * stats::rnorm(n))
  }
  cos(2 * pi * t / 16) + 0.8 * cos(2 * pi * t / 21 + 1) + 0.6 * cos(2 * pi * t / 150) +
    0.4 * cos(2 * pi * t / 1000 + 2) + 0.05 * stats::rnorm(n)
}

this_lib <- dirname(find.package("morvik"))
baseline <- Sys.getenv("MORVIK_BASELINE_LIB")
builds <- c(this = this_lib, if (nzchar(baseline)) c(baseline = baseline))
parts <- strsplit(Sys.getenv("MORVIK_TVF_COST_PARTS", "sizes,sift,chirp"), ",")[[1L]]
unknown <- setdiff(parts, c("sizes", "sift", "chirp"))
if (length(unknown)) stop("MORVIK_TVF_COST_PARTS: unknown part ", paste(unknown, collapse = ", "))

# Runs `lines` (R code that ends by printing one line of numbers) in a fresh
# R process with the build of `lib`; the numbers.
run_child <- function(lib, lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(morvik))",
               paste("make_signal <-", paste(deparse(make_signal), collapse = "\n")), lines), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1L]])
}

child <- function(lib, n, call, kind = "tones") {
  r <- run_child(lib, c(
    sprintf("x <- make_signal(%.0f, '%s')", n, kind),
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "invisible(gc()); before <- hwm()",
    sprintf("spent <- system.time(d <- %s)[['elapsed']]", call),
    "cat(spent, sum(d$nsift), ncol(d$imf), hwm() - before, '\\n')"))
  stats::setNames(r, c("seconds", "sifts", "modes", "peak.MB"))
}

if ("sizes" %in% parts) {
  rows <- list()
  for (n in c(1e3, 1e4, 1e5, 1e6)) {
    calls <- c(sprintf("tvf, order %d", c(4L, 26L)), "emd()")
    names(calls) <- calls
    calls[] <- c(sprintf("tvfDecompose(x, order = %d)", c(4L, 26L)), "emd(x)")
    for (m in names(calls)) {
      for (b in names(builds)) {
        r <- child(builds[[b]], n, calls[[m]])
        rows[[length(rows) + 1L]] <- data.frame(N = n, method = m, build = b, t(r),
                                                per.sift = r[["seconds"]] / r[["sifts"]])
      }
    }
  }
  res <- do.call(rbind, rows)
  cat("One decomposition per row, each in a fresh R process (max.imf = 10)\n\n")
  print(res, digits = 3, row.names = FALSE)
  cat("\nSeconds per sift relative to N = 1e3 (this build):\n")
  mine <- res[res$build == "this", ]
  for (m in unique(mine$method)) {
    s <- mine[mine$method == m, ]
    cat(sprintf("  %-16s %s\n", m, paste(sprintf("%.3g", s$per.sift / s$per.sift[1L]), collapse = "  ")))
  }
  cat("  N ratios:        ", paste(sprintf("%.3g", unique(res$N) / 1e3), collapse = "  "), "\n")
  if (length(builds) > 1L) {
    cat("\nTime and peak memory, baseline / this build:\n")
    for (m in unique(res$method)) {
      a <- res[res$method == m & res$build == "this", ]
      b <- res[res$method == m & res$build == "baseline", ]
      cat(sprintf("  %-16s time %s   memory %s\n", m,
                  paste(sprintf("%.2f", b$seconds / a$seconds), collapse = " "),
                  paste(sprintf("%.2f", b$peak.MB / a$peak.MB), collapse = " ")))
    }
  }
}

# One sift at N = 1e5, order 26, in a process of each build: on one thread
# and on the default threads (a build without threads in its fits ignores
# the setting); cold (a call of its own, which allocates everything afresh)
# and warm (a sift within a decomposition: a call on a work space that sifts
# have used before; a build without work spaces sifts every mode cold), with
# the minor page faults per call (the memory the kernel maps in afresh).
sift_times <- function(lib) {
  run_child(lib, c(
    sprintf("source(%s)", deparse(normalizePath(file.path("bench", "common.R")))),
    "ns <- asNamespace('morvik')",
    "x <- make_signal(1e5); x <- x - mean(x)",
    "settings <- list(xi = 0.1, order = 26, max.sift = 1, share.tol = 0.05, rho = 0.25, sift.first = 1, delta = 0.02)",
    "one <- c(settings, threads = 1); all <- c(settings, threads = ns$thread_count())",
    "spaces <- ns$C_tvf_sift_mode$numParameters == 3L",
    "space <- if (spaces) .Call(ns$C_tvf_workspace_new)",
    "cold <- function(s) if (spaces) .Call(ns$C_tvf_sift_mode, x, s, NULL) else .Call(ns$C_tvf_sift_mode, x, s)",
    "warm <- function(s) if (spaces) .Call(ns$C_tvf_sift_mode, x, s, space) else cold(s)",
    "faults <- function() as.numeric(strsplit(readLines('/proc/self/stat'), ' ')[[1L]][10L])",
    "per_call <- function(f) { f(); before <- faults(); for (i in 1:10) f(); (faults() - before) / 10 }",
    "knots <- cold(one)[[2L]][[4L]]",
    "half <- seq(0.5, length(x) + 0.5, length.out = knots)",
    "cat(knots, ns$thread_count(),",
    "    time_of(function() cold(one), runs = 5L),",
    "    time_of(function() cold(all), runs = 5L),",
    "    time_of(function() warm(one), runs = 5L),",
    "    time_of(function() warm(all), runs = 5L),",
    "    time_of(function() .Call(ns$C_filter_fit, half, 26L, x), runs = 5L),",
    "    time_of(function() emd(x, max.imf = 1, stop.rule = 'fixed', max.sift = 10), runs = 5L) / 10,",
    "    per_call(function() cold(one)), per_call(function() warm(one)), '\\n')"))
}
# The builds take turns over three rounds (the machine's load moves within
# a minute); each figure is the median of its rounds.
if ("sift" %in% parts) {
  rounds <- lapply(1:3, function(i) lapply(builds, sift_times))
  for (b in names(builds)) {
    r <- apply(sapply(rounds, `[[`, b), 1L, stats::median)
    steps <- stats::setNames(r[3:8], c("one sift cold, one thread (a call of its own)",
                                       sprintf("one sift cold, %d threads", r[2L]),
                                       "one sift warm, one thread (within a decomposition)",
                                       sprintf("one sift warm, %d threads", r[2L]),
                                       "the fit alone (as many knots), one thread",
                                       "emd(), one mode of 10 fixed sifts, per sift"))
    report_times(sprintf("%s build: one sift at N = 1e5, order 26 (%d knots between the axes)", b, r[1L]),
                 steps)
    cat(sprintf("  minor page faults per sift, one thread: cold %.0f, warm %.0f\n", r[9L], r[10L]))
    report_ratio("one sift warm, one thread / the fit alone", steps[[3L]] / steps[[5L]])
    report_ratio("one sift warm, one thread / emd()'s sift", steps[[3L]] / steps[[6L]])
    if (b == "this") {
      sifts <- steps
    } else {
      report_ratio("baseline / this, cold sift on one thread", steps[[1L]] / sifts[[1L]])
      report_ratio("baseline / this, cold sift on all threads", steps[[2L]] / sifts[[2L]])
      report_ratio("baseline / this, warm sift on one thread", steps[[3L]] / sifts[[3L]])
      report_ratio("baseline / this, warm sift on all threads", steps[[4L]] / sifts[[4L]])
    }
  }
}

# The goal's case: a default decomposition of a noisy chirp of 1e6 samples.
if ("chirp" %in% parts) {
  for (b in names(builds)) {
    r <- child(builds[[b]], 1e6, "tvfDecompose(x)", "chirp")
    e <- child(builds[[b]], 1e6, "emd(x)", "chirp")
    cat(sprintf("\n%s build, noisy chirp of 1e6 samples, defaults: tvfDecompose() %.1f s, %d modes, %.0f MB peak;",
                b, r[["seconds"]], r[["modes"]], r[["peak.MB"]]),
        sprintf("emd() %.1f s, %.0f MB peak; ratio %.1f\n", e[["seconds"]], e[["peak.MB"]],
                r[["seconds"]] / e[["seconds"]]))
    if (b == "this") chirp <- r else
      cat(sprintf("  baseline / this: time %.2f, peak memory %.2f\n", r[["seconds"]] / chirp[["seconds"]],
                  r[["peak.MB"]] / chirp[["peak.MB"]]))
  }
}
