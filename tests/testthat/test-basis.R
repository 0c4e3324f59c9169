cubic_rows <- rbind(c(-1, 3, -3, 1) / 6, c(3, -6, 0, 4) / 6, c(-3, 3, 3, 1) / 6, c(1, 0, 0, 0) / 6)

test_that("the uniform cubic basis is the four pieces of the cubic B-spline on every interval", {
  m <- tvf_polynomials(c(0, 1, 2, 3, 4), 4L)
  expect_identical(attributes(m), list(dim = c(16L, 4L)))
  expect_equal(m, cubic_rows[rep(1:4, 4), ], tolerance = 4 * .Machine$double.eps)
  expect_bits(m, ref_polynomials(c(0, 1, 2, 3, 4), 4))
  # Bits of the algorithm's own arithmetic, where they differ from the nearest
  # doubles of the fractions.
  expect_identical(m[1, 4], 0x1.5555555555554p-3)
  expect_identical(m[2, 4], 0x1.5555555555556p-1)
})

test_that("small orders and one interval give the known pieces", {
  expect_identical(tvf_polynomials(c(2, 3.5, 4, 9), 1L), matrix(1, 3, 1))
  expect_equal(tvf_polynomials(c(5, 7, 10), 2L),
               rbind(c(-1 / 2, 1), c(1 / 2, 0), c(-1 / 3, 1), c(1 / 3, 0)),
               tolerance = 2 * .Machine$double.eps)
  expect_equal(tvf_polynomials(c(0, 1), 4L), cubic_rows, tolerance = 4 * .Machine$double.eps)
  expect_equal(tvf_polynomials(c(0, 3), 4L), sweep(cubic_rows, 2, 3^(3:0), "/"),
               tolerance = 4 * .Machine$double.eps)
})

basis_knot_vectors <- local({
  set.seed(20261220)
  list(
    uniform = as.double(0:9),
    non_uniform = cumsum(c(-1.3, runif(11, 0.2, 2.5))),
    two_knots = c(0.25, 1.75),
    three_knots = c(-1, 0.5, 4),
    repeated = c(0, 1, 1, 2.5, 3, 4),
    decreasing = rev(cumsum(c(0, runif(6, 0.5, 1.5)))),
    with_nan = c(0, 1, NaN, 3, 4, 5, 6, 7, 8)
  )
})

test_that("every entry matches the step-by-step reference to the last bit, orders 1 to 8", {
  for (name in names(basis_knot_vectors)) {
    knots <- basis_knot_vectors[[name]]
    for (k in 1:8) {
      m <- tvf_polynomials(knots, k)
      expect_identical(dim(m), c((length(knots) - 1L) * k, k), label = paste(name, k))
      expect_bits(m, ref_polynomials(knots, k))
    }
  }
})

test_that("long rows are summed pairwise in halves", {
  # Orders above 128 take the split branch of the row sums; 130 tells the
  # split at floor(130 / 16) * 8 = 64 from one at the middle. The reference
  # needs some twenty seconds for such an order, so its bits are pinned by
  # their MD5 sum, bits_md5(ref_polynomials(c(0, 0.75), 130)).
  m <- tvf_polynomials(c(0, 0.75), 130L)
  expect_identical(dim(m), c(130L, 130L))
  expect_identical(bits_md5(m), "9e4eae415720970160708e1a0b7479be")
})

test_that("the pieces on every interval sum to the constant 1", {
  for (name in c("uniform", "non_uniform", "two_knots", "three_knots")) {
    knots <- basis_knot_vectors[[name]]
    for (k in 1:8) {
      m <- tvf_polynomials(knots, k)
      g <- length(knots) - 1
      for (t in seq_len(g)) {
        piece_rows <- m[(t - 1) * k + seq_len(k), , drop = FALSE]
        size <- pmax(1, apply(abs(piece_rows), 2, max))
        deviation <- abs(colSums(piece_rows) - c(rep(0, k - 1), 1)) / size
        expect_lt(max(deviation), 1e-12, label = paste(name, k, t))
      }
    }
  }
})

test_that("the pieces agree with the periodic B-splines of the Cox-de Boor recursion", {
  for (name in c("uniform", "non_uniform", "two_knots", "three_knots")) {
    knots <- basis_knot_vectors[[name]]
    g <- length(knots) - 1
    points <- expand.grid(u = c(0, 0.3, 0.8), t = seq_len(g) - 1)
    for (k in 1:8) {
      m <- tvf_polynomials(knots, k)
      values <- mapply(function(t, u) {
        x <- knots[t + 1] + u * (knots[t + 2] - knots[t + 1])
        # Row t*k + j + 1 is the function whose support starts at interval t + j - k + 1.
        vapply(seq_len(k) - 1, function(j) {
          c(piece_value(m, t * k + j + 1, knots[t + 1], x), bspline_value(knots, k, t + j - k + 1, x))
        }, numeric(2))
      }, points$t, points$u)
      values <- matrix(values, 2)
      expect_equal(values[1, ], values[2, ], tolerance = 1e-10, label = paste(name, "order", k))
    }
  }
})

test_that("repeated and NaN knots give non-finite entries without an error", {
  m <- tvf_polynomials(basis_knot_vectors$repeated, 4L)
  expect_true(any(!is.finite(m)))
  expect_true(any(is.nan(tvf_polynomials(basis_knot_vectors$with_nan, 3L))))
})

test_that("bad orders, too few knots and bases beyond the 32-bit limit are refused", {
  refused <- list(
    list(knots = c(0, 1, 2), order = 0L),
    list(knots = c(0, 1, 2), order = -3L),
    list(knots = c(0, 1, 2), order = NA_integer_),
    list(knots = numeric(0), order = 2L),
    list(knots = 5, order = 1L),
    # L + 2(k - 1) - 1 against floor((2^31 - 1) / k), one past the largest
    # admitted value; each is refused before anything is allocated.
    list(knots = c(0, 1), order = 32769L),
    list(knots = c(0, 1, 2), order = 32768L),
    list(knots = as.double(0:7), order = 32767L)
  )
  for (case in refused) {
    err <- expect_error(tvf_polynomials(case$knots, case$order), class = "C++Error")
    expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
    expect_identical(conditionMessage(err), "Spline basis exceeds the supported matrix dimensions")
  }
})

test_that("bases at the 32-bit limit are admitted and fail only on their memory", {
  # The tables of these bases would take hundreds of terabytes, so their
  # allocation fails at once (unless the system promises memory it does not
  # have, in which case this test would be harmful).
  overcommit <- tryCatch(readLines("/proc/sys/vm/overcommit_memory"), error = function(e) "")
  skip_if_not(identical(overcommit, "0") || identical(overcommit, "2"),
              "the kernel may grant impossible allocations")
  skip_if(grepl("vgpreload|libasan", Sys.getenv("LD_PRELOAD")),
          "valgrind's and AddressSanitizer's operator new abort instead of throwing std::bad_alloc")
  for (case in list(list(knots = c(0, 1), order = 32768L),
                    list(knots = as.double(0:6), order = 32767L))) {
    err <- expect_error(tvf_polynomials(case$knots, case$order), class = "C++Error")
    expect_identical(class(err), c("std::bad_alloc", "C++Error", "error", "condition"))
  }
})

test_that("R's own allocation error for the result passes through as an R error", {
  # The vector heap is limited just above its present size, so that the work
  # tables (outside R's heap) are allocated and the result is not; the tables
  # must then be released on the way out (see valgrind).
  heap <- gc()[2, c(2, 4)]  # Mb used and Mb at which R collects next
  limit <- max(heap) + 16
  intervals <- ceiling((limit - heap[[1]] + 16) * 2^20 / (8 * 8 * 8))
  skip_if(intervals > 3e5, "R's vector heap is too large for a modest test")
  knots <- as.double(0:intervals)
  previous <- mem.maxVSize()
  mem.maxVSize(limit)
  err <- tryCatch(tvf_polynomials(knots, 8L), error = identity)
  mem.maxVSize(previous)
  expect_identical(class(err), c("simpleError", "error", "condition"))
  expect_match(conditionMessage(err), "memory")
  expect_identical(dim(tvf_polynomials(knots, 8L)), c(8L * as.integer(intervals), 8L))
})

test_that("order and knots are converted as integer scalar and double vector", {
  knots <- c(0, 1.5, 2, 4)
  conversion_errors <- list(
    list(knots = knots, order = 2:3, class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=2]."),
    list(knots = knots, order = integer(0), class = "Rcpp::not_compatible",
         message = "Expecting a single value: [extent=0]."),
    list(knots = knots, order = "3", class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(knots = as.list(knots), order = 3L, class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=list; target=double]."),
    list(knots = NULL, order = 3L, class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=NULL; target=double]."),
    # Both unusable: the last argument is converted first and reported.
    list(knots = as.list(knots), order = "3", class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=integer].")
  )
  for (case in conversion_errors) {
    err <- expect_error(tvf_polynomials(case$knots, case$order), class = "C++Error")
    expect_identical(class(err), c(case$class, "C++Error", "error", "condition"))
    expect_identical(conditionMessage(err), case$message)
  }
  expected <- tvf_polynomials(knots, 3L)
  expect_identical(tvf_polynomials(knots, 3.9), expected)
  expect_identical(tvf_polynomials(knots, TRUE), tvf_polynomials(knots, 1L))
  expect_identical(tvf_polynomials(as.integer(c(0, 1, 3, 4)), 3L), tvf_polynomials(c(0, 1, 3, 4), 3L))
  for (na in list(NA, NA_real_))
    expect_error(tvf_polynomials(knots, na), "Spline basis exceeds the supported matrix dimensions",
                 fixed = TRUE, class = "Rcpp::exception")
})

test_that("the knot vector is read, never changed", {
  knots <- c(0, 1.5, 2, 4)
  copy <- knots + 0
  tvf_polynomials(knots, 4L)
  expect_identical(knots, copy)
})

test_that("errors of the routine can be caught as C++ errors with the routine's message", {
  caught <- tryCatch(tvf_polynomials(c(0, 1), 0L), "C++Error" = function(e) conditionMessage(e))
  expect_identical(caught, "Spline basis exceeds the supported matrix dimensions")
})
