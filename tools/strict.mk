# Compiler settings for the project's own builds: warnings on and fatal.
CXXFLAGS = -g -O2 -Wall -Wextra -pedantic -Werror
