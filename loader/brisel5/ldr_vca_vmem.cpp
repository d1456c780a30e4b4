// VCA back end: the list of passed buffers (pass-through mode), their
// release, and the teardown. Their messages are reported by ldr_vca.cpp
// (ldr_vca.h).
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>

// Linux 4.17 and later; older headers lack the name.
#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

#include "ldr_brisel5.h"
#include "ldr_vca.h"

namespace {

using ldr_vca::give_back;
using ldr_vca::kHeader;
using ldr_vca::report_frames_out;
using ldr_vca::report_not_passed;
using ldr_vca::report_range_not_reserved;
using ldr_vca::report_removal_refused;
using ldr_vca::report_teardown_removal_refused;
using ldr_vca::vmem_count;

// Holds the range of a passed frame whose removal the driver refused with an
// inaccessible mapping, so that no later frame is mapped there (a retry for
// the refused frame would take the later one for it). False, with a
// message, when the range is taken already.
bool reserve_range(void *at, size_t length) {
  void *r = mmap(at, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (r == at) return true;
  int err = errno;
  if (r != MAP_FAILED) {
    // A kernel that knows no MAP_FIXED_NOREPLACE takes the address as a hint.
    (void)munmap(r, length);
    err = EEXIST;
  }
  report_range_not_reserved(err);
  return false;
}

}  // namespace

extern "C" {

int remove_vmem_buffer(ldr_loader *loader, uint8_t *pixels) {
  if (!loader || !pixels) return 0;
  if (vmem_count(loader).load() == 0) {
    report_not_passed(pixels);
    return 0;
  }
  pthread_mutex_lock(&loader->vmem_lock);
  vmem_buffer *prev = nullptr;
  vmem_buffer *node = loader->vmem_list;
  while (node && static_cast<uint8_t *>(node->mapping) + kHeader != pixels) {
    prev = node;
    node = node->next;
  }
  if (!node) {
    pthread_mutex_unlock(&loader->vmem_lock);
    report_not_passed(pixels);
    return 0;
  }
  // Unmap once: after a refused removal only the driver is asked again.
  const size_t length = loader->frame_map_length;
  if (!node->unmapped && munmap(node->mapping, length) == 0) node->unmapped = 1;
  const int ret = ioctl(loader->fd, CAM_IOC_VCA_REMOVE, static_cast<unsigned long>(node->handle));
  if (ret < 0) {
    const int err = errno;
    report_removal_refused(err, ret, loader->fd);
    if (node->unmapped && !node->reserved && reserve_range(node->mapping, length))
      node->reserved = 1;
    pthread_mutex_unlock(&loader->vmem_lock);
    return 0;
  }
  if (node->reserved) (void)munmap(node->mapping, length);
  if (prev)
    prev->next = node->next;
  else
    loader->vmem_list = node->next;
  vmem_count(loader).fetch_sub(1);
  pthread_mutex_unlock(&loader->vmem_lock);
  std::free(node);
  return 1;
}

int ldr_terminate_request_vca(ldr_loader *loader) {
  if (!loader) return 0;
  if (loader->pass_vmem) {
    if (loader->request_armed) {
      // The buffer of a load that ended before its frame: never handed out.
      give_back(loader, loader->armed_handle, loader->armed_mapping);
      loader->request_armed = 0;
    }
    if (loader->vmem_lock_ready) {
      pthread_mutex_destroy(&loader->vmem_lock);
      loader->vmem_lock_ready = 0;
    }
    // Frames still out keep their mappings (the caller may be reading
    // them); only the list nodes go, and the reservations of refused ones.
    for (vmem_buffer *node = loader->vmem_list; node;) {
      vmem_buffer *next = node->next;
      if (node->reserved) (void)munmap(node->mapping, loader->frame_map_length);
      std::free(node);
      node = next;
    }
    loader->vmem_list = nullptr;
    const int32_t left = vmem_count(loader).load();
    if (left <= 0) return 1;
    report_frames_out(left);
    return 0;
  }
  if (!loader->request_map) return 1;
  (void)munmap(loader->request_map, loader->frame_map_length);
  loader->request_map = nullptr;
  const int ret =
      ioctl(loader->fd, CAM_IOC_VCA_REMOVE, static_cast<unsigned long>(loader->request_handle));
  if (ret >= 0) return 1;
  const int err = errno;
  report_teardown_removal_refused(err, ret);
  return 0;
}

}  // extern "C"
