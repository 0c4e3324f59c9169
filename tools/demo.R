# The package's main job, end to end, on a real series that ships with R: the
# monthly atmospheric CO2 concentrations at Mauna Loa, 1959-1997 (datasets::co2).
#  1. emd() sifts the series into modes and a residue: the fast modes hold the
#     annual cycle, the residue the long-term rise.
#  2. periodicSplineFit() fits a periodic cubic spline, period one year, to the
#     detrended series (the series less its slow modes and residue) against the
#     time of year: the mean seasonal cycle.
#  3. hilbertSpectrum() spreads the modes' energy over time and frequency (in
#     cycles per year), with the marginal spectrum beside it.
# A short summary goes to the console; PNG plots go to demo-output/ (or to the
# folder named by MORVIK_DEMO_DIR).
library(morvik)

x <- datasets::co2
cat(sprintf("Mauna Loa CO2, monthly, %d-%d: %d samples (ppm)\n\n",
            start(x)[1], end(x)[1], length(x)))

dec <- emd(x)
dec_summary <- summary(dec)
print(dec_summary)

# Modes whose mean period is below two years make up the seasonal part.
s <- dec_summary$modes
seasonal_modes <- which(!is.na(s$mean.period[-nrow(s)]) & s$mean.period[-nrow(s)] < 24)
seasonal <- rowSums(dec$imf[, seasonal_modes, drop = FALSE])
trend <- as.numeric(x) - seasonal
cat(sprintf(paste("\nSeasonal part: mode%s %s; the rest (slow modes and residue)",
                  "rises from %.1f to %.1f ppm\n"),
            if (length(seasonal_modes) == 1L) "" else "s", paste(seasonal_modes, collapse = ", "),
            trend[1], trend[length(trend)]))

# Mean seasonal cycle: a periodic cubic spline over the year, knots every two months.
time_of_year <- as.numeric(time(x)) %% 1
fit <- periodicSplineFit(time_of_year, seasonal, knots = seq(0, 1, by = 1 / 6))
cat("\n")
print(fit)
grid <- seq(0, 1, length.out = 1201)
cycle_values <- predict(fit, grid)
month_name <- function(t) month.abb[floor(t * 12) %% 12 + 1]
cat(sprintf("Seasonal cycle: peak %+.2f ppm in %s, trough %+.2f ppm in %s, amplitude %.2f ppm\n",
            max(cycle_values), month_name(grid[which.max(cycle_values)]),
            min(cycle_values), month_name(grid[which.min(cycle_values)]),
            diff(range(cycle_values))))

# Where the modes' energy lies in time and frequency: half-year time bins, and
# frequency bins of equal ratio from one cycle in 16 years to 5.7 a year. The
# annual mode's frequency swings within each year, as a cycle that rises
# slowly and falls fast does.
spectrum <- hilbertSpectrum(dec, times = 78, frequencies = 2^seq(-4, 2.5, length.out = 53),
                            log = TRUE)
cat("\n")
print(spectrum)

out_dir <- Sys.getenv("MORVIK_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE)
fit_png <- file.path(out_dir, "co2-seasonal-fit.png")
png(fit_png, width = 1000, height = 600)
plot(fit, xlab = "time of year", ylab = "seasonal part of CO2 (ppm)",
     main = "Mean seasonal cycle of Mauna Loa CO2: least-squares periodic cubic spline")
points(fit$knots, predict(fit, fit$knots), pch = 17, col = "navy")
legend("topright", c("monthly values (seasonal modes)", "periodic spline fit", "knots"),
       pch = c(16, NA, 17), lty = c(NA, 1, NA), lwd = c(NA, 2, NA),
       col = c("grey55", "firebrick", "navy"), bty = "n")
invisible(dev.off())

trend_png <- file.path(out_dir, "co2-trend.png")
png(trend_png, width = 1000, height = 500)
plot(dec$time, as.numeric(x), type = "l", col = "grey50", xlab = "year", ylab = "CO2 (ppm)",
     main = "Mauna Loa CO2 and its slow part (modes slower than two years, and the residue)")
lines(dec$time, trend, col = "firebrick", lwd = 2)
invisible(dev.off())

modes_png <- file.path(out_dir, "co2-modes.png")
png(modes_png, width = 1000, height = 160 * (ncol(dec$imf) + 2))
plot(dec, main = "Mauna Loa CO2 (ppm): empirical mode decomposition")
invisible(dev.off())

spectrum_png <- file.path(out_dir, "co2-spectrum.png")
png(spectrum_png, width = 1000, height = 650)
plot(spectrum, main = "Mauna Loa CO2: Hilbert spectrum of the modes (frequency in cycles per year)")
invisible(dev.off())

cat(sprintf("\nPlots written to %s\n", paste(c(fit_png, trend_png, modes_png, spectrum_png),
                                             collapse = ", ")))
