// The set of planes handed out and not given back: an open-addressing hash
// table with linear probing under one process-wide mutex. Keys are plane
// addresses; 0 marks a free slot. The table is never read through a plane
// pointer, so a pointer from anywhere (stack, foreign heap, another mapping)
// can be looked up safely.
#include "ldr_planes.h"

#include <pthread.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <qpix.h>

#include "ldr_brisel5.h"

namespace {

struct entry {
  uintptr_t key;   // plane address, 0 when the slot is free
  uint64_t owner;  // serial of the delivering loader
};

// Small enough to live in the library's data, large enough for a few
// loaders' frames in flight before the first growth.
constexpr size_t kInitialSlots = 64;
entry g_initial[kInitialSlots];

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
entry *g_slots = g_initial;  // guarded by g_lock, like the two below
size_t g_capacity = kInitialSlots;
size_t g_count = 0;

std::atomic<uint64_t> g_next_owner{1};

size_t home_of(uintptr_t key, size_t mask) {
  // Fibonacci hashing; planes are aligned, so the low bits carry nothing.
  uint64_t h = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 32;
  return static_cast<size_t>(h) & mask;
}

// Slot of key, or g_capacity when the set does not hold it.
size_t find(uintptr_t key) {
  const size_t mask = g_capacity - 1;
  for (size_t i = home_of(key, mask);; i = (i + 1) & mask) {
    if (g_slots[i].key == key) return i;
    if (g_slots[i].key == 0) return g_capacity;
  }
}

void place(entry *slots, size_t capacity, entry e) {
  const size_t mask = capacity - 1;
  size_t i = home_of(e.key, mask);
  while (slots[i].key != 0) i = (i + 1) & mask;
  slots[i] = e;
}

// Doubles the table; false when the memory is not there (the old table
// stays as it was).
bool grow() {
  const size_t capacity = g_capacity * 2;
  auto *slots = static_cast<entry *>(std::calloc(capacity, sizeof(entry)));
  if (!slots) return false;
  for (size_t i = 0; i < g_capacity; ++i)
    if (g_slots[i].key != 0) place(slots, capacity, g_slots[i]);
  if (g_slots != g_initial) std::free(g_slots);
  g_slots = slots;
  g_capacity = capacity;
  return true;
}

bool insert(uintptr_t key, uint64_t owner) {
  // At most half full, so that probes stay short; a failed growth still
  // leaves room while one free slot is left besides the new one.
  if ((g_count + 1) * 2 > g_capacity && !grow() && g_count + 2 > g_capacity) return false;
  place(g_slots, g_capacity, {key, owner});
  ++g_count;
  return true;
}

// Frees slot i and moves later members of its probe run back, so that
// lookups need no tombstones.
void erase(size_t i) {
  const size_t mask = g_capacity - 1;
  size_t j = i;
  for (;;) {
    j = (j + 1) & mask;
    if (g_slots[j].key == 0) break;
    const size_t home = home_of(g_slots[j].key, mask);
    // The member at j may move to i unless its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!stays) {
      g_slots[i] = g_slots[j];
      i = j;
    }
  }
  g_slots[i] = entry{};
  --g_count;
}

class locked {
 public:
  locked() { pthread_mutex_lock(&g_lock); }
  ~locked() { pthread_mutex_unlock(&g_lock); }
  locked(const locked &) = delete;
  locked &operator=(const locked &) = delete;
};

}  // namespace

uint64_t ldr_planes_new_owner() { return g_next_owner.fetch_add(1, std::memory_order_relaxed); }

uint8_t *ldr_plane_alloc(const ldr_loader *loader, size_t bytes) {
  auto *plane = static_cast<uint8_t *>(qpix_malloc(bytes, 0));
  if (!plane) return nullptr;
  bool registered;
  {
    locked hold;
    registered = insert(reinterpret_cast<uintptr_t>(plane), loader->serial);
  }
  if (registered) return plane;
  qpix_free(plane);
  errno = ENOMEM;
  return nullptr;
}

void ldr_plane_discard(uint8_t *plane) {
  if (!plane) return;
  {
    locked hold;
    const size_t i = find(reinterpret_cast<uintptr_t>(plane));
    if (i != g_capacity) erase(i);
  }
  qpix_free(plane);
}

bool ldr_plane_take(const ldr_loader *loader, const uint8_t *plane) {
  if (!plane) return false;
  locked hold;
  const size_t i = find(reinterpret_cast<uintptr_t>(plane));
  if (i == g_capacity) return false;
  if (loader && g_slots[i].owner != loader->serial) return false;
  erase(i);
  return true;
}
