/*
 * Decides in the constructor whether the output may be written and where, hands out the path to
 * write in Create(), and puts the finished file in place in Commit(). The flags set along the way
 * tell the later steps whether there is a temporary file to rename or remove. The temporary name
 * is also held in a global buffer, because a signal handler cannot reach the object.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "tool.h"

namespace zrv::tool {
namespace {

// The temporary file of the run, for a signal that ends it: a run stopped
// with Ctrl-C leaves no hidden file behind either.
char g_temp[PATH_MAX + 64];

// Restoring the default action before raising the signal again makes the process end by that
// signal, so its parent sees the real cause.
extern "C" void RemoveTempAndDie(int sig) {
  if (g_temp[0]) unlink(g_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// "a.avi" gives ".", "/a.avi" gives "/" and "out/a.avi" gives "out".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Shown(const std::string& path) {
  return path == "-" ? std::string("standard input") : path;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool overwrite,
                       const std::vector<std::string>& inputs)
    : path_(path), target_(path) {
  if (path.empty()) throw Failure("the output name is empty");
  if (path == "-") {
    inPlace_ = true;
    writing_ = path;
    return;
  }
  struct stat link;
  // lstat looks at the link itself, so a dangling symlink is not taken for a free name.
  if (lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) throw Failure("cannot create " + path + ": " + std::strerror(errno));
    return;  // a new file
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A symlink to nothing: replacing it replaces the link.
    if (!overwrite) throw Failure(path + " already exists: add -y (or --overwrite) to replace it");
    return;
  }
  // Device and inode identify a file whatever its name. This comes before the overwrite test, so
  // -y cannot lift the refusal.
  for (const std::string& input : inputs) {
    struct stat in;
    const int r = input == "-" ? fstat(0, &in) : stat(input.c_str(), &in);
    if (r == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
      throw Failure(path + " is the input " + Shown(input) +
                    ": name another output (the input is never overwritten)");
  }
  if (S_ISDIR(st.st_mode)) throw Failure("cannot create " + path + ": it is a folder");
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device takes the bytes as they come and stays.
    inPlace_ = true;
    writing_ = path;
    return;
  }
  if (!overwrite) throw Failure(path + " already exists: add -y (or --overwrite) to replace it");
  keepMode_ = true;
  // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
  mode_ = st.st_mode & 07777;
  if (S_ISLNK(link.st_mode)) {
    // The file the link names is replaced; the link stays a link.
    char* real = realpath(path.c_str(), nullptr);
    if (!real) throw Failure("cannot create " + path + ": " + std::strerror(errno));
    target_ = real;
    std::free(real);
  }
}

OutputFile::~OutputFile() {
  if (created_ && !committed_) {
    unlink(temp_.c_str());
    g_temp[0] = 0;
  }
}

const std::string& OutputFile::Create() {
  if (inPlace_ || created_) return writing_;
  // rename() cannot cross file systems, hence the same folder: "out/a.avi" gives
  // "out/.a.avi.zrv-XXXXXX", whose X's mkstemp fills in.
  std::string name = Folder(target_) + "/." + Base(target_) + ".zrv-XXXXXX";
  if (name.size() >= sizeof g_temp) throw Failure("cannot create " + path_ + ": name too long");
  const int fd = mkstemp(name.data());
  if (fd < 0) throw Failure("cannot create " + path_ + ": " + std::strerror(errno));
  temp_ = name;
  writing_ = name;
  // Set before the steps below can throw, so that the destructor removes the file.
  created_ = true;
  std::memcpy(g_temp, name.c_str(), name.size() + 1);
  // A signal that was already ignored, as under nohup, stays ignored.
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (std::signal(sig, RemoveTempAndDie) == SIG_IGN) std::signal(sig, SIG_IGN);
  mode_t mode = mode_;
  // mkstemp makes the file private to its owner. A new output gets the usual mode instead: umask
  // 022 gives 0644. The mask can only be read by setting it.
  if (!keepMode_) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const bool ok = fchmod(fd, mode) == 0;
  // Saved because close() may change errno.
  const int err = errno;
  close(fd);
  if (!ok) throw Failure("cannot create " + path_ + ": " + std::strerror(err));
  return writing_;
}

void OutputFile::Commit() {
  if (committed_) return;
  if (inPlace_ || !created_) {
    committed_ = true;
    return;
  }
  // The data must reach the disk before the rename, or a crash could leave the output's name on an
  // incomplete file.
  const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    throw Failure("cannot write " + path_ + ": " + std::strerror(err));
  }
  close(fd);
  if (rename(temp_.c_str(), target_.c_str()) != 0)
    throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  committed_ = true;
  g_temp[0] = 0;
  // The new name itself reaches the disk with the folder.
  const int dir = open(Folder(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace zrv::tool
