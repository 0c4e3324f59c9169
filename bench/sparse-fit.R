# The sparse path of periodicSplineFit() on large well-conditioned fits, and
# what deciding rank deficiency from the factorisation costs:
#   periodicSplineFit(method = "auto")  vs  the same fit with the decision off
#   (the sparse solve without its condition estimate), in the same process;
# and, when MORVIK_BASELINE_LIB names a library holding another build of
# morvik (for example one installed from an earlier commit), the same fit
# there, timed in a child process in the same run.
# Run from the package root with morvik installed: Rscript bench/sparse-fit.R
suppressPackageStartupMessages(library(morvik))
source("bench/common.R")

cases <- list(list(points = 1e5, functions = 2000), list(points = 1e6, functions = 2000),
              list(points = 1e6, functions = 20000))
fit_data <- function(case) {
  set.seed(1)
  x <- runif(case$points, 0, 100)
  list(x = x, y = sin(2 * pi * x / 100) + rnorm(case$points, sd = 0.1),
       knots = seq(0, 100, length.out = case$functions + 1))
}

# The fit with the decision off: the sparse solve as it stood before the
# condition estimate, everything else unchanged.
fit_without_decision <- function(d) {
  ns <- asNamespace("morvik")
  original <- ns$well_conditioned_sparse_solve
  on.exit(assignInNamespace("well_conditioned_sparse_solve", original, "morvik"))
  assignInNamespace("well_conditioned_sparse_solve",
                    function(basis, y) solveNormalSystem(normalSystem(basis, y)), "morvik")
  periodicSplineFit(d$x, d$y, d$knots)
}

baseline_lib <- Sys.getenv("MORVIK_BASELINE_LIB")
baseline_time <- function(case) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(deparse(fit_data), deparse(time_of), sprintf(
    "suppressPackageStartupMessages(library(morvik)); d <- (%s)(list(points = %g, functions = %g)); cat(time_of(function() periodicSplineFit(d$x, d$y, d$knots), runs = 3L))",
    paste(deparse(fit_data), collapse = "\n"), case$points, case$functions)), script)
  writeLines(sprintf("fit_data <- %s\ntime_of <- %s\nsuppressPackageStartupMessages(library(morvik))\nd <- fit_data(list(points = %g, functions = %g))\ncat(time_of(function() periodicSplineFit(d$x, d$y, d$knots), runs = 3L))",
                     paste(deparse(fit_data), collapse = "\n"), paste(deparse(time_of), collapse = "\n"),
                     case$points, case$functions), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 env = paste0("R_LIBS=", baseline_lib))
  as.numeric(out[length(out)])
}

for (case in cases) {
  d <- fit_data(case)
  fit <- periodicSplineFit(d$x, d$y, d$knots)
  stopifnot(fit$method == "sparse")
  times <- list(auto = time_of(function() periodicSplineFit(d$x, d$y, d$knots), runs = 3L),
                `decision off` = time_of(function() fit_without_decision(d), runs = 3L))
  if (nzchar(baseline_lib)) times$baseline <- baseline_time(case)
  report_times(sprintf("periodicSplineFit, %g points, %g basis functions (sparse path)",
                       case$points, case$functions), times)
  report_ratio("auto / decision off", times$auto / times$`decision off`)
  if (nzchar(baseline_lib)) report_ratio("auto / baseline build", times$auto / times$baseline)
}
