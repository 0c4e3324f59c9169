# The sparse solve must not depend on which copy of SuperLU's symbols the
# process binds first. Another package that links SuperLU loads the system's
# library before morvik; each child R here loads it first (as R's dyn.load()
# does, with local or global symbols) or not at all, then solves singular
# systems (which must end in the status error) and ordinary ones (which must
# be solved), collecting the heap now and then, where corruption shows.

# The SuperLU library that morvik is linked with in this process.
loaded_superlu <- function() {
  if (!file.exists("/proc/self/maps")) return("")
  maps <- grep("libsuperlu[.]", readLines("/proc/self/maps"), value = TRUE)
  if (length(maps) == 0L) "" else sub("^[^/]*", "", maps[1L])
}

load_order_child <- c(
  "args <- commandArgs(TRUE)",
  "if (args[1] != 'morvik first') dyn.load(args[2], local = args[1] == 'local symbols')",
  "suppressPackageStartupMessages(library(morvik))",
  "solve <- function(s) .Call('_morvik_tvfSuperLU', s, PACKAGE = 'morvik')",
  "as_rows <- function(A, rhs) {",
  "  nz <- which(t(A) != 0) - 1L",
  "  list(p = c(0L, cumsum(rowSums(A != 0))), j = as.integer(nz %% ncol(A)),",
  "       x = t(A)[t(A) != 0], rhs = rhs)",
  "}",
  "random_matrix <- function(n) {",
  "  A <- matrix(0, n, n)",
  "  A[sample(n * n, ceiling(n * n * runif(1, 0.05, 0.3)))] <- rnorm(n * n)[1]",
  "  A[A != 0] <- rnorm(sum(A != 0))",
  "  A",
  "}",
  "set.seed(20)",
  "infos <- integer(300)",
  "for (k in 1:300) {",
  "  n <- sample(4:60, 1)",
  "  A <- random_matrix(n)",
  "  if (k %% 2) A[sample(n, 2), ] <- 0 else A[, sample(n, 2)] <- 0",
  "  msg <- tryCatch({ solve(as_rows(A, rnorm(n))); 'solved' }, error = conditionMessage)",
  "  infos[k] <- as.integer(sub('^SuperLU dgssv returned info=', '', msg))",
  "  if (is.na(infos[k]) || infos[k] > n) stop('singular system ', k, ': ', msg)",
  "  if (k %% 25 == 0) invisible(gc())",
  "}",
  "# Singular without an empty row or column: a zero pivot where SuperLU finds",
  "# one, else a value.",
  "for (k in 1:100) {",
  "  n <- sample(4:40, 1)",
  "  M <- matrix(sample(c(-1, 0, 1, 2), n * n %/% 2, TRUE), n %/% 2)",
  "  M[M == 0] <- 0.25",
  "  tryCatch(solve(as_rows(crossprod(M), rnorm(n))), error = conditionMessage)",
  "  if (k %% 25 == 0) invisible(gc())",
  "}",
  "solutions <- vector('list', 300)",
  "for (k in 1:300) {",
  "  n <- sample(4:60, 1)",
  "  A <- random_matrix(n) + diag(runif(n, 3, 4), n)",
  "  b <- rnorm(n)",
  "  solutions[[k]] <- solve(as_rows(A, b))",
  "  if (max(abs(A %*% solutions[[k]] - b)) > 1e-10) stop('wrong solution of system ', k)",
  "  if (k %% 25 == 0) invisible(gc())",
  "}",
  "saveRDS(list(infos, solutions), args[3])",
  "cat('done\\n')")

test_that("singular and ordinary systems, whichever SuperLU is loaded first", {
  library_path <- loaded_superlu()
  skip_if(library_path == "", "no SuperLU library found in /proc/self/maps")
  script <- tempfile(fileext = ".R")
  writeLines(load_order_child, script)
  on.exit(unlink(script))
  results <- list()
  for (order in c("morvik first", "local symbols", "global symbols")) {
    out <- tempfile(fileext = ".rds")
    log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                    c("--vanilla", shQuote(script), shQuote(order),
                                      shQuote(library_path), shQuote(out)),
                                    stdout = TRUE, stderr = TRUE,
                                    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
    expect_true("done" %in% log, label = order, info = paste(log, collapse = "\n"))
    results[[order]] <- if (file.exists(out)) readRDS(out)
    unlink(out)
  }
  # The same statuses and the same bits, whatever the load order.
  expect_identical(results[["local symbols"]], results[["morvik first"]])
  expect_identical(results[["global symbols"]], results[["morvik first"]])
})

test_that("morvik's library defines none of SuperLU's routines", {
  nm <- Sys.which("nm")
  skip_if(nm == "", "needs nm")
  path <- getLoadedDLLs()[["morvik"]][["path"]]
  defined <- system2(nm, c("-D", "--defined-only", shQuote(path)), stdout = TRUE, stderr = FALSE)
  skip_if(length(defined) == 0L, "nm lists no dynamic symbols here")
  names <- sub("^.* ", "", defined)
  expect_length(intersect(names, c("superlu_malloc", "superlu_free", "superlu_abort_and_exit",
                                   "input_error", "dpivotL", "dgstrf", "xerbla_")), 0)
})
