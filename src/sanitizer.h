// MORVIK_ASAN is defined when the build runs under AddressSanitizer: code
// that keeps memory of its own (mapped buffers, recycled blocks) then takes
// it from malloc and frees it at once, so that the sanitizer guards it.
#ifndef MORVIK_SANITIZER_H
#define MORVIK_SANITIZER_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVIK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MORVIK_ASAN)
#define MORVIK_ASAN 1
#endif

#endif
