/*
 * Tests the platform layer against real files, pipes and processes: the key store, the error
 * texts, the message boxes and the opening of addresses. Store tests work in a temporary config
 * home; they write through a StoreKey or plant file text by hand, then compare return codes,
 * values and the exact file text. A new key must be closed before its file can be read back.
 * Environment, resource limits and the box hook belong to the whole process, so a test that
 * changes them also puts them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pf = zrv::platform;
namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer getenv returned. An
    // unset variable leaves old_ empty, which differs from one set to "".
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Everything written to standard error while `f` runs.
template <typename F>
std::string CaptureStderr(F f) {
  std::fflush(stderr);
  char path[] = "/tmp/zrv-stderr-XXXXXX";
  int file = mkstemp(path);
  // The duplicate keeps the original target open while descriptor 2 points to the file.
  // Redirecting the descriptor also catches output that bypasses stdio or comes from child
  // processes that inherit it.
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  f();
  // Flushed before the switch back, or late text would miss the file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path);
  return ss.str();
}

// A file that can't be opened gives "" just like an empty one, so a test that needs the file to
// exist must check that separately.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Sorted because the iteration order is unspecified. Names that begin with a dot are listed too,
// so a leftover temporary shows whatever its name.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh config home, and HOME points into it as well.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrv-store-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directory(root_ / "home");
    xdg_.emplace("XDG_CONFIG_HOME", root_.c_str());
    home_.emplace("HOME", (root_ / "home").c_str());
  }
  void TearDown() override {
    xdg_.reset();
    home_.reset();
    std::error_code ec;
    // Tests may have taken rights away. Only root_ itself is repaired, so a test that changes a
    // folder below it must restore that one. The error_code forms don't throw during cleanup.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  fs::path Folder() const { return root_ / "zrv"; }
  // "Software" stands for the folder zrv in the config home, and a key below it for a file of the
  // same name.
  fs::path StoreFile() const { return Folder() / "ZRV_lvc060"; }

  // Opens Software and the store key; returns the first failure.
  long Open(bool create, pf::StoreKey** key, uint32_t* d1 = nullptr, uint32_t* d2 = nullptr) {
    pf::StoreKey* software = nullptr;
    long rc = pf::OpenKey(nullptr, "Software", create, &software, d1);
    if (rc != 0) return rc;
    rc = pf::OpenKey(software, "ZRV_lvc060", create, key, d2);
    pf::CloseKey(software);
    return rc;
  }

  fs::path root_;
  std::optional<ScopedEnv> xdg_, home_;
};

TEST_F(StoreTest, ReadingNeverCreatesAndCreatingReportsDisposition) {
  pf::StoreKey* software = nullptr;
  // "Software" opens for reading even though its folder does not exist yet; absence shows only at
  // the key below it, as ENOENT.
  ASSERT_EQ(pf::OpenKey(nullptr, "Software", false, &software, nullptr), 0);
  pf::StoreKey* key = nullptr;
  EXPECT_EQ(pf::OpenKey(software, "ZRV_lvc060", false, &key, nullptr), ENOENT);
  EXPECT_EQ(key, nullptr);
  pf::CloseKey(software);
  EXPECT_FALSE(fs::exists(Folder()));

  uint32_t d1 = 0, d2 = 0;
  ASSERT_EQ(Open(true, &key, &d1, &d2), 0);
  // 1 means newly created, 2 means it was there before; d1 is for the folder, d2 for the key file.
  EXPECT_EQ(d1, 1u);
  EXPECT_EQ(d2, 1u);
  pf::CloseKey(key);
  struct stat st;
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(StoreFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(StoreFile()), "");

  ASSERT_EQ(Open(true, &key, &d1, &d2), 0);
  EXPECT_EQ(d1, 2u);
  EXPECT_EQ(d2, 2u);
  pf::CloseKey(key);
  ASSERT_EQ(Open(false, &key), 0);
  pf::CloseKey(key);
}

TEST_F(StoreTest, ValuesRoundTripAsNameValueLines) {
  pf::StoreKey* key = nullptr;
  ASSERT_EQ(Open(true, &key), 0);
  EXPECT_EQ(pf::SetDword(key, "Method", 12), 0);
  EXPECT_EQ(pf::SetDword(key, "Big", 4294967295u), 0);
  EXPECT_EQ(pf::SetDword(key, "Zero", 0), 0);
  // The second write replaces the value where it stands: "Method" stays the first line and isn't
  // repeated at the end.
  EXPECT_EQ(pf::SetDword(key, "Method", 14), 0);
  uint32_t v = 7;
  EXPECT_EQ(pf::QueryDword(key, "Missing", &v), ENOENT);
  EXPECT_EQ(v, 7u);
  pf::CloseKey(key);
  EXPECT_EQ(ReadFile(StoreFile()), "Method=14\nBig=4294967295\nZero=0\n");

  ASSERT_EQ(Open(false, &key), 0);
  EXPECT_EQ(pf::QueryDword(key, "Method", &v), 0);
  EXPECT_EQ(v, 14u);
  EXPECT_EQ(pf::QueryDword(key, "Big", &v), 0);
  EXPECT_EQ(v, 4294967295u);
  EXPECT_EQ(pf::QueryDword(key, "method", &v), ENOENT);
  EXPECT_EQ(pf::SetDword(key, "Method", 1), EBADF);  // opened for reading
  pf::CloseKey(key);

  // No temporary is left beside the store.
  EXPECT_EQ(FolderEntries(Folder()), std::vector<std::string>{"ZRV_lvc060"});
}

// A write replaces the first line of that name, here "Method=abc", and drops later ones such as
// "Method=11". Other lines keep their place. A name not yet present goes to the end, and the
// unfinished "Tail=3" first gets its line break so that the two don't run together.
TEST_F(StoreTest, RewriteKeepsEveryOtherLine) {
  fs::create_directory(Folder());
  WriteFile(StoreFile(),
            "# edited by hand\n"
            "Console=1\n"
            "Method=abc\n"
            "\n"
            "garbage without equals\n"
            "Unknown=5\n"
            "Method=11\n"
            "Tail=3");  // no final line break
  pf::StoreKey* key = nullptr;
  ASSERT_EQ(Open(true, &key), 0);
  ASSERT_EQ(pf::SetDword(key, "Method", 13), 0);
  ASSERT_EQ(pf::SetDword(key, "DenThld", 30), 0);
  pf::CloseKey(key);
  EXPECT_EQ(ReadFile(StoreFile()),
            "# edited by hand\n"
            "Console=1\n"
            "Method=13\n"
            "\n"
            "garbage without equals\n"
            "Unknown=5\n"
            "Tail=3\n"
            "DenThld=30\n");
}

TEST_F(StoreTest, DamagedLinesReadAsUnreadableValues) {
  // Only decimal digits up to 4294967295 count, with leading zeros and one closing carriage return
  // allowed; 4294967296 is 2^32 and no longer fits. Damage isn't ENOENT: the name is there without
  // a usable value, and an earlier good line doesn't stand in for a damaged last one. In "V =1"
  // the space belongs to the name, so "V" is missing.
  struct Case {
    const char* line;
    long rc;
    uint32_t value;
  } cases[] = {
      {"V=0007", 0, 7},
      {"V=12\r", 0, 12},  // a line break from another system
      {"V=4294967295", 0, 4294967295u},
      {"V=", pf::kStoreDamagedValue, 0},
      {"V=-1", pf::kStoreDamagedValue, 0},
      {"V=+1", pf::kStoreDamagedValue, 0},
      {"V= 1", pf::kStoreDamagedValue, 0},
      {"V=1 ", pf::kStoreDamagedValue, 0},
      {"V=12x", pf::kStoreDamagedValue, 0},
      {"V=0x10", pf::kStoreDamagedValue, 0},
      {"V=4294967296", pf::kStoreDamagedValue, 0},
      {"V=99999999999999999999999", pf::kStoreDamagedValue, 0},
      {"V=1\nV=2", 0, 2},  // the last line of a name counts
      {"V=1\nV=junk", pf::kStoreDamagedValue, 0},
      {"V =1", ENOENT, 0},
      {"VV=1", ENOENT, 0},
  };
  fs::create_directory(Folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteFile(StoreFile(), std::string(c.line) + "\n");
    pf::StoreKey* key = nullptr;
    ASSERT_EQ(Open(false, &key), 0);
    uint32_t v = 0;
    EXPECT_EQ(pf::QueryDword(key, "V", &v), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value);
    }
    pf::CloseKey(key);
  }
  EXPECT_FALSE(pf::SystemErrorText(pf::kStoreDamagedValue, nullptr));
}

TEST_F(StoreTest, BadNamesAreRefused) {
  pf::StoreKey* software = nullptr;
  ASSERT_EQ(pf::OpenKey(nullptr, "Software", true, &software, nullptr), 0);
  pf::StoreKey* key = nullptr;
  // A key name becomes a file name in the folder, so an empty name, ".", ".." or a slash would
  // lead somewhere other than a file directly in it.
  for (const char* name : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pf::OpenKey(software, name, true, &key, nullptr), EINVAL);
    EXPECT_EQ(key, nullptr);
  }
  ASSERT_EQ(pf::OpenKey(software, "ZRV_lvc060", true, &key, nullptr), 0);
  // A "=" in a name would blur where the name ends, and a line break would split the entry into
  // two lines.
  for (const char* name : {"", "a=b", "a\nb"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pf::SetDword(key, name, 1), EINVAL);
  }
  pf::StoreKey* nested = nullptr;
  // A key is a file and can hold values only, no further keys.
  EXPECT_EQ(pf::OpenKey(key, "Inner", true, &nested, nullptr), ENOTDIR);
  pf::CloseKey(key);
  pf::CloseKey(software);
  EXPECT_EQ(ReadFile(StoreFile()), "");
}

TEST_F(StoreTest, UnusablePathsGiveErrorCodes) {
  WriteFile(root_ / "plain", "x");
  fs::create_directory(root_ / "dirkey");
  fs::create_directory(root_ / "dirkey" / "zrv");
  fs::create_directory(root_ / "dirkey" / "zrv" / "ZRV_lvc060");
  WriteFile(root_ / "filefolder", "");
  fs::create_directory(root_ / "fileparent");
  WriteFile(root_ / "fileparent" / "zrv", "");
  // An absent xdg or home means the variable is unset. readKey and createKey apply only where
  // "Software" opens, so the rows that fail earlier hold 0 there.
  struct Case {
    const char* what;
    std::optional<std::string> xdg, home;
    long readSoftware, createSoftware, readKey, createKey;
  } cases[] = {
      {"config home is a file", (root_ / "plain").string(), std::nullopt, ENOTDIR, ENOTDIR, 0, 0},
      {"zrv is a file", (root_ / "fileparent").string(), std::nullopt, ENOTDIR, ENOTDIR, 0, 0},
      {"no HOME, no XDG", std::nullopt, std::nullopt, ENOENT, ENOENT, 0, 0},
      {"relative XDG, no HOME", std::string("rel"), std::nullopt, ENOENT, ENOENT, 0, 0},
      {"key is a folder", (root_ / "dirkey").string(), std::nullopt, 0, 0, EISDIR, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    ScopedEnv home("HOME", c.home ? c.home->c_str() : nullptr);
    pf::StoreKey* software = nullptr;
    EXPECT_EQ(pf::OpenKey(nullptr, "Software", false, &software, nullptr), c.readSoftware);
    pf::StoreKey* key = nullptr;
    if (software) {
      EXPECT_EQ(pf::OpenKey(software, "ZRV_lvc060", false, &key, nullptr), c.readKey);
      // key is still null when the open failed, as in the folder row, so CloseKey has to accept
      // null.
      pf::CloseKey(key);
      pf::CloseKey(software);
    }
    software = nullptr;
    EXPECT_EQ(pf::OpenKey(nullptr, "Software", true, &software, nullptr), c.createSoftware);
    if (software) {
      EXPECT_EQ(pf::OpenKey(software, "ZRV_lvc060", true, &key, nullptr), c.createKey);
      pf::CloseKey(key);
      pf::CloseKey(software);
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "rel"));
}

TEST_F(StoreTest, ConfigHomeFallsBackToHomeConfig) {
  // Unset, empty and relative values all count as no config home. The cast gives the null the type
  // of the literals; with a bare nullptr the list would have no single element type.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    ScopedEnv env("XDG_CONFIG_HOME", xdg);
    pf::StoreKey* key = nullptr;
    ASSERT_EQ(Open(true, &key), 0);
    EXPECT_EQ(pf::SetDword(key, "Method", 11), 0);
    pf::CloseKey(key);
    EXPECT_EQ(ReadFile(root_ / "home" / ".config" / "zrv" / "ZRV_lvc060"), "Method=11\n");
    fs::remove_all(root_ / "home" / ".config");
  }
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(StoreTest, UnwritableFolderRefusesWriting) {
  if (geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  pf::StoreKey* key = nullptr;
  ASSERT_EQ(Open(true, &key), 0);
  ASSERT_EQ(pf::SetDword(key, "Method", 11), 0);
  pf::CloseKey(key);
  // Mode 0500 still lets files be looked up and read but no entry be added, so opening for writing
  // fails at once instead of at the first SetDword.
  chmod(Folder().c_str(), 0500);
  EXPECT_EQ(Open(true, &key), EACCES);
  ASSERT_EQ(Open(false, &key), 0);  // reading still works
  pf::CloseKey(key);
  chmod(Folder().c_str(), 0000);
  EXPECT_EQ(Open(false, &key), EACCES);
  chmod(Folder().c_str(), 0700);
}

// A full disk, simulated with the file size limit (which binds root too):
// the failed write leaves the old store whole and no temporary behind.
TEST_F(StoreTest, FailedRewriteLeavesStoreUntouched) {
  pf::StoreKey* key = nullptr;
  ASSERT_EQ(Open(true, &key), 0);
  ASSERT_EQ(pf::SetDword(key, "Method", 11), 0);
  ASSERT_EQ(pf::SetDword(key, "Console", 1), 0);
  pf::CloseKey(key);
  const std::string before = ReadFile(StoreFile());
  ASSERT_NE(before.find("Method=11"), std::string::npos);

  ASSERT_EQ(Open(true, &key), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // The rewritten text would be 20 bytes, ten each for the "Method=12" and "Console=1" lines, so
  // it can't fit in 8. Only the soft limit drops; that way it can be raised again without
  // privileges.
  small.rlim_cur = 8;
  // By default SIGXFSZ ends the process; ignored, the write fails with EFBIG instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  long rc = pf::SetDword(key, "Method", 12);
  // The limit goes back before any check, because it would also hit test output that is redirected
  // to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(rc, EFBIG);
  uint32_t v = 0;
  EXPECT_EQ(pf::QueryDword(key, "Method", &v), 0);
  // The open key falls back too: it answers with the value still on disk, not the one that failed
  // to be written.
  EXPECT_EQ(v, 11u);
  pf::CloseKey(key);

  EXPECT_EQ(ReadFile(StoreFile()), before);
  EXPECT_EQ(FolderEntries(Folder()), std::vector<std::string>{"ZRV_lvc060"});
}

// Until a save is closed, readers see the store as it was before it.
TEST_F(StoreTest, ASaveAppearsWhole) {
  pf::StoreKey* writer = nullptr;
  ASSERT_EQ(Open(true, &writer), 0);
  ASSERT_EQ(pf::SetDword(writer, "Method", 13), 0);
  pf::StoreKey* reader = nullptr;
  EXPECT_EQ(Open(false, &reader), ENOENT);  // a new key exists only once closed
  ASSERT_EQ(pf::SetDword(writer, "SMSAD", 0), 0);
  pf::CloseKey(writer);
  ASSERT_EQ(Open(false, &reader), 0);
  uint32_t v = 9;
  EXPECT_EQ(pf::QueryDword(reader, "SMSAD", &v), 0);
  EXPECT_EQ(v, 0u);
  pf::CloseKey(reader);
}

TEST(SystemErrorTextTest, KnowsErrnoTextsOnly) {
  std::string text;
  ASSERT_TRUE(pf::SystemErrorText(ENOENT, &text));
  EXPECT_EQ(text, std::strerror(ENOENT));
  ASSERT_TRUE(pf::SystemErrorText(ENOTDIR, &text));
  EXPECT_EQ(text, std::strerror(ENOTDIR));
  for (long code : {0L, -1L, 99999L, pf::kStoreDamagedValue}) {
    SCOPED_TRACE(code);
    text = "unchanged";
    EXPECT_FALSE(pf::SystemErrorText(code, &text));
    EXPECT_EQ(text, "unchanged");
  }
}

// ---- Message boxes ----------------------------------------------------------

TEST(MessageBoxTest, DefaultWritesOneLineAndNeverConfirms) {
  pf::Answer okAnswer = pf::Answer::Cancel, questionAnswer = pf::Answer::Ok;
  std::string out = CaptureStderr([&] {
    okAnswer = pf::ShowMessageBox("first\nsecond\r\nthird\rfourth", "Caption", pf::Buttons::Ok,
                                  pf::Icon::Warning);
    questionAnswer = pf::ShowMessageBox("Open it?", "Question", pf::Buttons::OkCancel);
  });
  // A line feed, a CR LF pair and a lone carriage return each become one space, which keeps a box
  // on one line. With nobody to ask, a question counts as cancelled.
  EXPECT_EQ(out, "Caption: first second third fourth\nQuestion: Open it?\n");
  EXPECT_EQ(okAnswer, pf::Answer::Ok);
  EXPECT_EQ(questionAnswer, pf::Answer::Cancel);
}

struct SeenBox {
  std::string text, caption;
  pf::Buttons buttons;
  pf::Icon icon;
};

// context is the vector passed to SetMessageBoxHook. The strings are copied, since the references
// need not outlive the call. Ok is the opposite of the default answer to a question, which shows
// whose answer came back.
pf::Answer RecordBox(const std::string& text, const std::string& caption, pf::Buttons buttons,
                     pf::Icon icon, void* context) {
  static_cast<std::vector<SeenBox>*>(context)->push_back({text, caption, buttons, icon});
  return pf::Answer::Ok;
}

TEST(MessageBoxTest, HookReceivesBoxesUntilRemoved) {
  std::vector<SeenBox> seen;
  pf::SetMessageBoxHook(RecordBox, &seen);
  pf::Answer answer = pf::Answer::Cancel;
  std::string out = CaptureStderr([&] {
    answer =
        pf::ShowMessageBox("line1\nline2", "Cap", pf::Buttons::OkCancel, pf::Icon::Information);
  });
  // Removed before the checks: the hook holds a pointer to the local `seen`, and a failing ASSERT
  // would return with it still installed.
  pf::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(answer, pf::Answer::Ok);  // the hook's answer, even for a question
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "line1\nline2");  // unaltered
  EXPECT_EQ(seen[0].caption, "Cap");
  EXPECT_EQ(seen[0].buttons, pf::Buttons::OkCancel);
  EXPECT_EQ(seen[0].icon, pf::Icon::Information);

  out = CaptureStderr([] { pf::ShowMessageBox("back", "Default"); });
  EXPECT_EQ(out, "Default: back\n");
  EXPECT_EQ(seen.size(), 1u);
}

// ---- Opening addresses -------------------------------------------------------

TEST(OpenAddressTest, WithoutDisplayPrintsTheAddress) {
  // An empty DISPLAY counts as no display, the same as an unset one.
  ScopedEnv display("DISPLAY", "");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  std::string out = CaptureStderr([] { pf::OpenAddress("https://example.org/zrv"); });
  EXPECT_EQ(out, "Open this address: https://example.org/zrv\n");
}

class OpenAddressWithHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zrv-open-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A stand-in xdg-open on PATH reports its arguments through a FIFO.
TEST_F(OpenAddressWithHandlerTest, StartsHandlerWithAddressAsOneArgument) {
  const fs::path fifo = dir_ / "report";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path script = dir_ / "xdg-open";
  // The script writes its argument count and first argument, each followed by "|". Both are
  // quoted, so the shell running the script doesn't alter them.
  WriteFile(script, "#!/bin/sh\nprintf '%s|%s|' \"$#\" \"$1\" > '" + fifo.string() + "'\n");
  chmod(script.c_str(), 0700);
  ScopedEnv path("PATH", (dir_.string() + ":/usr/bin:/bin").c_str());
  ScopedEnv display("DISPLAY", ":99");

  // The reading end opens first. Non-blocking, it returns without a writer, while the script's
  // open would block until a reader exists.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Spaces, a semicolon, $( ) and backquotes would be split or run by a shell; arriving unchanged
  // as one argument shows that none handled the address.
  const std::string address = "mailto:someone@example.org?subject=a b;$(touch x)`id`";
  std::string out = CaptureStderr([&] { pf::OpenAddress(address); });
  EXPECT_EQ(out, "");

  std::string report;
  for (;;) {
    struct pollfd p = {reader, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // a generous bound, only against hanging
    char buf[512];
    // A result of 0 means that the writer has closed. EAGAIN means that one is there but has sent
    // nothing yet, so the loop polls again.
    ssize_t n = read(reader, buf, sizeof buf);
    if (n > 0) {
      report.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;  // the handler closed its end
    }
  }
  close(reader);
  EXPECT_EQ(report, "1|" + address + "|");
  // Nothing of ours is left to reap: the handler was adopted elsewhere.
  errno = 0;
  // ECHILD says there are no children at all; a running one would give 0 and an unreaped one its
  // pid.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(OpenAddressWithHandlerTest, MissingHandlerFallsBackToPrinting) {
  // PATH holds one empty folder, so no handler can be found, although WAYLAND_DISPLAY stands for a
  // display.
  ScopedEnv path("PATH", dir_.c_str());
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  std::string out = CaptureStderr([] { pf::OpenAddress("https://example.org/"); });
  EXPECT_EQ(out, "Open this address: https://example.org/\n");
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
