#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// A temporary file of the tool: ".NAME.zrv-" and the six characters mkstemp
// chose.
bool TempName(const char* name) {
  const size_t n = std::strlen(name);
  return n > 11 && name[0] == '.' && std::strncmp(name + n - 11, ".zrv-", 5) == 0;
}

// The temporary files other runs left in `folder`. A running one holds a
// lock on its file while it lives; one whose lock is free was left by a run
// that was killed, and goes. A file of no bytes that is only seconds old may
// belong to a run that has just made it and not yet taken its lock: it
// stays, and is named.
void ClearLeftovers(const std::string& folder, const std::string& own) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    if (!TempName(e->d_name) || Base(own) == e->d_name) continue;
    const std::string path =
        folder == "." ? std::string(e->d_name) : (folder == "/" ? "" : folder) + "/" + e->d_name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st, now;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    const bool fresh = st.st_size == 0 && std::time(nullptr) - st.st_mtime < 10;
    // Removed only while the name still is the file locked.
    if (!fresh && lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev && unlink(path.c_str()) == 0)
      Note("removed " + path + " (" + std::to_string(st.st_size) +
           " bytes), the temporary file of a run that was killed");
    else
      Note(path +
           " is the temporary file of a run that has ended or is starting; remove it "
           "when no zrv run writes into " +
           folder);
    close(fd);
  }
  closedir(d);
}

// Gives `from` the name `to` unless `to` exists. Without the kernel's
// no-replace rename (an older kernel, a file system without it), a hard link
// refuses an existing name just as well.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  return false;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, bool overwrite,
                       const std::vector<std::string>& inputs)
    : path_(path), target_(path), overwrite_(overwrite) {
  if (path.empty()) throw Failure("the output name is empty");
  if (path == "-") {
    inPlace_ = true;
    writing_ = path;
    return;
  }
  struct stat link;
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
    unseekable_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                  (S_ISCHR(st.st_mode) && st.st_rdev != makedev(1, 3));
    return;
  }
  if (!overwrite) throw Failure(path + " already exists: add -y (or --overwrite) to replace it");
  keepMode_ = true;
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
  if (lock_ >= 0) close(lock_);
}

void OutputFile::RequireSeekable(const std::string& command) const {
  // The header and the index of an AVI file are written last, in place.
  if (isStdout())
    throw UsageError(command +
                     " writes an AVI file, which standard output cannot take: name a .avi file");
  if (unseekable_)
    throw Failure(command + " writes an AVI file, which " + path_ +
                  " (a pipe or a device) cannot take: name a .avi file");
}

const std::string& OutputFile::Create() {
  if (inPlace_ || created_) return writing_;
  std::string name = Folder(target_) + "/." + Base(target_) + ".zrv-XXXXXX";
  if (name.size() >= sizeof g_temp) throw Failure("cannot create " + path_ + ": name too long");
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw Failure("cannot create " + path_ + ": " + std::strerror(errno));
  // Held while the run lives: the next run in this folder tells a live
  // run's file from one a killed run left.
  flock(fd, LOCK_EX);
  lock_ = fd;
  temp_ = name;
  writing_ = name;
  created_ = true;
  std::memcpy(g_temp, name.c_str(), name.size() + 1);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (std::signal(sig, RemoveTempAndDie) == SIG_IGN) std::signal(sig, SIG_IGN);
  mode_t mode = mode_;
  if (!keepMode_) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) throw Failure("cannot create " + path_ + ": " + std::strerror(errno));
  ClearLeftovers(Folder(target_), temp_);
  return writing_;
}

void OutputFile::Commit() {
  if (committed_) return;
  if (inPlace_ || !created_) {
    committed_ = true;
    return;
  }
  if (fsync(lock_) != 0) throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  // Without -y a file that appeared at the output while the run went (made
  // by someone else, or by a run racing this one) stays.
  if (overwrite_ ? rename(temp_.c_str(), target_.c_str()) != 0 : !RenameNoReplace(temp_, target_)) {
    if (!overwrite_ && errno == EEXIST)
      throw Failure(path_ +
                    " appeared while this run was writing it and is left as it is: add -y "
                    "(or --overwrite) to replace it");
    throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  }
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
