# At most two native threads in the tests, as under R CMD check, unless the
# caller chose otherwise.
if (is.null(getOption("morvik.threads"))) options(morvik.threads = 2L)
