# Drawing helpers shared by the plot methods: stacked panels over a common
# time axis, their ranges, the spectrum's colours and its axes.

# Curves over a common time axis in stacked panels, one per element of the
# named list 'panels' (its names label the panels), with the y ranges
# 'ranges' when given.
stacked_panels <- function(time, panels, ranges = NULL, main, col, ...) {
  old <- graphics::par(mfrow = c(length(panels), 1L), mar = c(0.4, 4.5, 0.4, 1),
                       oma = c(4, 0, if (nzchar(main)) 2.5 else 0.5, 0))
  on.exit(graphics::par(old))
  draw <- function(y, label, last, ...) {
    graphics::plot(time, y, type = "l", col = col, xaxt = if (last) "s" else "n", xlab = "",
                   ylab = label, ...)
  }
  for (i in seq_along(panels)) {
    last <- i == length(panels)
    if (is.null(ranges)) draw(panels[[i]], names(panels)[i], last, ...)
    else draw(panels[[i]], names(panels)[i], last, ylim = ranges[[i]], ...)
  }
  graphics::mtext("time", side = 1L, line = 2.5, outer = TRUE, cex = 0.8)
  if (nzchar(main)) graphics::mtext(main, side = 3L, line = 0.8, outer = TRUE, font = 2L)
}


# The range of the middle 98 % of the defined values, widened by a tenth on
# each side (or c(0, 1) when no value is defined).
middle_range <- function(v) {
  if (!any(is.finite(v))) return(c(0, 1))
  r <- stats::quantile(v, c(0.01, 0.99), na.rm = TRUE, names = FALSE)
  r + c(-1, 1) * 0.1 * max(r[2L] - r[1L], 1e-3 * abs(r[2L]), .Machine$double.xmin)
}

# Light yellow for little energy through orange and red to dark red.
spectrum_colours <- function(n) {
  grDevices::colorRampPalette(c("#FFFFCC", "#FED976", "#FD8D3C", "#E31A1C", "#800026",
                                "#33000F"))(n)
}

# An axis of values, or with 'log' of their log10 ('range' is then in log10)
# labelled with the values themselves.
scale_axis <- function(side, log, range, labels = TRUE) {
  if (!log) return(graphics::axis(side, labels = labels))
  ticks <- grDevices::axisTicks(range, log = TRUE)
  graphics::axis(side, at = log10(ticks),
                 labels = if (labels) vapply(ticks, format, "", digits = 3L) else FALSE)
}

# ---- From the signals to the analytic signal ---------------------------------
