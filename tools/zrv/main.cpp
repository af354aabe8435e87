// zrv: encode video files into the codec's AVI files and back, check them,
// and edit the codec's stored settings.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "tool.h"

namespace zrv::tool {
namespace {

const char kUsage[] =
    "usage:\n"
    "  zrv encode [options] INPUT OUTPUT.avi   INPUT: .y4m, - (y4m on standard input) or any\n"
    "                                          video file libavformat reads\n"
    "  zrv decode [options] INPUT.avi OUTPUT   OUTPUT: .y4m, - (y4m on standard output), .avi\n"
    "                                          (uncompressed), .yuv or .rgb (raw)\n"
    "  zrv verify [options] INPUT.avi          decode every frame, report damaged ones\n"
    "  zrv repair [-y] INPUT.avi OUTPUT.avi    recover the whole frames of a damaged or\n"
    "                                          cut file into a fresh one\n"
    "  zrv info INPUT.avi\n"
    "  zrv config [show | set NAME=VALUE ... | quality Q | mode M]\n"
    "encode options (defaults from the stored settings, for this run only):\n"
    "  --quality lossless|colorspace|denoise|strong   --mode max-slow|max|balanced|speed\n"
    "  --model 1|2  --full-search  --smsad  --ppframe  --no-delta  --keyint N  --interlaced\n"
    "  (--no-full-search, --no-smsad, --no-ppframe, --delta, --no-interlaced undo them)\n"
    "  --den-threshold N  --den-intensity X  --segment N|none (default 120)  --threads N\n"
    "  --verify  --quiet  -y|--overwrite (replace an existing output)\n"
    "decode options: --threads N  --md5  --rgb  --quiet  -y|--overwrite\n"
    "  --keep-going   write every frame: one that does not decode shows the last good\n"
    "                 picture (black before the first); exit status 1\n";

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
    if (done()) throw Failure(option + " needs a value");
    return items_[pos_++];
  }
  void NoValue(const std::string& option) {
    if (hasInline_) throw Failure(option + " takes no value");
  }

 private:
  std::vector<std::string> items_;
  size_t pos_ = 0;
  std::string inline_;
  bool hasInline_ = false;
};

constexpr int kDefaultSegment = 120;

int RunEncode(Args& args) {
  EncodeOptions o;
  o.segment = kDefaultSegment;
  o.settings = api::LoadStoredSettings();
  // The presets first, as choosing them in the dialog would, then the
  // detailed options over them.
  bool preset = false;
  std::vector<std::pair<std::string, std::string>> detail;
  std::vector<std::string> positional;
  while (!args.done()) {
    const std::string a = args.Next();
    if (a == "--quality") {
      o.settings.quality = ParseQuality(args.Value(a));
      preset = true;
    } else if (a == "--mode") {
      o.settings.mode = ParseMode(args.Value(a), false);
      preset = true;
    } else if (a == "--model" || a == "--keyint" || a == "--den-threshold" ||
               a == "--den-intensity") {
      detail.emplace_back(a, args.Value(a));
    } else if (a == "--full-search" || a == "--no-full-search" || a == "--smsad" ||
               a == "--no-smsad" || a == "--ppframe" || a == "--no-ppframe" || a == "--delta" ||
               a == "--no-delta" || a == "--interlaced" || a == "--no-interlaced") {
      args.NoValue(a);
      detail.emplace_back(a, "");
    } else if (a == "--threads") {
      o.threads = ParseCount(args.Value(a), "--threads", 1);
    } else if (a == "--segment") {
      const std::string v = args.Value(a);
      o.segment = v == "none" ? 0 : ParseCount(v, "--segment", 0);
    } else if (a == "--verify") {
      args.NoValue(a);
      o.verify = true;
    } else if (a == "-y" || a == "--overwrite") {
      args.NoValue(a);
      o.overwrite = true;
    } else if (a == "--keep-going") {
      args.NoValue(a);
      o.keepGoing = true;
    } else if (a == "--quiet") {
      args.NoValue(a);
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw Failure("unknown encode option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) throw Failure("usage: zrv encode [options] INPUT OUTPUT.avi");
  o.input = positional[0];
  o.output = positional[1];
  api::Settings& s = o.settings;
  if (preset) api::ApplyPresets(s);
  for (const auto& [name, value] : detail) {
    if (name == "--model") s.modelNumber = ParseModel(value);
    if (name == "--keyint") s.keyFramesInterval = ParseCount(value, "--keyint", 0);
    if (name == "--den-threshold") s.denoiseThreshold = ParseThreshold(value);
    if (name == "--den-intensity") s.denoiseIntensity = ParseIntensity(value);
    const bool on = name.compare(0, 5, "--no-") != 0;
    const std::string base = on ? name.substr(2) : name.substr(5);
    if (base == "full-search") s.fullSearch = on;
    if (base == "smsad") s.smsad = on;
    if (base == "ppframe") s.ppframe = on;
    if (base == "delta") s.deltaFrames = on;
    if (base == "interlaced") s.interlaced = on;
  }
  return Encode(o);
}

int RunDecode(Args& args, bool verify) {
  DecodeOptions o;
  std::vector<std::string> positional;
  while (!args.done()) {
    const std::string a = args.Next();
    if (a == "--threads") {
      o.threads = ParseCount(args.Value(a), "--threads", 1);
    } else if (a == "--md5" && !verify) {
      args.NoValue(a);
      o.md5 = true;
    } else if (a == "--rgb" && !verify) {
      args.NoValue(a);
      o.rgb = true;
    } else if (a == "--keep-going" && !verify) {
      args.NoValue(a);
      o.keepGoing = true;
    } else if ((a == "-y" || a == "--overwrite") && !verify) {
      args.NoValue(a);
      o.overwrite = true;
    } else if (a == "--quiet") {
      args.NoValue(a);
      o.quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw Failure(std::string("unknown ") + (verify ? "verify" : "decode") + " option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (verify) {
    if (positional.size() != 1) throw Failure("usage: zrv verify [options] INPUT.avi");
    o.input = positional[0];
    return Verify(o);
  }
  if (positional.size() != 2 && !(o.md5 && positional.size() == 1))
    throw Failure("usage: zrv decode [options] INPUT.avi OUTPUT");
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
      throw Failure("unknown repair option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2)
    throw Failure("usage: zrv repair [--quiet] [-y] INPUT.avi OUTPUT.avi");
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
  const std::string command = argv[1];
  Args args(argc, argv, 2);
  if (command == "encode") return RunEncode(args);
  if (command == "decode") return RunDecode(args, false);
  if (command == "verify") return RunDecode(args, true);
  if (command == "repair") return RunRepair(args);
  if (command == "info") {
    if (argc != 3) throw Failure("usage: zrv info INPUT.avi");
    return Info(argv[2]);
  }
  if (command == "config") return Config(std::vector<std::string>(argv + 2, argv + argc));
  throw Failure("unknown command \"" + command +
                "\" (encode, decode, verify, repair, info, config)");
}

}  // namespace
}  // namespace zrv::tool

int main(int argc, char** argv) {
  // A closed pipe or a file size limit then fails the write that meets it:
  // the run reports it and removes its output instead of dying mid-file.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    const int status = zrv::tool::Run(argc, argv);
    // What info, verify and config print is still buffered here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw zrv::tool::Failure(std::string("cannot write standard output: ") +
                               std::strerror(errno));
    return status;
  } catch (const zrv::tool::Failure& f) {
    std::fprintf(stderr, "zrv: %s\n", f.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zrv: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zrv: %s\n", e.what());
  }
  return 1;
}
