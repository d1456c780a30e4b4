/*
 * Virtual camera: a stand-in for the brisel5 camera driver on development
 * machines.
 *
 * libvcam.so defines open/open64, close, ioctl, mmap/mmap64, munmap,
 * select, poll and epoll_ctl/epoll_wait/epoll_pwait (and the large-file and
 * 64-bit-time names of 32-bit glibc). Frames are written while a client
 * waits: in a select or poll on the device, or in a poll, select or
 * epoll_wait on an epoll set that holds it (a ldr_wait_fd descriptor). It
 * serves /dev/cam0 to /dev/cam3 and every path beginning with /dev/ycbcr, and
 * hands every other path, descriptor and address to libc untouched. Link it
 * into a test or tool, or put it in front of any program with LD_PRELOAD.
 *
 * The functions below control it from tests and tools. Settings also come
 * from the environment when the library is loaded (and on vcam_reset):
 *   VCAM_SENSOR=1280x960         VCA sensor size of every camera
 *   VCAM_RATE=30                 frames per second; 0 = as fast as possible
 *   VCAM_STALL_AFTER=N           every device stalls after its first N frames
 *   VCAM_SKIP=every:N|burst:S:C  every device skips frames on purpose (vcam_set_skip)
 *   VCAM_SCENE=pattern|FILE      moving test pattern, a still PNG/PGM/PPM, a Y4M
 *                                clip or an image sequence (see "Scenes" below)
 *   VCAM_SCENE_LOOP=0            a clip plays once, then every device stalls
 *   VCAM_SCENE_FIT=stretch       pictures stretched to the frame, not cropped
 *   VCAM_YCBCR_NATIVE=1920x1080  native size of the encoder device
 *   VCAM_YCBCR_ACCEPT=640x480,1280x720   sizes the encoder device accepts
 *   VCAM_TRACE=1                 print every driver call on stderr
 *
 * Every function is thread-safe.
 */
#ifndef FRAMEFEED_VCAM_H
#define FRAMEFEED_VCAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- settings ---------------------------------------------------------- */

/* Back to the defaults and the environment's settings; clears the event log,
 * the injected failures and the fixture scene. Open descriptors, registered
 * buffers and mappings stay as they are. */
void vcam_reset(void);

/* Sensor size of camera 0..3, or of all cameras with camera -1. */
void vcam_set_sensor(int camera, int width, int height);

/* Frame rate in frames per second; 0 delivers each frame at once. */
void vcam_set_rate(double fps);

/* A rate of one device's own (camera 0..3, VCAM_ENCODER, or
 * VCAM_ALL_DEVICES) in place of the common one; a negative fps goes back to
 * the common rate. vcam_reset clears them. */
void vcam_set_device_rate(int device, double fps);

/* The frame rate in effect: VCAM_RATE's or the last vcam_set_rate's. */
double vcam_get_rate(void);

/* Address reuse (enable non-zero; off by default): as a kernel may, the next
 * device mapping made without an address is placed where the device mapping
 * unmapped last began, when it fits there and nothing else holds the range
 * by then. */
void vcam_set_address_reuse(int enable);

/* A stalled stream, as of a camera that stops delivering: the device
 * (camera 0..3, VCAM_ENCODER, or VCAM_ALL_DEVICES) delivers `frames` more
 * frames (0: none) and then nothing, its waits ending only by their
 * time-out or a signal, until vcam_resume. A frame after the resume is
 * taken then, with the capture time of that moment. */
#define VCAM_ENCODER 4
#define VCAM_ALL_DEVICES (-1)
void vcam_stall(int device, int frames);
void vcam_resume(int device);

/* Frames lost on purpose, as by a camera that drops some: the device
 * (camera 0..3, VCAM_ENCODER, or VCAM_ALL_DEVICES) keeps its schedule, but
 * the frames that the pattern picks are made and never written, so the
 * frame written next carries a capture time that many intervals later.
 * Frames are counted from 0 among those the device makes (written or
 * skipped) from the call on, or from its open:
 *   "every:N"            frames N-1, 2N-1, 3N-1, ... (N 2 or more): every Nth
 *   "burst:START:COUNT"  frames START to START+COUNT-1, once
 *   "none", "" or null   no skipping (vcam_reset: VCAM_SKIP's, else none)
 * With the rate 0 a skipped frame only costs its turn. 0, or -1 (nothing
 * changed) for a pattern that is none of these. */
int vcam_set_skip(int device, const char *pattern);

/* ---- scenes --------------------------------------------------------------
 * The scene is what the devices show: the moving test pattern (default), a
 * still image (PNG, PGM or PPM), or a clip:
 *   - a YUV4MPEG2 file (the name ends in .y4m, or the file begins with
 *     "YUV4MPEG2 "): progressive, 8-bit, Cmono, C444, C422, C420jpeg, C420,
 *     C420mpeg2 or C420paldv (4:2:0 chroma goes to both rows it covers);
 *   - an image sequence: a name with one printf-style number, such as
 *     "frames/frame-%04d.png", from the smallest number that exists for as
 *     long as the numbers follow on; or a folder of PNG/PGM/PPM files with a
 *     number in their names, in the order of those numbers.
 * Frame k of a clip is what every device shows at its k-th frame since the
 * clip was loaded. The VCA channel shows the luma, the encoder the 4:2:2
 * YCbCr, each at its own size: a picture of that size as it is (byte for
 * byte), one of another size scaled to it by nearest neighbour, cropped
 * around its centre to the frame's aspect ratio (VCAM_FIT_CROP, default) or
 * stretched (VCAM_FIT_STRETCH). A clip's F is the frame rate from the load
 * on, unless VCAM_RATE is set (vcam_set_rate after the load sets it too).
 * The file is read one frame at a time as the devices ask; a frame that
 * cannot be read stalls every device with a warning on stderr.
 *
 * Samples are full range. A Y4M clip tagged XCOLORRANGE=FULL is used as it
 * is; one tagged XCOLORRANGE=LIMITED, or without the tag (the format's
 * default), is expanded to full range, each sample rounded to the nearest
 * integer (halves away from zero) and clamped to 0..255:
 *   Y' = (Y - 16) * 255 / 219        C' = (C - 128) * 255 / 224 + 128
 * Still images and image sequences are RGB, converted with
 *   Y = (77 R + 150 G + 29 B + 128) >> 8
 *   Cb = (-43 R - 85 G + 128 B + 32896) >> 8, Cr = (128 R - 107 G - 21 B + 32896) >> 8
 * (both clamped to 255), so that a grey pixel's luma is its grey level. */

/* Loads a scene file (any of the forms above). Returns 0, or -1 with the
 * reason in why: one line, naming the file (why_size bytes; why may be
 * null). vcam_set_scene_image does the same without the reason. */
int vcam_load_scene(const char *path, char *why, size_t why_size);
int vcam_set_scene_image(const char *path);
void vcam_set_scene_pattern(void);

/* A clip loops (loop non-zero, default), or plays once: a device that has
 * shown its last frame then delivers nothing, as a silent camera. */
void vcam_set_scene_loop(int loop);

#define VCAM_FIT_CROP 0
#define VCAM_FIT_STRETCH 1
void vcam_set_scene_fit(int fit);

typedef struct vcam_clip_info {
  int frames;       /* frames in the clip */
  int position;     /* the clip frame delivered last, -1 before the first */
  int32_t rate_num; /* the frame rate the clip states (F), 0/0 for none */
  int32_t rate_den;
  int failed; /* a frame could not be read: the devices stall */
} vcam_clip_info;

/* The clip in play: 0 and its state in out (out may be null), or -1 when the
 * scene is not a clip. */
int vcam_get_clip(vcam_clip_info *out);

/* Fixture scene: every following frame copies these bytes verbatim into the
 * frame buffer (VCA: the pixels after the header; YCbCr: the frame buffer
 * from its first byte), up to the buffer's length; the rest is zero. A null
 * pointer goes back to the previous scene. */
void vcam_set_scene_bytes(const void *bytes, size_t length);

/* Fixed capture time written into every following frame (monotonic
 * seconds and microseconds); enable 0 goes back to the real clock. */
void vcam_set_capture_time(int enable, int32_t sec, int32_t usec);

/* Encoder device: native size, and the sizes it accepts. A text "WxH"
 * (decimal, nothing else) is accepted when it names an accepted size; the
 * device then programs deliver_w x deliver_h (usually the same numbers). */
void vcam_ycbcr_set_native(int width, int height);
void vcam_ycbcr_clear_accepted(void);
void vcam_ycbcr_accept(int width, int height, int deliver_width, int deliver_height);

/* ---- failure injection -------------------------------------------------- */
/* Each injection fires once. nth counts matching calls from the injection on,
 * starting at 1. Several injections may be pending. */

/* The nth ioctl with this request code fails: -1 with errno err. */
void vcam_fail_ioctl(unsigned long request, int nth, int err);

/* The nth mmap of a device mapping fails: MAP_FAILED with errno err. */
void vcam_fail_mmap(int nth, int err);

/* The nth munmap of a device mapping fails: -1 with errno err, and the
 * mapping stays. */
void vcam_fail_munmap(int nth, int err);

/* The nth select on a device descriptor returns -1 with errno err at once
 * (EINTR to imitate a signal, anything else for a failed wait). */
void vcam_fail_select(int nth, int err);

/* The nth open of a device path fails: -1 with errno err. */
void vcam_fail_open(int nth, int err);

/* Frames report data_length = buffer_length + extra in the encode control
 * block from the next frame on; 0 goes back to the true length. */
void vcam_set_data_length_excess(int32_t extra);

/* ---- a driver that lies ------------------------------------------------- */
/* Answers of a driver with a bug, a changed record or a corrupted shared
 * block: valid calls with values chosen by the test, any values. vcam_reset
 * ends every lie. */

/* CAM_IOC_GET_PARAMS of every camera answers width x height (enable
 * non-zero) instead of the sensor size; the VCA buffers the driver adds
 * keep the sensor's size. */
void vcam_lie_capture_size(int enable, int32_t width, int32_t height);

/* Every resolution check of the encoder answers valid with width x height
 * (enable non-zero), whatever the text; the encoder then takes any image
 * parameters, and read requests that its buffers cannot hold (it writes no
 * pixels into a buffer that is too small). */
void vcam_lie_resolution(int enable, int32_t width, int32_t height);

/* Writes value into the 32-bit field at byte offset (a multiple of 4 below
 * 596) of every encode control block registered now, as a driver may at
 * any time; from then on read requests are not checked against the block.
 * Returns the number of blocks written, or -1 for a bad offset. */
int vcam_rewrite_control(uint32_t offset, int32_t value);

/* Guard pages (enable non-zero; off by default): every later device
 * mapping made without an address (and without address reuse) is followed
 * by an inaccessible page, so that a read or write past its end faults at
 * once. Unmapping the mapping with its own length removes the page too. */
void vcam_set_guard_pages(int enable);

/* ---- event log ---------------------------------------------------------- */

typedef enum vcam_event_kind {
  VCAM_EV_OPEN = 1, /* path, result (the descriptor or -1) */
  VCAM_EV_CLOSE,    /* fd, leftover: what the close had to release */
  VCAM_EV_IOCTL,    /* fd, request, arg or record, result */
  VCAM_EV_MMAP,     /* fd, length, offset, result (addr or MAP_FAILED) */
  VCAM_EV_MUNMAP,   /* addr, length, result */
  VCAM_EV_WAIT,     /* fd: a select on the device began; result as returned */
  VCAM_EV_FRAME     /* fd: the driver wrote a frame; sequence of the written frames in
                       arg, the frame's number among all it made (skipped ones too) in
                       length; result 1 when every frame made since the last written
                       one kept the schedule, 0 when one was taken late (a client that
                       came late, or the first frame) */
} vcam_event_kind;

#define VCAM_RECORD_MAX 640

typedef struct vcam_event {
  int kind;                              /* vcam_event_kind */
  int fd;                                /* device descriptor, -1 for munmap */
  char path[64];                         /* open: the path */
  unsigned long request;                 /* ioctl: request code */
  uint32_t arg;                          /* ioctl: by-value argument; frame: sequence number */
  uint32_t record_size;                  /* ioctl: bytes copied from a pointer argument */
  unsigned char record[VCAM_RECORD_MAX]; /* ioctl: the record as the call saw it */
  uint64_t length;                       /* mmap, munmap; frame: its number among all made */
  int64_t offset;                        /* mmap */
  uintptr_t addr;                        /* mmap result, munmap address */
  long result;                           /* call result (-1 on failure); frame: kept schedule */
  int error;                             /* errno of a failed call, else 0 */
  int leftover;                          /* close: buffers, streams and requests still registered */
} vcam_event;

/* Number of events logged since the last clear. */
size_t vcam_event_count(void);

/* Copies event index (0 = oldest) into out; 0, or -1 when out of range. */
int vcam_event_get(size_t index, vcam_event *out);

void vcam_events_clear(void);

/* Short name of a driver request code ("VCA_ADD"), or NULL for a code that
 * is not the camera's. */
const char *vcam_request_name(unsigned long request);

/* ---- counts ------------------------------------------------------------- */

typedef struct vcam_counts {
  int open;              /* open device descriptors */
  int mappings;          /* device mappings not yet unmapped */
  int vca_buffers;       /* VCA frame buffers added and not removed */
  int streams;           /* encoder streams created and not destroyed */
  int vmem_buffers;      /* VMEM buffers allocated and not freed */
  int encode_requests;   /* encode requests added and not removed */
  int released_by_close; /* registrations that a close had to release */
} vcam_counts;

void vcam_get_counts(vcam_counts *out);

/* Sum of vca_buffers, streams, vmem_buffers and encode_requests. */
int vcam_registered(void);

/* ---- inspection --------------------------------------------------------- */

/* Renders the moving test pattern's luma for frame sequence number seq at
 * width x height into dst (rows stride bytes apart), as the driver does for
 * the VCA path with the pattern scene. */
void vcam_render_pattern_luma(uint32_t seq, int width, int height, uint8_t *dst, int stride);

/* The last prescaler record and LUT request seen on camera 0..3: 0, or -1
 * when none was seen. */
int vcam_last_prescaler(int camera, int32_t *fraction);

#ifdef __cplusplus
}
#endif

#endif
