# Build with gcc's AddressSanitizer and UndefinedBehaviorSanitizer (used by
# tools/asan.sh). Any undefined behaviour aborts: nothing is only reported.
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
LDFLAGS = -fsanitize=address,undefined
