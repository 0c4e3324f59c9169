# Runs a fixed set of calls of every exported function of the installed
# morvik and saves what each returned (or the class and message of its
# error), or compares two such files bit for bit. tools/same-results.sh runs
# it on two builds, to show that a change of layout changes no result.
#
#   Rscript tools/same-results.R save FILE
#   Rscript tools/same-results.R compare BEFORE AFTER
#
# A call whose spelling changed between the builds is given as
# list(before = ..., after = ...): the same computation in each build's
# interface. Printed output is compared as text.
suppressPackageStartupMessages(library(morvik))

# The build has sift_control() when sifting settings are passed as an object.
new_interface <- "sift_control" %in% getNamespaceExports("morvik")

set.seed(20261221)
t <- seq_len(1500)
tones <- cos(2 * pi * t / 40) + 0.6 * cos(2 * pi * t / 130 + 1) + 0.002 * t
noisy <- tones + rnorm(length(t), sd = 0.2)
burst <- cos(2 * pi * t / 80) + ifelse(t > 500 & t < 900, 0.5 * cos(2 * pi * t / 12), 0)
pair <- cbind(a = tones[1:600], b = noisy[1:600])
knots <- seq(0, 12, by = 2)
month <- as.numeric(cycle(nottem)) - 0.5
# long enough for the fits of tvfDecompose() to run on threads
long <- cos(2 * pi * cumsum(0.002 + 0.2 * seq_len(40000) / 40000)) + rnorm(40000, sd = 0.2)

calls <- list(
  emd_default = quote(emd(tones)),
  emd_noisy = quote(emd(noisy, max.imf = 6)),
  emd_sd = quote(emd(noisy, stop.rule = "sd", sd.tol = 0.1)),
  emd_fixed = quote(emd(noisy, stop.rule = "fixed", max.sift = 7)),
  emd_s_number = quote(emd(burst, stop.rule = "s.number", s.number = 3)),
  emd_thresholds = quote(emd(burst, thresholds = c(0.1, 0.4, 0.1))),
  emd_residue_tol = quote(emd(cos(2 * pi * t / 25), residue.tol = 0)),
  emd_ts = quote(emd(co2)),
  emd_matrix = quote(emd(pair)),
  emd_list = quote(emd(list(one = tones[1:300], two = burst[1:400]))),
  emd_scaled = quote(emd(2^-600 * noisy)),
  tvf_default = quote(tvfDecompose(burst)),
  tvf_settings = quote(tvfDecompose(tones[1:800], xi = 0.2, order = 12, rho = Inf, sift.first = FALSE)),
  tvf_matrix = quote(tvfDecompose(pair, max.imf = 3)),
  tvf_threads = quote(tvfDecompose(long, max.imf = 2, threads = 3)),
  tvf_ridge = quote(tvfDecompose(long, order = 50, max.imf = 1, threads = 3)),
  tvf_wide_band = quote(tvfDecompose(long[1:3000], order = 70, max.imf = 2)),
  eemd_default = quote(eemd(burst[1:700], trials = 8, seed = 3)),
  eemd_pairs = quote(eemd(burst[1:700], trials = 6, complementary = TRUE, divisor = "present", seed = 4)),
  eemd_sifts = list(before = quote(eemd(noisy[1:500], trials = 4, max.sift = 4, seed = 5)),
                    after = quote(eemd(noisy[1:500], trials = 4, seed = 5,
                                       sifting = sift_control(stop.rule = "fixed", max.sift = 4)))),
  eemd_rule = list(before = quote(eemd(noisy[1:500], trials = 4, max.sift = 40, stop.rule = "sd", seed = 5)),
                   after = quote(eemd(noisy[1:500], trials = 4, seed = 5,
                                      sifting = sift_control(stop.rule = "sd", max.sift = 40)))),
  ceemdan_default = quote(ceemdan(burst[1:700], trials = 8, seed = 3)),
  ceemdan_matrix = quote(ceemdan(pair, trials = 3, max.imf = 4, seed = 6)),
  ceemdan_sifts = list(before = quote(ceemdan(noisy[1:500], trials = 4, max.sift = 6, seed = 7)),
                       after = quote(ceemdan(noisy[1:500], trials = 4, seed = 7,
                                             sifting = sift_control(stop.rule = "fixed", max.sift = 6)))),
  summary = quote(summary(emd(noisy))),
  print_emd = quote(capture.output(print(emd(noisy)), print(summary(emd(burst))))),
  print_tvf = quote(capture.output(print(tvfDecompose(burst)))),
  analytic = quote(analyticSignal(burst)),
  analytic_modes = quote(analyticSignal(emd(burst))),
  analytic_mirror = quote(analyticSignal(tones, extend = "mirror")),
  analytic_columns = list(before = quote(lapply(1:2, function(j) analyticSignal(pair[, j]))),
                          after = quote(unname(analyticSignal(pair)))),
  instantaneous = quote(instantaneous(emd(noisy))),
  instantaneous_ts = quote(instantaneous(emd(co2), extend = "none", amplitude.tol = 0.01)),
  instantaneous_list = quote(instantaneous(list(a = emd(burst), b = tones))),
  spectrum = quote(hilbertSpectrum(emd(noisy))),
  spectrum_log = quote(hilbertSpectrum(emd(co2), log = TRUE, amplitude = TRUE, which = 2)),
  spectrum_breaks = quote(hilbertSpectrum(emd(burst), frequencies = seq(0, 0.2, by = 0.01),
                                          times = c(0.5, 700.5, 1500.5))),
  print_spectra = quote(capture.output(print(instantaneous(emd(burst))),
                                       print(hilbertSpectrum(emd(burst))),
                                       print(analyticSignal(burst)))),
  extrema = quote(extrema(noisy)),
  spline = quote(notAKnotSpline(c(0, 1, 3, 4, 7), c(1, -1, 2, 0, 1), seq(-1, 8, by = 0.25))),
  pieces = quote(periodicBasisPieces(c(0, 1, 2.5, 4, 6), 4)),
  combine = quote(combineBasisPieces(periodicBasisPieces(0:5, 3), c(1, -2, 0.5, 3, 1))),
  basis_matrix = quote(periodicBasisMatrix(seq(0, 7, by = 0.3), knots = 0:5)),
  normal_system = quote(normalSystem(periodicBasisMatrix(seq(0, 12, by = 0.05), knots), sin(seq(0, 12, by = 0.05)))),
  solve_system = quote(solveNormalSystem(normalSystem(periodicBasisMatrix(seq(0, 12, by = 0.05), knots),
                                                      sin(seq(0, 12, by = 0.05))))),
  min_norm = quote(minNormLeastSquares(cbind(1, 1:6, (1:6)^2), c(1, 3, 2, 5, 4, 6))),
  spline_fit = quote(periodicSplineFit(month, as.numeric(nottem), knots)),
  spline_fit_sparse = quote(periodicSplineFit(month, as.numeric(nottem), seq(0, 12, by = 0.5),
                                              method = "sparse")),
  spline_fit_dense = quote(periodicSplineFit(month, as.numeric(nottem), knots, method = "dense")),
  spline_predict = quote(predict(periodicSplineFit(month, as.numeric(nottem), knots), c(0.5, 13))),
  periodic_spline = quote(periodicSpline(0:6, c(0, 1, 3, 1, 0, -1))),
  print_spline = quote(capture.output(print(periodicSplineFit(month, as.numeric(nottem), knots)))),
  error_x = quote(emd(c(1, NA))),
  error_list = quote(emd(list(1:10, c(1, Inf)))),
  error_range = quote(emd(c(0, 1, 0.99, 1, -1, 0) * 1.79e308)),
  error_trials = quote(eemd(burst, trials = 0)),
  error_tvf = quote(tvfDecompose(burst, order = 0)),
  error_spectrum = quote(hilbertSpectrum(emd(burst), times = 2.5)),
  error_knots = quote(periodicSplineFit(1:3, 1:3, c(1, 1))),
  error_singular = quote(solveNormalSystem(list(p = c(0L, 1L, 1L), j = 0L, x = 1, rhs = c(1, 1)))),
  error_rank = quote(periodicSplineFit(c(0.1, 0.2), c(1, 2), 0:30, method = "sparse")))

outcome <- function(call) {
  if (is.list(call)) call <- if (new_interface) call$after else call$before
  tryCatch(eval(call, globalenv()),
           error = function(e) list(error = class(e), message = conditionMessage(e)))
}

args <- commandArgs(TRUE)
if (identical(args[1], "save")) {
  results <- lapply(calls, function(call) { set.seed(1); outcome(call) })
  saveRDS(results, args[2])
  cat(sprintf("same-results: %d calls saved to %s\n", length(results), args[2]))
} else if (identical(args[1], "compare")) {
  before <- readRDS(args[2])
  after <- readRDS(args[3])
  # What a decomposition's result holds beside its numbers, and may change by
  # design: the settings and the call as the user wrote them.
  numbers <- function(v) {
    if (inherits(v, "emd")) v[setdiff(names(v), c("settings", "call"))]
    else if (is.list(v) && length(v) && all(vapply(v, inherits, NA, "emd"))) lapply(v, numbers)
    else v
  }
  differ <- 0L
  for (name in union(names(before), names(after))) {
    a <- before[[name]]
    b <- after[[name]]
    verdict <- if (identical(a, b)) "identical"
               else if (identical(numbers(a), numbers(b))) "identical numbers (settings or call differ)"
               else if (!is.null(a$error) && !is.null(b$error) && identical(a$message, b$message))
                 sprintf("same message; class %s -> %s", paste(a$error, collapse = "/"),
                         paste(b$error, collapse = "/"))
               else {
                 differ <- differ + 1L
                 "DIFFERS"
               }
    cat(sprintf("%-20s %s\n", name, verdict))
  }
  cat(sprintf("same-results: %d of %d calls differ\n", differ, length(before)))
  quit(status = if (differ > 0L) 1L else 0L)
} else {
  stop("usage: same-results.R save FILE | compare BEFORE AFTER")
}
