/*
 * framefeed loader: camera frames for computer-vision applications.
 *
 * Usage:
 *   ldr_init();
 *   ldr_loader *l = ldr_create("/dev/vca", "320x240", 0);
 *   ldr_image img;
 *   while (ldr_load(l, &img)) { ...use img.data[0]...; ldr_image_release(l, img.data[0]); }
 *   ldr_delete(l);
 *   ldr_terminate();
 *
 * Results: 1 (or a pointer) for success, 0 (or null) for failure; the reason
 * of a failure goes to the platform's logging library.
 *
 * Ownership:
 *   - The loader owns its device, driver requests and mappings until ldr_delete.
 *   - The application owns its ldr_image descriptors, and every pixel buffer
 *     from the successful ldr_load until it gives that buffer back with
 *     ldr_image_release (one call per plane: data[0], and data[1], data[2]
 *     of a colour image).
 *   - Copied frames (VCA copy mode, YCbCr) may be released after ldr_delete,
 *     with a null loader. Pass-through frames (VCA, resolution with "@") live
 *     in driver memory and must be released before ldr_delete.
 *   - A release of anything else (a buffer released already, another
 *     loader's buffer, a pointer the library never handed out) answers 0,
 *     logs why and frees nothing.
 *
 * Threads: the library starts none. One loader is created, loaded and deleted
 * by one thread at a time; pass-through frames may be released from any
 * thread, also while a load runs, and ldr_wake may be called from any thread
 * and from a signal handler. Different loaders are independent.
 *
 * Waiting: ldr_load waits for the driver alone, without time-out, and
 * nothing ends that wait but a frame (or a failure). To wait with a limit,
 * or to be able to end a wait from elsewhere (shutdown, Ctrl-C), use
 * ldr_load_timeout, with -1 for a wait without limit that ldr_wake can end:
 *
 *   static ldr_loader *loader;
 *   static void on_signal(int sig) { (void)sig; ldr_wake(loader); }
 *   ...
 *   while (ldr_load_timeout(loader, &img, 1000)) { ...; ldr_image_release(loader, img.data[0]); }
 *   if (errno == ETIMEDOUT) ... no frame within 1 s;  if (errno == ECANCELED) ... woken
 *
 * Several cameras from one thread: ldr_load_any waits for any of several
 * loaders; ldr_wait_fd hands an event loop a descriptor per loader, and
 * ldr_arm arms it without waiting.
 */
#ifndef FRAMEFEED_LOADER_H
#define FRAMEFEED_LOADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LDR_API __attribute__((visibility("default")))
#else
#define LDR_API
#endif

/* Device kinds, chosen by the device name's prefix. */
#define LDR_DEVICE_VCA 1u   /* "/dev/vca": luma from the VCA channel */
#define LDR_DEVICE_YCBCR 2u /* "/dev/ycbcr": 4:2:2 encoder, luma and chroma */

/* Opaque loader record. */
typedef struct ldr_loader ldr_loader;

/* Image descriptor, owned by the application and filled by ldr_load. */
typedef struct ldr_image {
  uint8_t *data[3];   /* luma; Cb and Cr of a YCbCr colour image, else null */
  int32_t width;      /* samples per luma row */
  int32_t height;     /* luma rows */
  int32_t stride;     /* bytes between luma rows */
  int32_t scale;      /* YCbCr: doublings of the requested size; VCA: 0 */
  uint32_t aux_a;     /* 1 after a successful load */
  uint32_t aux_b;     /* 0 after a successful load */
  uint64_t timestamp; /* capture time, nanoseconds of the realtime clock */
} ldr_image;

/* Start and end the raster-memory library; results are passed through. */
LDR_API int ldr_init(void);
LDR_API int ldr_terminate(void);

/*
 * Creates a loader for device ("/dev/vca", "/dev/ycbcr...") at resolution
 * ("640x480"; on the VCA path "!" enables the prescaler and "@" passes driver
 * buffers instead of copies). colour is cut to its low 8 bits; non-zero asks
 * for chroma planes (YCbCr only). Null on failure.
 */
LDR_API ldr_loader *ldr_create(const char *device, const char *resolution, unsigned int colour);

/* Tears the loader down and closes its device; null is accepted. */
LDR_API void ldr_delete(ldr_loader *loader);

/* Waits for the next frame and fills image; 1 on success. Blocks without
 * time-out, on the device alone: ldr_wake does not end it (see
 * ldr_load_timeout). A YCbCr load unpacks with the converters' vector rows:
 * when FRAMEFEED_SIMD names rows this processor cannot run (see cspace.h),
 * every YCbCr load fails before it asks for a frame, logged as "Failed to
 * decode image data: FRAMEFEED_SIMD=... names no rows this processor runs".
 * VCA loads do not depend on it. */
LDR_API int ldr_load(ldr_loader *loader, ldr_image *image);

/*
 * ldr_load with a limit: waits at most timeout_ms milliseconds of the
 * monotonic clock (0 only looks; a negative value waits without limit), and
 * can be ended by ldr_wake. 1 with a frame, as ldr_load (errno untouched).
 * 0 without one, with errno:
 *   ETIMEDOUT  the time passed first (a signal does not restart the clock);
 *   ECANCELED  ldr_wake ended the wait, or had been called before it;
 *   another    a real failure, logged as ldr_load logs it (EINVAL: null
 *              loader or image; EIO: a failure without an errno of its own).
 * A time-out or a wake is not a failure: nothing is logged and the loader
 * stays as it was. The request already made of the driver stays in place,
 * and the next load (timed or not) takes the frame it brings, so frames are
 * neither requested twice nor lost in between.
 */
LDR_API int ldr_load_timeout(ldr_loader *loader, ldr_image *image, int timeout_ms);

/*
 * Ends the ldr_load_timeout in progress on this loader, or else the next one,
 * with ECANCELED. Several wakes before a load ends end that one load only. A
 * plain ldr_load is never woken. Safe from any thread and from a signal
 * handler (async-signal-safe, errno kept); not during or after ldr_delete.
 * 1 when the wake was posted, 0 for a null loader.
 */
LDR_API int ldr_wake(ldr_loader *loader);

/*
 * One wait for several loaders: waits at most timeout_ms milliseconds (0
 * only looks; negative: without limit) until at least one of the count
 * loaders has a frame, and delivers into images[i] every frame of loaders[i]
 * that is there. Returns the number of frames delivered. A descriptor that
 * got no frame has data[0..2] and timestamp 0 and aux_a 0, and aux_b holds
 * that loader's error: 0 while its request only waits, else the errno of its
 * failure, which is logged as its own load logs it. The other loaders' frames
 * are delivered all the same (a failure seen before the wait only ends the
 * wait at once).
 *   0 and errno: ETIMEDOUT (no frame in time), ECANCELED (ldr_wake on any of
 *   the loaders, during the call or before it; the wakes of all of them are
 *   taken), the error of the first failed loader, or EINVAL (a null list,
 *   loader or images, count below 1, or a loader listed twice).
 * Each loader keeps the rules of ldr_load_timeout: a request that is not
 * answered in this call stays armed, is not made again, and its frame goes
 * to the next load of that loader (ldr_load_any, ldr_load_timeout or
 * ldr_load). When frames and a wake come together, the frames are delivered
 * and the wake ends the next call. Loaders of both devices and every mode
 * may be mixed. The wait is one poll(2), so descriptors above FD_SETSIZE are
 * fine here; an encoder loader whose device select cannot wait for fails as
 * in every load. The loaders are used by the calling thread throughout.
 *
 *   ldr_loader *both[2] = {vca, ycbcr};
 *   ldr_image img[2];
 *   while (ldr_load_any(both, 2, img, 1000) || errno == ETIMEDOUT)
 *     for (int i = 0; i < 2; ++i)
 *       if (img[i].data[0]) { ...; release img[i]'s planes to both[i]; }
 */
LDR_API int ldr_load_any(ldr_loader *const *loaders, int count, ldr_image *images, int timeout_ms);

/*
 * A descriptor for an event loop (poll, epoll, select, GLib, libuv...) to
 * watch for readability: readable exactly when ldr_load_timeout(loader,
 * image, 0) would return at once with a frame or with a wake (ECANCELED).
 * It turns readable when the frame of an armed request is there, or a wake
 * is posted. A request is armed by ldr_arm, and stays armed after a load
 * that ended without its frame (a ldr_load_timeout or ldr_load_any whose
 * wait timed out or was woken); a load that delivers a frame leaves nothing
 * armed. See ldr_arm for the recipe of a loop.
 *
 * The descriptor belongs to the loader: never read, write or close it. It is
 * made on the first call (-1 and errno when it cannot be, or for a null
 * loader), is the same number on every later call, is closed by ldr_delete
 * (which takes it out of any epoll set it was in), and is not inherited
 * across exec. It adds no thread: the event loop's own wait does the waiting.
 */
LDR_API int ldr_wait_fd(const ldr_loader *loader);

/*
 * Makes the loader's next request of the driver and returns at once: no
 * wait, no frame (added in 0.4). 1 when a request is armed, made now or left
 * armed by an earlier load (it is never made twice); 0 and errno when the
 * request fails, logged as a load logs it (EINVAL: null loader). The next
 * load of any kind takes that request's frame, and ldr_wait_fd turns
 * readable when it is there. Wakes are neither looked at nor taken: a wake
 * posted before or after stays for the next load, which answers ECANCELED,
 * and keeps the descriptor readable. Called by the loading thread, as loads
 * are.
 *
 * An event loop takes one frame per readiness and arms the next after its
 * work:
 *
 *   ldr_arm(l);                                // the first request
 *   ...the loop reports ldr_wait_fd(l) readable...
 *   if (ldr_load_timeout(l, &img, 0)) { ...work...; ldr_image_release(l, img.data[0]); }
 *   else if (errno == ECANCELED) ...woken;     // ETIMEDOUT: not there yet, still armed
 *   ldr_arm(l);                                // the next frame
 *
 * Each readiness costs one frame's work, however slow it is against the
 * camera, so the loop serves its other descriptors, sources and signals
 * between frames. (Loading with 0 ms until ETIMEDOUT would not end while
 * the work is slower than the camera: a frame is always there.) The request
 * made after the work brings the camera's next frame, so a frame handed out
 * is never older than one frame interval plus what the loop did since.
 */
LDR_API int ldr_arm(ldr_loader *loader);

/* Gives back one pixel buffer of a loaded image; 1 when it was given back. */
LDR_API int ldr_image_release(ldr_loader *loader, uint8_t *buffer);

/* Splits "640x480" into width and height; 1 on success, else 0 and -1, -1.
 * Sets errno to 0, or to the range error of an overflowing number. */
LDR_API int ldr_parse_res(const char *text, int32_t *width, int32_t *height);

/*
 * Where a frame stands, what a loader is, and its totals.
 *
 * Records that grow: each record begins with its size. The caller sets
 * `size` to sizeof the record it was compiled with; the library fills the
 * members that lie wholly inside those bytes and sets every other byte of
 * them to 0, `size` itself left as the caller set it. A caller built against
 * an older header thus gets the members it knows; one built against a later
 * header than the library's gets 0 in the members this library does not
 * know (0 means unknown in every member added later). Members are only ever
 * added at the end.
 *
 * Results: 1 with the record filled; 0 and errno EINVAL for a null loader or
 * record (nothing logged), or for a size below that of `size` itself
 * (logged); ldr_frame_meta_get: 0 and ENODATA before the loader's first
 * frame (nothing logged). The calls only read what the loads recorded: call
 * them from the thread that loads (or between its loads, ordered by the
 * application's own lock); ldr_info_get and ldr_device_kind from any thread.
 */

/*
 * The frame that the loader's last successful load delivered, of any kind of
 * load (ldr_load, ldr_load_timeout, ldr_load_any). A failed load, a time-out
 * or a wake changes nothing here.
 *
 * Missed frames are an estimate: the driver numbers no frames, it only
 * stamps each with its capture time. The loader measures the frame interval
 * from the gaps between the capture times of the frames it delivers: the
 * first gap is the first estimate; a gap shorter than three quarters of the
 * estimate replaces it (the frames come faster, or the estimate spanned a
 * lost frame); another gap that rounds to one interval moves it by an
 * eighth of the difference. A gap of n intervals (rounded to the nearest)
 * counts n - 1 missed frames, whoever missed them: the camera, or an
 * application that came late for them. Where the estimate is wrong:
 *   - while no interval is known (before the second frame), and while frames
 *     were lost in every gap so far: the interval reads as a multiple of
 *     the true one, and the losses as fewer;
 *   - when the camera slows down: the longer gaps read as lost frames until
 *     16 gaps in a row have spanned lost frames although the load asked for
 *     each frame in time (before the one after the previous frame fell due);
 *     the interval then becomes the shortest of those gaps. A camera that
 *     loses every other frame for that long reads the same way, as a slower
 *     camera. An application that comes late for its frames never changes
 *     the interval this way;
 *   - when the camera made no frames for a while (a stalled sensor): the
 *     pause counts as the frames that would have fit in it;
 *   - capture-time jitter above half an interval.
 * A capture time equal to or earlier than the previous one counts no missed
 * frame and leaves the interval as it was.
 */
typedef struct ldr_frame_meta {
  uint32_t size;         /* sizeof(ldr_frame_meta), set by the caller */
  uint32_t missed;       /* frames estimated as missed since the previous delivered frame */
  uint64_t sequence;     /* 0 for the loader's first frame, then + 1 + missed per frame */
  uint64_t capture_ns;   /* the driver's capture time, nanoseconds on its own (monotonic) clock */
  uint64_t timestamp;    /* the same instant on the realtime clock: ldr_image.timestamp */
  uint64_t delivered_ns; /* realtime clock as the load returned: delay = delivered_ns - timestamp */
  uint64_t interval_ns;  /* the measured frame interval after this frame; 0 while unknown */
} ldr_frame_meta;
LDR_API int ldr_frame_meta_get(const ldr_loader *loader, ldr_frame_meta *meta);

/*
 * The loader's totals since ldr_create. A load of ldr_load_any counts for
 * each loader listed: delivered for every loader that got a frame, failures
 * for every loader whose load failed, and a time-out or a wake for every
 * listed loader when the call ends without frames with ETIMEDOUT or
 * ECANCELED.
 */
typedef struct ldr_stats {
  uint32_t size;      /* sizeof(ldr_stats), set by the caller */
  uint32_t reserved;  /* 0 */
  uint64_t delivered; /* frames delivered */
  uint64_t missed;    /* the sum of ldr_frame_meta.missed over them */
  uint64_t timeouts;  /* timed loads that ended with ETIMEDOUT */
  uint64_t wakes;     /* timed loads that ended with ECANCELED */
  uint64_t failures;  /* loads that failed (with a logged reason) */
} ldr_stats;
LDR_API int ldr_stats_get(const ldr_loader *loader, ldr_stats *stats);

/* What a loader is; fixed from ldr_create on. */
typedef struct ldr_info {
  uint32_t size;        /* sizeof(ldr_info), set by the caller */
  uint32_t device;      /* LDR_DEVICE_VCA or LDR_DEVICE_YCBCR */
  uint32_t colour;      /* 1: loads deliver chroma planes (a YCbCr loader created with colour) */
  uint32_t passthrough; /* 1: frames are the driver's own buffers (VCA, "@") */
  uint32_t prescaler;   /* 1: the VCA prescaler was asked for ("!") */
  int32_t width;        /* of every delivered frame, as in ldr_image */
  int32_t height;
  int32_t stride; /* of data[0]: qpix_align(width), or width for pass-through frames */
  int32_t scale;  /* as in ldr_image: YCbCr doublings, VCA 0 */
} ldr_info;
LDR_API int ldr_info_get(const ldr_loader *loader, ldr_info *info);

/*
 * The kind of a device name as ldr_create takes it, without opening anything:
 * LDR_DEVICE_VCA for "/dev/vca" and the 18-character names beginning with it
 * whose last character is not a digit from 4 to 9 (a digit 0 to 3 names that
 * camera, anything else camera 0); LDR_DEVICE_YCBCR for every name beginning
 * with "/dev/ycbcr". 0 and errno ENODEV for a name that ldr_create refuses
 * before opening a device (EINVAL for null); nothing is logged.
 */
LDR_API unsigned int ldr_device_kind(const char *device);

/*
 * Back-end functions. ldr_create reaches them through the loader's slots;
 * they are exported for tools and tests that drive a back end directly.
 */
struct cam_vca_lut;

LDR_API int ldr_init_vca_device(ldr_loader *loader, const char *device, const char *resolution,
                                uint8_t colour);
LDR_API int ldr_lut_setup(ldr_loader *loader, struct cam_vca_lut **record_out, int32_t kind);
LDR_API int ldr_decode_vca(ldr_loader *loader, ldr_image *image);
LDR_API int remove_vmem_buffer(ldr_loader *loader, uint8_t *pixels);
LDR_API int ldr_terminate_request_vca(ldr_loader *loader);

LDR_API int ldr_init_ycbcr_device(ldr_loader *loader, const char *device, const char *resolution,
                                  uint8_t colour);
LDR_API int init_ycbcr_request(ldr_loader *loader);
LDR_API int ldr_decode_ycbcr(ldr_loader *loader, ldr_image *image);
LDR_API int ldr_terminate_request_ycbcr(ldr_loader *loader);

#ifdef __cplusplus
}
#endif

#endif
