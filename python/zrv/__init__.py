"""The zrv lossless video codec from Python.

zrv.open(path) reads a zrv AVI file: its info, and its frames as numpy
arrays in the layout asked for, in order or by index (a frame is decoded
from the key frame at or before it). zrv.write(path, frames, ...) codes
numpy frames into a zrv AVI file.

Layouts (each frame's array shape):
  "yv12"  a tuple of planes (Y (h, w), U (h/2, w/2), V (h/2, w/2)), YV12 streams
  "yuy2"  (h, w, 2): Y and the alternating U and V of each pixel, YUY2 streams
  "rgb", "bgr"  (h, w, 3), top row first; any stream but RGBA ones
  "rgba", "bgra"  (h, w, 4), top row first; RGBA streams
The default is the stream's own: "yv12", "yuy2", "rgb" or "rgba".

The C libraries libzrv.so.0 and libzrv-avi.so.0 are found as the system
finds libraries, or in the folder ZRV_LIBRARY_DIR names.
"""

import ctypes
import os
from fractions import Fraction

import numpy as np

__all__ = ["Error", "Reader", "open", "write", "version", "METHODS", "LAYOUTS"]

# ---- The C libraries ----------------------------------------------------------


def _load(name):
    folder = os.environ.get("ZRV_LIBRARY_DIR")
    return ctypes.CDLL(os.path.join(folder, name) if folder else name)


_lib = _load("libzrv.so.0")
_avi = _load("libzrv-avi.so.0")

_FORMAT_YUY2, _FORMAT_UYVY, _FORMAT_RGB24, _FORMAT_RGB32, _FORMAT_YV12 = range(5)
_FRAME_KEY = 1
_BUFFER_TOO_SMALL = 7

#: The methods by name (the stream's format byte).
METHODS = {
    "yuy2": 5,
    "rgb": 6,
    "rgba": 7,
    "yuy2-interlaced": 8,
    "rgb-interlaced": 9,
    "rgba-interlaced": 10,
    "yv12": 12,
    "yv12-interlaced": 13,
}
LAYOUTS = ("yv12", "yuy2", "rgb", "bgr", "rgba", "bgra")
_QUALITIES = {"lossless": 11, "colorspace": 12, "denoise": 13, "strong": 14}
_MODES = {"max-slow": 0, "max": 1, "balanced": 2, "speed": 3, "smallest": 5}


class _Picture(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("planes", ctypes.c_void_p * 3),
        ("strides", ctypes.c_ssize_t * 3),
    ]


class _Settings(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("quality", ctypes.c_int),
        ("mode", ctypes.c_int),
        ("model_number", ctypes.c_int),
        ("full_search", ctypes.c_int),
        ("smsad", ctypes.c_int),
        ("ppframe", ctypes.c_int),
        ("delta_frames", ctypes.c_int),
        ("key_frame_interval", ctypes.c_int),
        ("interlaced", ctypes.c_int),
        ("always_rgb", ctypes.c_int),
        ("denoise_threshold", ctypes.c_int),
        ("denoise_intensity", ctypes.c_double),
        ("threads", ctypes.c_int),
        ("frame_record", ctypes.c_int),
    ]


class _Info(ctypes.Structure):
    _fields_ = [
        ("method", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("rate_num", ctypes.c_int),
        ("rate_den", ctypes.c_int),
        ("frames", ctypes.c_int64),
        ("key_frames", ctypes.c_int64),
        ("file_bytes", ctypes.c_uint64),
    ]


_p = ctypes.POINTER
_vp, _sz, _int, _uint = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_uint


def _declare(lib, name, restype, *argtypes):
    f = getattr(lib, name)
    f.restype = restype
    f.argtypes = argtypes


_declare(_lib, "zrv_version_string", ctypes.c_char_p)
_declare(_lib, "zrv_error_string", ctypes.c_char_p, _int)
_declare(_lib, "zrv_method_name", ctypes.c_char_p, _int)
_declare(_lib, "zrv_method_format", _int, _int)
_declare(_lib, "zrv_settings_default", None, _p(_Settings))
_declare(_lib, "zrv_settings_apply_presets", _int, _p(_Settings))
_declare(_lib, "zrv_encoder_open", _int, _p(_vp), _int, _int, _int, _int, _p(_Settings))
_declare(_lib, "zrv_encoder_close", None, _vp)
_declare(_lib, "zrv_encoder_method", _int, _vp)
_declare(_lib, "zrv_encoder_max_chunk_bytes", _sz, _vp)
_declare(_lib, "zrv_encode", _int, _vp, _p(_Picture), _uint, _vp, _sz, _p(_sz), _p(_uint))
_declare(_lib, "zrv_decoder_open", _int, _p(_vp), _int, _int, _int, _int, _int)
_declare(_lib, "zrv_decoder_close", None, _vp)
_declare(_lib, "zrv_decode", _int, _vp, _vp, _sz, _uint, _p(_Picture), _p(_sz))
_declare(_avi, "zrv_avi_error_message", ctypes.c_char_p)
_declare(_avi, "zrv_avi_open", _int, _p(_vp), ctypes.c_char_p)
_declare(_avi, "zrv_avi_close", None, _vp)
_declare(_avi, "zrv_avi_get_info", _int, _vp, _p(_Info))
_declare(_avi, "zrv_avi_frame", _int, _vp, ctypes.c_int64, _p(_sz), _p(_uint))
_declare(_avi, "zrv_avi_key_frame_at", ctypes.c_int64, _vp, ctypes.c_int64)
_declare(_avi, "zrv_avi_read", _int, _vp, ctypes.c_int64, _vp, _sz, _p(_sz), _p(_uint))
_declare(_avi, "zrv_avi_create", _int, _p(_vp), ctypes.c_char_p, _int, _int, _int, _int, _int)
_declare(_avi, "zrv_avi_write", _int, _vp, _vp, _sz, _uint)
_declare(_avi, "zrv_avi_finish", _int, _vp)
_declare(_avi, "zrv_avi_writer_close", None, _vp)


class Error(Exception):
    """A refusal or failure of the codec or of a file; `code` is the C API's zrv_error."""

    def __init__(self, code, message=None):
        super().__init__(message or _lib.zrv_error_string(code).decode())
        self.code = code


def _check(code, avi=False):
    if code:
        text = _avi.zrv_avi_error_message().decode() if avi else ""
        raise Error(code, text or None)


def version():
    """The C library's version, "0.6.0"."""
    return _lib.zrv_version_string().decode()


def _plane(a):
    """A C-contiguous-row uint8 array's data pointer and row stride."""
    return a.ctypes.data, a.strides[0]


def _family(method):
    return {_FORMAT_YV12: "yv12", _FORMAT_YUY2: "yuy2", _FORMAT_RGB24: "rgb", _FORMAT_RGB32: "rgba"}[
        _lib.zrv_method_format(method)
    ]


# ---- Reading -------------------------------------------------------------------


class Reader:
    """A zrv AVI file open for reading (see zrv.open)."""

    def __init__(self, path, layout=None, threads=0):
        self._avi = _vp()
        _check(_avi.zrv_avi_open(ctypes.byref(self._avi), os.fsencode(path)), avi=True)
        self._decoder = _vp()
        try:
            info = _Info()
            _check(_avi.zrv_avi_get_info(self._avi, ctypes.byref(info)))
            self.path = path
            self.method = info.method
            self.method_name = _lib.zrv_method_name(info.method).decode()
            self.width, self.height = info.width, info.height
            self.rate = Fraction(info.rate_num, info.rate_den)
            self.frames = info.frames
            self.file_bytes = info.file_bytes
            family = _family(info.method)
            self.layout = layout or family
            allowed = {
                "yv12": ("yv12", "rgb", "bgr"),
                "yuy2": ("yuy2", "rgb", "bgr"),
                "rgb": ("rgb", "bgr"),
                "rgba": ("rgba", "bgra", "rgb", "bgr"),
            }[family]
            if self.layout not in allowed:
                raise Error(4, "a %s stream gives the layouts %s, not %r"
                            % (self.method_name, ", ".join(allowed), self.layout))
            if self.layout in ("yv12", "yuy2"):
                self._format = _FORMAT_YV12 if self.layout == "yv12" else _FORMAT_YUY2
            else:
                self._format = _FORMAT_RGB32 if family == "rgba" else _FORMAT_RGB24
            _check(_lib.zrv_decoder_open(ctypes.byref(self._decoder), info.method, self.width,
                                         self.height, self._format, threads))
            self._chunk = np.empty(max(4096, self.width * self.height * 6), np.uint8)
            self._next = -1  # the frame the decoder's state decodes next, or -1
            self._last = None  # the picture before self._next (for dropped frames)
        except BaseException:
            self.close()
            raise

    # The key flags of every frame, from the file's index.
    @property
    def key_frames(self):
        """The numbers of the key frames."""
        return [i for i in range(self.frames) if self.is_key(i)]

    def is_key(self, frame):
        size, flags = _sz(), _uint()
        _check(_avi.zrv_avi_frame(self._avi, frame, ctypes.byref(size), ctypes.byref(flags)))
        return bool(flags.value & _FRAME_KEY)

    def key_frame_at(self, frame):
        """The last key frame at or before `frame`, or -1."""
        return _avi.zrv_avi_key_frame_at(self._avi, frame)

    def _read(self, frame):
        """Reads frame `frame`'s chunk into self._chunk (grown as needed): its size and flags."""
        size, flags = _sz(), _uint()
        while True:
            code = _avi.zrv_avi_read(self._avi, frame, self._chunk.ctypes.data, self._chunk.size,
                                     ctypes.byref(size), ctypes.byref(flags))
            if code != _BUFFER_TOO_SMALL:
                break
            self._chunk = np.empty(size.value, np.uint8)
        _check(code, avi=True)
        return size.value, flags.value

    def chunk(self, frame):
        """Frame `frame`'s coded chunk and whether it is a key frame."""
        size, flags = self._read(frame)
        return self._chunk[:size].tobytes(), bool(flags & _FRAME_KEY)

    def _decode(self, frame):
        size, flags = self._read(frame)
        w, h = self.width, self.height
        if size == 0 and not flags & _FRAME_KEY:
            # A dropped frame shows the picture before it again.
            if self._last is None:
                raise Error(9, "frame %d of %s is dropped with no picture before it" % (frame, self.path))
            last = self._last
            return tuple(p.copy() for p in last) if isinstance(last, tuple) else last.copy()
        pic = _Picture(self._format, w, h)
        if self._format == _FORMAT_YV12:
            y, u, v = (np.empty((h, w), np.uint8), np.empty((h // 2, w // 2), np.uint8),
                       np.empty((h // 2, w // 2), np.uint8))
            out = (y, u, v)
            for i, a in enumerate(out):
                pic.planes[i], pic.strides[i] = _plane(a)
        else:
            depth = {_FORMAT_YUY2: 2, _FORMAT_RGB24: 3, _FORMAT_RGB32: 4}[self._format]
            out = np.empty((h, w, depth), np.uint8)
            pic.planes[0], pic.strides[0] = _plane(out)
        code = _lib.zrv_decode(self._decoder, self._chunk.ctypes.data, size, flags,
                               ctypes.byref(pic), None)
        if code:
            self._next = -1
            raise Error(code, "frame %d of %s: %s" % (frame, self.path,
                                                       _lib.zrv_error_string(code).decode()))
        return out

    def _shape(self, picture):
        layout = self.layout
        if layout in ("yv12", "yuy2", "bgr", "bgra"):
            return picture if layout != "bgr" or picture.shape[2] == 3 else picture[..., :3].copy()
        rgb = picture[..., 2::-1] if layout == "rgb" else picture[..., [2, 1, 0, 3]]
        return np.ascontiguousarray(rgb)

    def __len__(self):
        return self.frames

    def __getitem__(self, frame):
        """Frame `frame` (negative counts from the end), decoded from the key frame at or
        before it."""
        if frame < 0:
            frame += self.frames
        if not 0 <= frame < self.frames:
            raise IndexError("frame %d of %d" % (frame, self.frames))
        key = self.key_frame_at(frame)
        if key < 0:
            raise Error(9, "frame %d of %s has no key frame at or before it" % (frame, self.path))
        start = self._next if key < self._next <= frame else key
        picture = None
        for i in range(start, frame + 1):
            picture = self._decode(i)
            self._last, self._next = picture, i + 1
        return self._shape(picture)

    def __iter__(self):
        for i in range(self.frames):
            yield self[i]

    def close(self):
        if getattr(self, "_decoder", None):
            _lib.zrv_decoder_close(self._decoder)
            self._decoder = None
        if getattr(self, "_avi", None):
            _avi.zrv_avi_close(self._avi)
            self._avi = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def __repr__(self):
        return "<zrv.Reader %r: %s %dx%d, %d frames at %s fps, layout %s>" % (
            self.path, self.method_name, self.width, self.height, self.frames, self.rate, self.layout)


def open(path, layout=None, threads=0):  # noqa: A001 (as the builtin does for files)
    """Opens a zrv AVI file: a Reader, whose frames come as numpy arrays in `layout`
    (None: the stream's own), decoded on `threads` threads (0: as many as the hardware
    has, at most 8)."""
    return Reader(path, layout, threads)


# ---- Writing -------------------------------------------------------------------


def _layout_of(frame):
    if isinstance(frame, (tuple, list)) and len(frame) == 3:
        return "yv12"
    a = np.asarray(frame)
    if a.ndim == 3 and a.shape[2] in (2, 3, 4):
        return {2: "yuy2", 3: "rgb", 4: "rgba"}[a.shape[2]]
    raise ValueError("a frame is a tuple of Y, U and V planes or an (h, w, 2|3|4) array")


def _rows(a):
    a = np.asarray(a)
    if a.dtype != np.uint8:
        raise ValueError("frames hold uint8 samples")
    return a if a.strides[-1] == a.itemsize and (a.ndim < 3 or a.strides[1] == a.shape[2]) \
        else np.ascontiguousarray(a)


def write(path, frames, layout=None, rate=25, method=None, quality="lossless", mode="balanced",
          threads=0, **settings):
    """Codes `frames` (an iterable of numpy frames of one size, in `layout`; None: guessed
    from the first frame) into the zrv AVI file `path` at `rate` frames per second (a number
    or a Fraction). `method` (a name of METHODS or its number; None: the one the quality
    chooses for the input, the input's own family when lossless), `quality` (lossless,
    colorspace, denoise, strong), `mode` (max-slow, max, balanced, speed, smallest) and the detailed
    settings (model_number, full_search, smsad, ppframe, delta_frames, key_frame_interval,
    interlaced, denoise_threshold, denoise_intensity) are those of the driver's settings,
    the presets applied first. Returns the number of frames written."""
    s = _Settings()
    _lib.zrv_settings_default(ctypes.byref(s))
    s.quality = _QUALITIES.get(quality, quality)
    s.mode = _MODES.get(mode, mode)
    _lib.zrv_settings_apply_presets(ctypes.byref(s))
    s.threads = threads
    for name, value in settings.items():
        if name not in dict(_Settings._fields_) or name in ("size", "quality", "mode"):
            raise TypeError("write() has no setting %r" % name)
        setattr(s, name, value)
    method = METHODS.get(method, method) if method is not None else 0
    rate = Fraction(rate).limit_denominator(1 << 30)
    encoder, writer = _vp(), _vp()
    count = 0
    try:
        for frame in frames:
            if count == 0:
                layout = layout or _layout_of(frame)
                if layout not in LAYOUTS:
                    raise ValueError("layout %r is none of %s" % (layout, ", ".join(LAYOUTS)))
                first = _rows(frame[0] if layout == "yv12" else frame)
                h, w = first.shape[:2]
                fmt = {"yv12": _FORMAT_YV12, "yuy2": _FORMAT_YUY2, "rgb": _FORMAT_RGB24,
                       "bgr": _FORMAT_RGB24, "rgba": _FORMAT_RGB32, "bgra": _FORMAT_RGB32}[layout]
                _check(_lib.zrv_encoder_open(ctypes.byref(encoder), fmt, w, h, method,
                                             ctypes.byref(s)))
                chunk = np.empty(_lib.zrv_encoder_max_chunk_bytes(encoder), np.uint8)
                _check(_avi.zrv_avi_create(ctypes.byref(writer), os.fsencode(path),
                                           _lib.zrv_encoder_method(encoder), w, h,
                                           rate.numerator, rate.denominator), avi=True)
            pic = _Picture(fmt, w, h)
            if layout == "yv12":
                planes = [_rows(p) for p in frame]
                shapes = [(h, w), (h // 2, w // 2), (h // 2, w // 2)]
                if [p.shape for p in planes] != shapes:
                    raise ValueError("frame %d: YV12 planes of %s, not %s"
                                     % (count, [p.shape for p in planes], shapes))
                for i, p in enumerate(planes):
                    pic.planes[i], pic.strides[i] = _plane(p)
            else:
                a = _rows(frame)
                if layout == "rgb":
                    a = np.ascontiguousarray(a[..., ::-1])
                elif layout == "rgba":
                    a = np.ascontiguousarray(a[..., [2, 1, 0, 3]])
                depth = {"yuy2": 2, "rgb": 3, "bgr": 3, "rgba": 4, "bgra": 4}[layout]
                if a.shape != (h, w, depth):
                    raise ValueError("frame %d has the shape %s, not %s"
                                     % (count, a.shape, (h, w, depth)))
                planes = [a]
                pic.planes[0], pic.strides[0] = _plane(a)
            size, flags = _sz(), _uint()
            _check(_lib.zrv_encode(encoder, ctypes.byref(pic), 0, chunk.ctypes.data, chunk.size,
                                   ctypes.byref(size), ctypes.byref(flags)))
            _check(_avi.zrv_avi_write(writer, chunk.ctypes.data, size.value, flags.value), avi=True)
            count += 1
        if count == 0:
            raise ValueError("no frames to write")
        _check(_avi.zrv_avi_finish(writer), avi=True)
    finally:
        _lib.zrv_encoder_close(encoder)
        _avi.zrv_avi_writer_close(writer)
    return count
