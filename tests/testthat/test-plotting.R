# The drawing helpers: records thinned to the device's columns without
# changing the picture, and tick labels that keep clear of each other.

test_that("a thinned curve keeps each column's first, last, lowest and highest sample and its gaps", {
  pdf(NULL, width = 3, height = 2)
  on.exit(dev.off())
  set.seed(3)
  n <- 40000
  time <- seq_len(n) / 7
  y <- cumsum(rnorm(n))
  gappy <- y
  gappy[c(5000:9000, 20001:20003, 33333)] <- NA  # a long gap, a short one, a lone sample
  graphics::plot.new()
  graphics::plot.window(range(time), range(y))
  columns <- plot_columns(time, range(time))
  expect_gt(length(columns$start), 100L)
  expect_lt(length(columns$start), n / 10)
  for (v in list(y, gappy)) {
    drawn <- thinned(v, columns)
    at <- drawn[!is.na(drawn)]
    expect_false(is.unsorted(at))
    # per column: the same lowest and highest value, the same first and last sample
    of_column <- findInterval(seq_len(n), columns$start)
    defined <- !is.na(v)
    full <- function(f, u) unname(tapply(u[defined], of_column[defined], f))
    kept <- function(f, u) unname(tapply(u[at], of_column[at], f))
    expect_identical(kept(min, v), full(min, v))
    expect_identical(kept(max, v), full(max, v))
    expect_identical(kept(min, seq_len(n)), full(min, seq_len(n)))
    expect_identical(kept(max, seq_len(n)), full(max, seq_len(n)))
  }
  expect_false(anyNA(thinned(y, columns)))
  # the long gap stays a gap: no segment of the thinned curve crosses it
  drawn <- thinned(gappy, columns)
  breaks <- which(is.na(drawn))
  expect_gte(length(breaks), 1L)
  crossing <- which(drawn[-length(drawn)] < 5000 & drawn[-1] > 9000)
  expect_length(crossing, 0L)
  # few samples are drawn as they are
  graphics::plot.window(range(time[1:200]), range(y))
  expect_null(plot_columns(time[1:200], range(time[1:200])))
  # drawn in pieces that overlap by one sample: the same curve
  pieces <- in_pieces(seq_len(1000))
  expect_identical(unique(pieces[!is.na(pieces)]), seq_len(1000))
  expect_true(all(diff(which(is.na(pieces))) <= 65L))
  expect_identical(pieces[which(is.na(pieces))[1] + 1], pieces[which(is.na(pieces))[1] - 1])
})

test_that("tick labels of a short panel keep clear of its edges and of each other", {
  pdf(NULL, width = 4, height = 4)
  on.exit(dev.off())
  old <- graphics::par(mfrow = c(12, 1), mar = c(0.25, 4, 0.25, 1), cex = 0.8)
  on.exit(graphics::par(old), add = TRUE, after = FALSE)
  for (lim in list(c(-30, 20), c(-0.015, 0.012), c(4e-4, 5e-4), c(0, 1e6))) {
    graphics::plot.new()
    graphics::plot.window(c(0, 1), lim)
    usr <- graphics::par("usr")[3:4]
    line <- graphics::par("csi") * diff(usr) / graphics::par("pin")[2]
    at <- clear_ticks(lim)
    expect_gte(length(at), 1L)
    expect_true(all(at >= usr[1] + 0.6 * line & at <= usr[2] - 0.6 * line))
    expect_true(all(diff(at) >= 1.2 * line))
    if (length(at) > 2) expect_lt(diff(range(diff(at))), 1e-9 * diff(lim))  # evenly spaced
  }
  expect_identical(tick_labels(c(0, 5e5, 1e6)), c("0", "500000", "1000000"))
  expect_identical(tick_labels(c(-0.015, 0, 0.015)), c("-0.015", "0.000", "0.015"))
})
