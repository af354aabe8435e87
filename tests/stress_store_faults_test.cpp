// Faults of the surroundings: a settings store that is unreadable, corrupt,
// read-only or on a full disk leaves the codec compressing and decoding, with
// the warning messages of the store and nothing else. Runs on the codec
// library in-process, so that the message hook sees the codec's boxes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "instance/instance.h"
#include "platform/platform.h"
#include "support/host.h"

namespace zrv::test {
namespace {

namespace fs = std::filesystem;
namespace pf = zrv::platform;

// Where Capture files a message; null drops it. The test points this at a different vector before
// each step, which is how one hook sorts the boxes by the call that raised them.
std::vector<std::string>* g_boxes = nullptr;

// Answers Ok at once, so no box waits for a user. Caption and text are joined with ": ", the form
// in which the expected strings below are written.
pf::Answer Capture(const std::string& text, const std::string& caption, pf::Buttons, pf::Icon,
                   void*) {
  if (g_boxes) g_boxes->push_back(caption + ": " + text);
  return pf::Answer::Ok;
}

// Root passes every permission check; without these capabilities it meets the
// file modes like any user. Capabilities belong to the thread, and come back
// at the end of the scope.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    if (geteuid() != 0) return;
    // Pid 0 means the calling thread. Version 3 of the interface passes two data structs, hence
    // the arrays of two.
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    // Both capabilities have numbers below 32 and so sit in the first struct. Only the effective
    // set is cut: the permitted set keeps them, which is what lets the destructor raise them
    // again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    failed_ = !dropped_;
  }
  ~WithoutDacOverride() {
    if (dropped_) syscall(SYS_capset, &header_, saved_);
  }
  // True only when root could not shed the capabilities. An ordinary user is bound by the file
  // modes already, so that is no failure.
  bool failed() const { return failed_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
  bool failed_ = false;
};

// No file may grow: writes fail with EFBIG, as on a full disk.
class FullDisk {
 public:
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Must come before the limit is lowered: the default action of SIGXFSZ ends the process, while
    // with the signal ignored the write returns EFBIG.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    // Only the soft limit drops to 0. The hard limit stays, since an unprivileged process could
    // not raise it again in the destructor.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FullDisk() {
    // The limit goes back first, so that no write can raise SIGXFSZ once its old handler is in
    // place.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Must stay above kCantWriteKey, which is built from it: strings at namespace scope are
// initialized in order of definition.
const std::string kCodec = "ZRV Lossless Video Codec";
const std::string kCantWriteKey = kCodec + ": Can't open registry key for writing.";

std::string OpenSoftware(int err) {
  return kCodec + " trying to open HKEY_CURRENT_USER/Software: " + std::strerror(err);
}
std::string ReadFailed(int err) {
  return kCodec + " trying to read from registry: " + std::strerror(err);
}
std::string WriteFailed(int err) {
  return kCodec + " trying to write to registry: " + std::strerror(err);
}

const std::string kValidStore = "Method=12\nModelNumber=1\nCompPreset=4\nPframes=1\n";

// One broken store and what the codec must make of it. The message lists are compared whole, so
// order and repeats count, and an empty list means that no box may appear.
struct FaultCase {
  const char* name;
  // Prepares the store folder (XDG_CONFIG_HOME/zrv) and its key file.
  std::function<void(const fs::path& folder, const fs::path& key)> setup;
  bool permissions;  // meets the file modes (root drops its override)
  bool fullDisk;
  int setStateModel;  // 0: no ICM_SETSTATE before the sessions
  std::vector<std::string> onSetState;
  std::vector<std::string> onSessionStart;  // each Begin reloads the settings
  // Compared with the first byte of the compressed frame. It tells which settings won: 2 is
  // expected where ModelNumber falls back to its default, 1 where it comes from the store or from
  // SetState.
  int keyFrameModel;                        // the model the session coded with
  // Covers existence too: where setup made no key file, none may have appeared.
  bool storeKept;                           // the key file is left as it was
};

void Mode(const fs::path& p, fs::perms perms) {
  fs::permissions(p, perms);
}

// The setups run long after this function has returned, so those that use the local modes capture
// them by value.
std::vector<FaultCase> Cases() {
  const auto none = fs::perms::none;
  const auto readOnlyDir = fs::perms::owner_read | fs::perms::owner_exec;
  return {
      {"unreadable_key",
       [=](const fs::path&, const fs::path& key) {
         Write(key, kValidStore);
         Mode(key, none);
       },
       true,
       false,
       1,
       {kCantWriteKey},
       {kCantWriteKey},
       1,
       true},
      {"unreadable_folder",
       [=](const fs::path& folder, const fs::path& key) {
         Write(key, kValidStore);
         // Taken away last, because without search permission on the folder the key inside could
         // not be created.
         Mode(folder, none);
       },
       true,
       false,
       1,
       {OpenSoftware(EACCES), kCantWriteKey},
       {OpenSoftware(EACCES), OpenSoftware(EACCES), kCantWriteKey},
       1,
       true},
      {"key_is_a_folder",
       [](const fs::path&, const fs::path& key) { fs::create_directory(key); },
       false,
       false,
       1,
       {kCantWriteKey},
       {kCantWriteKey},
       1,
       false},
      {"corrupt_method",
       [](const fs::path&, const fs::path& key) {
         // Only Method is malformed. The expected model 1 shows that the values after it still
         // load.
         Write(key, "Method=twelve\nModelNumber=1\nCompPreset=4\n");
       },
       false,
       false,
       0,
       {},
       {kCodec + ": Can't read from registry."},
       1,
       true},
      {"corrupt_bytes",
       [](const fs::path&, const fs::path& key) {
         std::string junk;
         // A fixed byte pattern, the same on every run: i = 0 gives 0, i = 1 gives 989, stored as
         // its low byte 0xDD.
         for (int i = 0; i < 4096; ++i) junk += char((i * 7919) >> 3);
         Write(key, junk);
       },
       false,
       false,
       0,
       {},
       {ReadFailed(ENOENT)},
       2,
       true},
      {"oversized",
       [](const fs::path&, const fs::path& key) {
         // 2 MiB of filler ahead of valid lines. The expected model is 2 and not the 1 written at
         // the end, so nothing of an oversized file may be used.
         std::string text(2 << 20, '#');
         text += '\n';
         text += kValidStore;
         Write(key, text);
       },
       false,
       false,
       0,
       {},
       {ReadFailed(EFBIG)},
       2,
       true},
      {"read_only",
       [=](const fs::path& folder, const fs::path& key) {
         Write(key, kValidStore);
         Mode(key, fs::perms::owner_read);
         // The folder stays readable and searchable, so loading works without a message and only
         // the save fails. SetState asks for model 2, but each Begin reloads the 1 on file, and
         // the frame must be coded with 1.
         Mode(folder, readOnlyDir);
       },
       true,
       false,
       2,
       {OpenSoftware(EACCES), kCantWriteKey},
       {},
       1,
       true},
      {"read_only_first_use",
       [=](const fs::path& folder, const fs::path&) { Mode(folder, readOnlyDir); },
       true,
       false,
       1,
       {OpenSoftware(EACCES), kCantWriteKey},
       {OpenSoftware(EACCES), kCantWriteKey},
       1,
       true},
      // The save must change "Method" to meet the disk; the store stays whole.
      {"full_disk",
       [](const fs::path&, const fs::path& key) {
         Write(key, "Method=11\nModelNumber=1\nCompPreset=4\n");
       },
       false,
       true,
       2,
       {WriteFailed(EFBIG)},
       {},
       1,
       true},
      // The failed first save leaves an empty key behind, whose missing
      // values then load as their defaults.
      {"full_disk_first_use",
       [](const fs::path&, const fs::path&) {},
       false,
       true,
       1,
       {WriteFailed(EFBIG)},
       {ReadFailed(ENOENT)},
       2,
       false},
  };
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreFaults : public ::testing::TestWithParam<FaultCase> {};

// Breaks the store, runs SetState, one compression and one decompression against it with the boxes
// sorted by step, then repairs the modes and checks messages, model, picture and key file.
TEST_P(StoreFaults, CodecGoesOnWithTheWarnings) {
  const FaultCase& c = GetParam();
  IsolatedConfig config;
  const fs::path folder = fs::path(config.path()) / "zrv";
  const fs::path key = folder / "ZRV_lvc060";
  fs::create_directory(folder);
  c.setup(folder, key);
  const bool keyExisted = fs::exists(key);
  // Taken before the codec runs, for the comparison at the end. A missing key or a folder in its
  // place counts as empty.
  const std::string before = fs::is_regular_file(key) ? Slurp(key) : "";

  const int w = 64, h = 32;
  const std::vector<uint8_t> picture = SyntheticYv12(w, h, 0, 9);
  std::vector<uint8_t> chunk(size_t(5) * w * h + 4096), decoded(picture.size());
  std::vector<std::string> onSetState, onCompressBegin, onDecompressBegin;
  // The results outlive the block below, so that they are checked with capabilities and file size
  // limit restored; under the limit, test output redirected to a file could not be written either.
  LRESULT compressed, decompressed;
  DWORD chunkSize;
  {
    // Declared first and so destroyed last: the instance goes, then the disk limit, then the
    // capabilities return.
    WithoutDacOverride noOverride;
    if (c.permissions && noOverride.failed()) GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE";
    // Starts only after the setup, which has to write its files.
    std::unique_ptr<FullDisk> full(c.fullDisk ? new FullDisk : nullptr);
    pf::SetMessageBoxHook(&Capture, nullptr);
    CodecInst inst;
    if (c.setStateModel != 0) {
      settings::CodecSettings s = settings::DefaultSettings();
      s.ModelNumber = c.setStateModel;
      s.CompPreset = 4;
      g_boxes = &onSetState;
      inst.SetState(&s, sizeof s);
    }
    BITMAPINFOHEADER in = RawHeader(Raw::Yv12, w, h);
    CompressedHeader out = ZrvdHeader(12, w, h);
    g_boxes = &onCompressBegin;
    const LRESULT begun = inst.CompressBegin(&in, &out.bih);
    // Only the boxes of Begin are compared; those of Compress and CompressEnd would be dropped.
    g_boxes = nullptr;
    // The codec gets a writable pointer, so it works on a copy and the original stays intact for
    // the final comparison.
    std::vector<uint8_t> input = picture;
    DWORD ckid = 0, flags = 0;
    ICCOMPRESS icc = CompressRequest(&in, input.data(), &out.bih, chunk.data(), &ckid, &flags);
    // After a failed Begin its code stands in for the result, and the check below reports it
    // without a call into a session that never opened.
    compressed = begun == ICERR_OK ? inst.Compress(&icc) : begun;
    // Compress leaves the frame's size in the output header. It is saved here and put back before
    // Decompress, which therefore doesn't depend on what the calls between do to the header.
    chunkSize = out.bih.biSizeImage;
    inst.CompressEnd();

    BITMAPINFOHEADER raw = RawHeader(Raw::Yv12, w, h);
    g_boxes = &onDecompressBegin;
    const LRESULT decodeBegun = inst.DecompressBegin(&out.bih, &raw);
    g_boxes = nullptr;
    out.bih.biSizeImage = chunkSize;
    ICDECOMPRESS icd{};
    icd.lpbiInput = &out.bih;
    icd.lpInput = chunk.data();
    icd.lpbiOutput = &raw;
    icd.lpOutput = decoded.data();
    decompressed = decodeBegun == ICERR_OK ? inst.Decompress(&icd) : decodeBegun;
    inst.DecompressEnd();
    pf::SetMessageBoxHook(nullptr, nullptr);
  }
  // Put the modes back, so that the folder can be checked and removed.
  fs::permissions(folder, fs::perms::owner_all);
  // Has to follow the folder's repair: the key can't be looked up until the folder is searchable
  // again.
  if (fs::exists(key)) fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(onSetState, c.onSetState);
  EXPECT_EQ(onCompressBegin, c.onSessionStart);
  EXPECT_EQ(onDecompressBegin, c.onSessionStart);
  ASSERT_EQ(compressed, ICERR_OK);
  ASSERT_GT(chunkSize, 0u);
  EXPECT_EQ(chunk[0], c.keyFrameModel);
  EXPECT_EQ(decompressed, ICERR_OK);
  // Method 12 is lossless for YV12 input, so a broken store must not cost a single sample.
  EXPECT_EQ(decoded, picture);
  if (c.storeKept) {
    EXPECT_EQ(fs::exists(key), keyExisted);
    if (fs::is_regular_file(key)) {
      EXPECT_EQ(Slurp(key), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreFaults, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zrv::test
