/*
 * framefeed C++ API: the colour-space converters over plane views, and the
 * RGB planes of a colour frame (to_rgb), on top of the core (core.hpp).
 * Part of <framefeed/framefeed.hpp>, which programs include.
 */
#ifndef FRAMEFEED_CONVERT_HPP
#define FRAMEFEED_CONVERT_HPP

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include <framefeed/cspace.h>
#include <framefeed/core.hpp>
#include <framefeed/values.hpp>

namespace framefeed {

// ---- colour-space conversion over views ------------------------------------
// The image size is that of the source luma (or red) view; every other view
// must cover it (subsampled chroma: width / 2 samples per row, and height / 2
// rows for 4:2:0). A failed call writes nothing and says which view or size
// was refused.

namespace detail {
// Builds the "640x480" form used in the refusal messages; it formats zero or negative sizes too,
// since those are reported as well.
inline std::string size_text(std::int32_t w, std::int32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}
// Empty when view covers w x h samples.
inline std::string check_cover(const char *name, const PlaneView &v, std::int32_t w,
                               std::int32_t h) {
  // Tested first, so a missing plane is reported as empty and not as one that is too small.
  if (v.empty()) return std::string("the ") + name + " plane is empty";
  // A larger view passes: for a 320x240 image a 640x480 plane is accepted and only its top left
  // 320x240 samples are used.
  if (v.width < w || v.height < h)
    return std::string("the ") + name + " plane (" + size_text(v.width, v.height) +
           ") does not cover " + size_text(w, h);
  // The pitch is held against the w samples really used, not the view's own width. With w = 320 a
  // pitch of 320 passes and 319 is refused, because rows would overlap.
  if (v.pitch < w)
    return std::string("the ") + name + " plane's pitch " + std::to_string(v.pitch) +
           " is shorter than its rows";
  return {};
}
// One plane to check and the area it must cover, which for subsampled chroma is smaller than the
// image. Name and view are borrowed, so both must outlive the checked() call.
struct Cover {
  const char *name;
  const PlaneView *view;
  std::int32_t width, height;
};
// Runs call at most once, and only after the size and every plane have passed; this is what keeps
// a refused conversion from writing anything.
template <class Call>
Status checked(std::initializer_list<Cover> planes, std::int32_t w, std::int32_t h,
               const char *refusal, Call call) {
  // Comes before the plane checks, so a 0x0 source is reported by its size.
  if (w < 1 || h < 1) return Status::failure("nothing to convert: the image is " + size_text(w, h));
  // The first plane that fails ends the check, so the order of the list decides which one the
  // message names.
  for (const Cover &c : planes)
    if (std::string why = check_cover(c.name, *c.view, c.width, c.height); !why.empty())
      return Status::failure(why);
  // The inner parentheses make a std::string first; without them two char pointers would be added,
  // which does not compile. A nonzero result can still come after good checks, for instance when
  // FRAMEFEED_SIMD names a variant this processor cannot run.
  if (call() != 0) return Status::failure(refusal + (" (" + size_text(w, h) + ")"));
  return Status::success();
}
}  // namespace detail

// RGB -> YCbCr 4:4:4.
inline Status rgb_to_ycbcr(const PlaneView &y, const PlaneView &cb, const PlaneView &cr,
                           const PlaneView &r, const PlaneView &g, const PlaneView &b) {
  const std::int32_t w = r.width, h = r.height;
  return detail::checked({{"R", &r, w, h},
                          {"G", &g, w, h},
                          {"B", &b, w, h},
                          {"Y", &y, w, h},
                          {"Cb", &cb, w, h},
                          {"Cr", &cr, w, h}},
                         w, h, "the converter refused the image", [&] {
                           // Destinations go first here, while the list above starts with the
                           // sources. All planes share one sample type, so a swapped pair would
                           // compile unnoticed.
                           return cspace_rgb_to_ycbcr_u8(y.data, y.pitch, cb.data, cb.pitch,
                                                         cr.data, cr.pitch, r.data, r.pitch, g.data,
                                                         g.pitch, b.data, b.pitch, w, h);
                         });
}

// YCbCr 4:4:4 -> RGB.
inline Status ycbcr_to_rgb(const PlaneView &r, const PlaneView &g, const PlaneView &b,
                           const PlaneView &y, const PlaneView &cb, const PlaneView &cr) {
  const std::int32_t w = y.width, h = y.height;
  return detail::checked({{"Y", &y, w, h},
                          {"Cb", &cb, w, h},
                          {"Cr", &cr, w, h},
                          {"R", &r, w, h},
                          {"G", &g, w, h},
                          {"B", &b, w, h}},
                         w, h, "the converter refused the image", [&] {
                           return cspace_ycbcr_to_rgb_u8(r.data, r.pitch, g.data, g.pitch, b.data,
                                                         b.pitch, y.data, y.pitch, cb.data,
                                                         cb.pitch, cr.data, cr.pitch, w, h);
                         });
}

// YCbCr 4:2:2 -> RGB: chroma width / 2 x height; the width must be even.
inline Status ycbcr422_to_rgb(const PlaneView &r, const PlaneView &g, const PlaneView &b,
                              const PlaneView &y, const PlaneView &cb, const PlaneView &cr) {
  const std::int32_t w = y.width, h = y.height;
  // Must precede the halving below: a width of 5 would ask for 2 chroma samples, enough for 4
  // pixels, and the cover check would pass.
  if (w % 2 != 0) return Status::failure("4:2:2 needs an even width, not " + std::to_string(w));
  // For 640x480 luma each chroma view must cover 320x480.
  return detail::checked({{"Y", &y, w, h},
                          {"Cb", &cb, w / 2, h},
                          {"Cr", &cr, w / 2, h},
                          {"R", &r, w, h},
                          {"G", &g, w, h},
                          {"B", &b, w, h}},
                         w, h, "the 4:2:2 converter refused the image", [&] {
                           // Takes the luma size; the C function derives the chroma size itself.
                           return cspace_ycbcr422_to_rgb_u8(
                               r.data, r.pitch, g.data, g.pitch, b.data, b.pitch, y.data, y.pitch,
                               cb.data, cb.pitch, cr.data, cr.pitch, w, h);
                         });
}

// YCbCr 4:2:0 -> RGB: chroma width / 2 x height / 2; width and height even.
inline Status ycbcr420_to_rgb(const PlaneView &r, const PlaneView &g, const PlaneView &b,
                              const PlaneView &y, const PlaneView &cb, const PlaneView &cr) {
  const std::int32_t w = y.width, h = y.height;
  // Either odd size loses chroma when halved: a height of 5 gives 2 chroma rows, which serve only
  // 4 luma rows.
  if (w % 2 != 0 || h % 2 != 0)
    return Status::failure("4:2:0 needs an even width and height, not " + detail::size_text(w, h));
  // Chroma is halved both ways, so 640x480 luma needs 320x240.
  return detail::checked({{"Y", &y, w, h},
                          {"Cb", &cb, w / 2, h / 2},
                          {"Cr", &cr, w / 2, h / 2},
                          {"R", &r, w, h},
                          {"G", &g, w, h},
                          {"B", &b, w, h}},
                         w, h, "the 4:2:0 converter refused the image", [&] {
                           return cspace_ycbcr420_to_rgb_u8(
                               r.data, r.pitch, g.data, g.pitch, b.data, b.pitch, y.data, y.pitch,
                               cb.data, cb.pitch, cr.data, cr.pitch, w, h);
                         });
}

// RGB planes of a colour frame (4:2:2), in new storage.
inline Result<RgbPlanes> to_rgb(const Frame &frame) {
  // Also catches a released or moved-from frame, whose plane pointers are null, before any storage
  // is allocated.
  if (!frame.has_colour()) return Result<RgbPlanes>::failure(detail::kNoChroma);
  RgbPlanes out{OwnedPlane(frame.width(), frame.height()),
                OwnedPlane(frame.width(), frame.height()),
                OwnedPlane(frame.width(), frame.height())};
  // The views borrow from out, which therefore stays in place until the conversion is done. A
  // frame of odd width fails here.
  Status s = ycbcr422_to_rgb(out.r.view(), out.g.view(), out.b.view(), frame.luma(), frame.cb(),
                             frame.cr());
  if (!s) return Result<RgbPlanes>::failure("cannot convert the frame to RGB: " + s.error());
  // Moved because copying an OwnedPlane copies its samples; the frame keeps its own planes.
  return Result<RgbPlanes>::success(std::move(out));
}

}  // namespace framefeed

#endif
