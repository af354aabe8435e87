// Feeds arbitrary bytes to the settings store as the key file and loads the
// settings from it, then checks the loader against an independent reading of
// the same text, saves, and checks that the rewrite kept every line it does
// not own and that loading the saved store gives back the saved record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "settings/settings.h"

namespace {

namespace pf = zrv::platform;
using zrv::settings::CodecSettings;

std::string g_keyFile;
int g_boxes = 0;

pf::Answer CountBox(const std::string&, const std::string&, pf::Buttons, pf::Icon, void*) {
  ++g_boxes;
  return pf::Answer::Ok;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

bool Belongs(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line.substr(0, name.size()) == name &&
         line[name.size()] == '=';
}

// The value of the last line of `name`, when it is a decimal 32-bit number
// (a trailing carriage return allowed).
std::optional<uint32_t> ValueOf(std::string_view text, std::string_view name) {
  std::optional<std::string_view> last;
  for (std::string_view line : Lines(text))
    if (Belongs(line, name)) last = line.substr(name.size() + 1);
  if (!last) return std::nullopt;
  std::string_view v = *last;
  if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    if (n > 0xffffffffu) return std::nullopt;
  }
  return uint32_t(n);
}

int32_t Int(std::string_view text, std::string_view name, int32_t fallback) {
  const std::optional<uint32_t> v = ValueOf(text, name);
  return v ? int32_t(*v) : fallback;
}

constexpr const char* kWritten[] = {"Method",    "AlwaysRGB", "EnableRGBA",        "Interlaced",
                                    "DenThld",   "DenParam",  "FullSearch",        "SMSAD",
                                    "PPFrame",   "Pframes",   "KeyFramesInterval", "ModelNumber",
                                    "CompPreset"};

uint32_t Stored(const CodecSettings& s, std::string_view name) {
  if (name == "Method") return uint32_t(s.Method);
  if (name == "AlwaysRGB") return uint32_t(s.AlwaysRGB);
  if (name == "EnableRGBA") return uint32_t(s.EnableRGBA);
  if (name == "Interlaced") return uint32_t(s.Interlaced);
  if (name == "DenThld") return uint32_t(s.DenThld);
  if (name == "DenParam") return zrv::settings::DenParamToDword(s.DenParam);
  if (name == "FullSearch") return uint32_t(s.FullSearch);
  if (name == "SMSAD") return uint32_t(s.SMSAD);
  if (name == "PPFrame") return uint32_t(s.PPFrame);
  if (name == "Pframes") return uint32_t(s.Pframes);
  if (name == "KeyFramesInterval") return uint32_t(s.KeyFramesInterval);
  if (name == "ModelNumber") return uint32_t(s.ModelNumber);
  return uint32_t(s.CompPreset);
}

// The file a save of `s` over `old` must leave: each written value replaces
// the first line of its name (later ones go) or is appended, every other line
// stays as it was, each ending in a line feed.
std::string ExpectedAfterSave(std::string_view old, const CodecSettings& s) {
  std::vector<std::string> lines;
  for (std::string_view l : Lines(old)) lines.emplace_back(l);
  for (const char* name : kWritten) {
    const std::string fresh = std::string(name) + "=" + std::to_string(Stored(s, name));
    std::vector<std::string> next;
    bool written = false;
    for (std::string& l : lines) {
      if (Belongs(l, name)) {
        if (!written) next.push_back(fresh);
        written = true;
      } else {
        next.push_back(std::move(l));
      }
    }
    if (!written) next.push_back(fresh);
    lines = std::move(next);
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  close(fd);
  return out;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0);
  Check(write(fd, data, size) == ssize_t(size));
  close(fd);
}

bool SameStored(const CodecSettings& a, const CodecSettings& b) {
  for (const char* name : kWritten)
    if (Stored(a, name) != Stored(b, name)) return false;
  return a.Console == b.Console && a.denoiseEnabled == b.denoiseEnabled;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory-backed folder when there is one: every save syncs.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = base + "/zrv-fuzz-store-XXXXXX";
  Check(mkdtemp(dir.data()) != nullptr);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  Check(mkdir((dir + "/zrv").c_str(), 0700) == 0);
  g_keyFile = dir + "/zrv/ZRV_lvc060";
  pf::SetMessageBoxHook(&CountBox, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(g_keyFile, data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CodecSettings loaded;
  g_boxes = 0;
  zrv::settings::LoadSettings(loaded);
  const std::optional<uint32_t> method = ValueOf(text, "Method");
  Check(g_boxes == (method ? 0 : 1));
  Check(loaded.registryStatus == 0);
  Check(loaded.Method == (method ? int32_t(*method) : 12));
  Check(loaded.denoiseEnabled == (loaded.Method > 12 ? 1 : 0));
  Check(loaded.AlwaysRGB == Int(text, "AlwaysRGB", 0));
  Check(loaded.EnableRGBA == Int(text, "EnableRGBA", 0));
  Check(loaded.Console == Int(text, "Console", 0));
  Check(loaded.Interlaced == Int(text, "Interlaced", 0));
  Check(loaded.DenThld == Int(text, "DenThld", 30));
  const std::optional<uint32_t> denParam = ValueOf(text, "DenParam");
  Check(loaded.DenParam == (denParam ? double(*denParam) * 0.0001 : 4.0));
  Check(loaded.FullSearch == Int(text, "FullSearch", 0));
  Check(loaded.SMSAD == Int(text, "SMSAD", 1));
  Check(loaded.PPFrame == Int(text, "PPFrame", 1));
  Check(loaded.Pframes == Int(text, "Pframes", 1));
  Check(loaded.KeyFramesInterval == Int(text, "KeyFramesInterval", 0));
  Check(loaded.ModelNumber == Int(text, "ModelNumber", 2));
  Check(loaded.CompPreset == Int(text, "CompPreset", 2));
  Check(loaded.subkeyHandle == 0 && loaded.parentKeyHandle == 0);

  g_boxes = 0;
  zrv::settings::SaveSettings(loaded);
  Check(g_boxes == 0);
  Check(loaded.createDisposition == 2);
  const std::string saved = ReadFile(g_keyFile);
  Check(saved == ExpectedAfterSave(text, loaded));

  CodecSettings reloaded;
  reloaded.Console = 77;  // must come from the store, not stay
  zrv::settings::LoadSettings(reloaded);
  Check(g_boxes == 0);
  Check(SameStored(loaded, reloaded));
  return 0;
}
