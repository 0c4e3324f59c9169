// Recycled blocks of memory (see recycled.h).

#include "recycled.h"

#include "sanitizer.h"

#include <cstdint>
#include <cstdlib>

namespace morvik {

// The head of a block, in front of its room: the recycler that lent it (none
// for a block that goes straight back to the C heap) and the bytes of its
// room; 64 bytes, so that the room keeps the alignment of the heap's block.
struct Recycler::Block {
  Recycler *owner;
  std::size_t room;
  char padding[64 - sizeof(Recycler *) - sizeof(std::size_t)];
};

namespace {

thread_local Recycler *in_use = nullptr;

// A block lent for a request of `bytes` may hold up to this much more: a
// vector of almost the same length in the next repeat (a period or a fit
// a few samples longer) finds the block of the last one, and a much smaller
// one leaves it to a vector of its size.
std::size_t slack(std::size_t bytes) { return bytes / 2; }

Recycler::Block *from_heap(std::size_t room, Recycler *owner) {
  if (room > SIZE_MAX - sizeof(Recycler::Block)) throw std::bad_alloc();
  void *p = std::malloc(sizeof(Recycler::Block) + room);
  if (p == nullptr) throw std::bad_alloc();
  Recycler::Block *b = static_cast<Recycler::Block *>(p);
  b->owner = owner;
  b->room = room;
  return b;
}

}  // namespace

Recycler::Use::Use(Recycler &recycler) : previous_(in_use) { in_use = &recycler; }
Recycler::Use::~Use() { in_use = previous_; }

Recycler::~Recycler() {
  for (Block *b : free_) std::free(b);
}

Recycler::Block *Recycler::take(std::size_t bytes) {
#if defined(MORVIK_ASAN)
  // Under the address sanitizer every block goes back to the C heap when it
  // is freed, so that the sanitizer sees each use after a free.
  return from_heap(bytes, nullptr);
#else
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The smallest free block that holds the request without much to spare.
    std::size_t best = free_.size();
    for (std::size_t i = 0; i < free_.size(); ++i) {
      const std::size_t room = free_[i]->room;
      if (room >= bytes && room - bytes <= slack(bytes) && (best == free_.size() || room < free_[best]->room))
        best = i;
    }
    if (best < free_.size()) {
      Block *b = free_[best];
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
      free_bytes_ -= b->room;
      return b;
    }
  }
  // A new block, with room for a slightly longer vector next time (memory
  // that is never written costs no page).
  return from_heap(bytes + bytes / 16, this);
#endif
}

void Recycler::keep(std::size_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t gone = 0;
  while (gone < free_.size() && free_bytes_ > bytes) {
    Block *b = free_[gone++];
    free_bytes_ -= b->room;
    std::free(b);
  }
  free_.erase(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(gone));
}

void Recycler::give(Block *block) {
  std::lock_guard<std::mutex> hold(mutex_);
  free_.push_back(block);
  free_bytes_ += block->room;
}

void *recycled_allocate(std::size_t bytes) {
  if (bytes < Recycler::least) return ::operator new(bytes);
  Recycler::Block *b = in_use != nullptr ? in_use->take(bytes) : from_heap(bytes, nullptr);
  return b + 1;
}

void recycled_free(void *p, std::size_t bytes) {
  if (p == nullptr) return;
  if (bytes < Recycler::least) {
    ::operator delete(p);
    return;
  }
  Recycler::Block *b = static_cast<Recycler::Block *>(p) - 1;
  if (b->owner != nullptr) {
    b->owner->give(b);
  } else {
    std::free(b);
  }
}

}  // namespace morvik
