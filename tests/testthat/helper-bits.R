# Bit-for-bit comparison of doubles, shared by all the tests.

# Same type, shape and values to the last bit: signed zeros told apart, and
# R's NA told apart from the other NaNs (whose payloads are not compared:
# which NaN survives an operation on two of them is the hardware's choice).
# Values are compared as hexadecimal texts, so that a difference shows its
# bits. Lists are compared element by element.
expect_bits <- function(actual, expected) {
  if (is.list(expected)) {
    expect_true(is.list(actual))
    expect_identical(length(actual), length(expected))
    for (i in seq_along(expected)) expect_bits(actual[[i]], expected[[i]])
    return(invisible(actual))
  }
  expect_identical(typeof(actual), typeof(expected))
  expect_identical(dim(actual), dim(expected))
  expect_identical(length(actual), length(expected))
  na <- is.na(expected)
  expect_identical(is.na(actual), na)
  expect_identical(is.nan(actual), is.nan(expected))
  if (is.double(expected)) expect_identical(sprintf("%a", actual[!na]), sprintf("%a", expected[!na]))
  else expect_identical(actual, expected)
}
