#include <cstdio>

#include <framefeed/framefeed.hpp>

int main() {
  auto library = framefeed::Library::open();
  if (!library) return std::fprintf(stderr, "%s\n", library.error().c_str()), 1;
  auto loader = framefeed::Loader::create(*library, "/dev/vca", "320x240");
  if (!loader) return std::fprintf(stderr, "%s\n", loader.error().c_str()), 1;
  for (int i = 0; i < 10; ++i) {
    auto frame = loader->load();
    if (!frame) return std::fprintf(stderr, "%s\n", frame.error().c_str()), 1;
    framefeed::PlaneView y = frame->luma();  // y.row(r)[c], y.width, y.height, y.pitch
    std::printf("frame %d: %llu ns, first pixel %u\n", i,
                static_cast<unsigned long long>(frame->timestamp_ns()), y.row(0)[0]);
  }  // each frame gives its planes back as it goes out of scope
}
