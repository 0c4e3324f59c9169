# Separation map of two tones, x = cos(2 pi f1 t) + a cos(2 pi f f1 t + p) with
# f1 = 0.05: how well the first mode recovers the fast tone, for emd() with
# ten fixed sifts and for tvfDecompose() with its defaults and variants. The
# criterion is c1 = ||d1 - fast tone|| / ||slow tone|| on the central 75 % of
# the samples, averaged over four phases p (0 = separated, about 1 = not);
# every signal holds at least 20 beat periods. The frontier f*(a) is the
# largest frequency ratio up to which every ratio of the grid is separated
# (c1 <= 0.1), refined by linear interpolation to where c1 crosses 0.1.
# Writes the heat maps man/figures/separation-emd.png and
# man/figures/separation-tvf.png (with the curve theta0(a, f) = xi and the
# frontier). The grid runs in parallel through future (the plan is
# multisession with MORVIK_BENCH_WORKERS workers, default 4). Run from the
# repository root with the package installed:
#   Rscript bench/tvf-separation.R
library(morvik)

f1 <- 0.05
amplitudes <- sort(unique(c(10^seq(-1.5, 1.5, by = 0.25), 0.5, 2)))
ratios <- seq(0.05, 0.95, by = 0.025)
phases <- c(0, 0.5, 1, 1.5) * pi
xi <- 0.1

methods <- list(
  "emd(), 10 sifts" = function(x) emd(x, max.imf = 1, max.sift = 10, stop.rule = "fixed"),
  "tvfDecompose()" = function(x) tvfDecompose(x, max.imf = 1),
  "tvf, test before the first filter" = function(x) tvfDecompose(x, max.imf = 1, sift.first = FALSE),
  "tvf, up to 10 sifts" = function(x) tvfDecompose(x, max.imf = 1, max.sift = 10),
  "tvf, rho = Inf" = function(x) tvfDecompose(x, max.imf = 1, rho = Inf),
  "tvf, delta = 0.01" = function(x) tvfDecompose(x, max.imf = 1, delta = 0.01),
  "tvf, order 20" = function(x) tvfDecompose(x, max.imf = 1, order = 20),
  "tvf, order 32" = function(x) tvfDecompose(x, max.imf = 1, order = 32))

separation <- function(method, a, f) {
  n <- max(1000, ceiling(20 / (f1 * (1 - f))))
  t <- seq_len(n)
  fast <- cos(2 * pi * f1 * t)
  inner <- seq.int(n %/% 8 + 1, n - n %/% 8)
  mean(vapply(phases, function(p) {
    slow <- a * cos(2 * pi * f * f1 * t + p)
    d <- method(fast + slow)
    d1 <- if (ncol(d$imf) > 0L) d$imf[, 1L] else numeric(n)
    sqrt(sum((d1[inner] - fast[inner])^2) / sum(slow[inner]^2))
  }, 0))
}

frontier <- function(c1_row) {
  ok <- c1_row <= 0.1
  if (!ok[1L]) return(NA_real_)
  last <- if (all(ok)) length(ok) else which(!ok)[1L] - 1L
  if (last == length(ok)) return(ratios[last])
  # where c1 crosses 0.1 between the last separated ratio and the next
  ratios[last] + (0.1 - c1_row[last]) / (c1_row[last + 1L] - c1_row[last]) * (ratios[last + 1L] - ratios[last])
}

theta0_frontier <- function(a) (1 - xi / a) / (1 + xi * a)  # theta0(a, f) = xi solved for f

future::plan(future::multisession, workers = as.integer(Sys.getenv("MORVIK_BENCH_WORKERS", "4")))
cells <- expand.grid(f = ratios, a = amplitudes)
started <- proc.time()[["elapsed"]]
maps <- lapply(methods, function(method) {
  c1 <- future.apply::future_mapply(function(a, f) separation(method, a, f), cells$a, cells$f,
                                    future.packages = "morvik", future.globals = TRUE)
  matrix(c1, nrow = length(amplitudes), byrow = TRUE, dimnames = list(format(amplitudes), ratios))
})
cat(sprintf("%d signals per method, %d methods, %.0f s\n", nrow(cells) * length(phases),
            length(methods), proc.time()[["elapsed"]] - started))

fronts <- vapply(maps, function(m) apply(m, 1L, frontier), numeric(length(amplitudes)))
table <- cbind(a = amplitudes, "theta0 = xi" = pmax(theta0_frontier(amplitudes), 0), fronts)
cat("\nFrontier f*(a): the largest frequency ratio separated (c1 <= 0.1)\n")
print(round(table, 3), row.names = FALSE)
cat("\nAt a = 0.5, 1, 2:\n")
print(round(table[match(c(0.5, 1, 2), amplitudes), ], 3), row.names = FALSE)
cat("\nMean c1 over the map (lower is better), and over f >= 0.7:\n")
print(round(rbind(all = vapply(maps, mean, 0),
                  "f >= 0.7" = vapply(maps, function(m) mean(m[, ratios >= 0.7]), 0)), 3))

draw_map <- function(file, m, title, front) {
  grDevices::png(file, width = 520, height = 420, pointsize = 11)
  on.exit(grDevices::dev.off())
  graphics::par(mar = c(4.2, 4.2, 2.2, 1))
  graphics::image(log10(amplitudes), ratios, pmin(m, 1), zlim = c(0, 1),
                  col = grDevices::hcl.colors(20, "YlGnBu", rev = TRUE),
                  xlab = "log10 amplitude ratio a", ylab = "frequency ratio f", main = title)
  graphics::contour(log10(amplitudes), ratios, m, levels = 0.1, add = TRUE, drawlabels = FALSE,
                    lwd = 1.5)
  grid_a <- seq(-1.5, 1.5, length.out = 200)
  graphics::lines(grid_a, theta0_frontier(10^grid_a), lty = 2, lwd = 2, col = "firebrick")
  graphics::points(log10(amplitudes), front, pch = 19, cex = 0.7)
  graphics::legend("bottomleft", bg = "white", cex = 0.85,
                   legend = c("c1 = 0.1", "frontier f*(a)", "theta0(a, f) = xi"),
                   lty = c(1, NA, 2), pch = c(NA, 19, NA), col = c("black", "black", "firebrick"))
}
draw_map(file.path("man", "figures", "separation-emd.png"), maps[[1L]],
         "emd(), 10 sifts: c1 of the first mode", fronts[, 1L])
draw_map(file.path("man", "figures", "separation-tvf.png"), maps[[2L]],
         "tvfDecompose(): c1 of the first mode", fronts[, 2L])
cat("\nWrote man/figures/separation-emd.png and man/figures/separation-tvf.png\n")
