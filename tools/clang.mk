# A build with clang, which evaluates call arguments in another order than gcc
# and contracts a*b+c by default: results and error messages must not change.
# Rcpp's headers are taken as system headers: clang's -Wextra finds unused
# parameters in them that are not ours to fix.
CXX = $(CLANGXX)
CXXFLAGS = -g -O2 -march=haswell -Wall -Wextra -pedantic -Wno-cast-function-type -Werror -isystem $(RCPP_INCLUDE)
