# The sparse path of periodicSplineFit() on large well-conditioned fits, and
# what deciding rank deficiency from the factorisation costs, each timed in a
# fresh R process of the same run:
#   periodicSplineFit(method = "auto")  vs  the same fit with the decision off
#   (the sparse solve without its condition estimate);
# and, when MORVIK_BASELINE_LIB names a library holding another build of
# morvik (for example one installed from an earlier commit), the same fit
# with that build.
# Run from the package root with morvik installed: Rscript bench/sparse-fit.R
source("bench/common.R")

cases <- list(list(points = 1e5, functions = 2000), list(points = 1e6, functions = 2000),
              list(points = 1e6, functions = 20000))
fit_data <- function(case) {
  set.seed(1)
  x <- runif(case$points, 0, 100)
  list(x = x, y = sin(2 * pi * x / 100) + rnorm(case$points, sd = 0.1),
       knots = seq(0, 100, length.out = case$functions + 1))
}

fits <- c(
  auto = "periodicSplineFit(d$x, d$y, d$knots)",
  # The sparse solve as it stood before the condition estimate, everything
  # else unchanged.
  `decision off` = paste(
    "{ assignInNamespace('well_conditioned_sparse_solve',",
    "function(basis, y) solveNormalSystem(normalSystem(basis, y)), 'morvik');",
    "fit <- periodicSplineFit(d$x, d$y, d$knots);",
    "assignInNamespace('well_conditioned_sparse_solve', original, 'morvik'); fit }"))

# Median time of one fit in a fresh R process with the morvik of `lib`.
child_time <- function(lib, case, fit) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(paste("fit_data <-", paste(deparse(fit_data), collapse = "\n")),
               paste("time_of <-", paste(deparse(time_of), collapse = "\n")),
               "suppressPackageStartupMessages(library(morvik))",
               "original <- get0('well_conditioned_sparse_solve', asNamespace('morvik'))",
               sprintf("d <- fit_data(list(points = %g, functions = %g))", case$points,
                       case$functions),
               "stopifnot(periodicSplineFit(d$x, d$y, d$knots)$method == 'sparse')",
               sprintf("cat(time_of(function() %s, runs = 5L))", fit)),
             script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 env = paste0("R_LIBS=", lib))
  as.numeric(out[length(out)])
}

current_lib <- paste(.libPaths(), collapse = ":")
baseline_lib <- Sys.getenv("MORVIK_BASELINE_LIB")
runs <- list(auto = c(current_lib, fits[["auto"]]),
             `decision off` = c(current_lib, fits[["decision off"]]))
if (nzchar(baseline_lib)) runs$baseline <- c(baseline_lib, fits[["auto"]])
for (case in cases) {
  # Rounds of one child each, in turn, so that a busy spell of the machine
  # weighs on every variant alike; the median of the rounds.
  rounds <- replicate(3, vapply(runs, function(r) child_time(r[1], case, r[2]), 0))
  times <- as.list(apply(rounds, 1, median))
  report_times(sprintf("periodicSplineFit, %g points, %g basis functions (sparse path)",
                       case$points, case$functions), times)
  report_ratio("auto / decision off", times$auto / times$`decision off`)
  if (nzchar(baseline_lib)) report_ratio("auto / baseline build", times$auto / times$baseline)
}
