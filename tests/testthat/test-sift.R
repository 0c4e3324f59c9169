# The sifting engine under emd(): its modes against the registered extrema
# and spline routines strung together in R, its end conditions and stopping
# rules against a transcription of them, and its refusal of what it cannot
# take.

engine_settings <- function(rule = "rilling", max.sift = 30, sd.tol = 0.2, s.number = 4,
                            thresholds = c(0.05, 0.5, 0.05), residue.tol = 1e-10,
                            boundary = "anchors", energy.tol = 0) {
  list(stop.rule = rule, max.sift = max.sift, sd.tol = sd.tol, s.number = s.number,
       thresholds = thresholds, residue.tol = residue.tol, boundary = boundary,
       energy.tol = energy.tol)
}

engine_decompose <- function(x, settings, max.imf = 10L, fill = FALSE) {
  engine <- .Call("sift_engine_new", x, settings, PACKAGE = "morvik")
  diagnostics <- list()
  while (length(diagnostics) < max.imf) {
    d <- .Call("sift_engine_next", engine, PACKAGE = "morvik")
    if (is.null(d)) break
    diagnostics[[length(diagnostics) + 1L]] <- d
  }
  out <- .Call("sift_engine_result", engine, if (fill) as.integer(max.imf) else 0L, PACKAGE = "morvik")
  list(imf = out[[1]], residue = out[[2]], end = out[[3]], finite = out[[4]],
       diagnostics = diagnostics)
}

# The envelope at every sample, by the .Fortran spline routine.
reference_envelope <- function(pos, val, n) {
  slatecspline(pos, val, seq_len(n) - 1)$fe
}

# Sums in doubles from left to right, as the engine forms them.
sequential_sum <- function(v) Reduce(`+`, v, 0)

# The decomposition by the stopping rules, step by step, for a signal whose
# largest magnitude lies in [1, 2), which the engine does not rescale.
reference_decompose <- function(x, rule, max.sift = 30, sd.tol = 0.2, s.number = 4,
                                thresholds = c(0.05, 0.5, 0.05), residue.tol = 1e-10,
                                max.imf = 10L) {
  n <- length(x)
  interior <- function(ext) length(ext[[1]]) + length(ext[[3]]) - 4
  residue <- x
  modes <- list()
  diagnostics <- list()
  end <- 0L
  while (length(modes) < max.imf) {
    ext <- extrema_points(residue)
    if (n < 3 || interior(ext) < 2) {
      end <- 1L
      break
    }
    h <- residue
    sifts <- 0
    settled <- 0
    last <- c(-1, -1)
    repeat {
      upper <- reference_envelope(ext[[1]], ext[[2]], n)
      lower <- reference_envelope(ext[[3]], ext[[4]], n)
      m <- (upper + lower) * 0.5
      a <- (upper - lower) * 0.5
      before <- h
      h <- h - m
      sifts <- sifts + 1
      if (sifts == 1 && length(modes) > 0 && residue.tol > 0 &&
          max(upper - lower) <= residue.tol * max(abs(x))) break
      ext <- extrema_points(h)
      count <- interior(ext)
      crossings <- morvik:::zero_crossings(h)
      imf <- abs(count - crossings) <= 1
      judged <- 2:(n - 1)
      energy_ratio <- sequential_sum(m * m) / sequential_sum(before * before)
      if (rule == "rilling") {
        criterion <- sum(abs(m[judged]) > thresholds[1] * a[judged]) / (n - 2)
        done <- imf && !any(abs(m[judged]) > thresholds[2] * a[judged]) && criterion <= thresholds[3]
      } else if (rule == "sd") {
        criterion <- energy_ratio
        done <- imf && sequential_sum(m * m) < sd.tol * sequential_sum(before * before)
      } else if (rule == "s.number") {
        settled <- if (imf && count == last[1] && crossings == last[2]) settled + 1 else 0
        last <- c(count, crossings)
        criterion <- settled
        done <- settled >= s.number
      } else {
        criterion <- energy_ratio
        done <- FALSE
      }
      stop <- if (done) 1 else if (count < 2) 2 else if (sifts >= max.sift) 3 else 0
      if (stop > 0) break
    }
    if (sifts == 1 && length(modes) > 0 && residue.tol > 0 && max(upper - lower) <= residue.tol * max(abs(x))) {
      end <- 2L
      break
    }
    modes[[length(modes) + 1L]] <- h
    diagnostics[[length(diagnostics) + 1L]] <- c(sifts, stop, criterion, count, crossings)
    residue <- residue - h
  }
  list(imf = matrix(unlist(modes), n, length(modes)), residue = residue, end = end,
       diagnostics = diagnostics)
}

# Signals whose largest magnitude lies in [1, 2): noisy tones, plateaus,
# a random walk, and short ones whose envelopes are lines and parabolas.
sift_signals <- function() {
  set.seed(11)
  t <- 1:400
  raw <- list(sin(t / 3) + 0.5 * sin(t / 29) + rnorm(400, sd = 0.05),
              round(3 * sin(t / 7) + rnorm(400)),
              cumsum(rnorm(300)),
              c(0, 2, -1, 3, 0, 1, -2, 1),
              c(1, 0, 2, 0, 1, 1, 0),
              c(0, 1, 1, 0, 2, 2, 2, 0, 1, 0))
  lapply(raw, function(x) x / 2^morvik:::binary_exponent(x))
}

# The points of both envelopes of h under each end condition, as emd()
# documents them: list(maxima positions, values, minima positions, values).
reference_points <- function(h, boundary) {
  ext <- extrema_points(h)
  n <- length(h)
  inner <- function(k) list(pos = ext[[k]][-c(1, length(ext[[k]]))], val = ext[[k + 1]][-c(1, length(ext[[k]]))])
  up <- inner(1)
  low <- inner(3)
  if (boundary == "anchors" || length(up$pos) == 0 || length(low$pos) == 0) return(ext)
  # The vertex of the parabola through a turning point and its neighbours;
  # for a plateau of two samples, symmetric about its middle.
  refine <- function(l) {
    for (k in seq_along(l$pos)) {
      p <- l$pos[k]
      i <- floor(p) + 1  # the (first) sample, 1-based
      if (p == floor(p)) {
        a <- h[i - 1]; b <- h[i]; c <- h[i + 1]
        if ((a - 2 * b) + c == 0) next
        shift <- (0.5 * (a - c)) / ((a - 2 * b) + c)
        l$pos[k] <- p + shift
        l$val[k] <- b - (0.25 * (a - c)) * shift
      } else if (i >= 2 && i + 2 <= n && h[i - 1] != h[i] && h[i + 2] != h[i]) {
        l$val[k] <- h[i] + (h[i] - 0.5 * (h[i - 1] + h[i + 2])) * 0.125
      }
    }
    l
  }
  up <- refine(up)
  low <- refine(low)
  # Each end's points as distances u from its end sample, nearest first.
  beyond <- function(right) {
    u <- function(p) if (right) (n - 1) - p else p
    near <- function(l) if (right) list(u = rev(u(l$pos)), val = rev(l$val)) else list(u = l$pos, val = l$val)
    far <- function(l) if (right) list(u = l$pos, val = l$val) else list(u = rev((n - 1) - l$pos), val = rev(l$val))
    first <- function(l, k) list(u = l$u[k[k <= length(l$u)]], val = l$val[k[k <= length(l$u)]])
    U <- near(up)
    L <- near(low)
    here <- if (right) h[n] else h[1]
    if (boundary == "periodic") {
      inward <- if (right) h[n - 1] else h[2]
      there <- if (right) h[1] else h[n]
      past <- if (right) h[2] else h[n - 1]
      ends <- function(sign) {
        list(u = c(if (sign * (here - inward) > 0 && sign * (here - there) > 0) 0,
                   if (sign * (there - here) > 0 && sign * (there - past) > 0) -1),
             val = c(if (sign * (here - inward) > 0 && sign * (here - there) > 0) here,
                     if (sign * (there - here) > 0 && sign * (there - past) > 0) there))
      }
      wrap <- function(l, sign) {
        f <- first(far(l), 1:3)
        e <- ends(sign)
        list(u = c(e$u, -1 - f$u), val = c(e$val, f$val))
      }
      return(list(up = wrap(up, 1), low = wrap(low, -1)))
    }
    if (boundary == "extremum") {
      at_max <- U$u[1] < L$u[1]
      same <- if (at_max) U else L
      other <- if (at_max) L else U
      s <- first(same, 2:4)
      o <- first(other, 1:3)
      s$u <- 2 * same$u[1] - s$u
      o$u <- 2 * same$u[1] - o$u
      inside <- if (at_max) here >= other$val[1] else here <= other$val[1]
      if (inside && length(s$u) > 0 && min(s$u) <= 0 && min(o$u) <= 0)
        return(if (at_max) list(up = s, low = o) else list(up = o, low = s))
    }
    rest <- (if (right) rev(h) else h)[-1]
    step <- rest[rest != here][1]
    kind <- if (is.na(step)) 0 else if (step < here) 1 else -1
    reflect <- function(l, k) {
      f <- first(l, 1:3)
      list(u = c(if (kind == k) 0, -f$u), val = c(if (kind == k) here, f$val))
    }
    list(up = reflect(U, 1), low = reflect(L, -1))
  }
  left <- beyond(FALSE)
  right <- beyond(TRUE)
  join <- function(l, which) {
    list(c(rev(left[[which]]$u), l$pos, (n - 1) - right[[which]]$u),
         c(rev(left[[which]]$val), l$val, right[[which]]$val))
  }
  c(join(up, "up"), join(low, "low"))
}

test_that("one sift is the registered routines' envelopes subtracted in R, to the last bit", {
  set.seed(5)
  t <- 1:300
  # Ends where the extremum's reflection holds, and where it leaves the end
  # sample outside and gives way to the reflection at the end sample.
  ends <- list(sin(t / 5 + 0.3) + t / 200, sin(t / 4) * 0.8 + (t / 150)^3, sin(t / 6 + 2) - 3 * exp(-t / 4))
  signals <- c(sift_signals(), lapply(ends, function(x) x / 2^morvik:::binary_exponent(x)),
               lapply(generated_signals(5), function(x) x[is.finite(x)]))
  for (boundary in c("anchors", "mirror", "extremum", "periodic")) {
    for (x in signals) {
      ext <- extrema_points(x)
      if (length(x) < 3 || length(ext[[1]]) + length(ext[[3]]) < 6) next
      points <- reference_points(x, boundary)
      mean_envelope <- (reference_envelope(points[[1]], points[[2]], length(x)) +
                          reference_envelope(points[[3]], points[[4]], length(x))) * 0.5
      # The engine scales by a power of two, which the envelopes follow exactly.
      got <- engine_decompose(x, engine_settings("fixed", max.sift = 1, boundary = boundary), max.imf = 1)
      expect_bits(got$imf[, 1], x - mean_envelope)
    }
  }
})

test_that("the stopping rules, diagnostics and ends follow their definitions", {
  cases <- list(list(rule = "rilling"), list(rule = "rilling", thresholds = c(0.2, 0.3, 0.5)),
                list(rule = "sd"), list(rule = "sd", sd.tol = 0.01),
                list(rule = "s.number", s.number = 2), list(rule = "fixed", max.sift = 4),
                list(rule = "rilling", max.sift = 3))
  for (x in sift_signals()) {
    for (case in cases) {
      expected <- do.call(reference_decompose, c(list(x), case))
      got <- engine_decompose(x, do.call(engine_settings, case))
      info <- paste(case, collapse = " ")
      expect_bits(got$imf, expected$imf)
      expect_bits(got$residue, expected$residue)
      expect_identical(got$diagnostics, expected$diagnostics, info = info)
      expect_identical(got$end, expected$end, info = info)
    }
  }
})

test_that("what is left of a pure tone is negligible, unless that test is off", {
  tone <- sin(2 * pi * (1:1000) / 25)
  one <- engine_decompose(tone, engine_settings())
  expect_identical(ncol(one$imf), 1L)
  expect_identical(one$end, 2L)
  expect_lt(max(abs(one$residue)), 1e-13)
  more <- engine_decompose(tone, engine_settings(residue.tol = 0))
  expect_gt(ncol(more$imf), 1L)
})

test_that("the result can have a fixed number of columns, zero past the last mode", {
  x <- sift_signals()[[4]]
  got <- engine_decompose(x, engine_settings("fixed", max.sift = 2), max.imf = 5, fill = TRUE)
  k <- length(got$diagnostics)
  expect_identical(dim(got$imf), c(length(x), 5L))
  expect_true(k < 5 && all(got$imf[, (k + 1):5] == 0))
})

test_that("the engine refuses what it cannot take, by a classed error", {
  ok <- engine_settings()
  set <- function(name, value) replace(ok, name, list(value))
  bad_calls <- list(
    list(quote(.Call("sift_engine_new", 1:10, ok, PACKAGE = "morvik")), "double vector"),
    list(quote(.Call("sift_engine_new", c(1, NA, 3), ok, PACKAGE = "morvik")), "finite values"),
    list(quote(.Call("sift_engine_new", c(1, Inf), ok, PACKAGE = "morvik")), "finite values"),
    list(quote(.Call("sift_engine_new", 1, ok[-1], PACKAGE = "morvik")), "lack 'stop.rule'"),
    list(quote(.Call("sift_engine_new", 1, unlist(ok), PACKAGE = "morvik")), "named list"),
    list(quote(.Call("sift_engine_new", 1, set("stop.rule", "none"), PACKAGE = "morvik")), "stopping rule"),
    list(quote(.Call("sift_engine_new", 1, set("boundary", "wave"), PACKAGE = "morvik")), "unknown boundary"),
    list(quote(.Call("sift_engine_new", 1, set("energy.tol", -1), PACKAGE = "morvik")), "non-negative"),
    list(quote(.Call("sift_engine_new", 1, set("max.sift", 0), PACKAGE = "morvik")), "'max.sift'"),
    list(quote(.Call("sift_engine_new", 1, set("s.number", 1.5), PACKAGE = "morvik")), "'s.number'"),
    list(quote(.Call("sift_engine_new", 1, set("thresholds", c(-1, 0.5, 0.05)), PACKAGE = "morvik")),
         "non-negative"),
    list(quote(.Call("sift_engine_new", 1, set("thresholds", 1:3), PACKAGE = "morvik")), "3 doubles"),
    list(quote(.Call("sift_engine_new", 1, set("residue.tol", NaN), PACKAGE = "morvik")), "finite"),
    list(quote(.Call("sift_engine_next", list(), PACKAGE = "morvik")), "not a sifting engine"),
    list(quote(.Call("sift_engine_result", NULL, 0L, PACKAGE = "morvik")), "not a sifting engine"))
  for (case in bad_calls) expect_error(eval(case[[1]]), case[[2]], class = "morvik_error")
  engine <- .Call("sift_engine_new", sift_signals()[[1]], ok, PACKAGE = "morvik")
  for (columns in list(-1L, NA_integer_, 1, 1:2))
    expect_error(.Call("sift_engine_result", engine, columns, PACKAGE = "morvik"), "number of columns")
  expect_length(.Call("sift_engine_next", engine, PACKAGE = "morvik"), 5L)
  .Call("sift_engine_result", engine, 0L, PACKAGE = "morvik")
  expect_error(.Call("sift_engine_next", engine, PACKAGE = "morvik"), "already been taken")
  expect_error(.Call("sift_engine_result", engine, 0L, PACKAGE = "morvik"), "already been taken")
})
