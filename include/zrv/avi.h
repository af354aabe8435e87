/* zrv AVI files, as a C library (libzrv-avi.so.0, over libavformat): reading
 * a file's zrv video stream (its format, frame count, key flags, timing and
 * chunks, in any order) and writing one (chunks with their key flags, an
 * OpenDML index), so that players, scripts and bindings need no RIFF code of
 * their own. The chunks are those of zrv.h's encoder and decoder.
 *
 * Ownership and threads as in zrv.h: a reader or writer is used by one
 * thread at a time; different ones may be used at once. Nothing is printed:
 * a failure's text is kept for zrv_avi_error_message (libavformat's own log
 * is set to quiet at the first open or create). */
#ifndef ZRV_AVI_H
#define ZRV_AVI_H

#include "zrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The text of the last failure of a zrv_avi_ call on the calling thread
 * (naming the file and, where it applies, the frame), or "" when the last
 * call succeeded. Valid until the thread's next zrv_avi_ call. */
ZRV_API const char* zrv_avi_error_message(void);

/* ---- Reading ------------------------------------------------------------ */

typedef struct zrv_avi_reader zrv_avi_reader;

typedef struct zrv_avi_info {
  int method; /* the stream's method (zrv_method) */
  int width;
  int height;
  int rate_num; /* frames per second: rate_num / rate_den */
  int rate_den;
  /* Frames of the stream, dropped ones (which have an empty chunk) too. */
  int64_t frames;
  int64_t key_frames;
  uint64_t file_bytes;
} zrv_avi_info;

/* Opens `path` and reads its index. Refuses a file with no zrv video stream
 * (ZRV_ERROR_NOT_ZRV_FILE), and one whose index is missing, damaged or does
 * not reach the frames the header announces (ZRV_ERROR_DAMAGED: a repaired
 * copy of it reads). On failure *reader is null. */
ZRV_API zrv_error zrv_avi_open(zrv_avi_reader** reader, const char* path);
/* Null is ignored. */
ZRV_API void zrv_avi_close(zrv_avi_reader* reader);

ZRV_API zrv_error zrv_avi_get_info(const zrv_avi_reader* reader, zrv_avi_info* info);
/* The stream's ZRV_FORMAT_RECORD_SIZE-byte format record, for
 * zrv_parse_format_record or another container. Returns its size; writes
 * nothing when `capacity` is smaller. */
ZRV_API size_t zrv_avi_format_record(const zrv_avi_reader* reader, uint8_t* record,
                                     size_t capacity);

/* The size of frame `frame`'s chunk and its flags (ZRV_FRAME_KEY), from the
 * index. A dropped frame has an empty chunk and no key flag: a player shows
 * the picture before it again. Either pointer may be null. */
ZRV_API zrv_error zrv_avi_frame(const zrv_avi_reader* reader, int64_t frame, size_t* size,
                                unsigned* flags);
/* The last key frame at or before `frame`, or -1 when there is none. */
ZRV_API int64_t zrv_avi_key_frame_at(const zrv_avi_reader* reader, int64_t frame);

/* Reads frame `frame`'s chunk (any frame, in any order) into `buffer` of
 * `capacity` bytes; *size receives its length, *flags (may be null) its
 * flags. ZRV_ERROR_BUFFER_TOO_SMALL (with *size set) when it does not fit;
 * ZRV_ERROR_DAMAGED when the file does not hold the chunk its index
 * names. */
ZRV_API zrv_error zrv_avi_read(zrv_avi_reader* reader, int64_t frame, uint8_t* buffer,
                               size_t capacity, size_t* size, unsigned* flags);

/* ---- Writing ------------------------------------------------------------ */

typedef struct zrv_avi_writer zrv_avi_writer;

/* Creates (or replaces) `path` for a `method` stream of width x height
 * pictures at rate_num / rate_den frames per second. */
ZRV_API zrv_error zrv_avi_create(zrv_avi_writer** writer, const char* path, int method, int width,
                                 int height, int rate_num, int rate_den);
/* Appends the next frame's chunk; `flags` ZRV_FRAME_KEY for key frames (an
 * empty delta chunk is a dropped frame). */
ZRV_API zrv_error zrv_avi_write(zrv_avi_writer* writer, const uint8_t* chunk, size_t size,
                                unsigned flags);
/* Writes the index and the final headers and closes the file: only a
 * finished file is complete. Later writes fail. */
ZRV_API zrv_error zrv_avi_finish(zrv_avi_writer* writer);
/* Frees the writer (null is ignored); an unfinished file is left as it is. */
ZRV_API void zrv_avi_writer_close(zrv_avi_writer* writer);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* ZRV_AVI_H */
