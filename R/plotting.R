# Drawing helpers shared by the plot methods: stacked panels over a common
# time axis, with ticks that keep clear of each other and records of any
# length thinned to what the device can show; the ranges of panels, the
# spectrum's colours and its axes.

# Curves over a common time axis in stacked panels, one per element of the
# named list 'panels' (its names label the panels, at their right), with the
# y ranges 'ranges' when given. 'xlab' labels the time axis under the last
# panel, 'ylab' (when given) the values of all panels, at the left. Further
# arguments go to graphics::lines(); 'xlim' and 'ylim' among them set the
# limits of every panel.
stacked_panels <- function(time, panels, ranges = NULL, main, col, xlab = "time", ylab = NULL,
                           ...) {
  n <- length(time)
  if (n == 0L) stop_arg("'x' has no samples to draw")
  dots <- list(...)
  xlim <- if (is.null(dots$xlim)) range(time) else dots$xlim
  if (!is.null(dots$ylim)) ranges <- rep(list(dots$ylim), length(panels))
  dots$xlim <- dots$ylim <- NULL
  ranges <- lapply(seq_along(panels), function(i) {
    panel_range(if (is.null(ranges)) panels[[i]] else ranges[[i]])
  })
  old <- graphics::par(c("mfrow", "mar", "oma", "mgp", "tcl", "las", "cex"))
  on.exit(graphics::par(old))
  graphics::par(mfrow = c(length(panels), 1L))
  # par(mfrow) shrinks the text of three or more panels to two thirds; keep it
  # readable at print size.
  graphics::par(cex = 0.8, las = 1L, mgp = c(2.5, 0.45, 0), tcl = -0.3)
  ticks <- lapply(ranges, function(r) pretty(r, n = 5L))
  left <- max(graphics::strwidth(unlist(lapply(ticks, tick_labels)), "inches")) /
    graphics::par("csi") + 0.9
  right <- max(graphics::strwidth(names(panels), "inches")) / graphics::par("csi") + 1
  graphics::par(mar = c(0.25, left, 0.25, right),
                oma = c(3, if (is.null(ylab)) 0 else 1.6, if (nzchar(main)) 2.2 else 0.5, 0))
  for (i in seq_along(panels)) {
    graphics::plot.new()
    graphics::plot.window(xlim, ranges[[i]])
    if (i == 1L) columns <- plot_columns(time, xlim)  # the same in every panel
    at <- in_pieces(thinned(panels[[i]], columns))
    do.call(graphics::lines, c(list(time[at], panels[[i]][at], col = col), dots))
    graphics::box()
    kept <- clear_ticks(ranges[[i]])
    graphics::axis(2L, at = kept, labels = tick_labels(kept))
    graphics::mtext(names(panels)[i], side = 4L, line = 0.5, adj = 0, cex = graphics::par("cex"))
  }
  at <- graphics::axTicks(1L)
  graphics::axis(1L, at = at, labels = tick_labels(at))
  graphics::mtext(xlab, side = 1L, line = 1.9, outer = TRUE, cex = 0.8)
  if (!is.null(ylab)) graphics::mtext(ylab, side = 2L, line = 0.3, outer = TRUE, las = 0, cex = 0.8)
  if (nzchar(main)) graphics::mtext(main, side = 3L, line = 0.7, outer = TRUE, font = 2L)
}

# The y range of a panel: that of its finite values, widened when they are all
# equal (or c(-1, 1) when there are none).
panel_range <- function(v) {
  r <- if (length(v)) c(min(v), max(v)) else c(NA, NA)
  if (!all(is.finite(r))) r <- suppressWarnings(range(v, finite = TRUE))
  if (!all(is.finite(r))) return(c(-1, 1))
  if (r[1L] == r[2L]) r <- r + c(-1, 1) * max(abs(r[1L]) / 10, .Machine$double.xmin * 2^52)
  r
}

# Tick marks for a panel whose labels keep clear of its edges (half a line of
# text) and of each other (a line), so that the labels of stacked panels
# never run into one another: the most of R's pretty ticks over 'range' that
# do so, evenly spaced, or the one nearest the middle when no two do.
clear_ticks <- function(range) {
  usr <- graphics::par("usr")[3:4]
  line <- graphics::par("csi") * diff(usr) / graphics::par("pin")[2L]
  inside <- function(at) at[at >= usr[1L] + 0.6 * line & at <= usr[2L] - 0.6 * line]
  for (n in 5:2) {
    at <- inside(pretty(range, n = n))
    if (length(at) >= 2L && min(diff(at)) >= 1.2 * line) return(at)
  }
  at <- inside(pretty(range, n = 2L))
  at[which.min(abs(at - mean(usr)))]
}

# Tick labels with the digits the ticks need and no more.
tick_labels <- function(at) {
  if (length(at)) format(at, digits = 3L, trim = TRUE, scientific = 3L) else character()
}

# ---- Records of any length --------------------------------------------------

# The columns of the plot region, when there are many more samples than
# columns: the first and the last sample of each (times sorted), and 'at', a
# matrix of the samples of column j in row j, its last sample repeated to fill
# the row. Eight columns to a pixel of a raster device, whose anti-aliased
# strokes then come out as those of every sample do, and four to a device
# unit (1/72 inch) of others such as pdf(). NULL when every sample is to be
# drawn.
plot_columns <- function(time, xlim) {
  n <- length(time)
  raster <- names(grDevices::dev.cur()) %in%
    c("png", "jpeg", "bmp", "tiff", "X11", "X11cairo", "windows", "quartz", "agg_png",
      "agg_jpeg", "agg_tiff", "RStudioGD")
  per_unit <- if (raster) 8 else 4
  ends <- graphics::grconvertX(xlim, "user", "device") * per_unit
  columns <- abs(ends[2L] - ends[1L])
  span <- xlim[2L] - xlim[1L]
  if (n <= 4 * columns || !(span > 0) || !is.finite(span)) return(NULL)
  # columns counted from the one the region starts in
  column <- floor((time - xlim[1L]) * (columns / span) + ends[1L] %% 1)
  change <- which(column[-1L] != column[-n])
  start <- c(1L, change + 1L)
  end <- c(change, n)
  g <- length(start)
  s <- max(end - start + 1L)
  at <- matrix(pmin(rep.int(start, s) + rep(seq_len(s) - 1L, each = g), rep.int(end, s)), g)
  list(start = start, end = end, at = at)
}

# The positions of the samples of y to draw so that the picture is that of all
# of them: in each column its first, lowest, highest and last defined sample,
# in the order of time. Within a column the curve then covers the pixels the
# full curve covers, and it joins the next column where the full curve does;
# the full curve's gaps (NA) between columns stay gaps (NA positions). All
# positions when 'columns' is NULL.
thinned <- function(y, columns) {
  if (is.null(columns)) return(seq_along(y))
  start <- columns$start
  end <- columns$end
  at <- columns$at
  g <- length(start)
  rows <- seq_len(g)
  pick <- function(score) at[cbind(rows, max.col(score, ties.method = "first"))]
  v <- y[at]
  dim(v) <- dim(at)
  if (!anyNA(v)) {
    top <- pick(v)
    bottom <- pick(-v)
    return(as.vector(rbind(start, pmin(top, bottom), pmax(top, bottom), end)))
  }
  undefined <- is.na(v)
  low <- -v
  low[undefined] <- -Inf
  v[undefined] <- -Inf
  top <- pick(v)
  bottom <- pick(low)
  # the first defined sample from each sample on, the last up to it
  n <- length(y)
  undefined <- is.na(y)
  following <- seq_len(n)
  following[undefined] <- n + 1L
  following <- rev(cummin(rev(following)))
  preceding <- seq_len(n)
  preceding[undefined] <- 0L
  preceding <- cummax(preceding)
  first <- following[start]
  last <- preceding[end]
  empty <- first > end
  # a gap between columns where a sample at their border is undefined
  gap <- c(is.na(y[end[-g]]) | is.na(y[start[-1L]]), FALSE)
  positions <- rbind(first, pmin(top, bottom), pmax(top, bottom), last,
                     ifelse(gap, NA_integer_, 0L))
  positions[1:4, empty] <- NA_integer_
  positions <- as.vector(positions)
  positions[is.na(positions) | positions > 0L]
}

# The positions 'at' as pieces of 1024 (NA between pieces, each piece starting
# at the last position of the one before), the same curve in strokes that a
# device draws in time linear in their number: one long stroke that crosses
# itself again and again takes time that grows much faster.
in_pieces <- function(at, size = 1024L) {
  n <- length(at)
  if (n <= size) return(at)
  starts <- seq(1L, n - 1L, by = size - 1L)
  piece <- lapply(starts, function(s) c(at[s:min(n, s + size - 1L)], NA_integer_))
  unlist(piece, use.names = FALSE)
}

# ---- Ranges, colours and axes of the spectral plots ---------------------------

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
