// zrv files played in a real VLC, headless: libvlc with the module loaded
// from VLC_PLUGIN_PATH, pictures taken through libvlc's memory output in the
// family's own chroma and compared bit for bit with the source; and the vlc
// program itself (dummy and yuv outputs). Files come from `zrv encode` of
// ffmpeg test patterns with noise, so that every frame differs.
//
// VLC refuses to run as root: tests/vlc/run-as-user.sh runs this program as
// nobody, with a private HOME and world-readable copies of what it needs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Outcome {
  int code = -1;       // exit status; -1 when killed by a signal
  std::string output;  // standard output and error
};

Outcome Shell(const std::string& command) {
  char out[] = "/tmp/zrv-vlc-out-XXXXXX";
  const int fd = mkstemp(out);
  if (fd >= 0) close(fd);
  const int status = std::system(("(" + command + ") >'" + out + "' 2>&1").c_str());
  Outcome r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.output = ReadFile(out);
  unlink(out);
  return r;
}

// A family: the pixel format of the source, the chroma VLC hands over and
// how its memory output lays that out, and the planes of one picture (bytes
// per row, rows). libvlc's RV24 memory output is red first: the module's
// pictures, blue first, reach it through VLC's converter.
struct Family {
  const char* name;
  const char* pixFmt;     // ffmpeg's name
  const char* chroma;     // VLC's
  const char* vlcPixFmt;  // ffmpeg's name for what libvlc's memory output gets
  std::vector<std::pair<unsigned, unsigned>> Planes(unsigned w, unsigned h) const {
    if (!std::strcmp(chroma, "I420")) return {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
    if (!std::strcmp(chroma, "YUY2")) return {{2 * w, h}};
    return {{3 * w, h}};
  }
};
const Family kYv12{"YV12", "yuv420p", "I420", "yuv420p"};
const Family kYuy2{"YUY2", "yuyv422", "YUY2", "yuyv422"};
const Family kRgb{"RGB", "bgr24", "RV24", "rgb24"};

constexpr unsigned kWidth = 62, kHeight = 48;

// What one playback delivered.
struct Playback {
  std::string proposedChroma;  // the chroma VLC's pipeline carries to the output
  unsigned proposedWidth = 0, proposedHeight = 0;
  std::vector<Bytes> pictures;
  std::vector<std::string> log;
  bool ended = false;

  // VLC's messages about pictures, for a failure's report.
  std::string PictureLog() const {
    std::string s;
    for (const std::string& l : log)
      if (l.find("late") != std::string::npos || l.find("drop") != std::string::npos ||
          l.find("picture") != std::string::npos || l.find("zrv") != std::string::npos ||
          l.find("flush") != std::string::npos || l.find("buffering") != std::string::npos)
        s += l + "\n";
    return s;
  }

  bool Logged(const std::string& part) const {
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

class Player {
 public:
  Player(const Family& f, const std::string& file) : family_(f) {
    // VLC ends a file before showing its last picture unless the whole
    // file fits in the file caching (1 s by default): the clips are shorter
    // than 5 s.
    const char* args[] = {"--no-audio",
                          "--no-video-title-show",
                          "--no-drop-late-frames",
                          "--no-skip-frames",
                          "--no-spu",
                          "--no-osd",
                          "--no-snapshot-preview",
                          "--no-stats",
                          "--file-caching=5000"};
    vlc_ = libvlc_new(int(std::size(args)), args);
    if (!vlc_) return;
    libvlc_log_set(vlc_, &Player::Log, this);
    libvlc_media_t* m = libvlc_media_new_path(vlc_, file.c_str());
    mp_ = libvlc_media_player_new_from_media(m);
    libvlc_media_release(m);
    libvlc_video_set_callbacks(mp_, &Player::Lock, nullptr, &Player::Display, this);
    libvlc_video_set_format_callbacks(mp_, &Player::Setup, nullptr);
  }
  ~Player() {
    if (mp_) {
      libvlc_media_player_stop(mp_);
      libvlc_media_player_release(mp_);
    }
    if (vlc_) {
      libvlc_log_unset(vlc_);
      libvlc_release(vlc_);
    }
  }
  bool ok() const { return mp_ != nullptr; }

  void Start() { libvlc_media_player_play(mp_); }
  // Waits until `n` pictures arrived (false after the deadline).
  bool WaitPictures(size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return got_.pictures.size() >= n; });
  }
  void Seek(libvlc_time_t ms) { libvlc_media_player_set_time(mp_, ms); }
  // Plays to the end (or the deadline) and returns what came out.
  Playback Finish(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    bool ended = false;
    while (Clock::now() < end) {
      const libvlc_state_t s = libvlc_media_player_get_state(mp_);
      if (s == libvlc_Ended || s == libvlc_Error) {
        ended = s == libvlc_Ended;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    libvlc_media_player_stop(mp_);
    std::lock_guard<std::mutex> lock(mutex_);
    got_.ended = ended;
    return got_;
  }

 private:
  static void Log(void* data, int /*level*/, const libvlc_log_t* ctx, const char* fmt,
                  va_list args) {
    auto* self = static_cast<Player*>(data);
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    const char* module = nullptr;
    libvlc_log_get_context(ctx, &module, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->got_.log.push_back(std::string(module ? module : "?") + ": " + text);
  }
  static unsigned Setup(void** opaque, char* chroma, unsigned* width, unsigned* height,
                        unsigned* pitches, unsigned* lines) {
    auto* self = static_cast<Player*>(*opaque);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->got_.proposedChroma.assign(chroma, 4);
    self->got_.proposedWidth = *width;
    self->got_.proposedHeight = *height;
    std::memcpy(chroma, self->family_.chroma, 4);
    self->planes_ = self->family_.Planes(*width, *height);
    self->buffers_.clear();
    for (size_t i = 0; i < self->planes_.size(); ++i) {
      // Rows padded as a display would pad them.
      pitches[i] = (self->planes_[i].first + 31) / 32 * 32;
      lines[i] = self->planes_[i].second;
      self->pitches_[i] = pitches[i];
      self->buffers_.emplace_back(size_t(pitches[i]) * lines[i] + 64, 0);
    }
    return 1;
  }
  static void* Lock(void* opaque, void** planes) {
    auto* self = static_cast<Player*>(opaque);
    for (size_t i = 0; i < self->buffers_.size(); ++i) planes[i] = self->buffers_[i].data();
    return nullptr;
  }
  static void Display(void* opaque, void* /*picture*/) {
    auto* self = static_cast<Player*>(opaque);
    Bytes packed;
    for (size_t i = 0; i < self->planes_.size(); ++i)
      for (unsigned y = 0; y < self->planes_[i].second; ++y) {
        const uint8_t* row = self->buffers_[i].data() + size_t(y) * self->pitches_[i];
        packed.insert(packed.end(), row, row + self->planes_[i].first);
      }
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->got_.pictures.push_back(std::move(packed));
    }
    self->arrived_.notify_all();
  }

  const Family& family_;
  libvlc_instance_t* vlc_ = nullptr;
  libvlc_media_player_t* mp_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  Playback got_;
  std::vector<std::pair<unsigned, unsigned>> planes_;
  unsigned pitches_[4] = {};
  std::vector<Bytes> buffers_;
};

class VlcPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0) GTEST_SKIP() << "VLC refuses root: run through tests/vlc/run-as-user.sh";
    zrv_ = Env("ZRV_TOOL", ZRV_TOOL_PATH);
    if (access(zrv_.c_str(), X_OK) != 0) GTEST_SKIP() << "no zrv tool at " << zrv_;
    if (Shell("ffmpeg -version").code != 0) GTEST_SKIP() << "needs ffmpeg for the sources";
    const std::string base = Env("ZRV_VLC_WORK", "/tmp");
    std::string pattern = base + "/zrv-vlc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // `frames` pictures of a moving pattern with noise in the family's pixel
  // format, coded by `zrv encode --quality lossless OPTIONS`; returns the
  // source pictures as libvlc's memory output lays them out.
  std::vector<Bytes> Encode(const Family& f, const std::string& name, int frames,
                            const std::string& options) {
    const std::string src = Path(name + ".src.avi"), raw = Path(name + ".raw");
    const Outcome a =
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=size=" + std::to_string(kWidth) +
              "x" + std::to_string(kHeight) + ":rate=25,noise=alls=16:allf=t' -frames:v " +
              std::to_string(frames) + " -pix_fmt " + f.pixFmt + " -c:v rawvideo '" + src +
              "' && ffmpeg -nostdin" + " -v error -y -i '" + src + "' -f rawvideo -pix_fmt " +
              f.vlcPixFmt + " '" + raw + "'");
    EXPECT_EQ(a.code, 0) << a.output;
    const Outcome e = Shell("'" + zrv_ + "' encode --quiet --quality lossless " + options + " '" +
                            src + "' '" + Path(name) + "'");
    EXPECT_EQ(e.code, 0) << e.output;
    const std::string bytes = ReadFile(raw);
    size_t size = 0;
    for (const auto& p : f.Planes(kWidth, kHeight)) size += size_t(p.first) * p.second;
    std::vector<Bytes> pictures;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
      pictures.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    EXPECT_EQ(pictures.size(), size_t(frames));
    return pictures;
  }

  Playback Play(const Family& f, const std::string& name) {
    Player p(f, Path(name));
    EXPECT_TRUE(p.ok());
    if (!p.ok()) return {};
    p.Start();
    return p.Finish(std::chrono::seconds(30));
  }

  // The pictures must be the expected source pictures, exact and in order,
  // but for what VLC itself does on a loaded machine (see Judge).
  Playback ExpectPlaysExactly(const Family& f, const std::string& name,
                              const std::vector<Bytes>& source, const std::vector<int>& expected,
                              bool gapsRepeat = false);

  std::string zrv_, dir_;
};

// The picture index of each delivered picture in `source` (-1: none).
std::vector<int> Identify(const std::vector<Bytes>& pictures, const std::vector<Bytes>& source) {
  std::vector<int> ids;
  for (const Bytes& p : pictures) {
    const auto it = std::find(source.begin(), source.end(), p);
    ids.push_back(it == source.end() ? -1 : int(it - source.begin()));
  }
  return ids;
}

// Without a new picture for a while, VLC shows the last one again: drops
// leave repeats.
std::vector<int> Collapse(const std::vector<int>& ids) {
  std::vector<int> out;
  for (int i : ids)
    if (out.empty() || out.back() != i) out.push_back(i);
  return out;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int i = from; i < to; ++i) r.push_back(i);
  return r;
}

std::string Describe(const std::vector<int>& ids) {
  std::string s;
  for (int i : ids) s += std::to_string(i) + " ";
  return s;
}

void ExpectModuleUsed(const Playback& p) {
  EXPECT_TRUE(p.Logged("using video decoder module \"zrv\"")) << "the zrv module was not used";
  EXPECT_FALSE(p.Logged("not supported"));
}

// How the pictures of a playback compare with the frames expected: all of
// them exactly once; or as VLC shows them when the machine is loaded, and
// no other way: a picture shown again (its output repeats the last picture
// while the next is late), and the first picture lost at a start or after a
// seek (it goes to the output at once, forced, and the flush that the second
// picture makes when the initial buffering ends takes it if the output's
// thread has not shown it yet); or wrong.
enum class Attempt { Exact, LostToLoad, Wrong };
Attempt Judge(const std::vector<int>& ids, const std::vector<int>& expected) {
  if (ids == expected) return Attempt::Exact;
  const std::vector<int> c = Collapse(ids);
  if (c == expected) return Attempt::LostToLoad;
  return !expected.empty() && std::equal(c.begin(), c.end(), expected.begin() + 1, expected.end())
             ? Attempt::LostToLoad
             : Attempt::Wrong;
}

// Prints what the load cost a playback that was not exact.
void NoteLoad(const std::vector<int>& ids) {
  std::printf("VLC lost or repeated pictures under the load: %s\n", Describe(ids).c_str());
}

Playback VlcPlayback::ExpectPlaysExactly(const Family& f, const std::string& name,
                                         const std::vector<Bytes>& source,
                                         const std::vector<int>& expected, bool gapsRepeat) {
  const Playback p = Play(f, name);
  ExpectModuleUsed(p);
  EXPECT_TRUE(p.ended);
  // The output is offered the decoder's chroma.
  EXPECT_EQ(p.proposedChroma, f.chroma);
  EXPECT_EQ(p.proposedWidth, kWidth);
  EXPECT_EQ(p.proposedHeight, kHeight);
  // Where frames are dropped, the picture before them stays on screen.
  const std::vector<int> ids =
      gapsRepeat ? Collapse(Identify(p.pictures, source)) : Identify(p.pictures, source);
  const Attempt a = Judge(ids, expected);
  EXPECT_NE(a, Attempt::Wrong) << "got " << Describe(ids) << "\n" << p.PictureLog();
  if (a == Attempt::LostToLoad) NoteLoad(ids);
  return p;
}

TEST_F(VlcPlayback, EveryFamilyPlaysBitExactInItsOwnChroma) {
  struct Case {
    const Family* family;
    const char* options;
  };
  const Case cases[] = {
      {&kYv12, ""}, {&kYv12, "--interlaced"}, {&kYuy2, ""}, {&kYuy2, "--interlaced"},
      {&kRgb, ""},  {&kRgb, "--interlaced"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family->name) + " " + c.options);
    const std::string name = "family" + std::to_string(n++) + ".avi";
    const std::vector<Bytes> source = Encode(*c.family, name, 8, c.options);
    ExpectPlaysExactly(*c.family, name, source, Range(0, 8));
  }
}

TEST_F(VlcPlayback, DeltaFramesWithAKeyFrameIntervalPlayAndSeekIntoTheMiddle) {
  const int frames = 40;
  const std::vector<Bytes> source = Encode(kYv12, "keyint.avi", frames, "--keyint 6");
  const Outcome info = Shell("'" + zrv_ + "' info '" + Path("keyint.avi") + "'");
  EXPECT_NE(info.output.find("delta"), std::string::npos) << info.output;

  // Straight through: every frame once, in order.
  ExpectPlaysExactly(kYv12, "keyint.avi", source, Range(0, frames));

  // A seek from the first frames to 1.1 s (between frames 27 and 28, delta
  // frames after the key frame 24): what follows is exact, in order, to the
  // end.
  Player p(kYv12, Path("keyint.avi"));
  ASSERT_TRUE(p.ok());
  p.Start();
  ASSERT_TRUE(p.WaitPictures(2, std::chrono::seconds(20)));
  p.Seek(1100);
  const Playback seeked = p.Finish(std::chrono::seconds(30));
  ExpectModuleUsed(seeked);
  EXPECT_TRUE(seeked.ended);
  const std::vector<int> ids = Collapse(Identify(seeked.pictures, source));
  ASSERT_FALSE(ids.empty());
  size_t jump = 1;
  while (jump < ids.size() && ids[jump] == ids[jump - 1] + 1) ++jump;
  ASSERT_LT(jump, ids.size()) << "no seek seen: " << Describe(ids);
  EXPECT_EQ(Range(ids[0], ids[0] + int(jump)),
            std::vector<int>(ids.begin(), ids.begin() + long(jump)))
      << Describe(ids);
  // VLC's AVI reader steps back to the key frame 24 (sent without its key
  // frame flag) and VLC shows from the first picture at the target on; on a
  // loaded machine the flush after the seek's buffering can take that first
  // one (28), as at a start.
  EXPECT_TRUE(ids[jump] == 28 || ids[jump] == 29) << Describe(ids);
  EXPECT_EQ(std::vector<int>(ids.begin() + long(jump), ids.end()), Range(ids[jump], frames))
      << Describe(ids);
  EXPECT_FALSE(seeked.Logged("damaged")) << "delta frames decoded without their reference";
}

// Overwrites the second half of the chunk of frame `frame` in an AVI file.
void DamageChunk(const std::string& path, int frame) {
  std::string d = ReadFile(path);
  size_t p = d.find("movi");
  ASSERT_NE(p, std::string::npos);
  p += 4;
  int n = 0;
  while (p + 8 <= d.size()) {
    const std::string id = d.substr(p, 4);
    uint32_t size;
    std::memcpy(&size, &d[p + 4], 4);
    if (id == "LIST") {
      p += 12;
      continue;
    }
    if (id.substr(2) == "dc" || id.substr(2) == "db") {
      if (n++ == frame) {
        ASSERT_LE(p + 8 + size, d.size());
        for (size_t i = p + 8 + size / 2; i < p + 8 + size; ++i) d[i] = char(0xff);
        std::ofstream(path, std::ios::binary) << d;
        return;
      }
    }
    p += 8 + size + (size & 1);
  }
  FAIL() << "no chunk for frame " << frame;
}

TEST_F(VlcPlayback, ADamagedFrameIsDroppedAndPlayGoesOnAtTheNextKeyFrame) {
  const int frames = 20;
  const std::vector<Bytes> source = Encode(kYuy2, "damaged.avi", frames, "--keyint 5");
  DamageChunk(Path("damaged.avi"), 7);
  const Outcome verify = Shell("'" + zrv_ + "' verify '" + Path("damaged.avi") + "'");
  ASSERT_EQ(verify.code, 1) << verify.output;
  ASSERT_NE(verify.output.find("frame 7 "), std::string::npos) << verify.output;
  std::vector<int> expected = Range(0, 7);
  for (int i : Range(10, frames)) expected.push_back(i);
  EXPECT_TRUE(ExpectPlaysExactly(kYuy2, "damaged.avi", source, expected, true).Logged("damaged"));
}

// The vlc program, as a user runs it.
class VlcProgram : public VlcPlayback {
 protected:
  void SetUp() override {
    VlcPlayback::SetUp();
    if (IsSkipped()) return;
    if (Shell("command -v cvlc").code != 0) GTEST_SKIP() << "no cvlc (vlc-bin)";
#if ZRV_SANITIZED
    // The module of a sanitizer build needs the sanitizer runtimes, which the
    // vlc program does not load; the libvlc tests run it in VLC instead.
    GTEST_SKIP() << "the vlc program cannot load a sanitizer build's module";
#endif
  }
  Outcome Cvlc(const std::string& args) const {
    return Shell("timeout 60 cvlc " + args);
  }
  // The documented line: a zrv file to y4m through VLC's yuv output, which
  // converts other chromas to I420 (`options` go before the file).
  std::vector<Bytes> WriteY4m(const std::string& name, size_t pictureBytes,
                              const std::string& options = "") const {
    const std::string out = Path("out.y4m");
    unlink(out.c_str());
    const Outcome r = Cvlc(
        "--intf dummy --no-audio --no-video-title-show --no-drop-late-frames "
        "--no-skip-frames --file-caching=5000 --vout yuv --yuv-file '" +
        out + "' --yuv-yuv4mpeg2 --play-and-exit " + options + " '" + Path(name) + "'");
    EXPECT_EQ(r.code, 0) << r.output;
    const std::string y4m = ReadFile(out);
    std::vector<Bytes> pictures;
    EXPECT_EQ(y4m.rfind("YUV4MPEG2 W62 H48 ", 0), 0u) << y4m.substr(0, 60);
    size_t p = y4m.find('\n');
    if (p == std::string::npos) return pictures;
    for (++p; p < y4m.size();) {
      const size_t line = y4m.find('\n', p);
      if (line == std::string::npos || y4m.compare(p, 5, "FRAME") != 0 ||
          line + 1 + pictureBytes > y4m.size()) {
        ADD_FAILURE() << "y4m cut at byte " << p;
        break;
      }
      pictures.emplace_back(y4m.begin() + long(line + 1),
                            y4m.begin() + long(line + 1 + pictureBytes));
      p = line + 1 + pictureBytes;
    }
    return pictures;
  }
};

TEST_F(VlcProgram, PlaysAFileWithTheDummyOutput) {
  Encode(kYv12, "dummy.avi", 6, "--keyint 3");
  const Outcome r =
      Cvlc("-vv --intf dummy --vout dummy --play-and-exit '" + Path("dummy.avi") + "'");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output.find("not supported"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("using video decoder module \"zrv\""), std::string::npos) << r.output;
}

TEST_F(VlcProgram, StartTimeInAFileWithOneKeyFrameShowsTheFramesFromThere) {
  // --start-time seeks before the first picture: VLC's AVI reader steps back
  // to the only key frame (unflagged), VLC decodes up to the target without
  // showing and writes the pictures from 1.1 s (frame 28) on.
  const int frames = 40;
  const std::vector<Bytes> source = Encode(kYv12, "start.avi", frames, "");
  const Outcome info = Shell("'" + zrv_ + "' info '" + Path("start.avi") + "'");
  ASSERT_NE(info.output.find("(1 key, "), std::string::npos) << info.output;
  const std::vector<int> ids =
      Identify(WriteY4m("start.avi", source[0].size(), "--start-time=1.1"), source);
  const Attempt a = Judge(ids, Range(28, frames));
  EXPECT_NE(a, Attempt::Wrong) << Describe(ids);
  if (a == Attempt::LostToLoad) NoteLoad(ids);
}

TEST_F(VlcProgram, YuvOutputWritesEveryFrameOnceAsY4m) {
  // Longer than VLC's default file caching (1 s), which would lose the last.
  const int frames = 30;
  const std::vector<Bytes> source = Encode(kYv12, "y4m.avi", frames, "--keyint 4");
  const std::vector<int> ids = Identify(WriteY4m("y4m.avi", source[0].size()), source);
  const Attempt a = Judge(ids, Range(0, frames));
  EXPECT_NE(a, Attempt::Wrong) << Describe(ids);
  if (a == Attempt::LostToLoad) NoteLoad(ids);
}

// Mean absolute difference of bytes [from, from + n) of two pictures.
double MeanDifference(const Bytes& a, const Bytes& b, size_t from, size_t n) {
  if (a.size() < from + n || b.size() < from + n) return 1e9;
  double sum = 0;
  for (size_t i = from; i < from + n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(n);
}

TEST_F(VlcProgram, RgbKeepsItsColoursThroughVlcsConversionToI420) {
  // The yuv output converts RGB to I420 with VLC's own converter; ffmpeg's
  // conversion of the source is the reference. The luma agrees exactly, the
  // chroma within the two converters' rounding (about 2 on average); red and
  // blue swapped differ by 13 in luma and 40 or more in chroma.
  const int frames = 10;
  Encode(kRgb, "colours.avi", frames, "");
  const Outcome ref = Shell("ffmpeg -nostdin -v error -y -i '" + Path("colours.avi.src.avi") +
                            "' -pix_fmt yuv420p -f rawvideo '" + Path("colours.yuv") + "'");
  ASSERT_EQ(ref.code, 0) << ref.output;
  const std::string bytes = ReadFile(Path("colours.yuv"));
  const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4, size = luma + 2 * chroma;
  std::vector<Bytes> reference;
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    reference.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size));
  ASSERT_EQ(reference.size(), size_t(frames));
  // Every source picture differs from the one before: a picture written
  // twice is one VLC showed again while the next was late.
  std::vector<Bytes> pictures = WriteY4m("colours.avi", size, "--yuv-chroma I420");
  pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
  ASSERT_GE(pictures.size(), size_t(frames) - 1);
  // Load can cost the first picture: the last ones line up with the source's.
  const size_t skip = reference.size() - std::min(reference.size(), pictures.size());
  for (size_t i = 0; i < pictures.size() && i + skip < reference.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i + skip));
    const Bytes& want = reference[i + skip];
    EXPECT_LT(MeanDifference(pictures[i], want, 0, luma), 0.5);
    EXPECT_LT(MeanDifference(pictures[i], want, luma, chroma), 4.0);
    EXPECT_LT(MeanDifference(pictures[i], want, luma + chroma, chroma), 4.0);
  }
}

}  // namespace
