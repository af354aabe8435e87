// The C API of zrv AVI files over the reader and writer the command-line
// tool uses (avi_files.h): a file is refused as the tool refuses it (cut
// short, or an index that does not match its header, with a hint to repair
// it), then any frame's chunk is read through the index; the writer writes
// the key flags into the legacy and the OpenDML index.
#include "zrv/avi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "avi_files.h"

namespace {

// The failure text of this thread's last guarded call, so a call on another thread cannot
// overwrite it. Argument checks that return before Guard leave it as it was.
thread_local std::string t_message;

using zrv::avi::Failure;

// The log level belongs to the whole process. call_once sets it a single time even when two
// threads open files together, so a level the program sets later stays.
void QuietLibav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Runs `f` and turns an exception into an error code and t_message, since none may cross into a C
// caller. The order of the handlers matters: Failure and bad_alloc both derive from
// std::exception, whose handler would otherwise take them and lose their codes.
template <typename F>
zrv_error Guard(F&& f) {
  t_message.clear();
  try {
    f();
    return ZRV_OK;
  } catch (const Failure& e) {
    t_message = e.what();
    return e.code;
  } catch (const std::bad_alloc&) {
    t_message = "out of memory";
    return ZRV_ERROR_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    t_message = e.what();
    return ZRV_ERROR_FAILED;
  }
}

}  // namespace

// The handle behind the reader calls. Open fills `info` and `lastKey` once; after that only Read
// moves the file's position, while the other queries answer from memory.
struct zrv_avi_reader {
  std::string path;
  std::unique_ptr<zrv::avi::IndexedReader> file;
  zrv_avi_info info{};
  // For each index entry the last key entry at or before it, or -1.
  std::vector<int64_t> lastKey;

  const std::vector<zrv::avi::IndexEntry>& entries() const { return file->entries(); }
  // The last entry at or before `frame`, or -1.
  int64_t EntryAtOrBefore(int64_t frame) const {
    // Needs the ascending order that Open checks. With entries for frames 0, 1 and 3, frame 2
    // finds the entry of frame 3 (index 2) and gives 1, the entry of frame 1.
    const auto after =
        std::upper_bound(entries().begin(), entries().end(), frame,
                         [](int64_t f, const zrv::avi::IndexEntry& e) { return f < e.frame; });
    return int64_t(after - entries().begin()) - 1;
  }
  // Frame `frame`'s entry, or -1 for a dropped frame.
  int64_t EntryOf(int64_t frame) const {
    const int64_t i = EntryAtOrBefore(frame);
    return i >= 0 && entries()[size_t(i)].frame == frame ? i : -1;
  }

  std::string RepairHint() const {
    return "zrv repair " + path + " FIXED.avi recovers its whole frames";
  }

  void Open() {
    file = zrv::avi::IndexedReader::Open(path);
    info.method = int(file->method());
    info.width = file->width();
    info.height = file->height();
    info.rate_num = file->rate().num;
    info.rate_den = file->rate().den;
    info.file_bytes = file->fileBytes();
    // Read in any order, the entries must stand in frame order, and even an
    // empty chunk takes 8 bytes of the file: more frames than that is a
    // damaged index, not dropped frames.
    int64_t reach = 0;
    // `reach` is one past the last frame seen, so a repeated, backward or negative frame number is
    // refused: in 0, 1, 1 the third entry meets a reach of 2.
    for (const zrv::avi::IndexEntry& e : entries()) {
      if (e.frame < reach)
        throw Failure(path + ": its index is damaged: " + RepairHint(), ZRV_ERROR_DAMAGED);
      reach = e.frame + 1;
      info.key_frames += e.key;
    }
    // A file of 8000 bytes may reach 1001 frames at most. A size of 0 means it is unknown, and the
    // test is skipped.
    if (info.file_bytes > 0 && uint64_t(reach) > info.file_bytes / 8 + 1)
      throw Failure(path + ": its index is damaged: " + RepairHint(), ZRV_ERROR_DAMAGED);
    // Counts the dropped frames between entries too: entries for frames 0, 1 and 3 make 4 frames.
    // An empty index makes 0.
    info.frames = reach;
    lastKey.resize(entries().size());
    // Carries the last key forward, so that a lookup needs no scan: key flags 1, 0, 0, 1 give 0,
    // 0, 0, 3. Entries before the first key get -1.
    for (size_t i = 0; i < entries().size(); ++i)
      lastKey[i] = entries()[i].key ? int64_t(i) : i ? lastKey[i - 1] : -1;
  }

  void Read(int64_t frame, uint8_t* buffer, size_t capacity, size_t* size, unsigned* flags) {
    const int64_t index = EntryOf(frame);
    // A dropped frame succeeds with size 0; zrv_avi_read has already zeroed the flags.
    if (index < 0) {
      *size = 0;
      return;
    }
    const zrv::avi::IndexEntry& e = entries()[size_t(index)];
    *size = e.size;
    // Size and flags are set before the capacity test, so a caller whose buffer is too small
    // learns how much to allocate.
    if (flags) *flags = e.key ? ZRV_FRAME_KEY : 0;
    if (e.size > capacity)
      throw Failure("frame " + std::to_string(frame) + " of " + path + " takes " +
                        std::to_string(e.size) + " bytes",
                    ZRV_ERROR_BUFFER_TOO_SMALL);
    file->ReadEntry(index, buffer);
  }
};

struct zrv_avi_writer {
  std::unique_ptr<zrv::avi::ChunkWriter> file;
  std::string path;
  bool finished = false;

  void Create(int method, int w, int h, int rateNum, int rateDen) {
    // The path is given twice because no temporary file is used here: messages name the file that
    // is written.
    file = zrv::avi::ChunkWriter::Create(path, path, zrv::api::Method(method), w, h,
                                         zrv::avi::Rate{rateNum, rateDen});
  }

  void Write(const uint8_t* chunk, size_t size, bool key) {
    if (finished) throw Failure(path + " is finished", ZRV_ERROR_INVALID_ARGUMENT);
    if (size > size_t(INT32_MAX / 2))
      throw Failure("a chunk too large for AVI", ZRV_ERROR_INVALID_ARGUMENT);
    // The caller may pass a null chunk with size 0 for a dropped frame; the writer below still
    // gets a valid pointer.
    static const uint8_t nothing = 0;
    file->Write(size ? chunk : &nothing, size, key);
  }

  void Finish() {
    if (finished) throw Failure(path + " is finished", ZRV_ERROR_INVALID_ARGUMENT);
    // Set before the call, so that after a failed Finish neither Write nor Finish reaches the file
    // again.
    finished = true;
    file->Finish();
  }
};

extern "C" {

// The pointer refers to this thread's own string and holds until its next guarded call changes
// that string.
const char* zrv_avi_error_message(void) {
  return t_message.c_str();
}

zrv_error zrv_avi_open(zrv_avi_reader** reader, const char* path) {
  if (!reader) return ZRV_ERROR_INVALID_ARGUMENT;
  *reader = nullptr;
  if (!path) return ZRV_ERROR_INVALID_ARGUMENT;
  QuietLibav();
  zrv_avi_reader* r = nullptr;
  // `r` is declared outside the lambda so that a reader whose Open threw can still be deleted. It
  // is null if the allocation itself failed, and deleting null does nothing.
  const zrv_error e = Guard([&] {
    r = new zrv_avi_reader;
    r->path = path;
    r->Open();
  });
  if (e) {
    delete r;
    return e;
  }
  *reader = r;
  return ZRV_OK;
}

void zrv_avi_close(zrv_avi_reader* reader) {
  delete reader;
}

zrv_error zrv_avi_get_info(const zrv_avi_reader* reader, zrv_avi_info* info) {
  if (!reader || !info) return ZRV_ERROR_INVALID_ARGUMENT;
  *info = reader->info;
  return ZRV_OK;
}

// Returns the size needed, and fills the record only when it is given and large enough, so a call
// with a null record asks for the size.
size_t zrv_avi_format_record(const zrv_avi_reader* reader, uint8_t* record, size_t capacity) {
  if (!reader) return 0;
  if (record && capacity >= ZRV_FORMAT_RECORD_SIZE) {
    std::memset(record, 0, ZRV_FORMAT_RECORD_SIZE);
    // Little-endian whatever the host's byte order: a width of 32 becomes the bytes 32, 0, 0, 0.
    auto put32 = [&](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) record[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, ZRV_FORMAT_RECORD_SIZE);
    put32(4, uint32_t(reader->info.width));
    put32(8, uint32_t(reader->info.height));
    record[12] = 1;   // planes
    record[14] = 24;  // bits per pixel
    put32(16, ZRV_FOURCC);
    record[40] = uint8_t(reader->info.method);
  }
  return ZRV_FORMAT_RECORD_SIZE;
}

// Answers from the index without reading the file. A dropped frame is no error: it returns ZRV_OK
// with size and flags 0. Either output may be null.
zrv_error zrv_avi_frame(const zrv_avi_reader* reader, int64_t frame, size_t* size,
                        unsigned* flags) {
  if (size) *size = 0;
  if (flags) *flags = 0;
  if (!reader || frame < 0 || frame >= reader->info.frames) return ZRV_ERROR_INVALID_ARGUMENT;
  const int64_t index = reader->EntryOf(frame);
  if (index < 0) return ZRV_OK;
  if (size) *size = reader->entries()[size_t(index)].size;
  if (flags && reader->entries()[size_t(index)].key) *flags = ZRV_FRAME_KEY;
  return ZRV_OK;
}

int64_t zrv_avi_key_frame_at(const zrv_avi_reader* reader, int64_t frame) {
  if (!reader || frame < 0) return -1;
  // A frame past the end counts as the last one. In a file without frames this gives -1, which
  // finds no entry, so the result is -1 too.
  if (frame >= reader->info.frames) frame = reader->info.frames - 1;
  const int64_t i = reader->EntryAtOrBefore(frame);
  const int64_t key = i >= 0 ? reader->lastKey[size_t(i)] : -1;
  return key >= 0 ? reader->entries()[size_t(key)].frame : -1;
}

zrv_error zrv_avi_read(zrv_avi_reader* reader, int64_t frame, uint8_t* buffer, size_t capacity,
                       size_t* size, unsigned* flags) {
  if (size) *size = 0;
  if (flags) *flags = 0;
  // A null buffer is accepted only with capacity 0, which asks for the size; unlike in
  // zrv_avi_frame, `size` is required.
  if (!reader || !size || (!buffer && capacity) || frame < 0 || frame >= reader->info.frames)
    return ZRV_ERROR_INVALID_ARGUMENT;
  return Guard([&] { reader->Read(frame, buffer, capacity, size, flags); });
}

zrv_error zrv_avi_create(zrv_avi_writer** writer, const char* path, int method, int width,
                         int height, int rateNum, int rateDen) {
  if (!writer) return ZRV_ERROR_INVALID_ARGUMENT;
  *writer = nullptr;
  if (!path || !zrv_method_known(method) || width <= 0 || height <= 0 || rateNum <= 0 ||
      rateDen <= 0)
    return ZRV_ERROR_INVALID_ARGUMENT;
  QuietLibav();
  zrv_avi_writer* w = nullptr;
  const zrv_error e = Guard([&] {
    w = new zrv_avi_writer;
    w->path = path;
    w->Create(method, width, height, rateNum, rateDen);
  });
  if (e) {
    delete w;
    return e;
  }
  *writer = w;
  return ZRV_OK;
}

zrv_error zrv_avi_write(zrv_avi_writer* writer, const uint8_t* chunk, size_t size, unsigned flags) {
  if (!writer || (!chunk && size)) return ZRV_ERROR_INVALID_ARGUMENT;
  return Guard([&] { writer->Write(chunk, size, (flags & ZRV_FRAME_KEY) != 0); });
}

zrv_error zrv_avi_finish(zrv_avi_writer* writer) {
  if (!writer) return ZRV_ERROR_INVALID_ARGUMENT;
  return Guard([&] { writer->Finish(); });
}

// Does not call Finish: the index and the final header need zrv_avi_finish first.
void zrv_avi_writer_close(zrv_avi_writer* writer) {
  delete writer;
}

}  // extern "C"
