/* zrv: a lossless video codec, as a C library (libzrv.so.0).
 *
 * An encoder turns pictures into chunks (one chunk a picture, each a key frame
 * or a delta frame); a decoder turns chunks back into pictures. The chunks are
 * byte for byte what the codec's Video for Windows driver writes for the same
 * pictures and settings, so they go into AVI files as the video stream of
 * FourCC "ZRVD" (see zrv/avi.h for reading and writing such files).
 *
 * Ownership: handles are made by the *_open functions and freed by the
 * matching *_close; every other pointer stays the caller's. The library keeps
 * no pointer to a caller's buffer past the call that received it, and it never
 * writes into a picture it was given to encode.
 *
 * Threads: a handle may be used from any thread, by one thread at a time;
 * different handles may be used at the same time from different threads. A
 * handle runs its work on a pool of worker threads of its own (the `threads`
 * setting), made at open and joined at close. Functions noted "any thread"
 * may be called from any thread at any time.
 *
 * Nothing is printed from inside the library: what it has to say goes to the
 * log callback (zrv_set_log_callback), or nowhere.
 *
 * C++ programs also get the zrv::api classes (zrv/zrv.hpp), a header-only
 * wrapper over these functions. */
#ifndef ZRV_ZRV_H
#define ZRV_ZRV_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || !defined(__GNUC__)
#define ZRV_API
#else
#define ZRV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

#define ZRV_VERSION_MAJOR 0
#define ZRV_VERSION_MINOR 6
#define ZRV_VERSION_PATCH 0
#define ZRV_VERSION_STRING "0.6.0"
/* (major << 16) | (minor << 8) | patch, as zrv_version() returns it. */
#define ZRV_VERSION_NUMBER \
  ((ZRV_VERSION_MAJOR << 16) | (ZRV_VERSION_MINOR << 8) | ZRV_VERSION_PATCH)
/* The shared library's ABI version (its SONAME is libzrv.so.ZRV_ABI_VERSION). */
#define ZRV_ABI_VERSION 0

/* The library's version, as ZRV_VERSION_NUMBER of the header it was built
 * with. Any thread. */
ZRV_API unsigned zrv_version(void);
/* "0.6.0". Any thread. */
ZRV_API const char* zrv_version_string(void);

/* ---- Constants ---------------------------------------------------------- */

/* "ZRVD" as a little-endian 32-bit FourCC: the AVI stream's handler and the
 * biCompression of its format record. */
#define ZRV_FOURCC 0x4456525Au
/* The stream's format record (the AVI 'strf' chunk): a 40-byte
 * BITMAPINFOHEADER followed by 4 bytes, the first of which (byte 40) is the
 * method. Players that hand over the bytes after the BITMAPINFOHEADER as
 * "extra data" hand over the method as its first byte. */
#define ZRV_FORMAT_RECORD_SIZE 44

/* The largest pictures the codec takes: on each side, and in pixels. */
#define ZRV_MAX_PICTURE_SIDE 16384
#define ZRV_MAX_PICTURE_AREA ((int64_t)8192 * 8192)

/* Raw picture formats. Chroma of YUY2, UYVY and YV12 is subsampled, so those
 * need an even width (YV12 an even height too). */
typedef enum zrv_format {
  ZRV_FORMAT_YUY2 = 0,  /* packed 4:2:2, bytes Y0 U Y1 V */
  ZRV_FORMAT_UYVY = 1,  /* packed 4:2:2, bytes U Y0 V Y1 (encoder input only) */
  ZRV_FORMAT_RGB24 = 2, /* bytes B, G, R per pixel */
  ZRV_FORMAT_RGB32 = 3, /* bytes B, G, R, A (or unused) per pixel */
  ZRV_FORMAT_YV12 = 4   /* planar 4:2:0: Y, then U and V at half width and height */
} zrv_format;

/* The codec's methods: the stream's format byte (byte 40 of its record).
 * Each belongs to a family whose raw format it decodes to without conversion
 * (zrv_method_format). The RGBA methods have no encoder: the library decodes
 * them. */
typedef enum zrv_method {
  ZRV_METHOD_YUY2 = 5,
  ZRV_METHOD_RGB = 6,
  ZRV_METHOD_RGBA = 7,
  ZRV_METHOD_YUY2_INTERLACED = 8,
  ZRV_METHOD_RGB_INTERLACED = 9,
  ZRV_METHOD_RGBA_INTERLACED = 10,
  ZRV_METHOD_YV12 = 12,
  ZRV_METHOD_YV12_INTERLACED = 13
} zrv_method;

/* Frame flags, in and out. */
#define ZRV_FRAME_KEY 1u
/* In to zrv_decode only: the caller drops the picture of a chunk that does
 * not decode, so the decoder stops building a frame once it knows the frame
 * is damaged (a few bytes of a hostile file then cost no more than their
 * decoding, whatever picture size they claim). The error returned is the
 * same; the picture and *bytes_used of a damaged chunk are left undefined.
 * Chunks that decode come out the same with it or without. */
#define ZRV_FRAME_DROP_DAMAGED 2u

/* ---- Errors ------------------------------------------------------------- */

typedef enum zrv_error {
  ZRV_OK = 0,
  ZRV_ERROR_INVALID_ARGUMENT = 1,    /* a null pointer, unknown value or malformed record */
  ZRV_ERROR_UNSUPPORTED_PICTURE = 2, /* no such picture size or format */
  ZRV_ERROR_UNSUPPORTED_METHOD = 3,  /* the method cannot code these pictures */
  ZRV_ERROR_UNSUPPORTED_OUTPUT = 4,  /* the stream cannot be decoded into that format */
  ZRV_ERROR_UNSUPPORTED_SETTING = 5, /* a setting this library does not have or offer yet */
  ZRV_ERROR_OUT_OF_MEMORY = 6,
  ZRV_ERROR_BUFFER_TOO_SMALL = 7,
  ZRV_ERROR_DAMAGED = 8,        /* the chunk is not a valid frame */
  ZRV_ERROR_NO_REFERENCE = 9,   /* a delta frame with no intact key frame decoded before it */
  ZRV_ERROR_NEWER_VERSION = 10, /* a key frame of a later version of the codec */
  ZRV_ERROR_FAILED = 11,        /* the codec failed on this call (reported to the log) */
  ZRV_ERROR_IO = 12,            /* a file could not be read or written */
  ZRV_ERROR_NOT_ZRV_FILE = 13   /* a file that is not an AVI with a zrv video stream */
} zrv_error;

/* A short English text for an error code (never null). Any thread. */
ZRV_API const char* zrv_error_string(zrv_error error);

/* ---- Log ---------------------------------------------------------------- */

typedef enum zrv_log_level {
  ZRV_LOG_ERROR = 0,
  ZRV_LOG_WARNING = 1,
  ZRV_LOG_INFO = 2
} zrv_log_level;

/* Receives one message (one line, no line break at the end). It may be called
 * from any thread that runs the library's work, including a handle's workers,
 * so it must be safe to call from several threads at once; it must not call
 * back into the library. */
typedef void (*zrv_log_callback)(void* opaque, zrv_log_level level, const char* message);

/* Sets the process-wide log callback (null: messages are dropped, the
 * default). Any thread; a call running at the same time may still deliver to
 * the callback set before. */
ZRV_API void zrv_set_log_callback(zrv_log_callback callback, void* opaque);

/* ---- Pictures ----------------------------------------------------------- */

/* A picture in memory: planes[0] points at the top row of the picture (the
 * first plane: the packed pixels, or Y), strides[] are the byte distances from
 * one row to the row below it, negative for pictures stored bottom-up. YV12
 * uses planes[1] for U and planes[2] for V, each (width / 2) x (height / 2);
 * the packed formats use planes[0] only. */
typedef struct zrv_picture {
  zrv_format format;
  int width;
  int height;
  uint8_t* planes[3];
  ptrdiff_t strides[3];
} zrv_picture;

/* Bytes of one picture in the packed layout the codec's driver exchanges:
 * RGB stored bottom-up, RGB24 rows padded to a multiple of 4 bytes, YV12 as
 * the Y plane, then V, then U. 0 for an unknown format or a size outside the
 * limits. Any thread. */
ZRV_API size_t zrv_picture_bytes(zrv_format format, int width, int height);

/* Describes `buffer` (zrv_picture_bytes long) as a picture in that packed
 * layout; with such a picture the library reads and writes the buffer
 * directly (any other layout costs a copy). Returns the picture's bytes, 0
 * (leaving *picture untouched) when zrv_picture_bytes would. Any thread. */
ZRV_API size_t zrv_picture_fill(zrv_picture* picture, zrv_format format, int width, int height,
                                void* buffer);

/* The method's name ("YV12 interlaced"), "unknown" for a value that is no
 * method. Any thread. */
ZRV_API const char* zrv_method_name(int method);
/* The raw format a method decodes to without conversion (RGB24 for the RGB
 * methods, RGB32 for RGBA), or -1 for a value that is no method. Any thread. */
ZRV_API int zrv_method_format(int method);
/* Whether `method` is one of zrv_method's values. Any thread. */
ZRV_API int zrv_method_known(int method);

/* ---- Settings ----------------------------------------------------------- */

/* The encoder's settings, as the driver's configuration dialog knows them.
 * Always start from zrv_settings_default (it sets `size`): later versions of
 * the library append fields, and read only the fields a caller's `size`
 * covers (the others keep their defaults). */
typedef struct zrv_settings {
  uint32_t size;          /* sizeof(zrv_settings) of the caller's header */
  int quality;            /* 11 lossless, 12 colour-space conversion, 13/14 denoising */
  int mode;               /* 0 max-slow, 1 max, 2 balanced, 3 speed, 4 manual tuning,
                             5 smallest files (the detailed settings of max; decisions by
                             estimated coded bits, slower to encode) */
  int model_number;       /* 0..2 */
  int full_search;        /* 0 or 1 */
  int smsad;              /* 0 or 1 */
  int ppframe;            /* 0 or 1 */
  int delta_frames;       /* 0: every frame a key frame */
  int key_frame_interval; /* 0: key frames only where they pay off */
  int interlaced;         /* 0 or 1: prefer the interlaced method of the family */
  int always_rgb;         /* the driver's "always decompress to RGB" (decoders here ignore it) */
  int denoise_threshold;
  double denoise_intensity;
  /* Threads of one encoder or decoder: 0 as many as the hardware has (at
   * most 8), 1 everything on the caller's thread. Streams are the same for
   * every count. */
  int threads;
  /* 1: appends a frame record after each frame (stream lengths, kind,
   * number and CRC-32C checksums; every decoder of the format still reads
   * the stream). 0 by default: streams without records. */
  int frame_record;
} zrv_settings;

/* The defaults (those of a fresh settings store); sets `size`. Any thread. */
ZRV_API void zrv_settings_default(zrv_settings* settings);

/* Applies the Quality and Mode presets to the detailed settings (the model
 * number, searches and denoising), as the configuration dialog does. Any
 * thread. */
ZRV_API zrv_error zrv_settings_apply_presets(zrv_settings* settings);

/* Whether the detailed settings behind the Mode presets agree (model number,
 * full search, SMSAD, PP-frames, denoising threshold and intensity): 1 or 0.
 * Any thread. */
ZRV_API int zrv_settings_same_tuning(const zrv_settings* a, const zrv_settings* b);

/* The settings the driver uses, from the current user's settings store
 * (${XDG_CONFIG_HOME:-$HOME/.config}/zrv/ on POSIX; created with the
 * defaults on first use). Encoders never read the store themselves: they
 * take the settings they are given. Any thread. */
ZRV_API zrv_error zrv_settings_load_stored(zrv_settings* settings);
/* Saves to the store; `as_configured` nonzero saves as the configuration
 * dialog's OK does (it also clears the store's EnableRGBA). Any thread. */
ZRV_API zrv_error zrv_settings_save_stored(const zrv_settings* settings, int as_configured);

/* ---- Encoder ------------------------------------------------------------ */

typedef struct zrv_encoder zrv_encoder;

/* Opens an encoder of width x height pictures of `input` format, coding with
 * `method`, or (method 0) with the method the settings choose for that input
 * as the driver would propose it. `settings` null: the defaults. On failure
 * *encoder is null. */
ZRV_API zrv_error zrv_encoder_open(zrv_encoder** encoder, zrv_format input, int width, int height,
                                   int method, const zrv_settings* settings);
/* Null is ignored. */
ZRV_API void zrv_encoder_close(zrv_encoder* encoder);

/* The stream's method. */
ZRV_API int zrv_encoder_method(const zrv_encoder* encoder);
/* The largest chunk one picture can produce: the capacity zrv_encode needs. */
ZRV_API size_t zrv_encoder_max_chunk_bytes(const zrv_encoder* encoder);
/* Writes the stream's ZRV_FORMAT_RECORD_SIZE-byte format record (for the AVI
 * 'strf' chunk) to `record`, which holds `capacity` bytes. Returns the
 * record's size; writes nothing when `capacity` is smaller. */
ZRV_API size_t zrv_encoder_format_record(const zrv_encoder* encoder, uint8_t* record,
                                         size_t capacity);

/* Codes one picture (of the encoder's format and size) into `chunk`, which
 * holds `capacity` bytes (at least zrv_encoder_max_chunk_bytes). `flags`
 * ZRV_FRAME_KEY asks for a key frame; *chunk_size receives the chunk's
 * length and *frame_flags (may be null) ZRV_FRAME_KEY when the chunk is a
 * key frame. The picture is only read. On failure *chunk_size is 0 and the
 * next chunk is a key frame. */
ZRV_API zrv_error zrv_encode(zrv_encoder* encoder, const zrv_picture* picture, unsigned flags,
                             uint8_t* chunk, size_t capacity, size_t* chunk_size,
                             unsigned* frame_flags);

/* The picture the last zrv_encode coded (its input after conversion and
 * denoising), exactly what a decoder delivers for the chunk in the method's
 * own format (zrv_method_format). The planes are the encoder's and valid
 * until the next call on it; read only. ZRV_ERROR_INVALID_ARGUMENT before
 * the first picture. */
ZRV_API zrv_error zrv_encoder_coded_picture(zrv_encoder* encoder, zrv_picture* picture);

/* ---- Decoder ------------------------------------------------------------ */

typedef struct zrv_decoder zrv_decoder;

/* Opens a decoder of a `method` stream of width x height pictures, delivered
 * as `output` (the method's own format, zrv_method_format; or RGB24 from the
 * YUY2 and YV12 methods), on `threads` threads (as zrv_settings.threads). On
 * failure *decoder is null. */
ZRV_API zrv_error zrv_decoder_open(zrv_decoder** decoder, int method, int width, int height,
                                   zrv_format output, int threads);
/* Null is ignored. */
ZRV_API void zrv_decoder_close(zrv_decoder* decoder);

/* Reads a stream's format record (a BITMAPINFOHEADER of FourCC ZRV_FOURCC
 * with the method in byte 40; `size` bytes): its method, width and height
 * (each pointer may be null). Any thread. */
ZRV_API zrv_error zrv_parse_format_record(const void* record, size_t size, int* method, int* width,
                                          int* height);

/* Decodes one chunk of `size` bytes into `picture` (of the decoder's output
 * format and size). `flags` ZRV_FRAME_KEY: the container marks the chunk as
 * a key frame (a frame stores no type of its own but in its frame record,
 * which zrv_frame_record_check reads). A frame stores no lengths either:
 * *bytes_used (may be null) receives how many bytes its streams took (with
 * an intact frame record of this kind, the whole chunk), so a chunk that
 * decodes with bytes to spare was not coded as this kind of frame. A frame
 * whose record is intact but whose bytes fail its checksum is damaged. A
 * damaged chunk leaves in the picture what could be rebuilt (nothing defined
 * with ZRV_FRAME_DROP_DAMAGED in `flags`) and returns ZRV_ERROR_DAMAGED;
 * delta frames then fail with ZRV_ERROR_NO_REFERENCE until the next intact
 * key frame. */
ZRV_API zrv_error zrv_decode(zrv_decoder* decoder, const uint8_t* chunk, size_t size,
                             unsigned flags, const zrv_picture* picture, size_t* bytes_used);

/* ---- Frame records ---- */

/* The frame record a chunk may end with (its layout is in docs/frame-records.md). */
typedef struct zrv_frame_record {
  int key_frame;      /* 1 a key frame, 0 a delta frame */
  uint32_t number;    /* the frame's number in the stream */
  size_t frame_bytes; /* the chunk's bytes before the record */
} zrv_frame_record;

typedef enum zrv_record_check {
  ZRV_RECORD_NONE = 0,          /* no record, or none that passes its own check */
  ZRV_RECORD_VALID = 1,         /* an intact record over an intact frame */
  ZRV_RECORD_FRAME_DAMAGED = 2, /* an intact record over bytes that fail its CRC */
} zrv_record_check;

/* Looks for a frame record at the end of the chunk and checks it and the
 * frame's bytes; fills *record (may be null) unless ZRV_RECORD_NONE. No
 * decoding is done. Any thread. */
ZRV_API zrv_record_check zrv_frame_record_check(const void* chunk, size_t size,
                                                zrv_frame_record* record);

/* The number the record of the next frame coded carries (later frames count
 * on from it); with records off it is kept for when they are on. For
 * callers that code a stream in pieces. */
ZRV_API zrv_error zrv_encoder_set_frame_number(zrv_encoder* encoder, uint32_t number);

#ifdef __cplusplus
}  // extern "C"
#include "zrv.hpp"
#endif

#endif /* ZRV_ZRV_H */
