// The settings store as text files: the Software key is a folder, each key
// below it a file of "Name=value" lines. A change rewrites the whole file
// into a temporary beside it and renames that over the old one, so readers
// and a crash or a full disk only ever see a complete store.
//
// Lines the store does not understand (comments, damaged values, names it
// never writes) are kept verbatim by every rewrite; only the lines of the
// value being written are replaced, by one line where the first stood.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zrv::platform {

// A key opened for writing holds the folder's lock until it is closed and
// keeps its values in a staging file beside the key file; closing renames the
// staging file over the key file, so readers see the key as it was before or
// as it is after the whole save, never a key with only some of its values.
class StoreKey {
 public:
  ~StoreKey();
  bool isFolder = false;  // the Software key; otherwise a key file below it
  bool writable = false;
  std::string folder;  // without a trailing slash
  std::string file;    // key files only
  // Key files opened for writing:
  std::string target;  // the file a save replaces: `file`, or where its links lead
  int lockFd = -1;
  int stagingFd = -1;
  std::string stagingPath;
  std::string staged;  // the contents the key file will have
  bool created = false;
  bool dirty = false;
  mode_t mode = 0600;
};

namespace {

constexpr size_t kMaxStoreSize = 1 << 20;  // far beyond any real store

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// XDG_CONFIG_HOME counts only when absolute, as the base-directory rules say.
long SoftwareFolder(std::string* folder) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    *folder = std::string(xdg) + "/zrv";
    return 0;
  }
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    *folder = std::string(home) + "/.config/zrv";
    return 0;
  }
  return ENOENT;
}

bool ValidKeyName(const char* name) {
  if (!name || !*name) return false;
  std::string_view n(name);
  return n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

bool ValidValueName(const char* name) {
  if (!name || !*name) return false;
  return std::string_view(name).find_first_of("=\n\r") == std::string_view::npos;
}

// Creates the folder and any missing parents, new ones private to the user.
long MakeFolders(const std::string& path, bool* created) {
  *created = false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    bool parentCreated;
    if (long rc = MakeFolders(path.substr(0, slash), &parentCreated)) return rc;
  }
  if (mkdir(path.c_str(), 0700) == 0) {
    *created = true;
    return 0;
  }
  if (errno == EEXIST) return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return errno;
}

long OpenSoftware(bool create, StoreKey** key, uint32_t* disposition) {
  std::string folder;
  if (long rc = SoftwareFolder(&folder)) return rc;
  bool created = false;
  struct stat st;
  if (create) {
    if (long rc = MakeFolders(folder, &created)) return rc;
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  } else if (stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return errno;
  } else if (errno != ENOENT) {
    // ENOENT: the folder is merely not made yet; its keys read as missing.
    return errno;
  }
  StoreKey* k = new StoreKey;
  k->isFolder = true;
  k->writable = create;
  k->folder = folder;
  *key = k;
  if (disposition) *disposition = created ? 1 : 2;
  return 0;
}

long CheckRegularFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

long ReadWholeFile(const std::string& path, bool missingIsEmpty, std::string* out);

// The file a save of `file` replaces: the file itself or, through any
// symbolic links, the file they lead to (which need not exist yet). A
// store kept elsewhere behind a link is rewritten there, in its own folder,
// and the link stays.
long SaveTarget(const std::string& file, std::string* target) {
  std::string path = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      *target = path;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = path;
      return 0;
    }
    std::string link(4096, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (size_t(n) >= link.size()) return ENAMETOOLONG;
    link.resize(size_t(n));
    if (link.empty()) return ENOENT;
    if (link[0] != '/') link = path.substr(0, path.rfind('/') + 1) + link;
    path = std::move(link);
  }
  return ELOOP;
}

long OpenKeyFile(StoreKey* parent, const char* name, bool create, StoreKey** key,
                 uint32_t* disposition) {
  if (!parent->isFolder) return ENOTDIR;
  if (!ValidKeyName(name)) return EINVAL;
  std::string file = parent->folder + "/" + name;
  if (!create) {
    Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (long rc = CheckRegularFile(fd.get())) return rc;
    StoreKey* k = new StoreKey;
    k->folder = parent->folder;
    k->file = std::move(file);
    *key = k;
    if (disposition) *disposition = 2;
    return 0;
  }
  if (!parent->writable) return EBADF;
  std::unique_ptr<StoreKey> k(new StoreKey);
  k->writable = true;
  k->folder = parent->folder;
  k->file = file;
  k->lockFd = open(parent->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (k->lockFd < 0) return errno;
  // Serialises saves between processes; filesystems without locks still get
  // an atomic, if possibly stale, store.
  while (flock(k->lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  Fd fd(open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() >= 0) {
    // Rewrites go through a rename, but a file made read-only stays so.
    if (long rc = CheckRegularFile(fd.get())) return rc;
    struct stat st;
    if (fstat(fd.get(), &st) == 0) k->mode = st.st_mode & 07777;
    if (long rc = ReadWholeFile(file, false, &k->staged)) return rc;
  } else {
    if (errno != ENOENT) return errno;
    k->created = true;
  }
  if (long rc = SaveTarget(file, &k->target)) return rc;
  k->stagingPath = k->target.substr(0, k->target.rfind('/') + 1) + ".zrv-store.XXXXXX";
  k->stagingFd = mkostemp(k->stagingPath.data(), O_CLOEXEC);
  if (k->stagingFd < 0) return errno;
  fchmod(k->stagingFd, k->mode);
  *key = k.release();
  if (disposition) *disposition = (*key)->created ? 1 : 2;
  return 0;
}

// A missing file reads as empty when `missingIsEmpty`.
long ReadWholeFile(const std::string& path, bool missingIsEmpty, std::string* out) {
  out->clear();
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT && missingIsEmpty ? 0 : errno;
  if (long rc = CheckRegularFile(fd.get())) return rc;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > kMaxStoreSize) return EFBIG;
  }
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  return lines;
}

// The value part of `line` when the line belongs to `name`.
bool LineOf(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() <= name.size() || line[name.size()] != '=') return false;
  if (line.substr(0, name.size()) != name) return false;
  *value = line.substr(name.size() + 1);
  return true;
}

bool ParseDword(std::string_view text, uint32_t* value) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);  // edited elsewhere
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

long WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

long OpenKey(StoreKey* parent, const char* name, bool create, StoreKey** key,
             uint32_t* disposition) {
  if (!key) return EINVAL;
  *key = nullptr;
  if (!parent) return OpenSoftware(create, key, disposition);
  return OpenKeyFile(parent, name, create, key, disposition);
}

long QueryDword(StoreKey* key, const char* name, uint32_t* value) {
  if (!key || !value) return EINVAL;
  if (key->isFolder) return ENOENT;  // the Software key holds no values
  if (!ValidValueName(name)) return ENOENT;
  // A key opened for writing reads what it will write.
  std::string text;
  if (key->writable) {
    text = key->staged;
  } else if (long rc = ReadWholeFile(key->file, false, &text)) {
    return rc;
  }
  // The last line of a name counts, as if the lines were applied in turn.
  std::string_view found;
  bool present = false;
  for (std::string_view line : SplitLines(text)) {
    std::string_view v;
    if (LineOf(line, name, &v)) {
      found = v;
      present = true;
    }
  }
  if (!present) return ENOENT;
  uint32_t v;
  if (!ParseDword(found, &v)) return kStoreDamagedValue;
  *value = v;
  return 0;
}

long SetDword(StoreKey* key, const char* name, uint32_t value) {
  if (!key) return EINVAL;
  if (!key->writable || key->isFolder || key->stagingFd < 0) return EBADF;
  if (!ValidValueName(name)) return EINVAL;
  const std::string fresh = std::string(name) + "=" + std::to_string(value);
  std::string contents;
  bool written = false;
  for (std::string_view line : SplitLines(key->staged)) {
    std::string_view v;
    if (LineOf(line, name, &v)) {
      if (written) continue;
      contents += fresh;
      written = true;
    } else {
      contents += line;
    }
    contents += '\n';
  }
  if (!written) contents += fresh + "\n";
  if (contents == key->staged) return 0;
  // The staging file is rewritten at once, so that a full disk or a size
  // limit shows on the value that meets it.
  if (lseek(key->stagingFd, 0, SEEK_SET) != 0 || ftruncate(key->stagingFd, 0) != 0) return errno;
  if (long rc = WriteAll(key->stagingFd, contents)) return rc;
  key->staged = std::move(contents);
  key->dirty = true;
  return 0;
}

StoreKey::~StoreKey() {
  if (stagingFd >= 0) {
    bool ok = dirty || created;
    if (ok && !dirty) ok = WriteAll(stagingFd, staged) == 0;  // a new, empty key
    if (ok && fsync(stagingFd) != 0) ok = false;
    if (close(stagingFd) != 0) ok = false;
    if (ok && rename(stagingPath.c_str(), target.c_str()) == 0) {
      // Makes the rename itself durable.
      const std::string targetFolder = target.substr(0, target.rfind('/'));
      if (targetFolder == folder) {
        if (lockFd >= 0) fsync(lockFd);
      } else {
        Fd dir(open(targetFolder.empty() ? "/" : targetFolder.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) fsync(dir.get());
      }
    } else {
      unlink(stagingPath.c_str());
    }
  }
  if (lockFd >= 0) close(lockFd);  // also drops the lock
}

void CloseKey(StoreKey* key) {
  delete key;
}

namespace {
// strerror_r comes in an XSI form (returns int) and a GNU form (returns the text).
[[maybe_unused]] bool TakeErrorText(int result, const char* buffer, std::string* text) {
  if (result != 0) return false;
  *text = buffer;
  return true;
}
[[maybe_unused]] bool TakeErrorText(const char* result, const char*, std::string* text) {
  if (!result) return false;
  *text = result;
  return true;
}
}  // namespace

bool SystemErrorText(long code, std::string* text) {
  if (code <= 0 || code > INT32_MAX || code == kStoreDamagedValue) return false;
  int errnum = static_cast<int>(code);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (!strerrorname_np(errnum)) return false;  // glibc would say "Unknown error N"
#endif
  char buffer[256] = {};
  std::string result;
  if (!TakeErrorText(strerror_r(errnum, buffer, sizeof buffer), buffer, &result)) return false;
  if (text) *text = std::move(result);
  return true;
}

}  // namespace zrv::platform
