// A VLC 3 video decoder for zrv streams: FourCC ZRVD, the method in the first
// byte past the 40-byte format header (VLC hands those bytes over as the
// format's extra data). Every block goes through one decompression session of
// the codec's library; the decoded picture is copied into VLC's picture in the
// family's own chroma, never converted.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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

using zrv::api::DecodeResult;
using zrv::api::Method;
using zrv::api::PixelFormat;

struct DecoderState {
  std::unique_ptr<zrv::api::Decoder> codec;
  Method method{};
  PixelFormat layout{};
  int width = 0, height = 0;
  std::vector<uint8_t> picture;  // the last decoded picture, in the codec's layout
  bool havePicture = false;
  // Delta frames need the picture before them: after opening, a flush (seek)
  // or a damaged frame, everything up to the next key frame is dropped.
  bool waitKey = true;
  bool warnedWait = false;
};

DecoderState* StateOf(decoder_t* dec) {
  return reinterpret_cast<DecoderState*>(dec->p_sys);
}

bool KnownMethod(int m) {
  switch (m) {
    case int(Method::Yuy2):
    case int(Method::Rgb):
    case int(Method::Rgba):
    case int(Method::Yuy2Interlaced):
    case int(Method::RgbInterlaced):
    case int(Method::RgbaInterlaced):
    case int(Method::Yv12):
    case int(Method::Yv12Interlaced):
      return true;
    default:
      return false;
  }
}

void CopyRows(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
              size_t rowBytes, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dstPitch, src + y * srcPitch, rowBytes);
}

// Fills `pic` from the codec's layout: YV12 holds Y, then V, then U (the
// picture is I420: Y, U, V); RGB rows are bottom-up with rows padded to 4
// bytes, VLC's are top-down.
void FillPicture(const DecoderState& s, picture_t* pic) {
  const uint8_t* src = s.picture.data();
  const int w = s.width, h = s.height;
  switch (s.layout) {
    case PixelFormat::Yv12: {
      const size_t luma = size_t(w) * h, chroma = size_t(w / 2) * (h / 2);
      CopyRows(pic->p[0].p_pixels, pic->p[0].i_pitch, src, w, size_t(w), h);
      CopyRows(pic->p[1].p_pixels, pic->p[1].i_pitch, src + luma + chroma, w / 2, size_t(w / 2),
               h / 2);
      CopyRows(pic->p[2].p_pixels, pic->p[2].i_pitch, src + luma, w / 2, size_t(w / 2), h / 2);
      break;
    }
    case PixelFormat::Yuy2:
      CopyRows(pic->p[0].p_pixels, pic->p[0].i_pitch, src, ptrdiff_t(w) * 2, size_t(w) * 2, h);
      break;
    case PixelFormat::Rgb24:
    case PixelFormat::Rgb32: {
      const int bpp = s.layout == PixelFormat::Rgb24 ? 3 : 4;
      const ptrdiff_t stride = ((ptrdiff_t(w) * bpp + 3) / 4) * 4;
      CopyRows(pic->p[0].p_pixels, pic->p[0].i_pitch, src + (h - 1) * stride, -stride,
               size_t(w) * bpp, h);
      break;
    }
    case PixelFormat::Uyvy:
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
    case PixelFormat::Yv12:
      need[0] = {w, h};
      need[1] = need[2] = {w / 2, h / 2};
      planes = 3;
      break;
    case PixelFormat::Yuy2:
      need[0] = {2 * w, h};
      break;
    case PixelFormat::Rgb24:
      need[0] = {3 * w, h};
      break;
    case PixelFormat::Rgb32:
      need[0] = {4 * w, h};
      break;
    case PixelFormat::Uyvy:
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
    case PixelFormat::Yv12:
      chroma = VLC_CODEC_I420;
      break;
    case PixelFormat::Yuy2:
      chroma = VLC_CODEC_YUYV;
      break;
    case PixelFormat::Rgb24:
      chroma = VLC_CODEC_RGB24;
      break;
    case PixelFormat::Rgb32:
      chroma = VLC_CODEC_RGB32;
      break;
    case PixelFormat::Uyvy:
      break;
  }
  dec->fmt_out.i_codec = chroma;
  const unsigned sarNum = in.i_sar_num ? in.i_sar_num : 1;
  const unsigned sarDen = in.i_sar_num && in.i_sar_den ? in.i_sar_den : 1;
  video_format_Setup(&out, chroma, unsigned(s.width), unsigned(s.height), unsigned(s.width),
                     unsigned(s.height), sarNum, sarDen);
  if (s.layout == PixelFormat::Rgb24 || s.layout == PixelFormat::Rgb32) {
    // Blue, green, red in memory order, as the codec's pictures hold them.
    out.i_rmask = 0x00ff0000;
    out.i_gmask = 0x0000ff00;
    out.i_bmask = 0x000000ff;
    video_format_FixRgb(&out);
  }
  out.i_frame_rate = in.i_frame_rate;
  out.i_frame_rate_base = in.i_frame_rate_base;
}

int Decode(decoder_t* dec, block_t* block) {
  if (!block) return VLCDEC_SUCCESS;  // nothing is held back: draining has no work
  DecoderState& s = *StateOf(dec);
  const bool key = (block->i_flags & BLOCK_FLAG_TYPE_I) != 0;
  if (block->i_flags & BLOCK_FLAG_CORRUPTED) {
    msg_Warn(dec, "the demuxer marks a frame as corrupted: dropped, waiting for a key frame");
    s.waitKey = true;
    block_Release(block);
    return VLCDEC_SUCCESS;
  }
  if (!key && s.waitKey) {
    if (!s.warnedWait) msg_Dbg(dec, "delta frames dropped until the next key frame");
    s.warnedWait = true;
    block_Release(block);
    return VLCDEC_SUCCESS;
  }
  bool fresh = true;
  if (block->i_buffer == 0 && !key) {
    // An empty delta chunk is a dropped frame: the picture stays as it was.
    fresh = false;
  } else if (const DecodeResult r =
                 s.codec->Decode(block->p_buffer, block->i_buffer, key, s.picture.data());
             r != DecodeResult::Ok) {
    if (r == DecodeResult::NewerVersion)
      msg_Err(dec,
              "a key frame of a newer version of the codec, which this one cannot decode, "
              "dropped");
    else
      msg_Warn(dec,
               "damaged %s frame of %zu bytes dropped; the picture resumes at the next key frame",
               key ? "key" : "delta", block->i_buffer);
    s.waitKey = true;
    s.havePicture = false;
    block_Release(block);
    return VLCDEC_SUCCESS;
  }
  if (fresh) {
    s.havePicture = true;
    s.waitKey = false;
    s.warnedWait = false;
  }
  const vlc_tick_t date = block->i_pts > VLC_TS_INVALID ? block->i_pts : block->i_dts;
  const bool preroll = (block->i_flags & BLOCK_FLAG_PREROLL) != 0;
  block_Release(block);
  // Pictures before a seek's target are decoded for the frames after them,
  // but never shown.
  if (!s.havePicture || preroll || date <= VLC_TS_INVALID) return VLCDEC_SUCCESS;
  if (decoder_UpdateVideoFormat(dec) != 0) return VLCDEC_SUCCESS;
  picture_t* pic = decoder_NewPicture(dec);
  if (!pic) return VLCDEC_SUCCESS;
  if (!PictureFits(s, pic)) {
    msg_Err(dec, "the video output's picture does not fit the stream");
    picture_Release(pic);
    return VLCDEC_SUCCESS;
  }
  FillPicture(s, pic);
  pic->date = date;
  pic->b_progressive = true;
  decoder_QueueVideo(dec, pic);
  return VLCDEC_SUCCESS;
}

void Flush(decoder_t* dec) {
  DecoderState& s = *StateOf(dec);
  s.waitKey = true;
  s.warnedWait = false;
}

int OpenDecoder(vlc_object_t* obj) {
  decoder_t* dec = reinterpret_cast<decoder_t*>(obj);
  if (dec->fmt_in.i_cat != VIDEO_ES) return VLC_EGENERIC;
  if (dec->fmt_in.i_codec != VLC_FOURCC('Z', 'R', 'V', 'D') &&
      dec->fmt_in.i_codec != VLC_FOURCC('z', 'r', 'v', 'd'))
    return VLC_EGENERIC;
  if (dec->fmt_in.i_extra < 1 || !dec->fmt_in.p_extra) {
    msg_Err(dec, "zrv stream without its method byte in the format header");
    return VLC_EGENERIC;
  }
  const int method = static_cast<const uint8_t*>(dec->fmt_in.p_extra)[0];
  if (!KnownMethod(method)) {
    msg_Err(dec, "zrv stream of unknown method %d", method);
    return VLC_EGENERIC;
  }
  const video_format_t& v = dec->fmt_in.video;
  // The codec refuses sizes it cannot code; this only keeps them in an int.
  if (v.i_width == 0 || v.i_height == 0 || v.i_width > 65536 || v.i_height > 65536) {
    msg_Err(dec, "zrv stream of %ux%u pictures", v.i_width, v.i_height);
    return VLC_EGENERIC;
  }
  std::unique_ptr<DecoderState> s(new (std::nothrow) DecoderState());
  if (!s) return VLC_ENOMEM;
  s->method = Method(method);
  s->layout = zrv::api::FamilyFormat(s->method);
  s->width = int(v.i_width);
  s->height = int(v.i_height);
  try {
    std::string error;
    s->codec = zrv::api::Decoder::Create(s->method, s->width, s->height, s->layout, &error);
    if (!s->codec) {
      msg_Err(dec, "zrv: %dx%d %s stream refused: %s", s->width, s->height,
              zrv::api::MethodName(s->method), error.c_str());
      return VLC_EGENERIC;
    }
    s->picture.assign(zrv::api::PictureBytes(s->layout, s->width, s->height), 0);
  } catch (const std::bad_alloc&) {
    return VLC_ENOMEM;
  } catch (...) {
    return VLC_EGENERIC;
  }
  msg_Dbg(dec, "zrv %s stream, %dx%d", zrv::api::MethodName(s->method), s->width, s->height);
  dec->p_sys = reinterpret_cast<decoder_sys_t*>(s.release());
  SetOutputFormat(dec, *StateOf(dec));
  dec->pf_decode = Decode;
  dec->pf_flush = Flush;
  return VLC_SUCCESS;
}

void CloseDecoder(vlc_object_t* obj) {
  decoder_t* dec = reinterpret_cast<decoder_t*>(obj);
  delete StateOf(dec);
  dec->p_sys = nullptr;
}

}  // namespace

vlc_module_begin() set_shortname("zrv") set_description("zrv lossless video decoder")
    set_category(CAT_INPUT) set_subcategory(SUBCAT_INPUT_VCODEC)
        set_capability("video decoder", 100) set_callbacks(OpenDecoder, CloseDecoder)
            vlc_module_end()
