# Compiler settings for the project's own builds: warnings on and fatal.
# R's registration interface takes routines as DL_FUNC, so casting a routine to
# it (here and in Rcpp's headers) is by design: -Wcast-function-type is off.
CXXFLAGS = -g -O2 -Wall -Wextra -pedantic -Wno-cast-function-type -Werror
