# The package's main job, end to end, on a real series that ships with R: the
# monthly atmospheric CO2 concentrations at Mauna Loa, 1959-1997 (datasets::co2).
#  1. The README's quick start: emd() sifts the series into modes and a
#     residue (the fast modes hold the annual cycle, the residue the long-term
#     rise); the modes and their Hilbert spectrum are drawn; a partial sum,
#     the data frame of the modes, and CEEMDAN's modes.
#  2. periodicSplineFit() fits a periodic cubic spline, period one year, to
#     the seasonal part (the modes faster than two years) against the time of
#     year: the mean seasonal cycle.
# A short summary goes to the console; PNG pictures go to demo-output/ (or to
# the folder named by MORVIK_DEMO_DIR): co2-modes.png and co2-spectrum.png
# (the README's), co2-seasonal-fit.png and co2-trend.png.
library(morvik)

out_dir <- Sys.getenv("MORVIK_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE)
written <- character()
# A picture of 9 x 6 inches at 150 dpi, readable when shown at half its size.
picture <- function(name, draw, height = 6) {
  file <- file.path(out_dir, name)
  grDevices::png(file, width = 9 * 150, height = height * 150, res = 150)
  on.exit(grDevices::dev.off())
  draw()
  written <<- c(written, file)
}

cat(sprintf("Mauna Loa CO2, monthly, %d-%d: %d samples (ppm)\n\n",
            start(co2)[1], end(co2)[1], length(co2)))

# 1. The quick start
d <- emd(co2)
print(d)
s <- summary(d)
print(s)
picture("co2-modes.png", function() plot(d, ylab = "CO2 (ppm)"))
picture("co2-spectrum.png", function() plot(d, type = "spectrum", log = TRUE, times = 78))
seasonal <- reconstruct(d, 1:2)
modes <- as.data.frame(d, format = "long")
cat(sprintf("\nThe long data frame: %d rows of %s\n", nrow(modes), paste(names(modes), collapse = ", ")))
e <- ceemdan(co2, seed = 1)
cat("\n")
print(e)

# 2. The mean seasonal cycle: the modes whose mean period is below two years,
# fitted by a periodic cubic spline over the year, knots every two months.
periods <- s$modes$mean.period[seq_len(ncol(d$imf))]
seasonal_modes <- which(!is.na(periods) & periods < 2)
seasonal <- reconstruct(d, seasonal_modes)
trend <- co2 - seasonal
cat(sprintf(paste("\nSeasonal part: mode%s %s; the rest (slow modes and residue)",
                  "rises from %.1f to %.1f ppm\n"),
            if (length(seasonal_modes) == 1L) "" else "s", paste(seasonal_modes, collapse = ", "),
            trend[1], trend[length(trend)]))
time_of_year <- as.numeric(time(co2)) %% 1
fit <- periodicSplineFit(time_of_year, as.numeric(seasonal), knots = seq(0, 1, by = 1 / 6))
cat("\n")
print(fit)
grid <- seq(0, 1, length.out = 1201)
cycle_values <- predict(fit, grid)
month_name <- function(t) month.abb[floor(t * 12) %% 12 + 1]
cat(sprintf("Seasonal cycle: peak %+.2f ppm in %s, trough %+.2f ppm in %s, amplitude %.2f ppm\n",
            max(cycle_values), month_name(grid[which.max(cycle_values)]),
            min(cycle_values), month_name(grid[which.min(cycle_values)]),
            diff(range(cycle_values))))

picture("co2-seasonal-fit.png", function() {
  plot(fit, xlab = "time of year", ylab = "seasonal part of CO2 (ppm)",
       main = "Mean seasonal cycle of Mauna Loa CO2: least-squares periodic cubic spline")
  points(fit$knots, predict(fit, fit$knots), pch = 17, col = "navy")
  legend("topright", c("monthly values (seasonal modes)", "periodic spline fit", "knots"),
         pch = c(16, NA, 17), lty = c(NA, 1, NA), lwd = c(NA, 2, NA),
         col = c("grey55", "firebrick", "navy"), bty = "n")
}, height = 5)
picture("co2-trend.png", function() {
  plot(co2, col = "grey50", xlab = "time (years)", ylab = "CO2 (ppm)",
       main = "Mauna Loa CO2 and its slow part (modes slower than two years, and the residue)")
  lines(trend, col = "firebrick", lwd = 2)
}, height = 5)

cat(sprintf("\nPictures written to %s\n", paste(written, collapse = ", ")))
