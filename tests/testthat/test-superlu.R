test_that("solutions agree with a dense solve, whatever the list's form", {
  set.seed(11)
  n <- 30
  A <- Matrix::rsparsematrix(n, n, 0.15) + Matrix::Diagonal(n, 4)
  R <- methods::as(methods::as(A, "RsparseMatrix"), "generalMatrix")
  rhs <- rnorm(n)
  system <- list(p = R@p, j = R@j, x = R@x, rhs = rhs)
  x <- superlu(system)
  expect_equal(x, solve(as.matrix(A), rhs), tolerance = 1e-12)
  # Elements are found by name: other orders and further elements do not
  # matter, the first of two equal names counts, and an environment is
  # turned into a list by as.list.
  expect_identical(superlu(system[c("rhs", "x", "extra", "j", "p")[-3]]), x)
  expect_identical(superlu(c(system, list(p = 0L), extra = "a")), x)
  expect_identical(superlu(list2env(system)), x)
  # Indices as doubles and an integer right-hand side are coerced.
  int_rhs <- sample(-5:5, n, TRUE)
  expect_identical(superlu(list(p = as.numeric(R@p), j = as.numeric(R@j), x = R@x, rhs = int_rhs)),
                   superlu(list(p = R@p, j = R@j, x = R@x, rhs = as.numeric(int_rhs))))
  # A non-symmetric list is read by rows.
  C <- methods::as(A, "CsparseMatrix")
  expect_equal(superlu(list(p = C@p, j = C@i, x = C@x, rhs = rhs)),
               solve(t(as.matrix(A)), rhs), tolerance = 1e-12)
})

test_that("the caller's right-hand side is left alone and its attributes kept", {
  rhs <- c(a = 2, b = 3)
  system <- list(p = c(0L, 1L, 2L), j = c(1L, 0L), x = c(1, 1), rhs = rhs)
  expect_identical(superlu(system), c(a = 3, b = 2))  # the exchange matrix
  expect_identical(system$rhs, c(a = 2, b = 3))
  expect_identical(rhs, c(a = 2, b = 3))
  identity <- list(p = 0:4, j = 0:3, x = rep(1, 4), rhs = c(1.5, -2, 0, 7))
  expect_identical(superlu(identity), c(1.5, -2, 0, 7))
})

test_that("singular and empty systems", {
  status <- function(system) tryCatch(superlu(system), error = conditionMessage)
  # An all-zero row: SuperLU's own status, a pivot between 1 and n.
  zero_row <- list(p = c(0L, 2L, 2L, 3L), j = c(0L, 2L, 2L), x = c(1, 1, 1), rhs = c(1, 1, 1))
  expect_match(status(zero_row), "^SuperLU dgssv returned info=[123]$")
  expect_error(superlu(zero_row), class = "Rcpp::exception")
  # No stored entry at all: U(1, 1) is zero.
  expect_identical(status(list(p = c(0L, 0L, 0L), j = integer(), x = numeric(), rhs = c(1, 2))),
                   "SuperLU dgssv returned info=1")
  # Past its first zero pivot SuperLU would factor on with a spoilt row
  # permutation (and hand BLAS negative dimensions): every exactly singular
  # matrix ends in the status error, with a column between 1 and n.
  set.seed(2)
  for (k in 1:40) {
    n <- sample(4:60, 1)
    A <- Matrix::rsparsematrix(n, n, runif(1, 0.05, 0.3))
    if (k %% 2) A[sample(n, 2), ] <- 0 else A[, sample(n, 2)] <- 0
    R <- methods::as(methods::as(A, "RsparseMatrix"), "generalMatrix")
    info <- sub("^SuperLU dgssv returned info=", "", status(list(p = R@p, j = R@j, x = R@x,
                                                                   rhs = rnorm(n))))
    expect_true(as.integer(info) %in% seq_len(n), label = info)
  }
  # The empty system has the empty solution.
  expect_identical(superlu(list(p = 0L, j = integer(), x = numeric(), rhs = numeric())), numeric())
})

test_that("structurally singular systems end in the status error; others are solved", {
  # Dense n x n matrices as row-compressed lists, zeros not stored.
  as_rows <- function(A, rhs = seq_len(nrow(A))) {
    nz <- which(t(A) != 0) - 1L
    list(p = c(0L, cumsum(rowSums(A != 0))), j = as.integer(nz %% ncol(A)),
         x = t(A)[t(A) != 0], rhs = as.numeric(rhs))
  }
  status <- function(A) {
    msg <- tryCatch({ superlu(as_rows(A)); "solved" }, error = conditionMessage)
    as.integer(sub("^SuperLU dgssv returned info=", "", msg))
  }
  # No perfect matching of rows and columns: an empty row or column, three
  # rows confined to two columns, and a singular matrix without a diagonal.
  hall <- matrix(c(1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8, 9, 10), 4, byrow = TRUE)
  cases <- list(empty_row = rbind(c(1, 2, 3), 0, c(4, 5, 6)),
                empty_column = cbind(c(1, 2, 3), 0, c(4, 5, 7)),
                hall = hall, zero = matrix(0, 3, 3),
                antidiagonal_gap = matrix(c(0, 0, 1, 0, 0, 0, 1, 0, 0), 3))
  for (name in names(cases)) {
    info <- status(cases[[name]])
    expect_true(info %in% seq_len(nrow(cases[[name]])), label = name)
  }
  # Structurally nonsingular without a full diagonal: a greedy matching of
  # rows to columns would leave row 2 without a column.
  A <- matrix(c(1, 1, 2, 0), 2, byrow = TRUE)
  expect_equal(superlu(as_rows(A, c(3, 4))), solve(A, c(3, 4)), tolerance = 1e-15)
  set.seed(4)
  P <- diag(40)[sample(40), ] * runif(40, 1, 2)
  P[cbind(sample(40, 20), sample(40, 20))] <- 0.1
  rhs <- rnorm(40)
  expect_equal(superlu(as_rows(P, rhs)), solve(P, rhs), tolerance = 1e-12)
  # Structurally full but singular: the zero pivot is SuperLU's status.
  expect_identical(status(matrix(1, 2, 2)), 2L)
})

test_that("the solve that reports its status and a condition estimate", {
  condition <- function(system) .Call("sparse_solve", system, PACKAGE = "morvik")
  set.seed(12)
  n <- 60
  A <- Matrix::rsparsematrix(n, n, 0.1) + Matrix::Diagonal(n, 2)
  R <- methods::as(methods::as(A, "RsparseMatrix"), "generalMatrix")
  system <- list(p = R@p, j = R@j, x = R@x, rhs = rnorm(n))
  solved <- condition(system)
  expect_identical(names(solved), c("solution", "info", "rcond"))
  expect_identical(solved$info, 0L)
  expect_identical(solved$solution, superlu(system))
  # An estimate in the 1-norm of the transpose, the matrix SuperLU factors:
  # a lower bound of the norm of the inverse, so at least the true value.
  exact <- 1 / (norm(as.matrix(A), "I") * norm(solve(as.matrix(A)), "I"))
  expect_gte(solved$rcond, exact * (1 - 1e-12))
  expect_lt(solved$rcond, 10 * exact)
  identity <- list(p = 0:3, j = 0:2, x = c(2, 2, 2), rhs = c(1, 2, 3))
  expect_identical(condition(identity), list(solution = c(0.5, 1, 1.5), info = 0L, rcond = 1))
  expect_identical(condition(list(p = 0L, j = integer(), x = numeric(), rhs = numeric())),
                   list(solution = numeric(), info = 0L, rcond = 1))
  # A zero pivot is a status, not an error.
  singular <- condition(list(p = c(0L, 1L, 1L), j = 0L, x = 1, rhs = c(1, 1)))
  expect_true(singular$info %in% 1:2)
  expect_identical(singular$solution, c(NA_real_, NA_real_))
  expect_error(condition(list(p = 0:1, j = 0L, x = 1)), "Index out of bounds: [index='rhs'].",
               fixed = TRUE, class = "morvik_error")
})

test_that("missing elements, unconvertible elements and malformed lists are refused", {
  ok <- list(p = c(0L, 1L, 2L), j = c(0L, 1L), x = c(1, 1), rhs = c(1, 1))
  expect_error(superlu(ok[c("p", "j", "x")]), "Index out of bounds: [index='rhs'].",
               fixed = TRUE, class = "Rcpp::index_out_of_bounds")
  expect_error(superlu(unname(ok)), "Object was created without names.", fixed = TRUE,
               class = "Rcpp::index_out_of_bounds")
  expect_error(superlu(NULL), "Object was created without names.", fixed = TRUE)
  expect_error(superlu(replace(ok, "x", list(list(1, 1)))),
               "Not compatible with requested type: [type=list; target=double].", fixed = TRUE,
               class = "Rcpp::not_compatible")
  malformed <- list(
    list(p = c(0L, 1L), "normal system: length(p) must be length(rhs) + 1"),
    list(p = integer(), "normal system: length(p) must be length(rhs) + 1"),
    list(j = 0L, "normal system: j and x differ in length"),
    list(p = c(1L, 1L, 2L), "normal system: p must start at 0, never decrease and end at length(x)"),
    list(p = c(0L, 3L, 2L), "normal system: p must start at 0, never decrease and end at length(x)"),
    list(p = c(0L, 1L, 1L), "normal system: p must start at 0, never decrease and end at length(x)"),
    list(p = c(0L, NA, 2L), "normal system: p must start at 0, never decrease and end at length(x)"),
    list(j = c(0L, 2L), "normal system: column index outside the matrix"),
    list(j = c(-1L, 1L), "normal system: column index outside the matrix"),
    list(j = c(0L, NA), "normal system: column index outside the matrix"))
  for (case in malformed) {
    system <- ok
    system[names(case)[1]] <- case[1]
    expect_error(superlu(system), case[[2]], fixed = TRUE, class = "Rcpp::exception")
  }
})

test_that("a shortage of memory ends in an R error before SuperLU runs, and leaves nothing behind", {
  # Under valgrind the address-space limit is met elsewhere: SuperLU then reports
  # exhausted memory as its status instead of failing an allocation.
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD"), fixed = TRUE), "address space under valgrind")
  skip_on_cran()
  skip_if_not(nzchar(Sys.which("prlimit")) && file.exists("/proc/self/status"),
              "needs prlimit and /proc")
  # In a child R: with its address space capped a little above what it uses,
  # the result and the permutations (16 MB) still fit, but not what SuperLU
  # allocates at the start. Should any of SuperLU's own allocations fail, it
  # would end the process.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    'library(morvik)',
    'vm <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE))) * 1024',
    'if (vm() > 2^40) { cat("SKIP sanitizer\\n"); quit() }',
    'n <- 1e6L',
    'system <- list(p = 0:n, j = 0:(n - 1L), x = rep(2, n), rhs = rep(1, n))',
    'limit <- function(bytes) system(sprintf("prlimit --pid %d --as=%s:unlimited", Sys.getpid(), bytes))',
    'after <- numeric()',
    'for (k in 1:4) {',
    '  limit(sprintf("%.0f", vm() + 120e6))',
    '  e <- tryCatch(.Call("_morvik_tvfSuperLU", system, PACKAGE = "morvik"), error = identity)',
    '  limit("unlimited")',
    '  cat("ERROR", sub("\\n$", "", conditionMessage(e)), "\\n")',
    '  invisible(gc()); after[k] <- vm()',
    '}',
    'cat("GROWTH", after[4] - after[2], "\\n")',
    'cat("SOLVED", all(.Call("_morvik_tvfSuperLU", system, PACKAGE = "morvik") == 0.5), "\\n")'),
    script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  if (any(grepl("^SKIP", out))) skip("address space of a sanitizer build")
  errors <- grep("^ERROR", out, value = TRUE)
  expect_identical(errors, rep("ERROR sparse solve: not enough memory for SuperLU ", 4),
                   info = paste(out, collapse = "\n"))
  growth <- as.numeric(sub("GROWTH ", "", grep("^GROWTH", out, value = TRUE)))
  expect_lt(growth, 20e6)
  expect_identical(grep("^SOLVED", out, value = TRUE), "SOLVED TRUE ")
})
