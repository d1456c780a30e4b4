/*
 * framefeed for OpenCV: cv::Mat views of a frame's planes without copies, and
 * framefeed's exact colour conversion between frames (or YCbCr planes) and
 * BGR images. Header-only, on top of <framefeed/framefeed.hpp>; programs that
 * include it link OpenCV's core module (opencv_core) themselves. The library
 * itself does not depend on OpenCV.
 *
 *   auto frame = loader->load();
 *   if (!frame) { ... }
 *   framefeed::SharedFrame shared = framefeed::share(std::move(*frame));
 *   cv::Mat gray = *framefeed::luma_mat(shared);      // CV_8UC1, at the frame's stride
 *   cv::Mat bgr;
 *   framefeed::Status s = framefeed::to_bgr(*shared, bgr);   // CV_8UC3, exact
 *
 * Lifetime: a view keeps its frame. The frame moves into shared ownership
 * (share(), or the overloads that take a Frame&&), and every cv::Mat that
 * refers to its planes, the views and all their copies and regions
 * (cv::Mat roi = view(rect)), holds a reference to it through OpenCV's own
 * reference count. The planes go back to the library (Frame's destructor)
 * when the last of them is released, on whichever thread that happens, so a
 * view can neither outlive its frame nor keep it from being given back once
 * the views are gone. A shared frame is const: it cannot be released while
 * views exist. A pass-through frame held this way holds its driver buffer
 * (and its loader) until its last view is gone, so keep only the views you
 * still need.
 *
 * Views: luma CV_8UC1 width x height with step = the frame's stride; the
 * chroma planes of a colour frame CV_8UC1 (width / 2) x height with step =
 * qpix_align(width / 2), the rule of the raster-memory library. The views
 * are writable; writes land in the frame's buffers.
 *
 * Conversion: through framefeed's table-driven converters, so the results
 * equal theirs byte for byte (cv::cvtColor's YCrCb conversions round
 * differently). BGR output goes into a caller's cv::Mat, which must then be
 * CV_8UC3 of the image's size (a region of a larger image will do), or into
 * an empty cv::Mat, which is allocated. A refused call writes nothing.
 *
 * Failures are Result/Status values with a one-line reason; nothing here
 * throws except std::bad_alloc and what OpenCV throws on allocation.
 */
#ifndef FRAMEFEED_OPENCV_HPP
#define FRAMEFEED_OPENCV_HPP

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <framefeed/cspace.h>
#include <framefeed/framefeed.hpp>
#include <opencv2/core.hpp>

namespace framefeed {

// A frame in shared, read-only ownership: what Mat views keep alive.
using SharedFrame = std::shared_ptr<const Frame>;

inline SharedFrame share(Frame &&frame) { return std::make_shared<const Frame>(std::move(frame)); }

// The three planes of a YCbCr image, each CV_8UC1.
struct YcbcrMats {
  cv::Mat y, cb, cr;
};

namespace detail {

// Gives OpenCV's reference count of a view the job of holding the frame: the
// UMatData of each view carries a SharedFrame, dropped when OpenCV frees the
// UMatData after its last Mat. (The same technique as any foreign-memory
// allocator for cv::Mat.) Allocation requests, which OpenCV addresses only to
// a Mat's own allocator, go to the standard allocator.
class FrameMatAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData *allocate(int dims, const int *sizes, int type, void *data, std::size_t *step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData *u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return cv::Mat::getStdAllocator()->allocate(u, flags, usage);
  }
  void deallocate(cv::UMatData *u) const override {
    if (!u) return;
    delete static_cast<SharedFrame *>(u->userdata);
    u->userdata = nullptr;
    delete u;
  }
};

// Never destroyed: views released during static destruction still reach it.
inline const FrameMatAllocator *frame_mat_allocator() {
  static const FrameMatAllocator *allocator = new FrameMatAllocator;
  return allocator;
}

inline cv::Mat frame_view(const SharedFrame &frame, const PlaneView &plane) {
  cv::Mat m(plane.height, plane.width, CV_8UC1, plane.data, static_cast<std::size_t>(plane.pitch));
  auto holder = std::make_unique<SharedFrame>(frame);
  auto *u = new cv::UMatData(frame_mat_allocator());
  u->data = u->origdata = plane.data;
  u->size = static_cast<std::size_t>(plane.height - 1) * static_cast<std::size_t>(plane.pitch) +
            static_cast<std::size_t>(plane.width);
  u->flags = cv::UMatData::USER_ALLOCATED;
  u->userdata = holder.release();
  m.u = u;
  m.addref();
  return m;
}

inline std::string type_text(int type) { return cv::typeToString(type); }

// The Mat as a plane view (no copy); empty text when it is one plane of 8-bit
// samples.
inline std::string plane_of(const char *name, const cv::Mat &m, PlaneView &out) {
  if (m.empty()) return std::string("the ") + name + " plane is empty";
  if (m.dims != 2 || m.type() != CV_8UC1)
    return std::string("the ") + name + " plane must be CV_8UC1, not " + type_text(m.type());
  out = PlaneView{m.data, m.cols, m.rows, static_cast<std::int32_t>(m.step[0])};
  return {};
}

// Empty text when bgr is a BGR image of 8-bit samples.
inline std::string check_bgr(const cv::Mat &bgr) {
  if (bgr.empty()) return "the BGR image is empty";
  if (bgr.dims != 2 || bgr.type() != CV_8UC3)
    return "the BGR image must be CV_8UC3, not " + type_text(bgr.type());
  return {};
}

// The BGR destination: a caller's CV_8UC3 Mat of w x h, or an empty Mat that
// is allocated here.
inline Status prepare_bgr(cv::Mat &bgr, std::int32_t w, std::int32_t h) {
  if (bgr.empty()) {
    bgr.create(h, w, CV_8UC3);
    return Status::success();
  }
  if (bgr.dims != 2 || bgr.type() != CV_8UC3)
    return Status::failure("the BGR image must be CV_8UC3, not " + type_text(bgr.type()));
  if (bgr.cols != w || bgr.rows != h)
    return Status::failure("the BGR image is " + size_text(bgr.cols, bgr.rows) + ", the planes " +
                           size_text(w, h));
  return Status::success();
}

// A BGR image's row step as the converters' stride; false when it does not
// fit one.
inline bool bgr_stride(const cv::Mat &bgr, std::int32_t &stride) {
  if (bgr.step[0] > static_cast<std::size_t>(INT32_MAX)) return false;
  stride = static_cast<std::int32_t>(bgr.step[0]);
  return true;
}

// YCbCr 4:4:4 (chroma width w) or 4:2:2 (chroma width w / 2) -> BGR, in one
// call of the packed converter.
inline Status planes_to_bgr(const PlaneView &y, const PlaneView &cb, const PlaneView &cr,
                            cv::Mat &bgr) {
  const std::int32_t w = y.width, h = y.height;
  if (y.empty() || w < 1 || h < 1) return Status::failure("the Y plane is empty");
  const bool full = cb.width == w && cr.width == w;
  const bool half = w % 2 == 0 && cb.width == w / 2 && cr.width == w / 2;
  if ((!full && !half) || cb.height != h || cr.height != h)
    return Status::failure("the chroma planes (" + size_text(cb.width, cb.height) + ", " +
                           size_text(cr.width, cr.height) + ") fit neither 4:4:4 nor 4:2:2 of " +
                           size_text(w, h) + " luma");
  const std::int32_t cw = full ? w : w / 2;
  for (const Cover &c : {Cover{"Y", &y, w, h}, Cover{"Cb", &cb, cw, h}, Cover{"Cr", &cr, cw, h}})
    if (std::string why = check_cover(c.name, *c.view, c.width, c.height); !why.empty())
      return Status::failure(why);
  if (Status s = prepare_bgr(bgr, w, h); !s) return s;
  std::int32_t stride = 0;
  if (!bgr_stride(bgr, stride)) return Status::failure("the BGR image's rows are too far apart");
  auto convert = full ? cspace_ycbcr_to_packed_u8 : cspace_ycbcr422_to_packed_u8;
  if (convert(bgr.data, stride, CSPACE_PACK_BGR24, y.data, y.pitch, cb.data, cb.pitch, cr.data,
              cr.pitch, w, h) != 0)
    return Status::failure("the converter refused the image (" + size_text(w, h) + ")");
  return Status::success();
}

}  // namespace detail

// ---- views -----------------------------------------------------------------

// The luma plane, CV_8UC1 at the frame's stride; the view keeps the frame.
inline Result<cv::Mat> luma_mat(const SharedFrame &frame) {
  if (!frame || !*frame) return Result<cv::Mat>::failure("the frame holds no planes");
  return Result<cv::Mat>::success(detail::frame_view(frame, frame->luma()));
}
inline Result<cv::Mat> luma_mat(Frame &&frame) { return luma_mat(share(std::move(frame))); }

// All three planes of a colour frame (chroma at pitch qpix_align(width / 2));
// each view keeps the frame.
inline Result<YcbcrMats> ycbcr_mats(const SharedFrame &frame) {
  if (!frame || !*frame) return Result<YcbcrMats>::failure("the frame holds no planes");
  if (!frame->has_colour()) return Result<YcbcrMats>::failure(detail::kNoChroma);
  return Result<YcbcrMats>::success(YcbcrMats{detail::frame_view(frame, frame->luma()),
                                              detail::frame_view(frame, frame->cb()),
                                              detail::frame_view(frame, frame->cr())});
}
inline Result<YcbcrMats> ycbcr_mats(Frame &&frame) { return ycbcr_mats(share(std::move(frame))); }

// ---- conversion ------------------------------------------------------------

// A colour frame (4:2:2) -> BGR, into bgr: a CV_8UC3 Mat of the frame's size,
// or an empty Mat, which is allocated.
inline Status to_bgr(const Frame &frame, cv::Mat &bgr) {
  if (!frame) return Status::failure("the frame holds no planes");
  if (!frame.has_colour()) return Status::failure(detail::kNoChroma);
  return detail::planes_to_bgr(frame.luma(), frame.cb(), frame.cr(), bgr);
}

inline Result<cv::Mat> to_bgr(const Frame &frame) {
  cv::Mat bgr;
  if (Status s = to_bgr(frame, bgr); !s) return Result<cv::Mat>::failure(s.error());
  return Result<cv::Mat>::success(std::move(bgr));
}

// YCbCr planes -> BGR. The chroma planes' width says the layout: the luma's
// for 4:4:4, half of it for 4:2:2.
inline Status ycbcr_to_bgr(const YcbcrMats &planes, cv::Mat &bgr) {
  PlaneView y, cb, cr;
  std::string why = detail::plane_of("Y", planes.y, y);
  if (why.empty()) why = detail::plane_of("Cb", planes.cb, cb);
  if (why.empty()) why = detail::plane_of("Cr", planes.cr, cr);
  if (!why.empty()) return Status::failure(why);
  return detail::planes_to_bgr(y, cb, cr, bgr);
}

// BGR -> YCbCr 4:4:4 into planes that cover the image.
inline Status from_bgr(const cv::Mat &bgr, const PlaneView &y, const PlaneView &cb,
                       const PlaneView &cr) {
  if (std::string why = detail::check_bgr(bgr); !why.empty()) return Status::failure(why);
  const std::int32_t w = bgr.cols, h = bgr.rows;
  for (const detail::Cover &c : {detail::Cover{"Y", &y, w, h}, detail::Cover{"Cb", &cb, w, h},
                                 detail::Cover{"Cr", &cr, w, h}})
    if (std::string why = detail::check_cover(c.name, *c.view, c.width, c.height); !why.empty())
      return Status::failure(why);

  std::int32_t stride = 0;
  if (!detail::bgr_stride(bgr, stride))
    return Status::failure("the BGR image's rows are too far apart");
  if (cspace_packed_to_ycbcr_u8(y.data, y.pitch, cb.data, cb.pitch, cr.data, cr.pitch, bgr.data,
                                stride, CSPACE_PACK_BGR24, w, h) != 0)
    return Status::failure("the converter refused the image (" + detail::size_text(w, h) + ")");
  return Status::success();
}

// BGR -> YCbCr 4:4:4 in three new CV_8UC1 Mats.
inline Result<YcbcrMats> from_bgr(const cv::Mat &bgr) {
  if (std::string why = detail::check_bgr(bgr); !why.empty())
    return Result<YcbcrMats>::failure(why);
  YcbcrMats out{cv::Mat(bgr.rows, bgr.cols, CV_8UC1), cv::Mat(bgr.rows, bgr.cols, CV_8UC1),
                cv::Mat(bgr.rows, bgr.cols, CV_8UC1)};
  PlaneView y, cb, cr;
  (void)detail::plane_of("Y", out.y, y);
  (void)detail::plane_of("Cb", out.cb, cb);
  (void)detail::plane_of("Cr", out.cr, cr);
  if (Status s = from_bgr(bgr, y, cb, cr); !s) return Result<YcbcrMats>::failure(s.error());
  return Result<YcbcrMats>::success(std::move(out));
}

}  // namespace framefeed

#endif
