// Where driver buffers are mapped, and the table of client mappings: a
// client's mapping goes where the kernel puts it, or into the range
// unmapped last (address reuse), or before an inaccessible page (guard
// pages); the driver's own view of a buffer keeps out of the range that
// address reuse offers.
#include <sys/mman.h>

#include <cerrno>

#include "vcam_device.h"

namespace vcam {

namespace {

// A buffer's memory file, mapped from its start: never through the
// interposed names.
void *map_memfd(void *at, std::size_t length, int prot, int flags, int memfd) {
  const Libc &l = libc();
  return l.mmap64 ? l.mmap64(at, length, prot, flags, memfd, 0)
                  : l.mmap(at, length, prot, flags, memfd, 0);
}

// A mapping that map places at the start of a range one page longer than
// its own pages, whose last page stays inaccessible; MAP_FAILED (errno set)
// when either cannot be had.
void *map_guarded(std::size_t length, const auto &map) {
  const std::size_t pages = page_round(length);
  void *range = libc().mmap(nullptr, pages + page_round(1), PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (range == MAP_FAILED) return MAP_FAILED;
  void *result = map(range);
  if (result != MAP_FAILED) return result;
  const int err = errno;
  libc().munmap(range, pages + page_round(1));
  errno = err;
  return MAP_FAILED;
}

}  // namespace

void *map_buffer(State &s, int fd, void *addr, std::size_t length, int prot, int flags,
                 std::int64_t offset) {
  auto it = offset >= 0 && offset <= 0xffffffffll
                ? s.buffers.find(static_cast<std::uint32_t>(offset))
                : s.buffers.end();
  // No buffer at this offset (a failed request's result, or garbage), or a
  // mapping that the buffer cannot serve.
  if (it == s.buffers.end() || it->second.owner != fd || length == 0 || length > it->second.size ||
      (flags & MAP_SHARED) == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  const auto map = [&](void *at, int how) {
    return map_memfd(at, length, prot, how, it->second.memfd);
  };
  void *result = MAP_FAILED;
  if (s.settings.reuse_addresses && !addr && s.observed.freed_addr &&
      page_round(length) <= page_round(s.observed.freed_length)) {
    // As a kernel may: the range freed last, unless something holds it.
    void *at = reinterpret_cast<void *>(s.observed.freed_addr);
    result = map(at, flags | MAP_FIXED_NOREPLACE);
    if (result != MAP_FAILED && result != at) {
      libc().munmap(result, length);
      result = MAP_FAILED;
    }
    s.observed.freed_addr = 0;
  }
  bool guarded = false;
  if (result == MAP_FAILED && s.settings.guard_pages && !addr && !s.settings.reuse_addresses) {
    result = map_guarded(length, [&](void *at) { return map(at, flags | MAP_FIXED); });
    guarded = result != MAP_FAILED;
  }
  if (result == MAP_FAILED) result = map(addr, flags);
  if (result == MAP_FAILED) return MAP_FAILED;
  ++it->second.mapped;
  s.mappings[reinterpret_cast<std::uintptr_t>(result)] = Mapping{fd, it->first, length, guarded};
  return result;
}

const Mapping *mapping_at(const State &s, const void *addr) {
  auto it = s.mappings.find(reinterpret_cast<std::uintptr_t>(addr));
  return it == s.mappings.end() ? nullptr : &it->second;
}

void buffer_unmapped(State &s, void *addr, std::size_t length) {
  auto it = s.mappings.find(reinterpret_cast<std::uintptr_t>(addr));
  // A mapping is gone when it was unmapped with its own length; a shorter
  // unmapping leaves the rest of it mapped, and counted.
  if (it == s.mappings.end() || page_round(length) < page_round(it->second.length)) return;
  auto b = s.buffers.find(it->second.handle);
  if (b != s.buffers.end() && b->second.owner == it->second.fd && b->second.mapped > 0)
    --b->second.mapped;
  // The guard page goes too, unless the unmapping took it already.
  const std::size_t covered = page_round(it->second.length);
  if (it->second.guarded && page_round(length) <= covered)
    libc().munmap(static_cast<std::uint8_t *>(addr) + covered, page_round(1));
  s.mappings.erase(it);
  s.observed.freed_addr = reinterpret_cast<std::uintptr_t>(addr);
  s.observed.freed_length = length;
}

void *map_driver_view(State &s, int memfd, std::size_t length) {
  // A driver's own memory lies outside the client's address space: its view
  // must not take the range that address reuse offers the next client mapping.
  void *guard = MAP_FAILED;
  if (s.settings.reuse_addresses && s.observed.freed_addr) {
    void *at = reinterpret_cast<void *>(s.observed.freed_addr);
    guard = libc().mmap(at, s.observed.freed_length, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (guard != MAP_FAILED && guard != at) {
      libc().munmap(guard, s.observed.freed_length);
      guard = MAP_FAILED;
    }
  }
  void *view = map_memfd(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, memfd);
  const int err = errno;
  if (guard != MAP_FAILED) libc().munmap(guard, s.observed.freed_length);
  errno = err;
  return view;
}

}  // namespace vcam
