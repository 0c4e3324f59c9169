# Bit-for-bit comparisons of doubles, shared by all the tests.

# Same objects to the last bit: zeros of either sign, and NA and NaN, told
# apart (lists compared element by element).
expect_same_bits <- function(actual, expected) {
  difference <- if (is.numeric(actual) && is.numeric(expected) && length(actual) == length(expected))
    paste("largest difference", suppressWarnings(max(abs(actual - expected), na.rm = TRUE)))
  expect_true(identical(actual, expected, num.eq = FALSE),
              label = paste(deparse(substitute(actual)), "has the same bits as expected"),
              info = difference)
}

# Same shape, same NA positions, and the same bits everywhere else, compared
# as hexadecimal texts so that signed zeros count and a difference shows its
# bits. NaN payloads are not compared: which NaN survives an operation on two
# of them is the hardware's choice.
expect_bits <- function(actual, expected) {
  expect_identical(dim(actual), dim(expected))
  na <- is.na(expected)
  expect_identical(is.na(actual), na)
  expect_identical(sprintf("%a", actual[!na]), sprintf("%a", expected[!na]))
}
