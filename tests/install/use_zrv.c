/* A program of an installed zrv: codes a picture of each family and decodes
 * it back bit-exact; with a .zrvs stream (4 bytes "ZRVS", uint32 method,
 * width, height, frames; per frame a key byte, a uint32 size and the chunk)
 * it writes the stream's decoded pictures to standard output. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zrv/zrv.h>

static uint32_t u32(FILE* f) {
  uint8_t b[4] = {0};
  if (fread(b, 1, 4, f) != 4) exit(3);
  return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

int main(int argc, char** argv) {
  const int formats[] = {ZRV_FORMAT_YV12, ZRV_FORMAT_YUY2, ZRV_FORMAT_RGB24};
  const int methods[] = {ZRV_METHOD_YV12, ZRV_METHOD_YUY2, ZRV_METHOD_RGB};
  uint8_t in[64 * 48 * 3], out[sizeof in], *chunk = NULL;
  zrv_encoder* e;
  zrv_decoder* d;
  zrv_picture p, q;
  size_t size, i;
  unsigned key;
  for (int k = 0; k < 3; ++k) {
    const size_t n = zrv_picture_bytes(formats[k], 64, 48);
    for (i = 0; i < n; ++i) in[i] = (uint8_t)(i * 7 + i / 97);
    zrv_picture_fill(&p, formats[k], 64, 48, in);
    zrv_picture_fill(&q, formats[k], 64, 48, out);
    if (zrv_encoder_open(&e, formats[k], 64, 48, methods[k], NULL) ||
        !(chunk = realloc(chunk, zrv_encoder_max_chunk_bytes(e))) ||
        zrv_encode(e, &p, 0, chunk, zrv_encoder_max_chunk_bytes(e), &size, &key) ||
        zrv_decoder_open(&d, methods[k], 64, 48, formats[k], 1) ||
        zrv_decode(d, chunk, size, key, &q, NULL) || memcmp(in, out, n) != 0)
      return fprintf(stderr, "%s: not bit-exact\n", zrv_method_name(methods[k])), 1;
    zrv_encoder_close(e);
    zrv_decoder_close(d);
  }
  if (argc < 2) return fprintf(stderr, "zrv %s: each family bit-exact\n", zrv_version_string()), 0;
  FILE* f = fopen(argv[1], "rb");
  if (!f || u32(f) != 0x5356525Au) return 2;
  const int method = (int)u32(f), w = (int)u32(f), h = (int)u32(f), frames = (int)u32(f);
  const int format = zrv_method_format(method);
  uint8_t* picture = malloc(zrv_picture_bytes(format, w, h));
  uint8_t* bytes = malloc((size_t)w * h * 8 + 65536);
  if (zrv_decoder_open(&d, method, w, h, format, 0)) return 2;
  zrv_picture_fill(&q, format, w, h, picture);
  for (int n = 0; n < frames; ++n) {
    key = fgetc(f) == 1 ? ZRV_FRAME_KEY : 0;
    size = u32(f);
    if (size > (size_t)w * h * 8 + 65536 || fread(bytes, 1, size, f) != size ||
        zrv_decode(d, bytes, size, key, &q, NULL) != ZRV_OK)
      return fprintf(stderr, "frame %d does not decode\n", n), 1;
    fwrite(picture, 1, zrv_picture_bytes(format, w, h), stdout);
  }
  return 0;
}
