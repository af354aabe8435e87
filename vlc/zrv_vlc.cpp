// A VLC 3 video decoder for zrv streams: FourCC ZRVD, the method in the first
// byte past the 40-byte format header (VLC hands those bytes over as the
// format's extra data), decoded with the codec's C library (zrv/zrv.h).
// Decoded pictures are copied into VLC's pictures in the family's own chroma,
// never converted.
//
// Decoding ahead: every key frame restarts the codec's models and reference,
// so the frames from one key frame to the next (a run) decode without any
// other. Runs go to lanes, each a decompression session of the codec's
// library (with its own small worker pool) on a thread of its own; a lane
// decodes its runs in order, the lanes side by side. Pictures land in a ring
// of buffers indexed by the block's place in the stream. An output thread
// hands them to VLC in stream order as VLC's picture pool has room, so that
// no picture waits for the next block to arrive and VLC's own thread is free
// to pass blocks on. A flush (seek) drops what is pending and waits for the
// lanes to finish the frame each has in hand.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "zrv/zrv.h"

#ifndef MODULE_STRING
#define MODULE_STRING "zrv"
#endif
#include <vlc_common.h>
#include <vlc_plugin.h>
// vlc_codec.h follows vlc_plugin.h.
#include <vlc_codec.h>

namespace {

// Pictures decoded ahead are held in at most this much memory (and at most
// kMaxRing pictures); lanes are made only while their estimated working
// memory fits kLaneBudget.
constexpr size_t kRingBudget = size_t(384) << 20;
constexpr size_t kMaxRing = 64;
constexpr size_t kLaneBudget = size_t(1) << 30;
// Room in VLC's picture pool for pictures handed over ahead of their time.
constexpr int kExtraVlcPictures = 8;

struct Job {
  enum Kind {
    Key,       // flagged a key frame
    MaybeKey,  // the first block after a flush or a discontinuity, not flagged:
               // a key frame when it decodes as one using exactly its bytes
    Delta,
    Corrupt,  // marked corrupted by the demuxer
    Orphan,   // a delta frame with no run to belong to
  };
  Kind kind = Delta;
  uint64_t seq = 0;
  block_t* block = nullptr;  // released once decoded
  vlc_tick_t date = VLC_TS_INVALID;
  bool show = false;  // a picture for VLC when it decodes (not preroll, dated)
  bool done = false;
  bool picture = false;  // the ring slot holds the picture to show
};

struct DecoderState;

struct Lane {
  ~Lane() { zrv_decoder_close(codec); }  // after the thread is joined
  zrv_decoder* codec = nullptr;
  std::thread thread;
  std::deque<Job*> queue;  // guarded by the state's mutex
  bool busy = false;       // a job taken and not finished (guarded)
  // The lane thread's own (reset by a flush while the lane is idle):
  bool waitKey = true;      // no reference: delta frames are dropped
  bool warnedWait = false;  // the drop was logged once
  bool havePicture = false;
  uint64_t lastSeq = 0;  // the job whose picture the lane decoded last
};

struct DecoderState {
  decoder_t* dec = nullptr;
  int method = 0;
  zrv_format layout{};
  int width = 0, height = 0;
  size_t pictureBytes = 0;
  int laneThreads = 1;  // threads of each lane's session
  size_t maxLanes = 1;

  std::mutex mutex;
  std::condition_variable work;      // lanes: a job queued, a slot freed, stop
  std::condition_variable finished;  // decoder thread: a job done, a lane idle
  bool stopping = false;
  std::vector<std::unique_ptr<Lane>> lanes;
  std::deque<Job> jobs;                          // from the next one to hand over, in stream order
  uint64_t head = 0;                             // seq of jobs.front(), or of the next job
  std::vector<std::unique_ptr<uint8_t[]>> ring;  // made on first use

  // The output thread (guarded by the mutex).
  std::thread output;
  std::condition_variable ready;  // output: a job done, a flush, a drain, stop
  uint64_t generation = 0;        // counts flushes
  bool started = false;           // a picture was handed over since opening or a flush
  bool handing = false;           // a picture is on its way into VLC
  bool stalled = false;           // VLC's clock stopped after it ran (a pause, a seek)
  bool draining = false;
  bool formatReady = false;  // VLC took the output format

  // Decoder thread only.
  Lane* run = nullptr;  // the lane of the current run
  bool probe = true;    // the next block may be an unflagged key frame
  bool formatTried = false;
  // A drain cut short by a seek: VLC drains only once for the two ends of
  // stream that then come, and would end the stream as soon as this thread
  // is idle and its output empty. Until the next drain every block waits for
  // its picture.
  bool drainCut = false;
  bool waitEach = false;  // guarded by the mutex
  size_t startJobs = 1;   // jobs queued before the first picture goes out
};

DecoderState* StateOf(decoder_t* dec) {
  return reinterpret_cast<DecoderState*>(dec->p_sys);
}

uint8_t* Slot(DecoderState& s, uint64_t seq) {
  return s.ring[seq % s.ring.size()].get();
}

void CopyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
              size_t rowBytes, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, rowBytes);
}

// Fills `pic` from a picture in the codec's layout: YV12 holds Y, then V,
// then U (the picture is I420: Y, U, V); RGB rows are bottom-up with rows
// padded to 4 bytes, VLC's are top-down.
void FillPicture(const DecoderState& s, const uint8_t* src, picture_t* pic) {
  const int w = s.width, h = s.height;
  switch (s.layout) {
    case ZRV_FORMAT_YV12: {
      const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
      CopyRows(pic->p[0].p_pixels, pic->p[0].i_pitch, src, w, size_t(w), h);
      CopyRows(pic->p[1].p_pixels, pic->p[1].i_pitch, src + luma + chroma, w / 2, size_t(w / 2),
               h / 2);
      CopyRows(pic->p[2].p_pixels, pic->p[2].i_pitch, src + luma, w / 2, size_t(w / 2), h / 2);
      break;
    }
    case ZRV_FORMAT_YUY2:
      CopyRows(pic->p[0].p_pixels, pic->p[0].i_pitch, src, ptrdiff_t(w) * 2, size_t(w) * 2, h);
      break;
    case ZRV_FORMAT_RGB24:
    case ZRV_FORMAT_RGB32: {
      const int bpp = s.layout == ZRV_FORMAT_RGB24 ? 3 : 4;
      const ptrdiff_t stride = ((ptrdiff_t(w) * bpp + 3) / 4) * 4;
      CopyRows(pic->p[0].p_pixels, pic->p[0].i_pitch, src + (h - 1) * stride, -stride,
               size_t(w) * bpp, h);
      break;
    }
    case ZRV_FORMAT_UYVY:
      break;
  }
}

// Whether `pic` holds the planes FillPicture writes.
bool PictureFits(const DecoderState& s, const picture_t* pic) {
  const int w = s.width, h = s.height;
  struct Need {
    int rowBytes, rows;
  };
  Need need[3] = {};
  int planes = 1;
  switch (s.layout) {
    case ZRV_FORMAT_YV12:
      need[0] = {w, h};
      need[1] = need[2] = {w / 2, h / 2};
      planes = 3;
      break;
    case ZRV_FORMAT_YUY2:
      need[0] = {2 * w, h};
      break;
    case ZRV_FORMAT_RGB24:
      need[0] = {3 * w, h};
      break;
    case ZRV_FORMAT_RGB32:
      need[0] = {4 * w, h};
      break;
    case ZRV_FORMAT_UYVY:
      return false;
  }
  if (pic->i_planes < planes) return false;
  for (int i = 0; i < planes; ++i)
    if (!pic->p[i].p_pixels || pic->p[i].i_pitch < need[i].rowBytes ||
        pic->p[i].i_lines < need[i].rows)
      return false;
  return true;
}

void SetOutputFormat(decoder_t* dec, const DecoderState& s) {
  video_format_t& out = dec->fmt_out.video;
  const video_format_t& in = dec->fmt_in.video;
  vlc_fourcc_t chroma = VLC_CODEC_I420;
  switch (s.layout) {
    case ZRV_FORMAT_YV12:
      chroma = VLC_CODEC_I420;
      break;
    case ZRV_FORMAT_YUY2:
      chroma = VLC_CODEC_YUYV;
      break;
    case ZRV_FORMAT_RGB24:
      chroma = VLC_CODEC_RGB24;
      break;
    case ZRV_FORMAT_RGB32:
      chroma = VLC_CODEC_RGB32;
      break;
    case ZRV_FORMAT_UYVY:
      break;
  }
  dec->fmt_out.i_codec = chroma;
  const unsigned sarNum = in.i_sar_num ? in.i_sar_num : 1;
  const unsigned sarDen = in.i_sar_num && in.i_sar_den ? in.i_sar_den : 1;
  video_format_Setup(&out, chroma, unsigned(s.width), unsigned(s.height), unsigned(s.width),
                     unsigned(s.height), sarNum, sarDen);
  // Blue, green, red in memory order, as the codec's pictures hold them. VLC
  // reads RV24 masks as if the three bytes were one big-endian number (its
  // own BI_RGB files: red 0xff, blue 0xff0000) and RV32 masks as one
  // little-endian word (blue 0xff, red 0xff0000).
  if (s.layout == ZRV_FORMAT_RGB24) {
    out.i_rmask = 0x000000ff;
    out.i_gmask = 0x0000ff00;
    out.i_bmask = 0x00ff0000;
    video_format_FixRgb(&out);
  } else if (s.layout == ZRV_FORMAT_RGB32) {
    out.i_rmask = 0x00ff0000;
    out.i_gmask = 0x0000ff00;
    out.i_bmask = 0x000000ff;
    video_format_FixRgb(&out);
  }
  out.i_frame_rate = in.i_frame_rate;
  out.i_frame_rate_base = in.i_frame_rate_base;
}

// ---- The lanes ---------------------------------------------------------------------

// Decodes a chunk into a ring slot, which holds a picture in the codec's
// own layout. A frame that does not decode is dropped: its picture is not
// built.
zrv_error DecodeInto(const DecoderState& s, Lane& lane, const uint8_t* data, size_t size,
                     unsigned flags, uint8_t* slot, size_t* used) {
  zrv_picture picture;
  if (!zrv_picture_fill(&picture, s.layout, s.width, s.height, slot)) return ZRV_ERROR_FAILED;
  return zrv_decode(lane.codec, data, size, flags | ZRV_FRAME_DROP_DAMAGED, &picture, used);
}

// Decodes one job into its ring slot, on the lane's thread.
void Process(DecoderState& s, Lane& lane, Job& job) {
  decoder_t* dec = s.dec;
  const uint8_t* data = job.block ? job.block->p_buffer : nullptr;
  const size_t size = job.block ? job.block->i_buffer : 0;
  uint8_t* out = Slot(s, job.seq);
  bool decoded = false;
  switch (job.kind) {
    case Job::Orphan:
      break;
    case Job::Corrupt:
      msg_Warn(dec, "the demuxer marks a frame as corrupted: dropped, waiting for a key frame");
      lane.waitKey = true;
      lane.havePicture = false;
      break;
    case Job::Key:
    case Job::MaybeKey: {
      size_t used = 0;
      const zrv_error r = DecodeInto(s, lane, data, size, ZRV_FRAME_KEY, out, &used);
      if (job.kind == Job::MaybeKey && (r != ZRV_OK || used != size)) {
        // A delta frame: it needs the picture before it, which this session
        // does not have.
        lane.waitKey = true;
        lane.havePicture = false;
        if (!lane.warnedWait) msg_Dbg(dec, "delta frames dropped until the next key frame");
        lane.warnedWait = true;
        break;
      }
      if (r != ZRV_OK) {
        if (r == ZRV_ERROR_NEWER_VERSION)
          msg_Err(dec,
                  "a key frame of a newer version of the codec, which this one cannot decode, "
                  "dropped");
        else
          msg_Warn(dec,
                   "damaged key frame of %zu bytes dropped; the picture resumes at the next key "
                   "frame",
                   size);
        lane.waitKey = true;
        lane.havePicture = false;
        break;
      }
      decoded = true;
      break;
    }
    case Job::Delta:
      if (lane.waitKey) {
        if (!lane.warnedWait) msg_Dbg(dec, "delta frames dropped until the next key frame");
        lane.warnedWait = true;
        break;
      }
      if (size == 0) {
        // An empty delta chunk is a dropped frame: the picture stays as it was.
        if (lane.havePicture && lane.lastSeq + 1 == job.seq) {
          std::memcpy(out, Slot(s, lane.lastSeq), s.pictureBytes);
          decoded = true;
        }
        break;
      }
      if (DecodeInto(s, lane, data, size, 0, out, nullptr) != ZRV_OK) {
        msg_Warn(dec,
                 "damaged delta frame of %zu bytes dropped; the picture resumes at the next key "
                 "frame",
                 size);
        lane.waitKey = true;
        lane.havePicture = false;
        break;
      }
      decoded = true;
      break;
  }
  if (decoded) {
    lane.waitKey = false;
    lane.warnedWait = false;
    lane.havePicture = true;
    lane.lastSeq = job.seq;
  }
  job.picture = decoded && job.show;
  if (job.block) block_Release(job.block);
  job.block = nullptr;
}

// A job may use its slot once the job that used it before (seq - ring size)
// and the one after that have been handed over: the slot before a job stays
// whole while the job may still repeat it.
bool SlotFree(const DecoderState& s, uint64_t seq) {
  return seq + 1 < s.head + s.ring.size();
}

void LaneLoop(DecoderState* s, Lane* lane) {
  std::unique_lock<std::mutex> lock(s->mutex);
  for (;;) {
    if (s->stopping) return;
    if (lane->queue.empty() || !SlotFree(*s, lane->queue.front()->seq)) {
      s->work.wait(lock);
      continue;
    }
    Job* job = lane->queue.front();
    lane->queue.pop_front();
    lane->busy = true;
    if (!s->ring[job->seq % s->ring.size()]) {
      s->ring[job->seq % s->ring.size()].reset(new (std::nothrow) uint8_t[s->pictureBytes]);
      if (!s->ring[job->seq % s->ring.size()]) job->kind = Job::Orphan;
    }
    lock.unlock();
    try {
      Process(*s, *lane, *job);
    } catch (...) {
      job->picture = false;
      lane->waitKey = true;
    }
    lock.lock();
    job->done = true;
    lane->busy = false;
    s->finished.notify_all();
    s->ready.notify_all();
  }
}

// A lane with its own decompression session, or null when none can be made.
std::unique_ptr<Lane> MakeLane(DecoderState& s, std::string* error) {
  std::unique_ptr<Lane> lane(new (std::nothrow) Lane());
  if (!lane) return nullptr;
  try {
    const zrv_error r =
        zrv_decoder_open(&lane->codec, s.method, s.width, s.height, s.layout, s.laneThreads);
    if (r != ZRV_OK) {
      if (error) *error = zrv_error_string(r);
      return nullptr;
    }
    lane->thread = std::thread(LaneLoop, &s, lane.get());
  } catch (...) {
    return nullptr;
  }
  return lane;
}

// The lane for a new run: an idle one, a new one while allowed, else the
// one with the least queued. Under the lock.
Lane* LaneForRun(DecoderState& s) {
  for (auto& l : s.lanes)
    if (!l->busy && l->queue.empty()) return l.get();
  if (s.lanes.size() < s.maxLanes) {
    std::string error;
    if (std::unique_ptr<Lane> l = MakeLane(s, &error)) {
      s.lanes.push_back(std::move(l));
      return s.lanes.back().get();
    }
    s.maxLanes = s.lanes.size();
  }
  Lane* best = s.lanes.front().get();
  for (auto& l : s.lanes)
    if (l->queue.size() + l->busy < best->queue.size() + best->busy) best = l.get();
  return best;
}

// ---- Handing pictures to VLC -------------------------------------------------------

// Whether the first picture since opening or a flush may go: the lanes first
// get a head start of a few runs, and VLC's clock starts with that picture.
bool StartReached(const DecoderState& s) {
  if (s.started || s.draining || s.waitEach) return true;
  if (s.jobs.size() < s.startJobs) return false;
  const size_t wanted = std::min(s.jobs.size(), std::max<size_t>(1, s.startJobs / 2));
  for (size_t i = 0; i < wanted; ++i)
    if (!s.jobs[i].done) return false;
  return true;
}

// Drops the front job once it is handed over or has no picture.
void PopFront(DecoderState& s) {
  s.jobs.pop_front();
  ++s.head;
  s.work.notify_all();
  s.finished.notify_all();
}

// Whether VLC's clock, which ran since the last flush, has stopped: a pause,
// or a seek whose flush is on its way. Then nothing goes to VLC until the
// clock runs again or the flush comes, so that no picture from before a seek
// is shown after it. Waits a little when it has; the lock is held on return.
bool Stalled(DecoderState& s, std::unique_lock<std::mutex>& lock, uint64_t generation,
             bool& clockRan) {
  const vlc_tick_t date = s.jobs.front().date;
  lock.unlock();
  const vlc_tick_t due = decoder_GetDisplayDate(s.dec, date);
  lock.lock();
  if (generation != s.generation) return true;
  if (due > VLC_TS_INVALID) clockRan = true;
  s.stalled = due <= VLC_TS_INVALID && clockRan;
  if (s.stalled) s.ready.wait_for(lock, std::chrono::milliseconds(10));
  return s.stalled;
}

// The output thread: hands over the finished jobs at the front, in order, as
// soon as VLC's picture pool has room (VLC shows each at its time; the pool
// keeps kExtraVlcPictures and a few more ahead).
void OutputLoop(DecoderState* s) {
  decoder_t* dec = s->dec;
  std::unique_lock<std::mutex> lock(s->mutex);
  uint64_t generation = s->generation;
  bool clockRan = false;
  for (;;) {
    if (s->stopping) return;
    if (generation != s->generation) {
      generation = s->generation;
      clockRan = false;
      s->stalled = false;
    }
    if (s->jobs.empty() || !s->jobs.front().done) {
      s->ready.wait(lock);
      continue;
    }
    Job& job = s->jobs.front();
    if (!job.picture || !s->formatReady) {
      PopFront(*s);
      continue;
    }
    if (!StartReached(*s)) {
      s->ready.wait(lock);
      continue;
    }
    const vlc_tick_t date = job.date;
    const uint64_t seq = job.seq;
    if (Stalled(*s, lock, generation, clockRan)) continue;
    lock.unlock();
    picture_t* pic = decoder_NewPicture(dec);  // waits while VLC's pool is empty
    lock.lock();
    if (!pic) {
      // VLC cancels the wait when it closes the decoder.
      if (generation == s->generation && !s->stopping) PopFront(*s);
      continue;
    }
    if (generation != s->generation || s->stopping || Stalled(*s, lock, generation, clockRan)) {
      picture_Release(pic);
      continue;
    }
    const bool fits = PictureFits(*s, pic);
    // Under the lock: the slot is not reused before its job leaves the front.
    if (fits) FillPicture(*s, Slot(*s, seq), pic);
    PopFront(*s);
    if (!fits) {
      msg_Err(dec, "the video output's picture does not fit the stream");
      picture_Release(pic);
      continue;
    }
    pic->date = date;
    pic->b_progressive = true;
    s->started = true;
    s->handing = true;
    lock.unlock();
    decoder_QueueVideo(dec, pic);
    lock.lock();
    s->handing = false;
    s->finished.notify_all();
  }
}

int Decode(decoder_t* dec, block_t* block) {
  DecoderState& s = *StateOf(dec);
  if (!s.formatTried) {
    // On VLC's thread: the first update makes the video output.
    s.formatTried = true;
    const bool ok = decoder_UpdateVideoFormat(dec) == 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.formatReady = ok;
  }
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!block) {
    // The end of the stream: every picture handed over, unless VLC's clock
    // stopped after it ran (a seek, whose flush comes after this call).
    s.draining = true;
    s.waitEach = false;
    s.ready.notify_all();
    auto stalledSince = std::chrono::steady_clock::now();
    while (!s.jobs.empty()) {
      s.finished.wait_for(lock, std::chrono::milliseconds(20));
      if (!s.stalled) {
        stalledSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - stalledSince > std::chrono::milliseconds(300)) {
        s.drainCut = true;
        break;
      }
    }
    s.finished.wait(lock, [&] { return !s.handing; });
    s.draining = false;
    return VLCDEC_SUCCESS;
  }
  Job job;
  job.seq = s.head + s.jobs.size();
  job.block = block;
  job.date = block->i_pts > VLC_TS_INVALID ? block->i_pts : block->i_dts;
  job.show = (block->i_flags & BLOCK_FLAG_PREROLL) == 0 && job.date > VLC_TS_INVALID;
  // After a discontinuity the frames before are lost: a run starts again
  // at a key frame, which VLC's AVI reader sends unflagged after a seek.
  if (block->i_flags & BLOCK_FLAG_DISCONTINUITY) {
    s.probe = true;
    s.run = nullptr;
  }
  Lane* lane = nullptr;
  if (block->i_flags & BLOCK_FLAG_CORRUPTED) {
    job.kind = s.run ? Job::Corrupt : Job::Orphan;
    lane = s.run;
  } else if (block->i_flags & BLOCK_FLAG_TYPE_I) {
    job.kind = Job::Key;
  } else if (s.probe && block->i_buffer > 0) {
    job.kind = Job::MaybeKey;
  } else {
    job.kind = s.run ? Job::Delta : Job::Orphan;
    lane = s.run;
  }
  if (block->i_buffer > 0) s.probe = false;
  if (job.kind == Job::Key || job.kind == Job::MaybeKey) lane = s.run = LaneForRun(s);
  if (!lane) {
    // Nothing to decode it with: done at once, without a picture.
    block_Release(block);
    job.block = nullptr;
    job.done = true;
  }
  s.jobs.push_back(job);
  if (lane) {
    lane->queue.push_back(&s.jobs.back());
    s.work.notify_all();
  }
  s.ready.notify_all();
  // At the start and after a seek VLC waits for the first picture: this
  // thread waits with it, so that VLC does not find it idle first.
  s.finished.wait(
      lock, [&] { return s.waitEach ? s.jobs.empty() : s.started || s.jobs.size() < s.startJobs; });
  return VLCDEC_SUCCESS;
}

void Flush(decoder_t* dec) {
  DecoderState& s = *StateOf(dec);
  std::unique_lock<std::mutex> lock(s.mutex);
  for (auto& l : s.lanes) {
    for (Job* j : l->queue) {
      if (j->block) block_Release(j->block);
      j->block = nullptr;
    }
    l->queue.clear();
  }
  s.finished.wait(lock, [&] {
    for (auto& l : s.lanes)
      if (l->busy) return false;
    return !s.handing;
  });
  ++s.generation;
  for (Job& j : s.jobs)
    if (j.block) block_Release(j.block);
  s.head += s.jobs.size();
  s.jobs.clear();
  for (auto& l : s.lanes) {
    l->waitKey = true;
    l->warnedWait = false;
    l->havePicture = false;
  }
  s.run = nullptr;
  s.probe = true;
  s.waitEach = s.drainCut;
  s.drainCut = false;
  s.started = false;
  s.stalled = false;
  s.work.notify_all();
  s.ready.notify_all();
}

void Stop(DecoderState* s) {
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->stopping = true;
    s->work.notify_all();
    s->ready.notify_all();
  }
  if (s->output.joinable()) s->output.join();
  for (auto& l : s->lanes)
    if (l->thread.joinable()) l->thread.join();
  for (Job& j : s->jobs)
    if (j.block) block_Release(j.block);
  s->jobs.clear();
}

int OpenDecoder(vlc_object_t* obj) {
  decoder_t* dec = reinterpret_cast<decoder_t*>(obj);
  if (dec->fmt_in.i_cat != VIDEO_ES) return VLC_EGENERIC;
  if (dec->fmt_in.i_codec != ZRV_FOURCC && dec->fmt_in.i_codec != VLC_FOURCC('z', 'r', 'v', 'd'))
    return VLC_EGENERIC;
  if (dec->fmt_in.i_extra < 1 || !dec->fmt_in.p_extra) {
    msg_Err(dec, "zrv stream without its method byte in the format header");
    return VLC_EGENERIC;
  }
  const int method = static_cast<const uint8_t*>(dec->fmt_in.p_extra)[0];
  if (!zrv_method_known(method)) {
    msg_Err(dec, "zrv stream of unknown method %d", method);
    return VLC_EGENERIC;
  }
  const video_format_t& v = dec->fmt_in.video;
  // The codec refuses sizes it cannot code; this only keeps them in an int.
  // VLC's AVI reader passes the header's signed width on as it is.
  if (v.i_width == 0 || v.i_height == 0 || v.i_width > 65536 || v.i_height > 65536) {
    msg_Err(dec, "zrv stream of %" PRId32 "x%" PRId32 " pictures", int32_t(v.i_width),
            int32_t(v.i_height));
    return VLC_EGENERIC;
  }
  std::unique_ptr<DecoderState> s(new (std::nothrow) DecoderState());
  if (!s) return VLC_ENOMEM;
  s->dec = dec;
  s->method = method;
  s->layout = zrv_format(zrv_method_format(method));
  s->width = int(v.i_width);
  s->height = int(v.i_height);
  s->pictureBytes = zrv_picture_bytes(s->layout, s->width, s->height);
  if (s->pictureBytes == 0) {
    msg_Err(dec, "zrv: %dx%d %s stream refused: %s", s->width, s->height,
            zrv_method_name(s->method), zrv_error_string(ZRV_ERROR_UNSUPPORTED_PICTURE));
    return VLC_EGENERIC;
  }
  // Each lane: its thread and one worker, which overlaps the rest of a frame
  // with its entropy decoding; more threads per frame gain little.
  const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  s->laneThreads = threads >= 2 ? 2 : 1;
  // A lane's session holds several pictures' worth of planes.
  s->maxLanes =
      std::clamp<size_t>(kLaneBudget / (8 * s->pictureBytes), 1, size_t(std::max(1, threads / 2)));
  const size_t ring = std::clamp<size_t>(kRingBudget / s->pictureBytes, 4, kMaxRing);
  // Half a second of frames before the first picture, well inside VLC's
  // default file caching of one second.
  const double fps = v.i_frame_rate && v.i_frame_rate_base
                         ? double(v.i_frame_rate) / double(v.i_frame_rate_base)
                         : 25.0;
  s->startJobs = std::clamp<size_t>(size_t(fps / 2), 1, ring - 2);
  try {
    s->ring.resize(ring);
    std::string error;
    std::unique_ptr<Lane> first = MakeLane(*s, &error);
    if (!first) {
      msg_Err(dec, "zrv: %dx%d %s stream refused: %s", s->width, s->height,
              zrv_method_name(s->method), error.empty() ? "out of memory" : error.c_str());
      return VLC_EGENERIC;
    }
    s->lanes.push_back(std::move(first));
    s->output = std::thread(OutputLoop, s.get());
  } catch (const std::bad_alloc&) {
    Stop(s.get());
    return VLC_ENOMEM;
  } catch (...) {
    Stop(s.get());
    return VLC_EGENERIC;
  }
  msg_Dbg(dec, "zrv %s stream, %dx%d; runs decoded side by side: up to %zu",
          zrv_method_name(s->method), s->width, s->height, s->maxLanes);
  dec->p_sys = reinterpret_cast<decoder_sys_t*>(s.release());
  SetOutputFormat(dec, *StateOf(dec));
  dec->i_extra_picture_buffers = kExtraVlcPictures;
  dec->pf_decode = Decode;
  dec->pf_flush = Flush;
  return VLC_SUCCESS;
}

void CloseDecoder(vlc_object_t* obj) {
  decoder_t* dec = reinterpret_cast<decoder_t*>(obj);
  DecoderState* s = StateOf(dec);
  if (s) Stop(s);
  delete s;
  dec->p_sys = nullptr;
}

}  // namespace

vlc_module_begin() set_shortname("zrv") set_description("zrv lossless video decoder")
    set_category(CAT_INPUT) set_subcategory(SUBCAT_INPUT_VCODEC)
        set_capability("video decoder", 100) set_callbacks(OpenDecoder, CloseDecoder)
            vlc_module_end()
