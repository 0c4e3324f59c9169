# Build for tools/valgrind.sh: debug information and little optimisation, so
# that valgrind's stacks name the package's source lines.
CXXFLAGS = -g -O1 -fno-omit-frame-pointer
