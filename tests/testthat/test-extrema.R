test_that("extremaPoints places turning points, plateau midpoints and end anchors", {
  cases <- list(
    list(x = c(0, 1, 1, 0), max = list(c(0, 1.5, 3), c(0, 1, 0)), min = list(c(0, 3), c(0, 0))),
    list(x = c(0, 1, 1, 1, 0), max = list(c(0, 2, 4), c(0, 1, 0)), min = list(c(0, 4), c(0, 0))),
    list(x = c(0, 0, 1, 0, 0), max = list(c(0, 2, 4), c(0, 1, 0)), min = list(c(0, 4), c(0, 0))),
    list(x = c(1, 1, 0, 0, 1), max = list(c(0, 4), c(1, 1)), min = list(c(0, 2.5, 4), c(1, 0, 1))),
    list(x = c(0, 1, 0, 1, 0), max = list(c(0, 1, 3, 4), c(1, 1, 1, 1)),
         min = list(c(0, 2, 4), c(0, 0, 0))),
    list(x = c(1, 3, 2, 5, 1, 4, 2, 3, 1), max = list(c(0, 1, 3, 5, 7, 8), c(2, 3, 5, 4, 3, 2.5)),
         min = list(c(0, 2, 4, 6, 8), c(1, 2, 1, 2, 1))),
    list(x = c(1, -1, 2, -2, 3, -3, 4), max = list(c(0, 2, 4, 6), c(1, 2, 3, 4)),
         min = list(c(0, 1, 3, 5, 6), c(-0.5, -1, -2, -3, -3.5))),
    list(x = c(0, 2, 0), max = list(c(0, 1, 2), c(0, 2, 0)), min = list(c(0, 2), c(0, 0))),
    list(x = c(0, NaN, 0), max = list(c(0, 2), c(0, 0)), min = list(c(0, 2), c(0, 0))),
    list(x = c(5, -3), max = list(c(0, 1), c(5, -3)), min = list(c(0, 1), c(5, -3))),
    list(x = 7, max = list(0, 7), min = list(0, 7)),
    list(x = numeric(), max = list(numeric(), numeric()), min = list(numeric(), numeric()))
  )
  for (case in cases) {
    expect_bits(extrema_points(case$x), c(case$max, case$min))
  }
})

test_that("extremaPoints matches the step-by-step rules bit for bit on generated signals", {
  for (x in generated_signals()) {
    expect_bits(extrema_points(x), reference_extrema(x)$lists)
  }
})

test_that("extremaPoints keeps signed zeros and NaN payloads of the samples", {
  x <- c(-0, 1, -0, 2, NA, 3, NaN, 1, -0)
  expect_bits(extrema_points(x), reference_extrema(x)$lists)
  got <- extrema_points(c(-0, 1, -0))
  expect_identical(1 / got[[2]][c(1, 3)], c(-Inf, -Inf))
})

test_that("extremaPoints neither converts nor modifies its argument", {
  x <- c(3, 1, 2, 2, 0, 4)
  before <- x
  extrema_points(x)
  expect_bits(x, before)
  expect_error(extrema_points(1:5), "can only be applied to a 'numeric', not a 'integer'")
  expect_error(extrema_points("a"), "not a 'character'")
  expect_error(extrema_points(NULL), "not a 'NULL'")
  expect_error(extrema_points(list(1, 2)), "not a 'list'")
})

test_that("extremaPoints returns an unnamed list of four double vectors", {
  got <- extrema_points(c(0, 3, 1, 2))
  expect_type(got, "list")
  expect_length(got, 4)
  expect_null(names(got))
  for (v in got) expect_type(v, "double")
  expect_null(attributes(got))
})

test_that("extremaPoints handles long signals, including an all-level one", {
  set.seed(3)
  x <- cumsum(rnorm(1e5))
  expect_bits(extrema_points(x), reference_extrema(x)$lists)
  flat <- rep(2, 1e5)
  expect_bits(extrema_points(flat), list(c(0, 99999), c(2, 2), c(0, 99999), c(2, 2)))
})

test_that("plateaus and NaN next to the 64-step block boundaries give the reference lists", {
  set.seed(7)
  base <- cumsum(rnorm(200))
  for (start in 56:70) for (len in 1:9) for (filler in c("plateau", "nan")) {
    x <- base
    x[start + seq_len(len)] <- if (filler == "plateau") x[start] else NaN
    expect_bits(extrema_points(x), reference_extrema(x)$lists)
    x <- -x
    expect_bits(extrema_points(x), reference_extrema(x)$lists)
  }
})
