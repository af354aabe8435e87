/* Reads a zrv stream's 44-byte format header straight from an AVI or
 * Matroska file, for demuxers that hand the decoder neither the header nor
 * the picture size (those of GStreamer 1.22 do not know the FourCC). */
#include "zrvheader.h"

#include <stdio.h>
#include <string.h>

/* Reads a little-endian number byte by byte, so neither alignment nor the host's byte order
   matters: 2C 00 00 00 gives 44. The cast keeps the top byte from being shifted into the sign bit
   of an int. */
static guint32 rd32(const guint8* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | ((guint32)p[3] << 24);
}

gboolean zrv_header_valid(const guint8* h, gsize size) {
  /* The size test comes first because it guards the reads up to offset 19. The layout is that of a
     BITMAPINFOHEADER, whose height may be negative to give the row order, so only a height of 0 is
     refused. */
  return size >= ZRV_HEADER_SIZE && rd32(h) >= ZRV_HEADER_SIZE && rd32(h + 16) == ZRV_FOURCC &&
         (gint32)rd32(h + 4) > 0 && (gint32)rd32(h + 8) != 0;
}

/* ---- AVI: RIFF 'AVI ' > LIST 'hdrl' > LIST 'strl' > 'strh', 'strf' ---- */

static gboolean avi_strl(const guint8* p, gsize n, guint* video, guint want, guint8* hdr,
                         gint* fps_n, gint* fps_d, gboolean* found_any) {
  /* Set by 'strh' and used by the 'strf' after it, so a format chunk counts as video only when its
     stream header came first. */
  gboolean vids = FALSE;
  guint32 scale = 0, rate = 0;

  while (n >= 8) {
    guint32 id = rd32(p), size = rd32(p + 4);
    if (size > n - 8) return FALSE;
    /* The fields read reach up to byte 28 of the body: scale at 20 and rate at 24. A rate of 30000
       with a scale of 1001 means 30000/1001 frames per second. */
    if (id == GST_MAKE_FOURCC('s', 't', 'r', 'h') && size >= 28) {
      vids = rd32(p + 8) == GST_MAKE_FOURCC('v', 'i', 'd', 's');
      scale = rd32(p + 8 + 20);
      rate = rd32(p + 8 + 24);
    } else if (id == GST_MAKE_FOURCC('s', 't', 'r', 'f') && vids) {
      /* Every video stream takes a number, zrv or not, so that want counts as the file does. The
         first valid header is kept as a fallback and only the wanted stream replaces it: with want
         1 and zrv in streams 0 and 2 only, stream 0 is the result. */
      guint index = (*video)++;
      if (zrv_header_valid(p + 8, size) && (index == want || !*found_any)) {
        memcpy(hdr, p + 8, ZRV_HEADER_SIZE);
        *fps_n = rate;
        *fps_d = scale;
        *found_any = TRUE;
        if (index == want) return TRUE;
      }
    }
    /* RIFF pads odd bodies to an even length. A last chunk may lack its pad byte: with size 5 and
       n 13 the padded 6 exceeds the 5 bytes left, and going on would wrap the unsigned n. */
    size += size & 1;
    if (size > n - 8) break;
    p += 8 + size;
    n -= 8 + size;
  }
  return FALSE;
}

static gboolean read_avi(FILE* f, guint want, guint8* hdr, gint* fps_n, gint* fps_d) {
  guint8 ch[12];
  gboolean found = FALSE;

  /* the header list comes first, after the 12-byte RIFF header */
  while (fread(ch, 1, 12, f) == 12) {
    /* The 12 bytes read are the ID, the size and the first 4 bytes of the body, which for a LIST
       are its type. That is why 4 is taken off the size below. */
    guint32 size = rd32(ch + 4);
    if (rd32(ch) == GST_MAKE_FOURCC('L', 'I', 'S', 'T') &&
        rd32(ch + 8) == GST_MAKE_FOURCC('h', 'd', 'r', 'l')) {
      guint8 *list, *p;
      gsize n;
      guint video = 0;

      /* Below 4 the subtraction would wrap; the upper limit of 64 MiB keeps a damaged size from
         causing a huge allocation. */
      if (size < 4 || size > (64u << 20)) return FALSE;
      list = g_malloc(size - 4);
      /* n is what was really read, so a file cut short is parsed as far as it goes. */
      n = fread(list, 1, size - 4, f);
      p = list;
      while (n >= 12) {
        guint32 id = rd32(p), sz = rd32(p + 4);
        if (sz > n - 8) break;
        if (id == GST_MAKE_FOURCC('L', 'I', 'S', 'T') && sz >= 4 &&
            rd32(p + 8) == GST_MAKE_FOURCC('s', 't', 'r', 'l') &&
            avi_strl(p + 12, sz - 4, &video, want, hdr, fps_n, fps_d, &found))
          break;
        sz += sz & 1;
        if (sz > n - 8) break;
        p += 8 + sz;
        n -= 8 + sz;
      }
      g_free(list);
      /* May be TRUE through the fallback header even if the wanted stream was not found. */
      return found;
    }
    /* Skips the rest of the body and its padding: for size 5, one byte and one pad byte. */
    if (size < 4 || fseek(f, (long)(size - 4 + (size & 1)), SEEK_CUR) != 0) return FALSE;
  }
  return FALSE;
}

/* ---- Matroska: Segment > Tracks > TrackEntry ---- */

/* An element ID keeps its length marker; a size loses it (all ones: unknown). */
static gboolean ebml_vint(FILE* f, gboolean keep_marker, guint64* value, gboolean* unknown) {
  int c = fgetc(f), len = 1, i;
  guint64 v;
  guint mask = 0x80;

  /* The leading zero bits of the first byte give the length. A zero byte has no marker bit, and
     the loop below would never end on it. */
  if (c == EOF || c == 0) return FALSE;
  while (!(c & mask)) {
    mask >>= 1;
    len++;
  }
  /* The bytes 40 02 have length 2 and give 0x4002 as an ID, but 2 as a size, once the marker is
     removed. */
  v = keep_marker ? (guint64)c : (guint64)(c & (mask - 1));
  gboolean ones = (c & (mask - 1)) == mask - 1;
  for (i = 1; i < len; i++) {
    int b = fgetc(f);
    if (b == EOF) return FALSE;
    ones = ones && b == 0xff;
    v = (v << 8) | (guint64)b;
  }
  if (unknown) *unknown = !keep_marker && ones;
  *value = v;
  return TRUE;
}

/* Big-endian, as EBML stores integers. An empty body gives 0, and bytes after the eighth are
   ignored. */
static guint64 read_uint(const guint8* p, guint64 n) {
  guint64 v = 0;
  for (guint64 i = 0; i < n && i < 8; i++) v = (v << 8) | p[i];
  return v;
}

/* One variable-length number from memory; FALSE when it does not fit. */
static gboolean mem_vint(const guint8** p, gsize* n, gboolean keep_marker, guint64* v) {
  guint mask = 0x80;
  gsize len = 1, i;

  if (*n == 0 || (*p)[0] == 0) return FALSE;
  while (!((*p)[0] & mask)) {
    mask >>= 1;
    len++;
  }
  /* The cursor moves only after this check, so a number that does not fit leaves it in place. */
  if (len > *n) return FALSE;
  *v = keep_marker ? (*p)[0] : ((*p)[0] & (mask - 1));
  for (i = 1; i < len; i++) *v = (*v << 8) | (*p)[i];
  *p += len;
  *n -= len;
  return TRUE;
}

/* The next child element in memory: its ID, its body and its size. */
static gboolean mem_element(const guint8** p, gsize* n, guint64* id, const guint8** body,
                            gsize* size) {
  guint64 sz;

  /* The body's size is checked against the bytes left before the cursor passes it, which also
     makes the cast to gsize lossless. On failure the cursor may already be past the ID, so callers
     stop there. */
  if (!mem_vint(p, n, TRUE, id) || !mem_vint(p, n, FALSE, &sz) || sz > *n) return FALSE;
  *body = *p;
  *size = (gsize)sz;
  *p += sz;
  *n -= sz;
  return TRUE;
}

/* Parses one TrackEntry held in memory. */
static void mkv_track(const guint8* p, gsize n, guint* video, guint want, guint8* hdr, gint* fps_n,
                      gint* fps_d, gboolean* found, gboolean* done) {
  guint64 type = 0, duration = 0, id;
  const guint8 *priv = NULL, *body;
  gsize priv_size = 0, size;
  gboolean vfw = FALSE;

  /* The children may come in any order, so they are collected first and judged after the loop.
     priv points into the caller's buffer, hence the copy before that is freed. */
  while (mem_element(&p, &n, &id, &body, &size)) {
    if (id == 0x83)
      type = read_uint(body, size);
    else if (id == 0x86)
      vfw = size >= 15 && memcmp(body, "V_MS/VFW/FOURCC", 15) == 0;
    else if (id == 0x63A2) {
      priv = body;
      priv_size = size;
    } else if (id == 0x23E383)
      duration = read_uint(body, size);
  }
  /* Only video tracks (type 1) are counted, including those of other codecs, to match the
     numbering used for AVI. */
  if (type != 1) return;
  guint index = (*video)++;
  if (vfw && priv && zrv_header_valid(priv, priv_size) && (index == want || !*found)) {
    memcpy(hdr, priv, ZRV_HEADER_SIZE);
    *fps_n = 0;
    *fps_d = 1;
    /* The duration of a frame is in nanoseconds: 40000000 becomes 25/1. Without one the rate stays
       0/1. */
    if (duration > 0) gst_video_guess_framerate(duration, fps_n, fps_d);
    *found = TRUE;
    *done = index == want;
  }
}

static gboolean read_mkv(FILE* f, guint want, guint8* hdr, gint* fps_n, gint* fps_d) {
  guint64 id, size;
  gboolean unknown, found = FALSE, done = FALSE;
  guint video = 0;
  int depth = 0;

  /* Walks the top level and the Segment's children; reads Tracks only. */
  while (ebml_vint(f, TRUE, &id, NULL) && ebml_vint(f, FALSE, &size, &unknown)) {
    /* Enters the Segment by not seeking past its body, so its children are the next elements read.
       Its own size is not used and may be unknown. */
    if (id == 0x18538067 && depth == 0) {
      depth = 1;
      continue;
    }
    if (id == 0x1654AE6B && depth == 1 && !unknown && size < (64u << 20)) {
      guint8* tracks = g_malloc(size);
      const guint8 *p = tracks, *body;
      /* A short read only lowers n; an entry that is cut off then fails in mem_element and ends
         the loop. */
      gsize n = fread(tracks, 1, size, f), esize;
      guint64 eid;

      while (!done && mem_element(&p, &n, &eid, &body, &esize))
        if (eid == 0xAE) mkv_track(body, esize, &video, want, hdr, fps_n, fps_d, &found, &done);
      g_free(tracks);
      return found;
    }
    /* Clusters before the tracks, or an element of unknown size: give up. */
    if (unknown || id == 0x1F43B675 || fseeko(f, (off_t)size, SEEK_CUR) != 0) return FALSE;
  }
  return FALSE;
}

/* Picks the parser by the file's first bytes, not its name. hdr must hold ZRV_HEADER_SIZE bytes;
   it and the rate are written only when the result is TRUE. */
gboolean zrv_header_from_file(const gchar* path, guint stream, guint8* hdr, gint* fps_n,
                              gint* fps_d) {
  guint8 magic[12];
  gboolean ok = FALSE;
  FILE* f = fopen(path, "rb");

  if (!f) return FALSE;
  if (fread(magic, 1, 12, f) == 12) {
    if (memcmp(magic, "RIFF", 4) == 0 && memcmp(magic + 8, "AVI ", 4) == 0) {
      ok = read_avi(f, stream, hdr, fps_n, fps_d);
    } else if (rd32(magic) == 0xA3DF451Au) {
      /* The EBML header is itself an element, so the walk starts again at offset 0 and skips it by
         its size. read_avi instead goes on right after the 12 bytes already read. */
      ok = fseek(f, 0, SEEK_SET) == 0 && read_mkv(f, stream, hdr, fps_n, fps_d);
    }
  }
  fclose(f);
  return ok;
}
