# The package's main job so far, end to end: the extrema of a real signal that
# ships with R (yearly sunspot numbers, 1700-1988), as the sifting step of an
# empirical mode decomposition sees them, printed and plotted.
library(morvik)

x <- as.double(datasets::sunspot.year)
years <- as.vector(time(datasets::sunspot.year))
ext <- .Call("extremaPoints", x, PACKAGE = "morvik")
names(ext) <- c("max_pos", "max_val", "min_pos", "min_val")

cat(sprintf("Yearly sunspot numbers: %d samples, %d maxima and %d minima (end anchors included)\n",
            length(x), length(ext$max_pos), length(ext$min_pos)))
year_at <- function(pos) years[1] + pos
show <- function(pos, val, what) {
  cat(sprintf("\n%s (first and last are the end anchors):\n", what))
  print(data.frame(year = year_at(pos), value = round(val, 2)), row.names = FALSE)
}
show(ext$max_pos, ext$max_val, "Maxima")
show(ext$min_pos, ext$min_val, "Minima")

out_dir <- Sys.getenv("MORVIK_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE)
png_file <- file.path(out_dir, "sunspot-extrema.png")
png(png_file, width = 1200, height = 500)
plot(years, x, type = "l", col = "grey40", xlab = "year", ylab = "sunspot number",
     main = "Yearly sunspot numbers with the maxima and minima used for envelopes")
points(year_at(ext$max_pos), ext$max_val, pch = 19, col = "firebrick")
points(year_at(ext$min_pos), ext$min_val, pch = 19, col = "steelblue")
legend("topleft", c("maxima", "minima"), pch = 19, col = c("firebrick", "steelblue"), bty = "n")
invisible(dev.off())
cat("\nPlot written to", png_file, "\n")
