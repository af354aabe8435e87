/*
 * Picks a reader by the input's first line: y4m goes to the y4m reader if that takes the header,
 * else to libav, while other named files are tried as a zrvd stream before libav.
 */
#include "media.h"

#include <fcntl.h>
#include <unistd.h>

#include "media_support.h"
#include "sources.h"

namespace zrv::tool {

void PictureSource::ReadAt(int64_t, std::vector<uint8_t>&) {
  throw Failure("this source reads its pictures only in order");
}

std::unique_ptr<PictureSource> PictureSource::Open(const std::string& path, int threads, bool y4m,
                                                   bool keepGoing) {
  std::string line;
  bool empty = false;
  int w = 0, h = 0;
  Rate rate;
  if (path == "-") {
    line = FirstLine(0, &empty);
    if (empty) throw Failure("standard input is empty: no y4m stream came");
    CheckY4mHeader(line, "standard input");
    // The header line is already consumed and a pipe cannot rewind, so either reader is handed it;
    // libav opens a named file afresh by path and gets an empty string.
    if (Y4mSourceTakes(line, &w, &h, &rate))
      return OpenY4mSource(0, path, int64_t(line.size()), w, h, rate, keepGoing, Y4mInfo(line));
    return OpenLibavSource(path, threads, true, keepGoing, line);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    line = FirstLine(fd, &empty);
    if (empty) {
      close(fd);
      throw Failure(path + " is empty");
    }
    if (y4m || line.compare(0, 10, "YUV4MPEG2 ") == 0) {
      // The descriptor is a plain int, so it must be closed by hand before the exception leaves.
      try {
        CheckY4mHeader(line, path);
      } catch (...) {
        close(fd);
        throw;
      }
      if (Y4mSourceTakes(line, &w, &h, &rate))
        return OpenY4mSource(fd, path, int64_t(line.size()), w, h, rate, keepGoing, Y4mInfo(line));
      close(fd);
      return OpenLibavSource(path, threads, true, keepGoing, std::string());
    }
    close(fd);
  }
  // A path that open() refused also arrives here, with no header checked.
  if (!y4m && HoldsZrvdStream(path, keepGoing)) return OpenZrvdSource(path, keepGoing);
  return OpenLibavSource(path, threads, y4m, keepGoing, std::string());
}

}  // namespace zrv::tool
