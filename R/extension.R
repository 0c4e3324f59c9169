# The end extension of a signal before its Fourier transform: beyond each end,
# its mirror image about an axis near its outermost extremum.

# One period of the periodic extension of v by its mirror images about an
# axis near each end (mirror_axes()): v, then v read backwards from just
# before the right axis' image of the last sample down to the left axis'
# image of the first, at positions that may fall between samples. The middle
# of that part is stretched to make the period a fast length for the
# transform.
extrema_extension <- function(v) {
  n <- length(v)
  if (n < 3L) return(c(v, rev(v)))
  axes <- mirror_axes(v)
  start <- 2 * axes[2L] - n - 1
  end <- 2 * axes[1L]
  natural <- start - end + 1  # at least 1
  # a length of factors 2, 3, 5 and 7, which the transform takes fastest
  m <- stats::nextn(n + ceiling(natural), c(2L, 3L, 5L, 7L)) - n
  k <- seq_len(m) - 1
  k0 <- floor((m - 1) / 4)
  stretch <- pmin(pmax((k - k0) / max(m - 1 - 2 * k0, 1), 0), 1)
  c(v, cubic_at(v, start - k + (m - natural) * stretch))
}

# The mirror axes near the ends of v, as 1-based positions c(left, right).
# Beyond the last sample the extension is the mirror image of v about an
# axis near its last extremum: the extremum's vertex (vertex()), moved so
# that the axis' image of the last sample, where the extension starts, is
# the nearest point (within a quarter of the local period) at which v takes
# the last sample's value again. An oscillation symmetric about its extrema
# so goes on as it would, and any signal goes on without a jump. Likewise
# at the first sample. A signal without interior extrema is mirrored half a
# sample beyond its ends; so is an end whose axis would leave the part of
# the period after v, 2 * right - 2 * left - n samples, without a sample.
mirror_axes <- function(v) {
  n <- length(v)
  points <- turning_points(v)
  turns <- sort(c(points$max.pos, points$min.pos)) + 1
  k <- length(turns)
  left <- 0.5
  right <- n + 0.5
  if (k > 0L) {
    axis <- function(end, turn, spacing) {
      image <- 2 * vertex(v, turn) - end
      (end + nearest_crossing(v, v[end], image, spacing / 2)) / 2
    }
    first <- axis(1L, turns[1L], if (k > 1L) turns[2L] - turns[1L] else turns[1L] - 1)
    last <- axis(n, turns[k], if (k > 1L) turns[k] - turns[k - 1L] else n - turns[k])
    if (2 * last - 2 * first - n >= 1) {
      left <- first
      right <- last
    } else if (2 * last - 1 - n >= 1) {
      right <- last
    } else if (n + 1 - 2 * first >= 1) {
      left <- first
    }
  }
  c(left, right)
}

# The vertex of the parabola through the samples p - 1, p, p + 1 around an
# extremum at p; the middle of a plateau as it is.
vertex <- function(v, p) {
  if (p != round(p) || v[p - 1] == v[p] || v[p + 1] == v[p]) return(p)
  p + (v[p - 1] - v[p + 1]) / (2 * (v[p - 1] - 2 * v[p] + v[p + 1]))
}

# The point nearest to 'near', less than 'reach' from it and inside v, where
# the cubic interpolant of v (cubic_at()) takes the value 'level'; 'near'
# itself when there is none. Each sample interval whose four samples span
# the level gets its cubic solved, which finds two crossings in one interval
# too (near the top of an image of the extremum).
nearest_crossing <- function(v, level, near, reach) {
  n <- length(v)
  i <- seq(max(1, floor(near - reach)), min(n - 1, ceiling(near + reach)))
  at <- function(j) v[pmin(pmax(j, 1), n)]
  four <- cbind(at(i - 1), at(i), at(i + 1), at(i + 2))
  spans <- four[, 1L] >= level | four[, 2L] >= level | four[, 3L] >= level | four[, 4L] >= level
  spans <- spans & (four[, 1L] <= level | four[, 2L] <= level | four[, 3L] <= level |
                      four[, 4L] <= level)
  roots <- unlist(lapply(which(spans), function(r) {
    p <- four[r, ]
    # the cubic through the four samples less the level, in powers of the
    # offset from i[r]; scaled, and with negligible terms dropped, for
    # polyroot(), which fails on subnormal coefficients
    a <- c(p[2L] - level, -p[1L] / 3 - p[2L] / 2 + p[3L] - p[4L] / 6,
           p[1L] / 2 - p[2L] + p[3L] / 2, (p[4L] - p[1L]) / 6 + (p[2L] - p[3L]) / 2)
    if (all(a == 0)) return(i[r])
    a <- a / max(abs(a))
    a[abs(a) < 1e-14] <- 0
    while (a[length(a)] == 0) a <- a[-length(a)]
    if (length(a) < 2L) return(numeric())
    u <- polyroot(a)
    u <- Re(u[abs(Im(u)) < 1e-9])
    i[r] + u[u >= 0 & u <= 1]
  }))
  roots <- roots[abs(roots - near) < reach]
  if (length(roots) == 0L) near else roots[which.min(abs(roots - near))]
}

# Values of v at 1-based positions s, by cubic interpolation through the
# four nearest samples (the nearest sample inside v standing in for those
# beyond its ends). Exact at whole positions.
cubic_at <- function(v, s) {
  n <- length(v)
  i <- floor(s)
  u <- s - i
  at <- function(j) v[pmin(pmax(j, 1), n)]
  (u + 1) * u * (u - 1) / 6 * at(i + 2) - (u + 1) * u * (u - 2) / 2 * at(i + 1) +
    (u + 1) * (u - 1) * (u - 2) / 2 * at(i) - u * (u - 1) * (u - 2) / 6 * at(i - 1)
}
