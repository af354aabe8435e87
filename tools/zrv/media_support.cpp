#include "media_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace zrv::tool {
namespace {

// libav says that a file ended too soon or holds damage only in its log:
// the tool prints none of it, but keeps the last error.
std::mutex g_logMutex;
std::string g_lastError;
uint64_t g_errors = 0;

void KeepErrors(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_lastError = line;
  ++g_errors;
}

}  // namespace

// Errors logged so far, and the last one.
uint64_t LoggedErrors(std::string* last) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (last) *last = g_lastError;
  return g_errors;
}

// ---- Picture properties ---------------------------------------------------

// What a y4m header line says beyond the size and rate.
PictureInfo Y4mInfo(const std::string& line) {
  PictureInfo info;
  std::string chroma;
  for (size_t at = 9; at < line.size();) {
    const size_t end = std::min(line.find_first_of(" \n", at + 1), line.size());
    const std::string token = line.substr(at + 1, end - at - 1);
    at = end;
    if (token.size() < 2) continue;
    int num = 0, den = 0;
    if (token[0] == 'A' && std::sscanf(token.c_str() + 1, "%d:%d", &num, &den) == 2 && num > 0 &&
        den > 0) {
      info.aspectNum = num;
      info.aspectDen = den;
    } else if (token[0] == 'I' && token.size() == 2 && std::strchr("ptb", token[1])) {
      info.fields = token[1];
    } else if (token[0] == 'C') {
      chroma = token.substr(1);
    } else if (token == "XCOLORRANGE=FULL" || token == "XCOLORRANGE=LIMITED") {
      info.range = token == "XCOLORRANGE=FULL" ? "full" : "limited";
    }
  }
  if (chroma == "420mpeg2" || chroma == "420paldv" || chroma == "420jpeg") info.chroma = chroma;
  if (chroma == "mono") info.layout = "gray";
  if (chroma == "411") info.layout = "yuv411p";
  LeaveUsual(info);
  return info;
}

// What libav knows of a stream's pictures.
PictureInfo StreamInfo(const AVStream* st, AVPixelFormat pix) {
  PictureInfo info;
  AVRational sar = st->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = st->codecpar->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) {
    av_reduce(&info.aspectNum, &info.aspectDen, sar.num, sar.den, INT32_MAX);
  }
  switch (st->codecpar->field_order) {
    case AV_FIELD_PROGRESSIVE:
      info.fields = 'p';
      break;
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      info.fields = 't';
      break;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      info.fields = 'b';
      break;
    default:
      break;
  }
  const bool fullByFormat = pix == AV_PIX_FMT_YUVJ420P || pix == AV_PIX_FMT_YUVJ422P;
  if (st->codecpar->color_range == AVCOL_RANGE_JPEG || fullByFormat) info.range = "full";
  if (st->codecpar->color_range == AVCOL_RANGE_MPEG) info.range = "limited";
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pix);
  if (d && d->log2_chroma_w == 1 && d->log2_chroma_h == 1) {
    switch (st->codecpar->chroma_location) {
      case AVCHROMA_LOC_LEFT:
        info.chroma = "420mpeg2";
        break;
      case AVCHROMA_LOC_CENTER:
        info.chroma = "420jpeg";
        break;
      case AVCHROMA_LOC_TOPLEFT:
        info.chroma = "420paldv";
        break;
      default:
        break;
    }
  }
  if (pix == AV_PIX_FMT_GRAY8) info.layout = "gray";
  if (pix == AV_PIX_FMT_YUV411P) info.layout = "yuv411p";
  LeaveUsual(info);
  return info;
}

// ---- y4m headers, first lines ---------------------------------------------

std::string LimitsText() {
  return "at most " + std::to_string(api::kMaxPictureSide) + " on a side and " +
         std::to_string(api::kMaxPictureArea) + " pixels";
}

// The picture size of a y4m header line, checked before libav reads it:
// its own refusal of a size names no reason.
void CheckY4mHeader(const std::string& line, const std::string& shown) {
  if (line.compare(0, 10, "YUV4MPEG2 ") != 0)
    throw Failure(shown + " is not a y4m stream: it does not begin with \"YUV4MPEG2 \"");
  long long size[2] = {-1, -1};
  std::string given[2];
  for (size_t at = 9; at < line.size();) {
    const size_t end = std::min(line.find(' ', at + 1), line.size());
    const std::string token = line.substr(at + 1, end - at - 1);
    at = end;
    if (token.empty() || (token[0] != 'W' && token[0] != 'H')) continue;
    const int i = token[0] == 'H';
    given[i] = token;
    const std::string digits = token.substr(1);
    if (!digits.empty() && digits.size() <= 12 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
      size[i] = std::stoll(digits);
  }
  if (size[0] <= 0 || size[1] <= 0)
    throw Failure(shown + ": the y4m header gives no valid picture size (" +
                  (given[0].empty() ? "no W" : given[0]) + " " +
                  (given[1].empty() ? "no H" : given[1]) + ")");
  if (size[0] > api::kMaxPictureSide || size[1] > api::kMaxPictureSide ||
      size[0] * size[1] > api::kMaxPictureArea)
    throw Failure(shown + ": the picture size " + std::to_string(size[0]) + "x" +
                  std::to_string(size[1]) + " is beyond the codec's limits: " + LimitsText());
}

// The first line of a file or of standard input (at most 4 KiB, without
// the newline); `empty` says whether there was no byte at all.
std::string FirstLine(int fd, bool* empty) {
  std::string line;
  char c;
  ssize_t r;
  for (;;) {
    do r = read(fd, &c, 1);
    while (r < 0 && errno == EINTR);
    if (r != 1 || c == '\n' || line.size() >= 4096) break;
    line.push_back(c);
  }
  *empty = line.empty() && r == 0;
  if (r == 1 && c == '\n') line.push_back(c);
  return line;
}

void InitMedia() {
  av_log_set_level(AV_LOG_QUIET);
  av_log_set_callback(KeepErrors);
}

}  // namespace zrv::tool
