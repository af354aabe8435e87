// Plays one file in VLC (libvlc) in real time, as a viewer would, and prints
// what VLC counted: pictures decoded, displayed and lost, and the process's
// CPU time over the playback's wall time. Pictures go to VLC's dummy video
// output unless told otherwise; no audio.
//
// Usage: vlc_play_stats FILE [VLC OPTION...]
// Output (one line): decoded=N displayed=N lost=N wall=S cpu=S
// Runs as an ordinary user (VLC refuses root).
#include <sys/resource.h>
#include <vlc/vlc.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vlc_play_stats FILE [VLC OPTION...]\n");
    return 2;
  }
  std::vector<const char*> args = {"--no-audio", "--vout=dummy", "--no-video-title-show",
                                   "--no-osd",   "--no-spu",     "--quiet"};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  libvlc_instance_t* vlc = libvlc_new(int(args.size()), args.data());
  if (!vlc) {
    std::fprintf(stderr, "vlc_play_stats: libvlc did not start\n");
    return 1;
  }
  libvlc_media_t* m = libvlc_media_new_path(vlc, argv[1]);
  libvlc_media_player_t* mp = libvlc_media_player_new_from_media(m);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  libvlc_media_player_play(mp);
  libvlc_media_stats_t st{};
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    libvlc_media_get_stats(m, &st);
    const libvlc_state_t s = libvlc_media_player_get_state(mp);
    if (s == libvlc_Ended || s == libvlc_Error) break;
  }
  // The input's last statistics are taken as it ends.
  libvlc_media_get_stats(m, &st);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  const bool error = libvlc_media_player_get_state(mp) == libvlc_Error;
  libvlc_media_player_stop(mp);
  libvlc_media_player_release(mp);
  libvlc_media_release(m);
  libvlc_release(vlc);
  std::printf("decoded=%d displayed=%d lost=%d wall=%.2f cpu=%.2f%s\n", st.i_decoded_video,
              st.i_displayed_pictures, st.i_lost_pictures, wall, cpu, error ? " error" : "");
  return error ? 1 : 0;
}
