// Drawing frames into the driver's buffers. The pattern and still images
// are drawn with the state's mutex released, so that the waits of other
// threads on other devices go on meanwhile; the device is marked drawing so
// that no other wait paces it until its frame is in. What a drawing reads
// and writes stays: a driver buffer or a scene goes only once no frame is
// drawn (settle_drawings), and while something waits for that, frames are
// drawn with the mutex held, so that the wait ends.
#include <cstring>
#include <vector>

#include "vcam_device.h"

namespace vcam {

namespace {

// The lock released for the scope; held again at its end.
class Unlocked {
 public:
  explicit Unlocked(StateMutex &mu) : mu_(mu) { mu_.unlock(); }
  ~Unlocked() { mu_.lock(); }
  Unlocked(const Unlocked &) = delete;
  Unlocked &operator=(const Unlocked &) = delete;

 private:
  StateMutex &mu_;
};

// The frame's pixels, then zeros to the end of its buffer.
void render(const Drawing &frame, const Shown &shown) {
  if (!frame.pixels) return;
  const std::size_t produced =
      static_cast<std::size_t>(frame.width) * frame.height * (frame.colour ? 2 : 1);
  if (frame.colour)
    render_ycbcr422(shown, frame.width, frame.height, frame.pixels);
  else
    render_luma(shown, frame.width, frame.height, frame.pixels,
                static_cast<std::size_t>(frame.width));
  if (produced < frame.capacity) std::memset(frame.pixels + produced, 0, frame.capacity - produced);
}

// The fixture's bytes, up to the buffer's length; the rest zero.
void copy_fixture(const std::vector<std::uint8_t> &fixture, const Drawing &frame) {
  if (!frame.pixels) return;
  const std::size_t n = std::min(frame.capacity, fixture.size());
  if (n) std::memcpy(frame.pixels, fixture.data(), n);
  std::memset(frame.pixels + n, 0, frame.capacity - n);
}

}  // namespace

void draw_frames(State &s, Device &d, const std::vector<Drawing> &frames, const Shown &shown) {
  if (s.settings.fixture) {
    for (const Drawing &frame : frames) copy_fixture(*s.settings.fixture, frame);
    return;
  }
  // A clip holds one frame, which the next device's tick may replace.
  if (s.settling || s.settings.scene.kind == Scene::Kind::clip) {
    for (const Drawing &frame : frames) render(frame, shown);
    return;
  }
  d.drawing = true;
  ++s.drawings_out;
  {
    Unlocked unlocked(s.mu);
    for (const Drawing &frame : frames) render(frame, shown);
  }
  d.drawing = false;
  if (--s.drawings_out == 0) pthread_cond_broadcast(&s.drawn);
}

void settle_drawings(State &s) {
  ++s.settling;
  while (s.drawings_out) s.mu.wait(s.drawn);
  --s.settling;
}

}  // namespace vcam
