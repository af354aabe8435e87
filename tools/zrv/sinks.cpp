/*
 * Turns decoded pictures into output bytes and sends them to a file or standard output, to an AVI
 * writer, or into MD5 lines. The file and MD5 sinks share one step, which describes each picture
 * as a list of memory pieces in output order, so a digest covers the bytes a file would hold,
 * without y4m header or frame lines. The pieces point into the caller's picture or a reused buffer
 * and must be consumed before the next picture is gathered. Nothing here locks: a sink takes one
 * picture at a time, then Finish, which reports errors that surface only at the end.
 */
#include "sinks.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "media.h"
#include "output.h"
#include "pipeline.h"
#include "tool.h"

namespace zrv::tool {
namespace {

// Each sink keeps its own, because buffer_ is overwritten by every picture that has to be
// unpacked.
class OutputBytes {
 public:
  OutputBytes(Layout layout, api::PixelFormat f, int w, int h)
      : layout_(layout), format_(f), w_(w), h_(h) {}

  // The output bytes of one picture as pieces in order, pointing into
  // `picture` itself wherever the bytes only move (planes swapped, rows
  // reversed), appended to `pieces`. Valid until the next call.
  void Gather(const uint8_t* picture, std::vector<iovec>& pieces) {
    const int w = w_, h = h_;
    auto piece = [&](const uint8_t* p, size_t n) {
      pieces.push_back(iovec{const_cast<uint8_t*>(p), n});
    };
    switch (layout_) {
      case Layout::Codec:
        piece(picture, api::PictureBytes(format_, w, h));
        return;
      case Layout::I420: {
        // YV12 holds V before U, so the last two pieces are taken in swapped order. For 4x2, y is
        // 8 and c is 2: the pieces start at 0, 10 and 8.
        const size_t y = size_t(w) * h, c = size_t(w / 2) * (h / 2);
        piece(picture, y);
        piece(picture + y + c, c);
        piece(picture + y, c);
        return;
      }
      case Layout::Yuv422p: {
        // YUY2 has two bytes per pixel, as do the planes together. For 4x2, n is 8: U starts at 8,
        // V at 12, and 16 bytes go out. The loop runs over the picture as one row of pixel pairs,
        // so it relies on an even width and rows without padding.
        const size_t n = size_t(w) * h;
        buffer_.resize(2 * n);
        uint8_t* Y = buffer_.data();
        uint8_t* U = Y + n;
        uint8_t* V = U + n / 2;
        for (size_t i = 0; i < n / 2; ++i) {
          Y[2 * i] = picture[4 * i];
          U[i] = picture[4 * i + 1];
          Y[2 * i + 1] = picture[4 * i + 2];
          V[i] = picture[4 * i + 3];
        }
        piece(buffer_.data(), buffer_.size());
        return;
      }
      case Layout::Mono:
        piece(picture, size_t(w) * h);
        return;
      case Layout::Yuv411p: {
        // Chroma sample j of a row is that of pixel pair 2j.
        const size_t n = size_t(w) * h, cw = (size_t(w) + 3) / 4;
        // cw rounds up, so a last group of fewer than four pixels still has its chroma sample: 6x2
        // gives cw 2 and 12 + 2 * 2 * 2 = 20 bytes.
        buffer_.resize(n + 2 * cw * h);
        uint8_t* Y = buffer_.data();
        uint8_t* U = Y + n;
        uint8_t* V = U + cw * h;
        for (size_t i = 0; i < n / 2; ++i) {
          Y[2 * i] = picture[4 * i];
          Y[2 * i + 1] = picture[4 * i + 2];
        }
        for (size_t y = 0; y < size_t(h); ++y)
          for (size_t j = 0; j < cw; ++j) {
            // Four pixels on for each chroma sample, at two bytes a pixel: j = 1 reads at byte 8
            // of the row, the pair of pixels 4 and 5. Samples 1 and 3 of the pair are U and V.
            const uint8_t* pair = picture + (y * size_t(w) + 4 * j) * 2;
            U[y * cw + j] = pair[1];
            V[y * cw + j] = pair[3];
          }
        piece(buffer_.data(), buffer_.size());
        return;
      }
      case Layout::TopDown: {
        const size_t bpp = format_ == api::PixelFormat::Rgb32 ? 4 : 3;
        // The pitch counts any padding at the end of a stored row; the pieces leave it out. Each
        // row is a piece of its own, so a tall picture can need more pieces than one writev takes.
        const size_t pitch = api::PictureBytes(format_, w, h) / size_t(h);
        for (int y = h - 1; y >= 0; --y) piece(picture + size_t(y) * pitch, size_t(w) * bpp);
        return;
      }
    }
  }

 private:
  Layout layout_;
  api::PixelFormat format_;
  int w_, h_;
  // Holds the unpacked planes of Yuv422p and Yuv411p; resizing it ends the life of the pieces
  // given out before.
  std::vector<uint8_t> buffer_;
};

// y4m and raw pictures, written with one gathering write per picture (its
// frame header and planes taken where they lie), so that the writer, which
// takes the pictures in order, copies nothing itself.
// The header line of a y4m stream of `layout`, with what the source said of
class FileSink final : public PictureSink {
 public:
  // `y4mHeader`: empty for raw pictures.
  FileSink(const std::string& path, const std::string& shown, Layout layout, api::PixelFormat f,
           int w, int h, const std::string& y4mHeader)
      : path_(shown), bytes_(layout, f, w, h), y4m_(!y4mHeader.empty()), header_(y4mHeader) {
    if (path == "-") {
      fd_ = STDOUT_FILENO;
    } else {
      do fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) throw Failure("cannot create " + shown + ": " + std::strerror(errno));
      owned_ = true;
    }
    // A pipe takes a whole picture per wakeup of its reader where the system
    // allows it; a smaller pipe works too.
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) {
#ifdef F_SETPIPE_SZ
      // Only ever enlarges the pipe, to 1 MiB; a refusal is ignored.
      if (fcntl(fd_, F_GETPIPE_SZ) < (1 << 20)) fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
#endif
    }
    // The stream header goes out before any picture, so a failing output can already throw here.
    if (y4m_) {
      pieces_.push_back(iovec{header_.data(), header_.size()});
      WritePieces();
    }
  }
  ~FileSink() override {
    if (owned_ && fd_ >= 0) close(fd_);
  }
  void Write(int64_t, const uint8_t* picture) override {
    static const char kFrame[] = "FRAME\n";
    pieces_.clear();
    // The size without the terminating zero: six bytes.
    if (y4m_) pieces_.push_back(iovec{const_cast<char*>(kFrame), sizeof kFrame - 1});
    bytes_.Gather(picture, pieces_);
    WritePieces();
  }
  void Finish() override {
    // Standard output is left open, and needs no flush since writev bypasses stdio.
    if (!owned_) return;
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the descriptor a second
    // time, even when Broken throws.
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) Broken();
  }

 private:
  // Writes pieces_ whole, resuming after short writes.
  void WritePieces() {
    // Index of the first piece not yet written whole. With an IOV_MAX of 1024, 1080 rows take at
    // least two calls, of 1024 and 56 pieces.
    size_t at = 0;
    while (at < pieces_.size()) {
      const int n = int(std::min<size_t>(pieces_.size() - at, IOV_MAX));
      const ssize_t r = writev(fd_, pieces_.data() + at, n);
      if (r < 0) {
        if (errno == EINTR) continue;
        Broken();
      }
      // Uses up the r bytes written: with pieces of 6 and 100 bytes and r = 50, the first is done
      // and the second moves on by 44, leaving 56. Empty pieces are then skipped, so the next call
      // has bytes to write and the loop cannot stall on them.
      for (size_t left = size_t(r); left > 0;) {
        iovec& p = pieces_[at];
        const size_t take = std::min(left, p.iov_len);
        p.iov_base = static_cast<uint8_t*>(p.iov_base) + take;
        p.iov_len -= take;
        left -= take;
        if (p.iov_len == 0) ++at;
      }
      while (at < pieces_.size() && pieces_[at].iov_len == 0) ++at;
    }
    pieces_.clear();
  }
  [[noreturn]] void Broken() {
    // Saved first, since later calls may change errno.
    const int error = errno;
    CheckClosedPipe(fd_, error);
    throw Failure("cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
                  std::strerror(error));
  }
  std::string path_;
  OutputBytes bytes_;
  bool y4m_;
  std::string header_;
  int fd_ = -1;
  // True only for a descriptor opened here, which is then closed here.
  bool owned_ = false;
  std::vector<iovec> pieces_;
};

// Pictures go to the writer as the decoder delivers them, with no Layout applied. The frame number
// is not passed on, so the order of the calls is all the writer gets.
class AviSink final : public PictureSink {
 public:
  AviSink(const std::string& path, const std::string& shown, api::PixelFormat f, int w, int h,
          Rate rate)
      : writer_(RawAviWriter::Create(path, shown, f, w, h, rate)) {}
  void Write(int64_t, const uint8_t* picture) override { writer_->Write(picture); }
  void Finish() override { writer_->Finish(); }

 private:
  std::unique_ptr<RawAviWriter> writer_;
};

// Prints one line per picture, its frame number and digest, as the picture is written.
class Md5Sink final : public PictureSink {
 public:
  Md5Sink(Layout layout, api::PixelFormat f, int w, int h) : bytes_(layout, f, w, h) {}
  void Write(int64_t frame, const uint8_t* picture) override {
    pieces_.clear();
    bytes_.Gather(picture, pieces_);
    uint8_t digest[16];
    AVMD5* md5 = av_md5_alloc();
    if (!md5) throw Failure("out of memory");
    av_md5_init(md5);
    for (const iovec& p : pieces_) {
      const uint8_t* data = static_cast<const uint8_t*>(p.iov_base);
      for (size_t done = 0; done < p.iov_len;) {
        // Chunks of at most 1 GiB keep each length within the range of an int; a piece of 2.5 GiB
        // takes three updates.
        const size_t n = std::min<size_t>(p.iov_len - done, size_t(1) << 30);
        av_md5_update(md5, data + done, n);
        done += n;
      }
    }
    av_md5_final(md5, digest);
    av_free(md5);
    char hex[33];
    // Each call writes two digits and a zero that the next one overwrites; the last zero lands in
    // hex[32].
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // A reader that has gone away stops the run at once, not at its end.
    if (std::printf("%lld %s\n", static_cast<long long>(frame), hex) < 0 || std::ferror(stdout))
      Broken();
  }
  void Finish() override {
    // Lines may still sit in stdio's buffer, so a failure to write them may show only here.
    if (std::fflush(stdout) != 0) Broken();
  }

 private:
  [[noreturn]] static void Broken() {
    const int error = errno;
    CheckClosedPipe(STDOUT_FILENO, error);
    throw Failure(std::string("cannot write standard output: ") + std::strerror(error));
  }
  OutputBytes bytes_;
  std::vector<iovec> pieces_;
};

}  // namespace

// its pictures.
std::string Y4mHeader(Layout layout, int w, int h, Rate rate, const PictureInfo& info) {
  // Also what any layout not tested below gets, so the caller must pass one that y4m can hold.
  std::string chroma = "C420jpeg XYSCSS=420JPEG";
  if (layout == Layout::Yuv422p) chroma = "C422 XYSCSS=422";
  if (layout == Layout::Yuv411p) chroma = "C411 XYSCSS=411";
  if (layout == Layout::Mono) chroma = "Cmono";
  if (layout == Layout::I420 && info.chroma == "420mpeg2") chroma = "C420mpeg2 XYSCSS=420MPEG2";
  if (layout == Layout::I420 && info.chroma == "420paldv") chroma = "C420paldv XYSCSS=420PALDV";
  // Room enough for every number at full int width with the longest tags, so the closing newline
  // is never cut off.
  char header[200];
  // Unset fields become 'p' and an aspect of 0 is written as 0:0, y4m's form for unknown: 720x576
  // at 25:1 starts "YUV4MPEG2 W720 H576 F25:1 Ip A0:0".
  std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d %s%s\n", w, h, rate.num,
                rate.den, info.fields ? info.fields : 'p', info.aspectNum,
                info.aspectNum > 0 ? info.aspectDen : 0, chroma.c_str(),
                info.range == "full"      ? " XCOLORRANGE=FULL"
                : info.range == "limited" ? " XCOLORRANGE=LIMITED"
                                          : "");
  return header;
}

// The output is created, and any y4m header written, during this call, so a bad path fails before
// the first picture.
std::unique_ptr<PictureSink> FileSinkFor(const std::string& path, const std::string& shown,
                                         Layout layout, api::PixelFormat f, int w, int h,
                                         const std::string& y4mHeader) {
  return std::make_unique<FileSink>(path, shown, layout, f, w, h, y4mHeader);
}

std::unique_ptr<PictureSink> AviSinkFor(const std::string& path, const std::string& shown,
                                        api::PixelFormat f, int w, int h, Rate rate) {
  return std::make_unique<AviSink>(path, shown, f, w, h, rate);
}

std::unique_ptr<PictureSink> Md5SinkFor(Layout layout, api::PixelFormat f, int w, int h) {
  return std::make_unique<Md5Sink>(layout, f, w, h);
}

}  // namespace zrv::tool
