// zrv: encode video files into the codec's AVI files and back, check them,
// and edit the codec's stored settings.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "tool.h"

namespace zrv::tool {
namespace {

const char kUsage[] =
    "usage:\n"
    "  zrv encode [options] INPUT OUTPUT.avi   INPUT: .y4m, - (y4m on standard input) or any\n"
    "                                          video file libavformat reads\n"
    "  zrv decode [options] INPUT.avi OUTPUT   OUTPUT: .y4m, - (y4m on standard output), .avi\n"
    "                                          (uncompressed), .yuv or .rgb (raw)\n"
    "  zrv verify [options] INPUT.avi          check the frame records, decode every frame,\n"
    "                                          report damaged ones (--quick: records only)\n"
    "  zrv repair [-y] INPUT.avi OUTPUT.avi    recover the whole frames of a damaged or\n"
    "                                          cut file into a fresh one\n"
    "  zrv info INPUT.avi\n"
    "  zrv config [show | set NAME=VALUE ... | quality Q | mode M]\n"
    "encode options (defaults from the stored settings but quality: lossless):\n"
    "  --quality lossless|colorspace|denoise|strong   --mode max-slow|max|balanced|speed|smallest\n"
    "  --model 1|2  --full-search  --smsad  --ppframe  --no-delta  --keyint N  --interlaced\n"
    "  (--no-full-search, --no-smsad, --no-ppframe, --delta, --no-interlaced undo them)\n"
    "  --den-threshold N  --den-intensity X  --segment N|none|0 (default 120)\n"
    "  --start N  --frames N  --keep-going  --verify  --quiet  -y|--overwrite\n"
    "decode options: -f y4m|yuv|rgb|avi  --md5  --rgb  --start N  --frames N  --quiet\n"
    "  -y|--overwrite\n"
    "  --keep-going   write every frame: one that does not decode shows the last good\n"
    "                 picture (black before the first); exit status 1\n"
    "encode, decode and verify: --threads N (default: every core)  --memory SIZE (1G)\n"
    "zrv COMMAND --help shows the options of one command; zrv --version the version.\n"
    "exit status: 0 success, 1 failure or damage found, 2 usage error (a bad command line)\n";

const char kEncodeHelp[] =
    "usage: zrv encode [options] INPUT OUTPUT.avi\n"
    "  INPUT: .y4m, - (y4m on standard input), a zrv AVI or any video file libavformat reads\n"
    "  Settings come from the store (zrv config), but the quality is lossless; these\n"
    "  change them for this run only:\n"
    "  --quality lossless|colorspace|denoise|strong   Quality, with its preset (colorspace\n"
    "               converts to YV12, denoise and strong denoise: not bit-exact)\n"
    "  --mode max-slow|max|balanced|speed|smallest   Mode preset (smallest: Smallest files)\n"
    "  --model 1|2  --full-search  --smsad  --ppframe  (--no-full-search, --no-smsad,\n"
    "               --no-ppframe)                    the Advanced settings\n"
    "  --no-delta (--delta)  --keyint N              key frames only; a key frame every N\n"
    "  --interlaced (--no-interlaced)                the interlaced method\n"
    "  --no-frame-record (--frame-record)            no frame records (by default every\n"
    "               frame ends with one: its stream lengths, kind, number and checksums,\n"
    "               which zrv verify --quick checks; every decoder reads such files)\n"
    "  --den-threshold N  --den-intensity X          denoising (1-9999; 0.0001-429496.7295)\n"
    "  --segment N|none|0   segments of N frames that start with a key frame and code in\n"
    "                       parallel (default 120, or with --keyint the first multiple of\n"
    "                       it from 120 on); none or 0: one segment\n"
    "  --threads N          worker threads in all (default and 0: one per processor core)\n"
    "  --memory SIZE        keep the sessions and pictures in flight within SIZE (MiB, or\n"
    "                       with K, M or G; default 1G) by coding fewer segments at once\n"
    "  --start N            skip the first N frames of the input\n"
    "  --frames N           code at most N frames\n"
    "  --keep-going         a frame the input cannot give is named and replaced by the\n"
    "                       picture before; an input cut short is coded as far as it goes;\n"
    "                       exit status 1\n"
    "  --verify             decode every coded frame and compare it with the picture coded\n"
    "  -f avi               OUTPUT is an AVI file whatever its name\n"
    "  -y, --overwrite      replace an existing OUTPUT (only once the run succeeded; other\n"
    "                       hard links of it keep the old file)\n"
    "  --quiet              no progress and no summary line\n";

const char kDecodeHelp[] =
    "usage: zrv decode [options] INPUT.avi OUTPUT\n"
    "  OUTPUT: .y4m or - (y4m on standard output), .avi (uncompressed), .yuv or .rgb (raw)\n"
    "  -f, --format y4m|yuv|rgb|avi   the output's format whatever its name (- included)\n"
    "  --md5                print FRAME MD5 for every picture instead of writing OUTPUT\n"
    "  --rgb                RGB24 pictures from a YUV stream (.avi output)\n"
    "  --start N            write from frame N on (the frames it depends on are decoded)\n"
    "  --frames N           write at most N frames\n"
    "  --keep-going         write every frame: one that does not decode shows the last\n"
    "                       good picture (black before the first); exit status 1\n"
    "  --threads N          worker threads in all, shared by the segments between key\n"
    "                       frames (default and 0: one per processor core)\n"
    "  --memory SIZE        keep the decoders and pictures in flight within SIZE (MiB, or\n"
    "                       with K, M or G; default 1G) by decoding fewer segments at once\n"
    "  -y, --overwrite      replace an existing OUTPUT (only once the run succeeded)\n"
    "  --quiet              no progress and no summary line\n";

const char kVerifyHelp[] =
    "usage: zrv verify [--quick] [--threads N] [--memory SIZE] [--quiet] INPUT.avi\n"
    "  decodes every frame and names each one that is damaged; exit status 1 if any.\n"
    "  Frame records, where the file has them, are checked first: every frame whose\n"
    "  checksum fails, whose kind disagrees with the container's key flag or that has\n"
    "  no record, and every missing, repeated or out-of-order frame number, by name\n"
    "  --quick              the frame records only, without decoding (at disk speed)\n";

const char kRepairHelp[] =
    "usage: zrv repair [--quiet] [-y] INPUT.avi OUTPUT.avi\n"
    "  recovers every whole frame of a damaged or cut file into a fresh file with a\n"
    "  correct index, every frame at its place (a lost one as an empty chunk) and the\n"
    "  other streams' chunks as they are; exit status 1 if it keeps a damaged or lost\n"
    "  frame; -y replaces an existing OUTPUT\n";

const char kInfoHelp[] =
    "usage: zrv info INPUT.avi\n"
    "  method, size, frame rate, key and delta frames, chunk sizes and the ratio\n";

// zrv config's help names every setting it takes.
std::string ConfigHelp() {
  std::string help =
      "usage: zrv config [show | set NAME=VALUE ... | quality Q | mode M]\n"
      "  show                 the stored settings (the default)\n"
      "  quality Q, mode M    choose a preset, as the Configure dialog does\n";
  const std::string indent(23, ' ');
  std::string line = "  set NAME=VALUE ...   ";
  // The names, and the last words with the last name.
  const std::string names = ConfigNames() + "; numbers are decimal";
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find(", ", at);
    end = end == std::string::npos ? names.size() : end + 1;
    const std::string word = names.substr(at, end - at);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > 80) {
      help += line + "\n";
      line = indent;
    } else if (line.size() > indent.size()) {
      line += ' ';
    }
    line += word;
    at = end + 1;
  }
  return help + line + "\n";
}

// The help of a command, or "".
std::string HelpOf(const std::string& command) {
  if (command == "encode") return kEncodeHelp;
  if (command == "decode") return kDecodeHelp;
  if (command == "verify") return kVerifyHelp;
  if (command == "repair") return kRepairHelp;
  if (command == "info") return kInfoHelp;
  if (command == "config") return ConfigHelp();
  return "";
}

// Options as --name VALUE or --name=VALUE.
class Args {
 public:
  Args(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) items_.push_back(argv[i]);
  }
  bool done() const { return pos_ >= items_.size(); }
  // The next argument; for an option with an inline value, only the name.
  std::string Next() {
    std::string a = items_[pos_++];
    inline_.clear();
    hasInline_ = false;
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        inline_ = a.substr(eq + 1);
        hasInline_ = true;
        a.resize(eq);
      }
    }
    return a;
  }
  std::string Value(const std::string& option) {
    if (hasInline_) {
      hasInline_ = false;
      return inline_;
    }
    if (done()) throw UsageError(option + " needs a value");
    return items_[pos_++];
  }
  void NoValue(const std::string& option) {
    if (hasInline_) throw UsageError(option + " takes no value");
  }

 private:
  std::vector<std::string> items_;
  size_t pos_ = 0;
  std::string inline_;
  bool hasInline_ = false;
};

// Replaces the struct's own default of 0, which would mean one segment for the whole input.
constexpr int kDefaultSegment = 120;

int RunEncode(Args& args) {
  EncodeOptions o;
  o.segment = kDefaultSegment;
  o.settings = api::LoadStoredSettings();
  // The tool's files check themselves (the driver's store says for hosts).
  o.settings.frameRecord = true;
  // The presets first, as choosing them in the dialog would, then the
  // detailed options over them, in their order.
  bool preset = false, qualityGiven = false, segmentGiven = false, keyintGiven = false;
  struct Detail {
    const settings::StoreValue* row;
    std::string text;  // on-off: "" and `on`
    bool on;
  };
  std::vector<Detail> detail;
  std::vector<std::string> positional;
  while (!args.done()) {
    const std::string a = args.Next();
    // The store's table names the settings' options: --NAME VALUE, or
    // --NAME and --no-NAME for an on-off value.
    const bool negated = a.compare(0, 5, "--no-") == 0;
    const settings::StoreValue* row =
        a.compare(0, 2, "--") == 0 ? SettingNamed(std::string_view(a).substr(negated ? 5 : 2))
                                   : nullptr;
    if (row && !row->encode) row = nullptr;
    if (row && negated && row->kind != settings::Kind::kOnOff) row = nullptr;
    if (row && row->preset) {
      PutSetting(o.settings, *row, ParseSetting(*row, args.Value(a), false));
      preset = true;
      qualityGiven = qualityGiven || row->api == &zrv_settings::quality;
    } else if (row && row->kind == settings::Kind::kOnOff) {
      args.NoValue(a);
      detail.push_back({row, "", !negated});
    } else if (row) {
      keyintGiven = keyintGiven || row->api == &zrv_settings::key_frame_interval;
      detail.push_back({row, args.Value(a), false});
    } else if (a == "--threads") {
      o.threads = ParseCount(args.Value(a), "--threads", 0);
    } else if (a == "--memory") {
      o.memory = ParseSize(args.Value(a), "--memory");
    } else if (a == "--segment") {
      segmentGiven = true;
      const std::string v = args.Value(a);
      o.segment = v == "none" ? 0 : ParseCount(v, "--segment", 0);
    } else if (a == "-f" || a == "--format") {
      const std::string f = args.Value(a);
      if (f != "avi") throw UsageError("encode writes AVI files only: -f avi, not \"" + f + "\"");
      o.formatGiven = true;
    } else if (a == "--verify") {
      args.NoValue(a);
      o.verify = true;
    } else if (a == "-y" || a == "--overwrite") {
      args.NoValue(a);
      o.overwrite = true;
    } else if (a == "--keep-going") {
      args.NoValue(a);
      o.keepGoing = true;
    } else if (a == "--start") {
      o.start = ParseCount(args.Value(a), "--start", 0);
    } else if (a == "--frames") {
      o.frames = ParseCount(args.Value(a), "--frames", 1);
    } else if (a == "--quiet") {
      args.NoValue(a);
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown encode option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) throw UsageError("usage: zrv encode [options] INPUT OUTPUT.avi");
  o.input = positional[0];
  o.output = positional[1];
  api::Settings& s = o.settings;
  // The stored Quality is the driver's: the tool codes every bit unless
  // --quality asks for less.
  if (!qualityGiven) s.quality = 11;
  if (preset) api::ApplyPresets(s);
  for (const Detail& d : detail)
    PutSetting(s, *d.row,
               d.row->kind == settings::Kind::kOnOff ? d.on : ParseSetting(*d.row, d.text, false));
  // Each segment starts with a key frame, and a forced key frame counts
  // from there: segments of a multiple of the interval keep the key frames
  // exactly that far apart.
  const int keyint = s.deltaFrames ? s.keyFramesInterval : 0;
  if (!segmentGiven && keyint > 0) {
    o.segment = (kDefaultSegment + keyint - 1) / keyint * keyint;
  } else if (o.segment > 0 && keyint > o.segment) {
    Note("--keyint " + std::to_string(keyint) + " is longer than a segment (--segment " +
         std::to_string(o.segment) + "), which starts with a key frame: key frames come every " +
         std::to_string(o.segment) + " frames; --segment none or a multiple of " +
         std::to_string(keyint) + " keeps them " + std::to_string(keyint) + " apart");
  } else if (o.segment > 0 && keyintGiven && keyint == 0) {
    Note("--keyint 0 forces no key frame, but each segment (--segment " +
         std::to_string(o.segment) + ") starts with one; --segment none codes one session");
  }
  o.threads = ThreadsFor(o.threads);
  return Encode(o);
}

int RunDecode(Args& args, bool verify) {
  DecodeOptions o;
  std::vector<std::string> positional;
  while (!args.done()) {
    const std::string a = args.Next();
    if (a == "--threads") {
      o.threads = ParseCount(args.Value(a), "--threads", 0);
    } else if (a == "--memory") {
      o.memory = ParseSize(args.Value(a), "--memory");
    } else if ((a == "-f" || a == "--format") && !verify) {
      o.format = args.Value(a);
      if (o.format != "y4m" && o.format != "yuv" && o.format != "rgb" && o.format != "avi")
        throw UsageError("unknown output format \"" + o.format + "\": y4m, yuv, rgb or avi");
    } else if (a == "--md5" && !verify) {
      args.NoValue(a);
      o.md5 = true;
    } else if (a == "--rgb" && !verify) {
      args.NoValue(a);
      o.rgb = true;
    } else if (a == "--quick" && verify) {
      args.NoValue(a);
      o.quick = true;
    } else if (a == "--keep-going" && !verify) {
      args.NoValue(a);
      o.keepGoing = true;
    } else if ((a == "-y" || a == "--overwrite") && !verify) {
      args.NoValue(a);
      o.overwrite = true;
    } else if (a == "--start" && !verify) {
      o.start = ParseCount(args.Value(a), "--start", 0);
    } else if (a == "--frames" && !verify) {
      o.frames = ParseCount(args.Value(a), "--frames", 1);
    } else if (a == "--quiet") {
      args.NoValue(a);
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError(std::string("unknown ") + (verify ? "verify" : "decode") + " option " + a);
    } else {
      positional.push_back(a);
    }
  }
  o.threads = ThreadsFor(o.threads);
  if (verify) {
    if (positional.size() != 1) throw UsageError("usage: zrv verify [options] INPUT.avi");
    o.input = positional[0];
    return Verify(o);
  }
  if (positional.size() != 2 && !(o.md5 && positional.size() == 1))
    throw UsageError("usage: zrv decode [options] INPUT.avi OUTPUT");
  o.input = positional[0];
  if (positional.size() == 2) o.output = positional[1];
  return Decode(o);
}

int RunRepair(Args& args) {
  RepairOptions o;
  std::vector<std::string> positional;
  while (!args.done()) {
    const std::string a = args.Next();
    if (a == "--quiet") {
      args.NoValue(a);
      o.quiet = true;
    } else if (a == "-y" || a == "--overwrite") {
      args.NoValue(a);
      o.overwrite = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown repair option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2)
    throw UsageError("usage: zrv repair [--quiet] [-y] INPUT.avi OUTPUT.avi");
  o.input = positional[0];
  o.output = positional[1];
  return Repair(o);
}

int Run(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "version")) {
    std::printf("zrv %s\n", ZRV_VERSION);
    return 0;
  }
  const std::string command = argv[1];
  if (const std::string help = HelpOf(command); !help.empty())
    for (int i = 2; i < argc; ++i)
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::fputs(help.c_str(), stdout);
        return 0;
      }
  Args args(argc, argv, 2);
  if (command == "encode") return RunEncode(args);
  if (command == "decode") return RunDecode(args, false);
  if (command == "verify") return RunDecode(args, true);
  if (command == "repair") return RunRepair(args);
  if (command == "info") {
    if (argc != 3) throw UsageError("usage: zrv info INPUT.avi");
    return Info(argv[2]);
  }
  if (command == "config") return Config(std::vector<std::string>(argv + 2, argv + argc));
  throw UsageError("unknown command \"" + command +
                   "\" (encode, decode, verify, repair, info, config)");
}

}  // namespace
}  // namespace zrv::tool

namespace zrv::tool {
namespace {

std::mutex g_saidMutex;
std::set<std::string> g_said;
bool g_folderSaid = false;

// One line on standard error, the first time a run has this to say.
void SayOnce(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_saidMutex);
  if (!g_said.insert(line).second) return;
  std::fflush(stdout);
  std::fprintf(stderr, "zrv: %s\n", line.c_str());
}

// The settings code's boxes name the Windows registry, where its store
// lives there; here the store is a file, and the tool says what happened to
// it in its own words, once each.
platform::Answer StoreBox(const std::string& text, const std::string& caption,
                          platform::Buttons buttons, platform::Icon, void*) {
  const std::string file = StorePath();
  const std::string folder = file.substr(0, file.rfind('/'));
  // The text is the system's for the error, or a fixed one that tells no
  // more than the caption.
  const bool fixed = text.rfind("Can't ", 0) == 0;
  const std::string why = fixed ? "" : ": " + text;
  auto has = [&](const char* words) {
    return caption.find(words) != std::string::npos || text.find(words) != std::string::npos;
  };
  if (has("HKEY_CURRENT_USER")) {
    SayOnce("warning: cannot open the settings folder " + folder + why +
            "; the default settings are used");
    g_folderSaid = true;
  } else if (has("read from registry")) {
    SayOnce("warning: the settings file " + file +
            (text == std::strerror(ENOENT) ? " has no Method line"
             : fixed                       ? " has a damaged Method line"
                                           : ": its Method line cannot be read" + why) +
            "; the stored Quality is taken as 12 (colorspace)");
  } else if (has("write to registry") || has("registry key for writing")) {
    // After a folder that cannot be opened, that is the reason.
    if (!g_folderSaid) SayOnce("warning: cannot write the settings file " + file + why);
  } else {
    SayOnce(caption + ": " + text);
  }
  return buttons == platform::Buttons::OkCancel ? platform::Answer::Cancel : platform::Answer::Ok;
}

// The codec's reports of faults it met and handled. A session that could
// not begin is the tool's to report (out of memory, or fewer segments side
// by side); any other goes to standard error as it comes.
void CodecLog(void*, zrv_log_level, const char* message) {
  const std::string m = message;
  if (m.size() >= 5 && m.compare(m.size() - 5, 5, "Begin") == 0) return;
  std::fprintf(stderr, "%s\n", message);
}

}  // namespace
}  // namespace zrv::tool

int main(int argc, char** argv) {
  // A closed pipe or a file size limit then fails the write that meets it:
  // the run removes its output (or, for a pipe whose reader left, ends
  // quietly) instead of dying mid-file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // A session's planes go back to the system when it ends, whatever their
  // size and thread: the allocator's own threshold rises with the blocks
  // freed, and blocks below it stay with the heap of the thread that freed
  // them while the next session takes new ones.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
  // The codec's own reports (faults it met and handled) go to standard
  // error, one line each.
  zrv_set_log_callback(zrv::tool::CodecLog, nullptr);
  zrv::platform::SetMessageBoxHook(zrv::tool::StoreBox, nullptr);
  // Each line of standard output leaves before whatever standard error says
  // next, also when both go to one file.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  using zrv::tool::Failure;
  try {
    const int status = zrv::tool::Run(argc, argv);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      const int error = errno;
      zrv::tool::CheckClosedPipe(STDOUT_FILENO, error);
      throw Failure(std::string("cannot write standard output: ") + std::strerror(error));
    }
    return status;
  } catch (const zrv::tool::ClosedPipe&) {
    // As for any tool in a pipeline: the signal the write would have raised.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    return 1;
  } catch (const zrv::tool::UsageError& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "zrv: %s\n", f.what());
    return 2;
  } catch (const Failure& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "zrv: %s\n", f.what());
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "zrv: out of memory\n");
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zrv: %s\n", e.what());
  }
  return 1;
}
