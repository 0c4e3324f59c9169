# A build for a target with fused multiply-add instructions, on which the
# compiler would contract a*b+c unless told not to. Results must not change.
CXXFLAGS = -g -O2 -march=haswell -Wall -Wextra -pedantic -Werror
