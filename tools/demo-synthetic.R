# A synthetic check of the package's main job, on signals whose parts are
# known: emd() on a sum of two sinusoids and a slow trend, and
# periodicSplineFit() on samples of a periodic spline, noise-free and noisy.
# Reports how well each part is recovered and writes demo-output/synthetic-modes.png
# (or into the folder named by MORVIK_DEMO_DIR).
library(morvik)
set.seed(42)

n <- 4000
t <- seq_len(n)
parts <- list(fast = sin(2 * pi * t / 25),                  # period 25 samples
              slow = 2 * sin(2 * pi * t / 400 + 1),          # period 400 samples
              trend = 1e-7 * (t - n / 3)^2)                  # no oscillation
x <- parts$fast + parts$slow + parts$trend
dec <- emd(x)
print(dec)

inner <- seq(400, n - 400)  # away from the ends, where envelopes are extrapolated
cat("\nRecovery of the known components (rows 400 to", n - 400, "):\n")
report <- function(name, truth, estimate) {
  rel_rms <- sqrt(mean((estimate[inner] - truth[inner])^2)) / sqrt(mean(truth[inner]^2))
  cat(sprintf("  %-6s correlation %.5f, relative RMS error %.2e\n", name,
              cor(estimate[inner], truth[inner]), rel_rms))
}
report("fast", parts$fast, dec$imf[, 1])
report("slow", parts$slow, dec$imf[, 2])
report("trend", parts$trend, x - dec$imf[, 1] - dec$imf[, 2])
cat(sprintf("  modes + residue reproduce the signal to %.2e (largest absolute difference)\n",
            max(abs(rowSums(dec$imf) + dec$residue - x))))

knots <- sort(c(0, runif(48, 0, 50), 50))
truth <- periodicSpline(knots, rnorm(length(knots) - 1))
at <- runif(20000, 0, 100)
exact <- periodicSplineFit(at, predict(truth, at), knots)
noisy <- periodicSplineFit(at, predict(truth, at) + rnorm(length(at), sd = 0.1), knots)
cat(sprintf("\nPeriodic cubic spline on %d knots (%d coefficients), %d samples over two periods:\n",
            length(knots), length(knots) - 1, length(at)))
cat(sprintf("  noise-free samples: largest coefficient error %.2e (%s solve)\n",
            max(abs(coef(exact) - truth$coefficients)), exact$method))
cat(sprintf("  noise of sd 0.1:    RMS coefficient error %.3f, residual RMS %.4f\n",
            sqrt(mean((coef(noisy) - truth$coefficients)^2)), sqrt(mean(residuals(noisy)^2))))

out_dir <- Sys.getenv("MORVIK_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE)
png_file <- file.path(out_dir, "synthetic-modes.png")
png(png_file, width = 1200, height = 200 * (ncol(dec$imf) + 2))
plot(dec, main = "Synthetic signal: two sinusoids and a trend")
invisible(dev.off())
cat("\nPlot written to", png_file, "\n")
