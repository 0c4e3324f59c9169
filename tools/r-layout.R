# Prints the layout of R/: each file with its lines, the functions it
# defines and the files whose functions it calls, and every pair of files
# that call each other both ways (there must be none). Exits non-zero when
# there is such a pair.
#
#   Rscript tools/r-layout.R
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
root <- normalizePath(file.path(dirname(script), ".."))
files <- sort(list.files(file.path(root, "R"), pattern = "[.]R$", full.names = TRUE))

parsed <- lapply(files, function(f) parse(f, keep.source = FALSE))
names(parsed) <- basename(files)
defined <- lapply(parsed, function(exprs) {
  names <- vapply(exprs, function(e) {
    if (is.call(e) && identical(e[[1L]], as.name("<-")) && is.name(e[[2L]])) as.character(e[[2L]])
    else NA_character_
  }, "")
  names[!is.na(names)]
})
owner <- unlist(lapply(names(defined), function(f) stats::setNames(rep(f, length(defined[[f]])), defined[[f]])))
uses <- lapply(names(parsed), function(f) {
  symbols <- unique(unlist(lapply(parsed[[f]], all.names)))
  setdiff(unique(owner[symbols[symbols %in% names(owner)]]), f)
})
names(uses) <- names(parsed)

for (f in names(parsed)) {
  lines <- length(readLines(files[basename(files) == f]))
  cat(sprintf("%-24s %5d lines  uses: %s\n", f, lines,
              if (length(uses[[f]])) paste(sort(uses[[f]]), collapse = ", ") else "-"))
}
both <- character()
for (a in names(uses)) for (b in uses[[a]]) if (a < b && a %in% uses[[b]]) both <- c(both, paste(a, b, sep = " <-> "))
cat(sprintf("two-way dependencies: %d%s\n", length(both),
            if (length(both)) paste0(" (", paste(both, collapse = "; "), ")") else ""))
quit(status = if (length(both)) 1L else 0L)
