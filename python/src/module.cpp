// framefeed._framefeed: loaders, frames whose planes numpy reads in place, and
// the exact colour conversions. The package framefeed (__init__.py) re-exports
// everything here; its docstrings are the reference that help() shows.
//
// Ownership: a Frame holds its planes through a shared framefeed::Frame, and
// every array made from it holds the same (through the exporter that numpy's
// base chain keeps), so the planes go back to the library exactly once, when
// the last holder is gone, on whichever thread that is. Pass-through frames
// keep their C loader through the C++ layer, which deletes it after the last
// of them; copied frames need neither loader nor module.
//
// Threads: every Python-visible state change happens with the GIL held. A
// load releases the GIL while it waits, in slices of at most kSliceMs, and
// looks for signals between them, so Ctrl-C ends it without touching the
// loader. A loader serves one load at a time.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <framefeed/cspace.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <framefeed/framefeed.hpp>

#include "metadata.hpp"
#include "reasons.hpp"

namespace py = pybind11;

namespace ffpy {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait between two looks for signals: Ctrl-C ends a load within
// this and the time Python's handler takes.
constexpr int kSliceMs = 50;

// ---- exceptions --------------------------------------------------------------

PyObject *g_error = nullptr;    // framefeed.Error(OSError)
PyObject *g_timeout = nullptr;  // framefeed.FrameTimeout(Error, TimeoutError)
PyObject *g_woken = nullptr;    // framefeed.Woken(Error)

// A new exception type framefeed.<name>, added to the module.
PyObject *add_error(py::module_ &m, const char *name, const char *doc, PyObject *bases) {
  // The dotted name sets the type's __module__ to framefeed, the package that re-exports it, so
  // tracebacks show framefeed.Error and not the native module's name.
  const std::string full = std::string("framefeed.") + name;
  PyObject *type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
  if (!type) throw py::error_already_set();
  // add_object takes a reference of its own for the module. The one from creation stays with the
  // returned pointer, so the globals remain usable for raising even if Python code deletes the
  // module attribute.
  m.add_object(name, py::handle(type));
  return type;
}

// Raises type(err, reason): a tuple given to PyErr_SetObject becomes the constructor's arguments,
// and OSError's constructor files two of them as errno and strerror. If the tuple cannot be built,
// Python has already set an error of its own, and that one is thrown instead. Needs the GIL.
[[noreturn]] void raise_os(PyObject *type, int err, const std::string &reason) {
  PyObject *args = Py_BuildValue("(is)", err, reason.c_str());
  if (args) {
    PyErr_SetObject(type, args);
    Py_DECREF(args);
  }
  throw py::error_already_set();
}

// ---- numpy, reached through its Python API only -------------------------------

struct Numpy {
  // Looked up once and then reused, because plane_array calls asarray for every plane access.
  py::object asarray, empty, uint8;
};

const Numpy &numpy() {
  // Leaked on purpose: the objects must not be destroyed after the
  // interpreter has ended. Set with the GIL held (not a guarded static: the
  // import may let another thread run, which would wait on the guard with
  // the GIL).
  static const Numpy *np = nullptr;
  // Should the import let a second thread in here, both build a Numpy and the later pointer stays.
  // References handed out earlier remain valid because neither object is deleted.
  if (!np) {
    py::module_ module = py::module_::import("numpy");
    np = new Numpy{module.attr("asarray"), module.attr("empty"), module.attr("uint8")};
  }
  return *np;
}

// numpy.empty leaves the memory uninitialised, so a caller must have every byte written before it
// returns the array to Python. The converters do that, and a refused conversion raises instead of
// returning the array.
py::object new_array(py::tuple shape) { return numpy().empty(shape, numpy().uint8); }

// ---- frames ------------------------------------------------------------------

using SharedFrame = std::shared_ptr<framefeed::Frame>;

// The state behind a Python Frame. Releasing it resets only the pointer to the planes; the other
// members are copies taken at load time, so sizes, time, metadata and repr go on working without
// the planes.
struct FrameObject {
  SharedFrame frame;  // null once released
  ldr_image image{};  // the descriptor as loaded (sizes stay after release)
  // Shared with the LoaderObject, so a frame can still name its device after the loader is gone.
  std::shared_ptr<const std::string> device;
  Metadata metadata;
  bool pass_through = false;
  bool colour = false;

  // The gate for every use of the planes. It returns a reference to the member itself, not a new
  // share: a caller that lets go of the GIL must copy it first, as to_packed does, because
  // release() on another thread resets the member.
  const SharedFrame &held(const char *what) const {
    if (!frame) throw py::value_error(std::string("cannot use ") + what + " of a released frame");
    return frame;
  }
};

// One plane as a read-only 2-D buffer: the object numpy's arrays keep (as
// the base of their memoryview). A plain type of its own, not a bound class:
// three are made per frame, and each costs a fraction of a bound one.
struct PlaneObject {
  // tp_alloc hands out zeroed raw memory and knows nothing of C++ members, so plane_array
  // constructs this one in place and plane_dealloc destroys it by hand. It is a share separate
  // from the Frame's own, which is why arrays outlive release().
  PyObject_HEAD SharedFrame hold;  // the planes
  // A strong reference, dropped in plane_dealloc.
  PyObject *owner;                 // the Frame object
  std::uint8_t *data;
  // Kept inside the object because a Py_buffer only points at its shape and strides; the reference
  // in view->obj keeps them alive as long as the view.
  Py_ssize_t shape[2];
  Py_ssize_t strides[2];
};

// Runs when the last view or array lets go. The C++ member needs its explicit destructor call
// here, since tp_free only returns the memory; without it the share would leak and the planes
// would never go back. Freeing comes last because both members live in that memory.
void plane_dealloc(PyObject *self) {
  auto *plane = reinterpret_cast<PlaneObject *>(self);
  plane->hold.~SharedFrame();  // may give the planes back
  Py_XDECREF(plane->owner);
  Py_TYPE(self)->tp_free(self);
}

// Fills a view for numpy or any other buffer consumer. It refuses what the plane cannot offer,
// writing or padded rows seen as flat bytes, and otherwise fills in only the optional fields that
// the flags ask for.
int plane_getbuffer(PyObject *self, Py_buffer *view, int flags) {
  if (view == nullptr) {
    PyErr_SetString(PyExc_BufferError, "a plane needs a view to fill");
    return -1;
  }
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "frame planes are read-only");
    return -1;
  }
  const auto *plane = reinterpret_cast<const PlaneObject *>(self);
  // A chroma row of 24 samples with a pitch of 32 has strides[0] 32 and shape[1] 24, so it is
  // padded; a luma row of 640 with pitch 640 is packed and can also be read as one flat run of
  // bytes.
  const bool packed = plane->strides[0] == plane->shape[1];
  // PyBUF_STRIDES includes the PyBUF_ND bit, so the masked flags are compared with the whole
  // constant. A test for non-zero would take a request for the shape alone as a strided one and
  // let padded rows through.
  if ((flags & PyBUF_STRIDES) != PyBUF_STRIDES && !packed) {
    PyErr_SetString(PyExc_BufferError, "a plane with padded rows needs a strided buffer request");
    return -1;
  }
  // The view owns a reference to the exporter, which PyBuffer_Release drops. That reference is
  // what keeps the plane, and through hold the memory, alive under the consumer.
  view->obj = self;
  Py_INCREF(self);
  view->buf = plane->data;
  // The length counts samples, not padding: 2 rows of 24 with a pitch of 32 give 48, not 64, as
  // the buffer protocol asks for strided views too.
  view->len = plane->shape[0] * plane->shape[1];
  view->readonly = 1;
  view->itemsize = 1;
  // A null format means unsigned bytes by convention, so leaving it out when it was not requested
  // loses nothing. The cast is needed only because the C struct's member is not const.
  view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char *>("B") : nullptr;
  view->ndim = 2;
  // A consumer that gets no shape reads len bytes in a row from buf. That is right here, because a
  // request without strides got this far only if the rows are packed.
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? const_cast<Py_ssize_t *>(plane->shape) : nullptr;
  view->strides =
      (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? const_cast<Py_ssize_t *>(plane->strides) : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

// No release function: plane_getbuffer allocates nothing per view, and the reference it took is
// dropped by PyBuffer_Release itself.
PyBufferProcs g_plane_buffer = {plane_getbuffer, nullptr};
// Incomplete until PyType_Ready runs in the module's initialisation, which fills in tp_alloc and
// tp_free from object. tp_new is left unset, and a static type directly under object does not
// inherit it, so Python code cannot create a plane whose hold was never constructed.
PyTypeObject g_plane_type = [] {
  PyTypeObject t{};
  t.ob_base.ob_base.ob_refcnt = 1;  // static: never freed
  t.tp_name = "framefeed._Plane";
  t.tp_basicsize = sizeof(PlaneObject);
  t.tp_dealloc = plane_dealloc;
  t.tp_as_buffer = &g_plane_buffer;
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_doc = "One plane of a frame, as a read-only buffer; what its arrays keep.";
  return t;
}();

// Wraps one plane in an exporter and lets numpy build an array on it without a copy. f.frame must
// not be null; get_plane has checked that through held(). The finished array keeps the exporter,
// the exporter keeps a share of the frame, so the array needs nothing else to stay valid.
py::object plane_array(py::handle frame_obj, const FrameObject &f, const framefeed::PlaneView &v) {
  PyObject *raw = g_plane_type.tp_alloc(&g_plane_type, 0);
  if (!raw) throw py::error_already_set();
  auto *plane = reinterpret_cast<PlaneObject *>(raw);
  // Must come before anything can drop raw, because plane_dealloc runs this member's destructor
  // unconditionally.
  new (&plane->hold) SharedFrame(f.frame);
  plane->owner = frame_obj.inc_ref().ptr();
  plane->data = v.data;
  plane->shape[0] = v.height;
  plane->shape[1] = v.width;
  plane->strides[0] = v.pitch;
  plane->strides[1] = 1;
  // From here the exporter is owned: if asarray throws, dropping it runs plane_dealloc, which
  // gives back both the share and the reference to the Frame. On success numpy holds its own
  // reference and this one ends with the function.
  py::object exporter = py::reinterpret_steal<py::object>(raw);
  return numpy().asarray(exporter);
}

// False when arrays still hold the planes: they go back with the last one.
bool release_frame(FrameObject &f) {
  // Already released counts as done, which makes release() and the end of a with block repeatable
  // in either order.
  if (!f.frame) return true;
  // Read before the reset, which gives up this share. Each live plane exporter adds one: with two
  // arrays from two accesses to luma the count is 3, so the answer is False and the planes wait
  // for both arrays.
  const bool alone = f.frame.use_count() == 1;
  f.frame.reset();
  return alone;
}

// ---- the Frame's per-frame calls, as plain slots ------------------------------
// The planes, the with block and release() run for every frame: they are
// installed on the bound class as plain descriptors, which skip the
// binding's general argument dispatch.

FrameObject &frame_of(PyObject *self) {
  // Reads the C++ pointer straight from pybind11's instance layout. With the simple layout the
  // value pointer is the first slot; other layouts, such as a Python class deriving from several
  // bound classes, take the general cast. self must be a Frame, which the descriptors check before
  // they call a slot.
  auto *inst = reinterpret_cast<py::detail::instance *>(self);
  if (inst->simple_layout) return *static_cast<FrameObject *>(inst->simple_value_holder[0]);
  return py::handle(self).cast<FrameObject &>();
}

// For slots that the interpreter calls directly, where no binding layer catches C++ exceptions.
// Each one becomes a pending Python error and a null result, the C convention for failure. Being
// noexcept, it ends the process for anything thrown that is not a std::exception.
template <class Body>
PyObject *guarded(Body &&body) noexcept {
  // The two pybind11 types derive from std::exception, so they are caught first; in another order
  // a ValueError or a pending Python error would turn into a RuntimeError.
  try {
    return body();
  } catch (py::error_already_set &e) {
    e.restore();
  } catch (const py::builtin_exception &e) {
    e.set_error();
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// Indexed by the plane number and put into the message of held(), as in "cannot use the luma of a
// released frame".
const char *const kPlaneNames[3] = {"the luma", "the Cb plane", "the Cr plane"};

// The getter behind luma, cb and cr. which is not an address but the plane number 0, 1 or 2,
// stored as a pointer in the descriptor table.
PyObject *get_plane(PyObject *self, void *which) {
  return guarded([&] {
    const auto index = reinterpret_cast<std::uintptr_t>(which);
    FrameObject &f = frame_of(self);
    // Asked before the colour test, so a released luma-only frame reports the release and not the
    // lack of chroma.
    const SharedFrame &frame = f.held(kPlaneNames[index]);
    if (index > 0 && !f.colour) throw py::value_error(framefeed::detail::kNoChroma);
    const framefeed::PlaneView v = index == 0   ? frame->luma()
                                   : index == 1 ? frame->cb()
                                                : frame->cr();
    // release() passes the new reference to the interpreter; without it the array would be
    // destroyed on return.
    return plane_array(self, f, v).release().ptr();
  });
}

PyObject *frame_enter(PyObject *self, PyObject *) {
  Py_INCREF(self);
  return self;
}

// The exception details that Python passes are ignored, and False tells it not to swallow an
// exception raised inside the with block.
PyObject *frame_exit(PyObject *self, PyObject *const *, Py_ssize_t) {
  release_frame(frame_of(self));
  Py_RETURN_FALSE;
}

PyObject *frame_release(PyObject *self, PyObject *) {
  return PyBool_FromLong(release_frame(frame_of(self)) ? 1 : 0);
}

// Static storage is required, since a descriptor keeps a pointer to its entry. There is no null
// entry at the end, because install_frame_slots walks the array itself and the table is not given
// to a type as tp_getset.
PyGetSetDef g_plane_getters[] = {
    {"luma", get_plane, nullptr, R"doc(The luma plane: a read-only numpy uint8 array.

Shape (height, width), strides (stride, 1): the library's plane itself, not a
copy. Each access makes a new array on the same memory; each array keeps the
frame's planes until it is gone. ValueError once the frame is released.)doc",
     reinterpret_cast<void *>(std::uintptr_t{0})},
    {"cb", get_plane, nullptr, R"doc(The Cb plane of a colour frame: a read-only numpy uint8 array.

Shape (height, width // 2), strides[0] the chroma row pitch (the
raster-memory library's alignment of width // 2). ValueError for a luma-only
frame (colour comes from a /dev/ycbcr Loader made with colour=True) or once
the frame is released.)doc",
     reinterpret_cast<void *>(std::uintptr_t{1})},
    {"cr", get_plane, nullptr, "The Cr plane of a colour frame, as cb.",
     reinterpret_cast<void *>(std::uintptr_t{2})},
};

// As above, descriptors point into this table. __exit__ has the fast-call signature, so its
// pointer goes through a generic function type to fit the table, and METH_FASTCALL makes the
// interpreter call it with its real arguments.
PyMethodDef g_frame_methods[] = {
    {"release", frame_release, METH_NOARGS, R"doc(release() -> bool

Gives up the frame's hold on its planes. True when they went back to the
library now; False when arrays on them still live: the planes then go back
with the last of those. Later calls do nothing and answer True. A released
frame keeps its sizes, time and metadata, but makes no arrays.)doc"},
    {"__enter__", frame_enter, METH_NOARGS, "The frame itself."},
    {"__exit__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(frame_exit)),
     METH_FASTCALL, "release()"},
};

// Adds the slots as attributes of the class that pybind11 has already created, so cls must be
// finished as a type. A null descriptor or a failed assignment leaves a Python error set, which
// the throw carries out of the module's initialisation.
void install_frame_slots(py::handle cls) {
  auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
  for (PyGetSetDef &def : g_plane_getters) {
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &def));
    if (!descr || PyObject_SetAttrString(cls.ptr(), def.name, descr.ptr()) != 0)
      throw py::error_already_set();
  }
  for (PyMethodDef &def : g_frame_methods) {
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &def));
    if (!descr || PyObject_SetAttrString(cls.ptr(), def.ml_name, descr.ptr()) != 0)
      throw py::error_already_set();
  }
}

py::dict metadata_of(const FrameObject &f) { return metadata_dict(f.metadata); }

// Reads only the copied descriptor, so it works after release too, giving for example
// "<framefeed.Frame 640x480 luma from /dev/vca at 5 ns, released>".
std::string frame_repr(const FrameObject &f) {
  std::string text = "<framefeed.Frame " + std::to_string(f.image.width) + "x" +
                     std::to_string(f.image.height) + (f.colour ? " colour" : " luma") + " from " +
                     *f.device + " at " + std::to_string(f.image.timestamp) + " ns";
  return text + (f.frame ? ">" : ", released>");
}

// ---- loaders -----------------------------------------------------------------

struct LoaderObject {
  // Declared before loader so that destruction, which runs in reverse, takes the loader down
  // first; close_loader keeps the same order.
  std::optional<framefeed::Library> library;
  framefeed::Loader loader;
  std::shared_ptr<const std::string> device;
  std::string resolution;
  bool colour = false;
  // Set by close_loader and not cleared again. It lets a load that ends with ECANCELED tell a
  // close, reported as ValueError, from a plain wake(), reported as Woken.
  bool closing = false;
  // Slices of longer loads that timed out: the library counts each as a
  // time-out of its own, stats() leaves them out.
  std::uint64_t passed_slices = 0;
  // A load in progress; set and cleared with the GIL held, waited for under
  // the mutex by close() on another thread.
  bool busy = false;
  // busy is written under both the GIL and this mutex. Code holding the GIL may therefore read it
  // without the mutex, as claim() does, while close_loader's wait reads it under the mutex alone.
  std::mutex mutex;
  std::condition_variable idle;

  void check_open() const {
    if (!loader) throw py::value_error("the loader of " + *device + " is closed");
  }
  // The test and the set form one step for Python threads because the GIL is held throughout. A
  // second load is refused at once rather than queued.
  void claim() {
    check_open();
    if (busy)
      throw std::runtime_error("the loader of " + *device +
                               " is already loading on another thread (one load at a time)");
    std::lock_guard<std::mutex> lock(mutex);
    busy = true;
  }
  void unclaim() {
    {
      // Clearing the flag under the mutex closes the gap between a waiter's look at busy and its
      // going to sleep; otherwise the notification could fall into that gap and be missed.
      std::lock_guard<std::mutex> lock(mutex);
      busy = false;
    }
    idle.notify_all();
  }
};

// Claims loaders for one call and gives them back however it ends.
class Claims {
 public:
  explicit Claims(LoaderObject &one) {
    one.claim();
    one_ = &one;
  }
  explicit Claims(const std::vector<LoaderObject *> &loaders) {
    for (LoaderObject *l : loaders) {
      l->claim();
      more_.push_back(l);
    }
  }
  // A copy would unclaim the same loader a second time, possibly while another thread's load has
  // it.
  Claims(const Claims &) = delete;
  Claims &operator=(const Claims &) = delete;
  ~Claims() {
    if (one_) one_->unclaim();
    for (LoaderObject *l : more_) l->unclaim();
  }

 private:
  LoaderObject *one_ = nullptr;
  std::vector<LoaderObject *> more_;
};

std::unique_ptr<LoaderObject> make_loader(const std::string &device, const std::string &resolution,
                                          bool colour) {
  reasons_install();
  auto l = std::make_unique<LoaderObject>();
  l->device = std::make_shared<const std::string>(device);
  l->resolution = resolution;
  l->colour = colour;
  int err = 0;
  std::string reason;
  {
    // Opening may take time, so other Python threads run meanwhile. Inside this block only C++
    // values are touched; the failure is kept in err and reason and raised after the block, once
    // the GIL is back.
    py::gil_scoped_release unlocked;
    reasons_begin();
    auto library = framefeed::Library::open();
    if (!library) {
      err = EIO;
      reason = reason_or(library.error());
    } else {
      // Cleared so that a value left by an earlier call is not taken for the cause, and read right
      // after create, before another call can change it.
      errno = 0;
      auto loader = framefeed::Loader::create(*library, device, resolution, colour);
      err = errno;
      if (loader) {
        l->library.emplace(std::move(*library));
        l->loader = std::move(*loader);
      } else {
        // A known device refused its settings; another name is no device.
        if (err == 0) err = ldr_device_kind(device.c_str()) != 0 ? EINVAL : ENODEV;
        reason = reason_or(loader.error());
      }
    }
  }
  // The loader is the test, not err: errno may be non-zero after a successful create, and a
  // library that did not open leaves the loader empty as well.
  if (!l->loader) raise_os(g_error, err, reason);
  return l;
}

// A whole wait as slices of at most kSliceMs; between them the GIL is taken
// and signals are looked at. load(duration) is one slice: the library's load,
// whose result goes to got. Answers 0 with got set, or the errno of the last
// slice, whose reason (the library's) goes to reason. passed() runs, with the
// GIL, after each slice that timed out before the deadline: the library
// counted a time-out the caller never saw.
template <class Load, class Passed, class Value>
int sliced_wait(std::optional<double> timeout, Load load, Passed passed, std::optional<Value> &got,
                std::string &reason) {
  // Stays empty for a timeout of None, and the loop then ends only by a result, an error other
  // than a time-out, or a signal handler that raises.
  std::optional<Clock::time_point> deadline;
  if (timeout) {
    // NaN needs its own test, since every comparison with it is false and it would pass the check
    // for negative values.
    if (std::isnan(*timeout) || *timeout < 0)
      throw py::value_error("timeout must be None or a number of seconds, 0 or more");
    // Keeps the conversion in range: 1e9 seconds are 1e18 nanoseconds, which fit a 64-bit count
    // with its limit near 9.2e18, while infinity or 1e12 seconds would overflow it. The cap is
    // still more than 30 years.
    const double capped = std::min(*timeout, 1e9);
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capped));
  }
  for (;;) {
    int slice = kSliceMs;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      // Recomputed each round from the fixed deadline, so delays in taking the GIL or in signal
      // handlers do not add up. A timeout of 0.12 s gives slices of about 50, 50 and 20 ms; 0
      // gives one slice of 0 ms, which only looks.
      const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      // Rounded up, so that a slice never ends just before the deadline.
      const long long ms = left_us <= 0 ? 0 : (left_us + 999) / 1000;
      // With 19300 microseconds left, the rounding gives (19300 + 999) / 1000 = 20 ms, below the
      // limit of 50 and used as it is. Taking the minimum before the cast keeps a long wait from
      // overflowing int.
      slice = static_cast<int>(std::min<long long>(ms, kSliceMs));
    }
    int answer;
    {
      py::gil_scoped_release unlocked;
      reasons_begin();
      auto result = load(std::chrono::milliseconds(slice));
      if (result) {
        // Moves only C++ objects, so it needs no GIL. Leaving the block takes the GIL again before
        // the caller turns the result into Python objects.
        got.emplace(std::move(*result));
        return 0;
      }
      reason = reason_or(result.error());
      // An error whose code is 0 becomes EIO, because 0 is this function's answer for success.
      answer = result.code().value() != 0 ? result.code().value() : EIO;
    }
    // A wake or a failure ends the whole wait; only a time-out may lead to another slice.
    if (answer != ETIMEDOUT) return answer;
    // Tested before passed(), because the slice that reaches the deadline is the time-out the
    // caller does see. In a wait of 0.12 s that takes three slices, the library counts 3, passed()
    // runs twice, and stats() shows 3 - 2 = 1.
    if (deadline && Clock::now() >= *deadline) return ETIMEDOUT;
    passed();
    // Comes after passed(), so a wait ended by Ctrl-C has its last slice discounted too. Python
    // runs signal handlers on the main thread only; on other threads this finds nothing to do.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
}

// Turns the errno from sliced_wait into the matching exception. A time-out gets its own text with
// the caller's whole timeout, such as "no frame from /dev/vca within 0.5 s", since the library was
// only asked for the last slice.
[[noreturn]] void raise_load_error(int err, const std::string &what, std::optional<double> timeout,
                                   const std::string &reason) {
  if (err == ETIMEDOUT) {
    std::string text = "no frame from " + what;
    if (timeout) {
      char within[48];
      std::snprintf(within, sizeof within, " within %g s", *timeout);
      text += within;
    }
    raise_os(g_timeout, ETIMEDOUT, text);
  }
  if (err == ECANCELED) raise_os(g_woken, ECANCELED, "the wait for " + what + " was woken");
  raise_os(g_error, err, reason);
}

// Turns a delivered frame into a Python Frame. Needs the GIL, and takes the frame over.
py::object frame_object(const LoaderObject &l, framefeed::Frame &&frame) {
  auto f = std::make_unique<FrameObject>();
  // This and the other reads of frame must stay ahead of the move below, which takes its contents
  // away.
  f->metadata = collect_metadata(l.loader, frame);
  f->image = frame.raw();
  f->device = l.device;
  f->pass_through = frame.pass_through();
  f->colour = frame.has_colour();
  f->frame = std::make_shared<framefeed::Frame>(std::move(frame));
  // The Python object takes over the FrameObject, so the Frame's end also ends its share of the
  // planes.
  return py::cast(std::move(f));
}

py::object load(LoaderObject &l, std::optional<double> timeout) {
  // Held until the function returns or throws, so the loader stays busy until the frame object
  // exists or the error is set, and close_loader on another thread cannot replace the loader
  // before that.
  Claims claims(l);
  std::optional<framefeed::Frame> got;
  std::string reason;
  const int answer = sliced_wait(
      timeout, [&](std::chrono::milliseconds ms) { return l.loader.load(ms); },
      [&] { ++l.passed_slices; }, got, reason);
  if (got) return frame_object(l, std::move(*got));
  // close_loader sets closing before it wakes the loader, so the flag is already visible when the
  // cancelled wait comes back here.
  if (answer == ECANCELED && l.closing)
    throw py::value_error("the loader of " + *l.device + " was closed during the load");
  raise_load_error(answer, *l.device, timeout, reason);
}

py::list load_any(const py::sequence &items, std::optional<double> timeout) {
  std::vector<LoaderObject *> loaders;
  std::vector<framefeed::Loader *> raw;
  for (py::handle item : items) {
    LoaderObject *l = nullptr;
    try {
      l = &item.cast<LoaderObject &>();
    } catch (const py::cast_error &) {
      throw py::type_error("load_any takes Loader objects");
    }
    // Without this check the second claim would find the loader busy from the first and blame a
    // load on another thread.
    if (std::find(loaders.begin(), loaders.end(), l) != loaders.end())
      throw py::value_error("load_any: the loader of " + *l->device + " is listed twice");
    // loaders and raw are filled in step, so that entry i of the result's frames belongs to
    // loaders[i].
    loaders.push_back(l);
    raw.push_back(&l->loader);
  }
  if (loaders.empty()) throw py::value_error("load_any needs at least one loader");
  Claims claims(loaders);
  std::optional<framefeed::Frames> got;
  std::string reason;
  const int answer = sliced_wait(
      timeout, [&](std::chrono::milliseconds ms) { return framefeed::load_any(raw, ms); },
      [&] {
        // One slice waits on all the loaders together, so one that times out is discounted from
        // each of them.
        for (LoaderObject *l : loaders) ++l->passed_slices;
      },
      got, reason);
  // A closed loader is looked for first, so that the message names the one that was closed; any
  // other end of the wait is reported for the group.
  if (!got) {
    for (LoaderObject *l : loaders)
      if (answer == ECANCELED && l->closing)
        throw py::value_error("the loader of " + *l->device + " was closed during the load");
    raise_load_error(answer, loaders.size() == 1 ? *loaders[0]->device : "any of the loaders",
                     timeout, reason);
  }
  py::list out;
  for (std::size_t i = 0; i < loaders.size(); ++i) {
    framefeed::Frame &frame = got->frames[i];
    // An empty frame means this loader had nothing when the wait ended; it becomes None to keep
    // the list in step with the arguments.
    out.append(frame ? frame_object(*loaders[i], std::move(frame)) : py::none());
  }
  return out;
}

void close_loader(LoaderObject &l) {
  if (!l.loader) return;
  // Must precede the wake below, or the woken load could report Woken instead of the close.
  l.closing = true;
  // busy is read again with the GIL after each wait, because claim() does not look at closing:
  // another thread may start a new load in between, which then has to be woken as well.
  while (l.busy) {
    // A load on another thread: end it, and wait for it to let go.
    l.loader.wake();
    // The load needs the GIL to finish and unclaim, so waiting with it held would block both
    // threads for good. Being declared before lock, it is destroyed after it: the mutex is free
    // before the GIL is asked for, so a thread in unclaim() that holds the GIL can always get the
    // mutex.
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> lock(l.mutex);
    l.idle.wait_for(lock, std::chrono::milliseconds(kSliceMs), [&] { return !l.busy; });
  }
  // Pass-through frames still out keep the C loader until the last is gone.
  l.loader = framefeed::Loader();
  // After the loader, which was created from this library.
  l.library.reset();
}

std::string loader_repr(const LoaderObject &l) {
  return "<framefeed.Loader " + *l.device + " " + l.resolution + (l.colour ? " colour" : "") +
         (l.loader ? ">" : ", closed>");
}

// ---- colour conversions -------------------------------------------------------

// A uint8 image of height x width x channels whose pixels are packed and whose
// rows are evenly spaced: C-contiguous, or rows of a larger image.
struct Packed {
  // Owns the buffer request and so keeps the pixels in place. It must outlive the conversion that
  // uses its pointer, and be destroyed with the GIL held, so the converters keep it outside the
  // block that releases the GIL.
  py::buffer_info info;
  std::int32_t width = 0, height = 0, stride = 0;
};

// Checks a Python object before its raw pointer goes to the C converters, which see only a
// pointer, a stride and a size. Every refusal is a ValueError that names the argument through
// what.
Packed packed_image(py::handle object, const char *what, bool writable) {
  if (!PyObject_CheckBuffer(object.ptr()))
    throw py::value_error(std::string(what) + " must be a uint8 array of height x width x 3");
  Packed p;
  try {
    // Asks for shape, strides and format, and for write access if writable. The exporter's own
    // error, for example for a read-only array, is replaced by one that says what is expected.
    p.info = py::reinterpret_borrow<py::buffer>(object).request(writable);
  } catch (py::error_already_set &) {
    throw py::value_error(std::string(what) + (writable ? " must be a writable" : " must be a") +
                          " uint8 array of height x width x 3 with evenly spaced rows");
  }
  const py::buffer_info &b = p.info;
  // The item size alone is not enough, since int8 and bool also take one byte. The byte-order
  // prefixes are accepted because order means nothing for single bytes.
  const bool uint8 = b.itemsize == 1 && (b.format == "B" || b.format == "=B" || b.format == "<B" ||
                                         b.format == ">B" || b.format == "|B");
  if (!uint8 || b.ndim != 3 || b.shape[2] != 3)
    throw py::value_error(std::string(what) + " must be a uint8 array of height x width x 3");
  // INT32_MAX / 3 is 715827882, so three bytes per pixel still fit a 32-bit row length, and the
  // narrowing casts at the end lose nothing.
  if (b.shape[0] < 1 || b.shape[1] < 1 || b.shape[0] > INT32_MAX || b.shape[1] > INT32_MAX / 3)
    throw py::value_error(std::string(what) + " must hold at least one pixel");
  // 100 columns cut from a 640-wide image have strides (1920, 3, 1) and pass, as 1920 is at least
  // 300. Every second column gives 6 in the middle, channels reversed by slicing give -1 at the
  // end, and rows flipped upside down give a negative first stride; all three are refused.
  if (b.strides[2] != 1 || b.strides[1] != 3 || b.strides[0] < 3 * b.shape[1] ||
      b.strides[0] > INT32_MAX)
    throw py::value_error(std::string(what) +
                          " must hold its pixels packed, 3 bytes apart, in rows at least as long "
                          "as the image (C-contiguous, or rows of a larger image)");
  p.width = static_cast<std::int32_t>(b.shape[1]);
  p.height = static_cast<std::int32_t>(b.shape[0]);
  p.stride = static_cast<std::int32_t>(b.strides[0]);
  return p;
}

py::object to_packed(FrameObject &f, py::object out, int packing) {
  // A copy rather than the reference that held() returns: another thread may call release() while
  // the GIL is out below, and this share then keeps the planes in place.
  const SharedFrame frame = f.held("the planes");  // held through the conversion
  if (!f.colour) throw py::value_error(framefeed::detail::kNoChroma);
  const std::int32_t w = f.image.width, h = f.image.height;
  if (out.is_none()) out = new_array(py::make_tuple(h, w, 3));
  // A fresh array takes the same path as one from the caller, so the stride has a single source: 3
  // * w for a new array, the larger image's row length for a slice.
  Packed dst = packed_image(out, "out", true);
  // The size must match exactly, because the converter is told the frame's w and h and would write
  // past a smaller image.
  if (dst.width != w || dst.height != h)
    throw py::value_error("out must be " + std::to_string(h) + " x " + std::to_string(w) +
                          " x 3, the frame's size; it is " + std::to_string(dst.height) + " x " +
                          std::to_string(dst.width) + " x 3");
  const framefeed::PlaneView y = frame->luma(), cb = frame->cb(), cr = frame->cr();
  int rc;
  {
    // The converter works on plain memory, so other Python threads may run. No Python object may
    // be touched until the block ends, and rc is examined after it.
    py::gil_scoped_release unlocked;
    rc =
        cspace_ycbcr422_to_packed_u8(static_cast<std::uint8_t *>(dst.info.ptr), dst.stride, packing,
                                     y.data, y.pitch, cb.data, cb.pitch, cr.data, cr.pitch, w, h);
  }
  if (rc != 0) throw py::value_error("the converter refused the frame's planes");
  return out;
}

// The reverse direction makes three planes of full size, with no chroma subsampling, so they do
// not have the shape of a colour frame's cb and cr.
py::tuple from_packed(py::object image, int packing) {
  Packed src = packed_image(image, "the image", false);
  const std::int32_t w = src.width, h = src.height;
  py::object y = new_array(py::make_tuple(h, w));
  py::object cb = new_array(py::make_tuple(h, w));
  py::object cr = new_array(py::make_tuple(h, w));
  // Writable views that pin the new arrays during the conversion. numpy.empty returns C-contiguous
  // arrays, so a row of each plane is exactly w bytes, the stride passed below.
  py::buffer_info yb = py::buffer(y).request(true), cbb = py::buffer(cb).request(true),
                  crb = py::buffer(cr).request(true);
  int rc;
  {
    py::gil_scoped_release unlocked;
    rc = cspace_packed_to_ycbcr_u8(
        static_cast<std::uint8_t *>(yb.ptr), w, static_cast<std::uint8_t *>(cbb.ptr), w,
        static_cast<std::uint8_t *>(crb.ptr), w, static_cast<const std::uint8_t *>(src.info.ptr),
        src.stride, packing, w, h);
  }
  if (rc != 0) throw py::value_error("the converter refused the image");
  return py::make_tuple(y, cb, cr);
}

}  // namespace
}  // namespace ffpy

// Runs once at import. Error has to exist before the types derived from it, and the plane type has
// to be ready before a frame can make arrays.
PYBIND11_MODULE(_framefeed, m) {
  using namespace ffpy;
  m.doc() = "framefeed's native layer; use the package framefeed, which documents it.";

  g_error = add_error(m, "Error",
                      "A failure of the library, an OSError: errno holds the cause, strerror the "
                      "library's own reason.",
                      PyExc_OSError);
  // Both bases derive from OSError, so an except clause for Error, TimeoutError or OSError catches
  // a time-out. The tuple can be dropped once the type is made, as the type keeps its own
  // reference.
  PyObject *timeout_bases = PyTuple_Pack(2, g_error, PyExc_TimeoutError);
  if (!timeout_bases) throw py::error_already_set();
  g_timeout = add_error(m, "FrameTimeout",
                        "No frame came within the time-out (errno ETIMEDOUT); also a TimeoutError. "
                        "The loader stays as it was: the next load gets the next frame.",
                        timeout_bases);
  Py_DECREF(timeout_bases);
  g_woken = add_error(m, "Woken",
                      "Loader.wake() ended the wait (errno ECANCELED). The loader stays as it "
                      "was: the next load gets the next frame.",
                      g_error);

  // Fills the inherited slots, among them the tp_alloc that plane_array calls. The type is not
  // added to the module.
  if (PyType_Ready(&g_plane_type) < 0) throw py::error_already_set();

  // No constructor is bound, so calling Frame from Python raises TypeError; instances come from
  // frame_object alone.
  py::class_<FrameObject> frame_class(m, "Frame",
                                      R"doc(One frame of a Loader, holding the library's planes.

Made by Loader.load() and load_any(), never directly. A context manager: the
with block's end releases it. The arrays of luma, cb and cr are the planes
themselves (no copy), read-only; each keeps the frame alive, and the planes go
back to the library exactly once, when the frame is released or gone and no
array on them is left, on whichever thread that happens, also after the
loader is closed.

Sizes: width, height and stride describe the luma as delivered (read them
rather than the size asked for); scale counts the doublings of an encoder
size (0 on /dev/vca).)doc");
  install_frame_slots(frame_class);
  frame_class
      .def_property_readonly(
          "width", [](const FrameObject &f) { return f.image.width; }, "Luma samples per row.")
      .def_property_readonly(
          "height", [](const FrameObject &f) { return f.image.height; }, "Rows of every plane.")
      .def_property_readonly(
          "stride", [](const FrameObject &f) { return f.image.stride; },
          "Bytes between luma rows (luma.strides[0]).")
      .def_property_readonly(
          "scale", [](const FrameObject &f) { return f.image.scale; },
          "/dev/ycbcr: how often the size asked for was doubled; /dev/vca: 0.")
      .def_property_readonly(
          "timestamp_ns", [](const FrameObject &f) { return f.image.timestamp; },
          "Capture time: nanoseconds since the epoch of the realtime clock (time.time_ns()).")
      .def_property_readonly(
          "device", [](const FrameObject &f) { return *f.device; },
          "The device of the Loader that loaded the frame.")
      .def_property_readonly(
          "colour", [](const FrameObject &f) { return f.colour; },
          "True when the frame has chroma planes (cb, cr).")
      .def_property_readonly(
          "pass_through", [](const FrameObject &f) { return f.pass_through; },
          "True for a frame in the driver's own buffer (/dev/vca resolution with \"@\").")
      .def_property_readonly(
          "released", [](const FrameObject &f) { return !f.frame; },
          "True once release() ran (arrays made before may still hold the planes).")
      .def_property_readonly("metadata", &metadata_of, R"doc(Facts about the frame, as a new dict.

Taken when the frame was loaded; integers keyed by name:
  sequence      0 for the loader's first frame, then + 1 + missed per frame;
  missed        frames estimated as missed since the previous delivered one;
  timestamp_ns  the capture time on the realtime clock (as timestamp_ns);
  capture_ns    the same instant on the driver's own (monotonic) clock;
  delivered_ns  the realtime clock when the load returned: the delay is
                delivered_ns - timestamp_ns;
  interval_ns   the measured frame interval; 0 while unknown.)doc")
      .def("__repr__", &frame_repr)
      .def("_plane_address", [](const FrameObject &f, int index) {
        if (index < 0 || index > 2) throw py::index_error("plane 0, 1 or 2");
        // The bare number keeps nothing alive: it means something only while the Frame or one of
        // its arrays still holds the planes.
        return reinterpret_cast<std::uintptr_t>(f.held("the planes")->raw().data[index]);
      });

  py::class_<LoaderObject>(m, "Loader", R"doc(Loader(device, resolution="640x480", colour=False)

Frames of one capture device: "/dev/vca" (luma) or "/dev/ycbcr" (4:2:2
YCbCr; colour=True adds the chroma planes). resolution is "WIDTHxHEIGHT"; on
/dev/vca a "!" enables the prescaler and an "@" hands out the driver's own
buffers (pass-through) instead of copies. The device may deliver another size
than asked for: read each Frame's width, height and stride.

Raises Error (an OSError: errno and the library's reason) when the device
cannot be opened at that size, e.g. ENOENT without a camera driver (on a PC,
run in front of the virtual camera: LD_PRELOAD=libvcam.so).

A context manager: the with block's end closes it. One load at a time per
loader; wake() may come from any thread. Pass-through frames still out when
it closes keep the device until the last of them is released.)doc")
      .def(py::init(&make_loader), py::arg("device"), py::arg("resolution") = "640x480",
           py::arg("colour") = false)
      .def("load", &load, py::arg("timeout") = py::none(), R"doc(load(timeout=None) -> Frame

Waits for the next frame: at most timeout seconds (0 only looks; None without
limit). The wait releases the GIL. Raises
  FrameTimeout (a TimeoutError, errno ETIMEDOUT) when none came in time;
  Woken (errno ECANCELED) when wake() ended the wait, or came before it;
  KeyboardInterrupt on Ctrl-C (within 0.1 s), as other signal handlers' errors;
  Error with the errno and the library's reason for a failure.
After a time-out, a wake or a signal the loader is as before: the request
made of the driver stays, and the next load gets its frame.)doc")
      .def(
          "wake",
          [](LoaderObject &l) {
            // Takes no claim, because its main use is to end a load that has the loader claimed on
            // another thread.
            l.check_open();
            l.loader.wake();
          },
          R"doc(wake()

Ends the load in progress (on any other thread), or else the next one, with
Woken. Several wakes before a load end that one load only.)doc")
      .def(
          "fileno",
          [](LoaderObject &l) {
            l.check_open();
            reasons_begin();
            const int fd = l.loader.wait_fd();
            if (fd < 0) raise_os(g_error, errno ? errno : EIO, reason_or("no wait descriptor"));
            return fd;
          },
          R"doc(fileno() -> int

A descriptor for selectors and asyncio (loop.add_reader) to watch for
reading: readable when load(timeout=0) would answer at once, with a frame or
Woken. It turns readable when the frame of an armed request is there: arm()
makes the request, and a load that ended without its frame (FrameTimeout,
Woken) leaves it armed; a load that delivers a frame leaves nothing armed.
An event loop calls arm() once, then on each readiness takes one frame with
load(timeout=0) (FrameTimeout: not there yet, still armed), works on it and
calls arm() for the next; each readiness then costs one frame's work, however
slow, and the loop serves everything else in between. Never read, write or
close it: it belongs to the loader and is closed with it.)doc")
      .def(
          "arm",
          [](LoaderObject &l) {
            // Claimed like a load, so a request cannot be made while another thread waits on the
            // same loader; that case raises RuntimeError.
            Claims claims(l);
            reasons_begin();
            framefeed::Status armed = l.loader.arm();
            if (!armed) raise_os(g_error, errno ? errno : EIO, reason_or(armed.error()));
          },
          R"doc(arm()

Makes the next request of the driver and returns at once, without a frame:
the next load takes that request's frame, and fileno() turns readable when it
is there. A request already armed stays (it is never made twice); a wake
stays for the next load. Raises Error when the request fails. An event loop
arms the first frame, then on each readiness takes one frame with
load(timeout=0) and arms the next after its work (see fileno()).)doc")
      .def("close", &close_loader, R"doc(close()

Closes the loader; later calls do nothing. A load waiting on another thread is
woken and ends with ValueError. Frames already loaded stay valid.)doc")
      .def(
          "__enter__", [](py::object self) { return self; }, "The loader itself.")
      .def(
          "__exit__",
          [](LoaderObject &l, py::args) {
            // Ignores the exception details, and the False that follows lets an exception from the
            // with block go on.
            close_loader(l);
            return false;
          },
          "close()")
      .def("__repr__", &loader_repr)
      .def_property_readonly(
          "device", [](const LoaderObject &l) { return *l.device; }, "The device path.")
      .def_property_readonly(
          "resolution", [](const LoaderObject &l) { return l.resolution; },
          "The resolution asked for.")
      .def_property_readonly(
          "colour", [](const LoaderObject &l) { return l.colour; }, "Chroma planes asked for.")
      .def_property_readonly(
          "pass_through", [](const LoaderObject &l) { return l.loader.pass_through(); },
          "True when frames are the driver's own buffers.")
      .def_property_readonly(
          "closed", [](const LoaderObject &l) { return !l.loader; }, "True once closed.")
      .def(
          "stats",
          [](const LoaderObject &l) {
            // The totals are read from the C++ loader, which close_loader replaces with an empty
            // one, so they have to be fetched before closing.
            l.check_open();
            return stats_dict(l.loader, l.passed_slices);
          },
          R"doc(stats() -> dict

The loader's totals since it was made: 'delivered' frames, 'missed' frames
(the sum of their metadata's 'missed'), 'timeouts' and 'wakes' of timed
loads, and 'failures'.)doc");

  m.def("load_any", &load_any, py::arg("loaders"), py::arg("timeout") = py::none(),
        R"doc(load_any(loaders, timeout=None) -> list

One wait for several loaders: waits at most timeout seconds (None: without
limit) until at least one of them has a frame, and returns one entry per
loader in their order: its Frame, or None. Raises FrameTimeout, Woken (wake()
on any of them), KeyboardInterrupt and Error as Loader.load() does. A loader
that brought no frame keeps its request: its next load gets that frame.)doc");
  m.def(
      "to_bgr",
      [](FrameObject &f, py::object out) {
        // to_bgr and to_rgb differ only in this packing constant; checks, threading and conversion
        // are shared in to_packed.
        return to_packed(f, std::move(out), CSPACE_PACK_BGR24);
      },
      py::arg("frame"), py::arg("out") = py::none(), R"doc(to_bgr(frame, out=None) -> numpy array

The colour frame in BGR order (OpenCV's), through the library's exact
converter: a (height, width, 3) uint8 array, new or out filled. out may be
C-contiguous or rows of a larger image (pixels 3 bytes apart, rows evenly
spaced); ValueError for any other array, a luma-only or released frame.)doc");
  m.def(
      "to_rgb",
      [](FrameObject &f, py::object out) {
        return to_packed(f, std::move(out), CSPACE_PACK_RGB24);
      },
      py::arg("frame"), py::arg("out") = py::none(),
      "to_rgb(frame, out=None): as to_bgr, in RGB order.");
  // Unlike to_bgr it takes no out argument: from_packed makes three new planes on each call, and
  // the image is only read, so a read-only array will do.
  m.def(
      "from_bgr", [](py::object image) { return from_packed(std::move(image), CSPACE_PACK_BGR24); },
      py::arg("image"), R"doc(from_bgr(image) -> (y, cb, cr)

A BGR image (height, width, 3) uint8, C-contiguous or rows of a larger image,
as full-range YCbCr 4:4:4 through the library's exact converter: three new
(height, width) uint8 arrays. ValueError for other arrays.)doc");
  m.def(
      "from_rgb", [](py::object image) { return from_packed(std::move(image), CSPACE_PACK_RGB24); },
      py::arg("image"), "from_rgb(image) -> (y, cb, cr): as from_bgr, from RGB order.");
}
