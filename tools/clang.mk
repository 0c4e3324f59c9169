# A build with clang, which evaluates call arguments in another order than gcc
# and contracts a*b+c by default: results and error messages must not change.
CXX = $(CLANGXX)
CXXFLAGS = -g -O2 -march=haswell -Wall -Wextra -pedantic -Werror
