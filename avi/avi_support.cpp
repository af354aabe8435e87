#include "avi_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrv::avi {
namespace {

constexpr uint32_t kOwnChunk = MKTAG('z', 'r', 'v', 'm');

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The top-level chunks of an AVI file's first RIFF part before its frames:
// calls `visit(offset, id, size)` for each until it returns true.
template <class Visit>
bool WalkHeaderChunks(const std::vector<uint8_t>& head, Visit visit) {
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
      std::memcmp(head.data() + 8, "AVI ", 4) != 0)
    return false;
  for (size_t at = 12; at + 8 <= head.size();) {
    const uint32_t id = Le32(&head[at]), size = Le32(&head[at + 4]);
    if (id == MKTAG('L', 'I', 'S', 'T') && at + 12 <= head.size() &&
        Le32(&head[at + 8]) == MKTAG('m', 'o', 'v', 'i'))
      return false;
    if (visit(at, id, size)) return true;
    at += 8 + size_t(size) + (size & 1);
  }
  return false;
}

}  // namespace

// The usual properties are left empty.
void LeaveUsual(PictureInfo& info) {
  if (info.aspectNum == info.aspectDen) info.aspectNum = info.aspectDen = 0;
  if (info.fields == 'p') info.fields = 0;
  if (info.chroma == "420jpeg") info.chroma.clear();
}

// The chunk of the tool's own: NAME=VALUE lines of what vprp has no field
// for.
std::string OwnChunkText(const PictureInfo& info) {
  std::string text;
  if (info.fields) text += std::string("fields=") + info.fields + "\n";
  if (!info.chroma.empty()) text += "chroma=" + info.chroma + "\n";
  if (!info.range.empty()) text += "range=" + info.range + "\n";
  if (!info.layout.empty()) text += "layout=" + info.layout + "\n";
  return text;
}

void ReadOwnChunkText(const std::string& text, PictureInfo& info) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "fields" && (value == "t" || value == "b")) info.fields = value[0];
    if (name == "chroma" && (value == "420mpeg2" || value == "420paldv")) info.chroma = value;
    if (name == "range" && (value == "full" || value == "limited")) info.range = value;
    if (name == "layout" && (value == "gray" || value == "yuv411p")) info.layout = value;
  }
}

std::vector<uint8_t> FileHead(int fd) {
  std::vector<uint8_t> head(size_t(1) << 16);
  ssize_t r;
  do r = pread(fd, head.data(), head.size(), 0);
  while (r < 0 && errno == EINTR);
  head.resize(r > 0 ? size_t(r) : 0);
  return head;
}

// Writes `text` as the tool's own chunk into the padding (a JUNK chunk)
// that the muxer leaves after the headers; false when there is no room.
bool WriteOwnChunk(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const std::vector<uint8_t> head = FileHead(fd);
  const size_t body = text.size() + (text.size() & 1);
  bool written = false;
  WalkHeaderChunks(head, [&](size_t at, uint32_t id, uint32_t size) {
    // Room for the chunk and a JUNK header for what is left, or exactly it.
    if (id != MKTAG('J', 'U', 'N', 'K') || (size != body + 8 && size < body + 16)) return false;
    std::vector<uint8_t> bytes(8 + body, 0);
    PutLe32(bytes.data(), kOwnChunk);
    PutLe32(bytes.data() + 4, uint32_t(text.size()));
    std::memcpy(bytes.data() + 8, text.data(), text.size());
    if (size >= body + 16) {
      bytes.resize(bytes.size() + 8);
      std::memcpy(&bytes[8 + body], "JUNK", 4);
      PutLe32(&bytes[12 + body], uint32_t(size - body - 16));
    }
    written = pwrite(fd, bytes.data(), bytes.size(), off_t(at)) == ssize_t(bytes.size());
    return true;
  });
  if (close(fd) != 0) written = false;
  return written;
}

std::string ReadOwnChunk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const std::vector<uint8_t> head = FileHead(fd);
  close(fd);
  std::string text;
  WalkHeaderChunks(head, [&](size_t at, uint32_t id, uint32_t size) {
    if (id != kOwnChunk) return false;
    if (size <= 4096 && at + 8 + size <= head.size())
      text.assign(reinterpret_cast<const char*>(&head[at + 8]), size);
    return true;
  });
  return text;
}

}  // namespace zrv::avi
