// Memory for the large vectors of work that repeats in the same sizes (the
// sifts of a decomposition): a Recycler keeps the blocks that such vectors
// free and lends them again, so that the work faults its memory in once
// instead of once per repeat.
//
//   morvik::Recycler recycler;               // one per run of repeated work
//   {
//     morvik::Recycler::Use use(recycler);   // this thread's large blocks
//     morvik::recycled_vector<double> v(n);  // from recycler (n * 8 >= 64 KB)
//   }                                        // v's block back to recycler
//
// Its blocks come from the C heap, but stay with the recycler while it
// lives: freed to the heap, blocks of this size go back to the system and
// are faulted in again (glibc trims the top of its heap and maps its larger
// blocks, at thresholds that move with what the process allocated last).
// A vector allocated where no recycler is in use takes its block from the C
// heap and frees it there. Every block goes back to the recycler that lent
// it, whatever recycler is in use when it is freed; a recycler must outlive
// the vectors it lent, and frees its blocks when it goes, or those beyond
// what its owner lets wait (keep()). Blocks of different sizes do not share
// memory as the heap's free memory does: a recycler suits work of a bounded
// size, whose blocks may all stay.
#ifndef MORVIK_RECYCLED_H
#define MORVIK_RECYCLED_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace morvik {

class Recycler {
 public:
  // Blocks of at least this many bytes are recycled.
  static constexpr std::size_t least = std::size_t(1) << 16;

  Recycler() = default;
  ~Recycler();
  Recycler(const Recycler &) = delete;
  Recycler &operator=(const Recycler &) = delete;

  // Makes `recycler` the one of this thread's large blocks while it lives.
  class Use {
   public:
    explicit Use(Recycler &recycler);
    ~Use();
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;

   private:
    Recycler *previous_;
  };

  // Gives the free blocks that have waited longest back to the C heap until
  // at most `bytes` of them wait.
  void keep(std::size_t bytes);

  struct Block;
  Block *take(std::size_t bytes);
  void give(Block *block);

 private:
  std::mutex mutex_;
  std::vector<Block *> free_;  // in the order they were given back
  std::size_t free_bytes_ = 0;
};

// Room for `bytes`, and its release (the same `bytes`).
void *recycled_allocate(std::size_t bytes);
void recycled_free(void *p, std::size_t bytes);

// The allocator of vectors whose large blocks are recycled.
template <typename T>
struct Recycled {
  using value_type = T;
  Recycled() = default;
  template <typename U>
  Recycled(const Recycled<U> &) {}
  T *allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T *>(recycled_allocate(n * sizeof(T)));
  }
  void deallocate(T *p, std::size_t n) { recycled_free(p, n * sizeof(T)); }
};
template <typename T, typename U>
bool operator==(const Recycled<T> &, const Recycled<U> &) {
  return true;
}
template <typename T, typename U>
bool operator!=(const Recycled<T> &, const Recycled<U> &) {
  return false;
}

template <typename T>
using recycled_vector = std::vector<T, Recycled<T>>;

// Room for values that are written before they are read (no vector's
// zeroing): an array of `count` values of a trivial type T, given back when
// its owner goes.
template <typename T>
struct RecycledFree {
  std::size_t count;
  void operator()(T *p) const { recycled_free(p, count * sizeof(T)); }
};
template <typename T>
using recycled_array = std::unique_ptr<T[], RecycledFree<T>>;
template <typename T>
recycled_array<T> make_recycled_array(std::size_t count) {
  return recycled_array<T>(Recycled<T>().allocate(count), RecycledFree<T>{count});
}

}  // namespace morvik

#endif
