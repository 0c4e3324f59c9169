# Bit-for-bit comparison of doubles, shared by all the tests.

# Same type, shape and values to the last bit: signed zeros told apart, and
# R's NA told apart from the other NaNs (whose payloads are not compared:
# which NaN survives an operation on two of them is the hardware's choice).
# Lists are compared element by element. One expectation per call, whose
# failure names the first element that differs and shows both values' bits.
expect_bits <- function(actual, expected) {
  label <- deparse(substitute(actual))
  difference <- bits_difference(actual, expected)
  expect(is.null(difference), sprintf("%s differs from the expected bits: %s", label, difference))
  invisible(actual)
}

# NULL when actual and expected agree bit for bit, else a description of the
# first difference.
bits_difference <- function(actual, expected, where = "value") {
  if (is.list(expected)) {
    if (!is.list(actual)) return(sprintf("%s is not a list", where))
    if (length(actual) != length(expected))
      return(sprintf("%s has %d elements, not %d", where, length(actual), length(expected)))
    for (i in seq_along(expected)) {
      d <- bits_difference(actual[[i]], expected[[i]], sprintf("%s[[%d]]", where, i))
      if (!is.null(d)) return(d)
    }
    return(NULL)
  }
  if (!identical(typeof(actual), typeof(expected)))
    return(sprintf("%s is of type %s, not %s", where, typeof(actual), typeof(expected)))
  if (!identical(dim(actual), dim(expected)) || length(actual) != length(expected))
    return(sprintf("%s has another shape", where))
  if (!is.double(expected)) {
    if (identical(actual, expected)) return(NULL)
    return(sprintf("%s is %s, not %s", where, deparse1(actual), deparse1(expected)))
  }
  actual <- as.vector(actual)
  expected <- as.vector(expected)
  na <- is.na(expected)
  kind <- function(v) ifelse(is.nan(v), "NaN", ifelse(is.na(v), "NA", "value"))
  if (!identical(is.na(actual), na) || !identical(is.nan(actual), is.nan(expected))) {
    i <- which(kind(actual) != kind(expected))[1L]
    return(sprintf("%s[%d] is %s, not %s", where, i, kind(actual[i]), kind(expected[i])))
  }
  # identical() without numeric equality compares the bits of the values.
  a <- actual[!na]
  e <- expected[!na]
  if (identical(a, e, num.eq = FALSE)) return(NULL)
  i <- which(!na)[which(sprintf("%a", a) != sprintf("%a", e))[1L]]
  sprintf("%s[%d] is %a, not %a", where, i, actual[i], expected[i])
}
