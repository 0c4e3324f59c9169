read_list <- function(con) {
  count <- readBin(con, "integer", size = 8)
  list(readBin(con, "double", count), readBin(con, "double", count))
}

test_that("emd_find_extrema and emd_find_maxima are exported for native callers and agree", {
  exe <- build_native_driver(test_path("native", "extrema_driver.c"))
  # Signals with a known sign test result: interior maxima all > 0 and
  # interior minima all < 0 give 1, anchors take no part, a zero turning point gives 0.
  known <- list(list(c(1, -1, 2, -2, 3, -3, 4), 1L), list(c(1, 1, 0, 0, 1), 0L),
                list(c(1, 3, 2, 5, 1, 4, 2, 3, 1), 0L), list(c(-5, 1e-300, -1e-300, 9), 1L),
                list(c(1, 0, 1, -1, 2), 0L), list(c(-1, 0, -1), 0L), list(c(0, 1, 2), 1L),
                list(numeric(), 1L), list(3, 1L))
  signals <- c(generated_signals(seed = 2), lapply(known, `[[`, 1))
  known_signs <- vapply(known, `[[`, integer(1), 2)
  signs <- integer()
  input <- tempfile(); output <- tempfile()
  con <- file(input, "wb")
  for (x in signals) {
    writeBin(length(x), con, size = 8)
    writeBin(x, con)
  }
  close(con)
  run_native_driver(exe, morvik_library_path(), input, output)

  con <- file(output, "rb")
  on.exit(close(con))
  for (x in signals) {
    signs_ok <- readBin(con, "integer", size = 4)
    lists <- c(read_list(con), read_list(con))
    maxima_only <- read_list(con)
    expected <- reference_extrema(x)
    expect_identical(signs_ok, expected$signs_ok)
    signs <- c(signs, signs_ok)
    expect_bits(lists, expected$lists)
    expect_bits(maxima_only, lists[1:2])
  }
  expect_length(readBin(con, "raw", 1), 0)
  expect_identical(tail(signs, length(known)), known_signs)
})
