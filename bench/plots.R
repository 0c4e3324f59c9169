# Plots of long records, in one run:
#  1. plot(d) and plot(d, type = "frequency") of a decomposition of 1e6
#     samples into 10 modes (a random walk), on a 900 x 700 PNG, a 480 x 480
#     PNG and a 7 x 6 inch PDF, with this build and, when MORVIK_BASELINE_LIB
#     names a library holding another build of morvik, with that build, each
#     build in a fresh R process;
#  2. whether thinning changes the picture: one panel of a noisy mode and one
#     of a smooth one, of 1e5 samples, drawn with every sample and thinned to
#     the device's columns as plot() draws them, on the same 900 x 200 PNG;
#     the share of pixels that differ (by more than 1/8 of the grey scale
#     and at all). Needs the png package (Debian's r-cran-png).
# Run from the repository root with the package installed:
#   MORVIK_BASELINE_LIB=/path/to/library Rscript bench/plots.R
# MORVIK_BENCH_N (default 1e6) sets the length of step 1.

n <- as.numeric(Sys.getenv("MORVIK_BENCH_N", "1e6"))

if (identical(commandArgs(TRUE)[1], "--time")) {
  # Step 1 in a child: the build on the library path, its elapsed times.
  library(morvik)
  set.seed(1)
  d <- emd(cumsum(rnorm(n)), max.imf = 10)
  out <- tempfile()
  timed <- function(open, type) {
    open()
    on.exit(grDevices::dev.off())
    system.time(plot(d, type = type))[["elapsed"]]
  }
  devices <- list(png900 = function() grDevices::png(out, 900, 700),
                  png480 = function() grDevices::png(out, 480, 480),
                  pdf = function() grDevices::pdf(out, 7, 6))
  for (type in c("modes", "frequency")) {
    for (name in names(devices)) {
      cat(sprintf("%s %s %.3f %d\n", type, name, timed(devices[[name]], type), ncol(d$imf)))
    }
  }
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
run_build <- function(lib) {
  env <- if (nzchar(lib)) paste0("R_LIBS=", lib) else character()
  lines <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--time"),
                   env = c(env, paste0("MORVIK_BENCH_N=", n)), stdout = TRUE)
  fields <- do.call(rbind, strsplit(lines, " "))
  stats::setNames(as.numeric(fields[, 3]), paste(fields[, 1], fields[, 2]))
}

cat(sprintf("Step 1: plots of %g samples, 10 modes (elapsed s, each build in a fresh R process)\n", n))
this <- run_build("")
baseline_lib <- Sys.getenv("MORVIK_BASELINE_LIB")
base <- if (nzchar(baseline_lib)) run_build(baseline_lib)
cat(sprintf("  %-18s %10s %12s %8s\n", "plot, device", "this build", "baseline", "ratio"))
for (name in names(this)) {
  b <- if (is.null(base)) NA else base[[name]]
  cat(sprintf("  %-18s %10.2f %12.2f %8.1f\n", name, this[[name]], b, b / this[[name]]))
}

cat("\nStep 2: one panel, every sample against the thinned curve (900 x 200 PNG)\n")
if (!requireNamespace("png", quietly = TRUE)) {
  cat("  skipped: the png package is not installed\n")
  quit(save = "no")
}
library(morvik)
set.seed(2)
m <- 1e5
d <- emd(cumsum(rnorm(m)), max.imf = 8)
draw <- function(y, thin) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 900, 200)
  graphics::par(mar = c(1, 1, 1, 1))
  graphics::plot.new()
  graphics::plot.window(range(d$time), range(y))
  if (thin) {
    at <- morvik:::in_pieces(morvik:::thinned(y, morvik:::plot_columns(d$time, range(d$time))))
    graphics::lines(d$time[at], y[at])
  } else {
    graphics::lines(d$time, y)
  }
  grDevices::dev.off()
  image <- png::readPNG(file)
  unlink(file)
  image[, , 1:3]
}
for (j in c(1, 4, 8)) {
  full <- draw(d$imf[, j], FALSE)
  thin <- draw(d$imf[, j], TRUE)
  difference <- abs(full - thin)
  cat(sprintf("  IMF%d: pixels differing by more than 1/8: %.4f %%, at all: %.4f %%\n", j,
              100 * mean(apply(difference > 1 / 8, 1:2, any)),
              100 * mean(apply(difference > 0, 1:2, any))))
}
