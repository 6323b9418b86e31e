/* palette.cpp: the sheet's palette byte for byte. The library keeps six bits
 * per channel, so a picture it writes carries a rounded palette; the sheet's
 * own entries are read from its file and put back into each picture, and so
 * is the transparency of its entries, where the picture's format holds it. */
#include "capture.h"
#include "platform.h"
#include "bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

unsigned char exact_palette[PAL_SIZE * 3];   /* the sheet's entries as red, green, blue */
int exact_palette_known = 0;                 /* set when the sheet is a palette image */
static unsigned char exact_alpha[PAL_SIZE];  /* the opacity of the sheet's first entries */
static int exact_alpha_count = 0;            /* how many have one; 0 when none is marked */
static unsigned char learnt_alpha[PAL_SIZE]; /* what the file read says, until trusted */
static int learnt_alpha_count;               /* as exact_alpha_count */

/* Reads size bytes at offset (from the end when offset < 0); 0 on success. */
static int read_at(FILE *f, long offset, unsigned char *buf, size_t size)
{
   if (fseek(f, offset, offset < 0 ? SEEK_END : SEEK_SET) != 0)
      return 1;
   return fread(buf, 1, size, f) == size ? 0 : 1;
}

/* Copies n entries of step bytes whose red, green and blue sit at r, g, b. */
static void palette_take(unsigned char *pal, const unsigned char *src, int n, int step, int r,
                         int g, int b)
{
   for (int i = 0; i < n && i < PAL_SIZE; i++) {
      pal[i * 3] = src[i * step + r];
      pal[i * 3 + 1] = src[i * step + g];
      pal[i * 3 + 2] = src[i * step + b];
   }
}

static int learn_bmp(FILE *f, unsigned char *pal)
{
   unsigned char h[54], map[PAL_SIZE * 4];
   if (read_at(f, 0, h, 26) || memcmp(h, "BM", 2))
      return 1;
   unsigned long info = get32le(h + 14);
   if (info == 12) { /* the OS/2 header: three bytes an entry, 2^bits of them */
      unsigned bits = get16le(h + 24);
      if (bits > 8 || read_at(f, 26, map, (size_t)3 << bits))
         return 1;
      palette_take(pal, map, 1 << bits, 3, 2, 1, 0);
      return 0;
   }
   if (info < 40 || read_at(f, 0, h, 54))
      return 1;
   unsigned bits = get16le(h + 28);
   unsigned long used = get32le(h + 46);
   if (bits > 8)
      return 1;
   if (used == 0 || used > (1ul << bits))
      used = 1ul << bits;
   if (read_at(f, 14 + (long)info, map, used * 4))
      return 1;
   palette_take(pal, map, (int)used, 4, 2, 1, 0);
   return 0;
}

static int learn_pcx(FILE *f, unsigned char *pal)
{
   unsigned char h[128], map[769];
   if (read_at(f, 0, h, 128) || h[0] != 10 || h[3] != 8 || h[65] != 1)
      return 1;
   if (read_at(f, -769, map, 769) || map[0] != 12)
      return 1;
   palette_take(pal, map + 1, PAL_SIZE, 3, 0, 1, 2);
   return 0;
}

static int learn_tga(FILE *f, unsigned char *pal)
{
   unsigned char h[18], map[PAL_SIZE * 4];
   if (read_at(f, 0, h, 18))
      return 1;
   /* a grey image has no map: its index is its grey */
   if (h[1] == 0 && (h[2] == 3 || h[2] == 11) && h[16] == 8) {
      for (int i = 0; i < PAL_SIZE; i++)
         pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = (unsigned char)i;
      return 0;
   }
   if (h[1] != 1 || (h[2] != 1 && h[2] != 9))
      return 1;
   unsigned first = get16le(h + 3), length = get16le(h + 5), bits = h[7];
   /* a 15- or 16-bit map has no eight-bit colours to keep */
   if ((bits != 24 && bits != 32) || first + length > PAL_SIZE)
      return 1;
   if (read_at(f, 18 + h[0], map, (size_t)length * (bits / 8)))
      return 1;
   palette_take(pal + first * 3, map, (int)length, bits / 8, 2, 1, 0);
   return 0;
}

static int learn_lbm(FILE *f, unsigned char *pal)
{
   unsigned char h[12], map[PAL_SIZE * 3];
   if (read_at(f, 0, h, 12) || memcmp(h, "FORM", 4))
      return 1;
   unsigned long end = get32be(h + 4) + 8, at = 12;
   while (at + 8 <= end && !read_at(f, (long)at, h, 8)) {
      unsigned long length = get32be(h + 4);
      if (!memcmp(h, "CMAP", 4)) {
         unsigned long n = MIN(length / 3, (unsigned long)PAL_SIZE);
         if (read_at(f, (long)at + 8, map, n * 3))
            return 1;
         palette_take(pal, map, (int)n, 3, 0, 1, 2);
         return 0;
      }
      at += 8 + length + (length & 1);
   }
   return 1;
}

static int learn_png(FILE *f, unsigned char *pal)
{
   unsigned char h[26], map[PAL_SIZE * 3];
   /* colour type 3 is the palette image */
   if (read_at(f, 0, h, 26) || memcmp(h + 12, "IHDR", 4) || h[25] != 3)
      return 1;
   long at = 8;
   int found = 0;
   /* the transparency chunk, when there is one, follows the palette */
   while (!read_at(f, at, h, 8)) {
      unsigned long length = get32be(h);
      if (!memcmp(h + 4, "PLTE", 4) && !found) {
         unsigned long n = MIN(length / 3, (unsigned long)PAL_SIZE);
         if (read_at(f, at + 8, map, n * 3))
            return 1;
         palette_take(pal, map, (int)n, 3, 0, 1, 2);
         found = 1;
      }
      else if (!memcmp(h + 4, "tRNS", 4) && found) {
         unsigned long n = MIN(length, (unsigned long)PAL_SIZE);
         if (read_at(f, at + 8, learnt_alpha, n))
            return 1;
         learnt_alpha_count = (int)n;
         return 0;
      }
      if (!memcmp(h + 4, "IDAT", 4) || length > 0x7fffffff)
         return !found;
      at += 12 + (long)length;
   }
   return !found;
}

/* Passes over the data sub-blocks at *at; 0 once past their terminator. */
static int gif_skip_blocks(FILE *f, long *at)
{
   unsigned char size;
   do {
      if (read_at(f, *at, &size, 1))
         return 1;
      *at += 1 + size;
   } while (size);
   return 0;
}

static int learn_gif(FILE *f, unsigned char *pal)
{
   unsigned char h[13], map[PAL_SIZE * 3];
   if (read_at(f, 0, h, 13) || memcmp(h, "GIF8", 4))
      return 1;
   long at = 13;
   int found = 0, transparent = -1;
   if (h[10] & 0x80) {
      int n = 2 << (h[10] & 7);
      if (read_at(f, at, map, (size_t)n * 3))
         return 1;
      palette_take(pal, map, n, 3, 0, 1, 2);
      at += n * 3;
      found = 1;
   }
   /* up to the first frame, whose own table, when it has one, is the one used */
   for (;;) {
      if (read_at(f, at, h, 2))
         return 1;
      if (h[0] == 0x2c)
         break;
      if (h[0] != 0x21)
         return 1;
      if (h[1] == 0xf9 && !read_at(f, at + 2, h + 2, 5) && h[2] >= 4)
         transparent = h[3] & 1 ? h[6] : -1;
      at += 2;
      if (gif_skip_blocks(f, &at))
         return 1;
   }
   if (read_at(f, at, h, 10))
      return 1;
   if (h[9] & 0x80) {
      int n = 2 << (h[9] & 7);
      if (read_at(f, at + 10, map, (size_t)n * 3))
         return 1;
      memset(pal, 0, PAL_SIZE * 3);
      palette_take(pal, map, n, 3, 0, 1, 2);
      found = 1;
   }
   if (transparent >= 0) {
      memset(learnt_alpha, 255, sizeof(learnt_alpha));
      learnt_alpha[transparent] = 0;
      learnt_alpha_count = transparent + 1;
   }
   return !found;
}

int palette_learn(const char *path, const PALETTE loaded)
{
   static const struct {
      const char *ext;
      int (*learn)(FILE *, unsigned char *);
   } readers[] = {
       {"bmp", learn_bmp}, {"pcx", learn_pcx}, {"tga", learn_tga},
       {"lbm", learn_lbm}, {"png", learn_png}, {"gif", learn_gif},
   };
   unsigned char pal[PAL_SIZE * 3];
   exact_palette_known = 0;
   exact_alpha_count = learnt_alpha_count = 0;
   /* the very file the image came from, not whatever holds its name now */
   FILE *f = load_stream(path);
   if (!f)
      return 1;
   const char *ext = file_extension(path);
   int result = 1;
   for (const auto &reader : readers) {
      if (!strcasecmp(ext, reader.ext)) {
         memset(pal, 0, sizeof(pal));
         result = reader.learn(f, pal);
      }
   }
   fclose(f);
   if (result)
      return result;
   /* Only a palette the library read the same way is trusted; anything else
    * keeps the library's own. */
   for (int i = 0; i < PAL_SIZE; i++) {
      if (pal[i * 3] >> 2 != loaded[i].r || pal[i * 3 + 1] >> 2 != loaded[i].g
          || pal[i * 3 + 2] >> 2 != loaded[i].b)
         return 1;
   }
   memcpy(exact_palette, pal, sizeof(pal));
   exact_palette_known = 1;
   memcpy(exact_alpha, learnt_alpha, sizeof(exact_alpha));
   exact_alpha_count = learnt_alpha_count;
   return 0;
}

/* --- putting the palette back into a written picture --------------------- */

/* Writes size bytes at offset; 0 on success. */
static int write_at(FILE *f, long offset, const unsigned char *buf, size_t size)
{
   if (fseek(f, offset, offset < 0 ? SEEK_END : SEEK_SET) != 0)
      return 1;
   return fwrite(buf, 1, size, f) == size ? 0 : 1;
}

/* Lays n entries of step bytes out with red, green and blue at r, g, b;
 * bytes of an entry beyond the three colours are left as they are. */
static void palette_give(unsigned char *dst, int n, int step, int r, int g, int b)
{
   for (int i = 0; i < n && i < PAL_SIZE; i++) {
      dst[i * step + r] = exact_palette[i * 3];
      dst[i * step + g] = exact_palette[i * 3 + 1];
      dst[i * step + b] = exact_palette[i * 3 + 2];
   }
}

static int patch_bmp(FILE *f)
{
   unsigned char h[54], map[PAL_SIZE * 4];
   if (read_at(f, 0, h, 54) || memcmp(h, "BM", 2) || get32le(h + 14) != 40
       || read_at(f, 54, map, sizeof(map)))
      return 1;
   palette_give(map, PAL_SIZE, 4, 2, 1, 0);
   return write_at(f, 54, map, sizeof(map));
}

static int patch_pcx(FILE *f)
{
   unsigned char map[769];
   if (read_at(f, -769, map, sizeof(map)) || map[0] != 12)
      return 1;
   palette_give(map + 1, PAL_SIZE, 3, 0, 1, 2);
   return write_at(f, -768, map + 1, 768);
}

static int patch_tga(FILE *f)
{
   unsigned char h[18], map[PAL_SIZE * 4];
   if (read_at(f, 0, h, 18) || h[1] != 1 || get16le(h + 3) != 0 || get16le(h + 5) != PAL_SIZE
       || (h[7] != 24 && h[7] != 32))
      return 1;
   size_t size = (size_t)PAL_SIZE * (h[7] / 8);
   if (read_at(f, 18 + h[0], map, size))
      return 1;
   palette_give(map, PAL_SIZE, h[7] / 8, 2, 1, 0);
   return write_at(f, 18 + h[0], map, size);
}

static unsigned long crc32_of(const unsigned char *p, size_t n)
{
   unsigned long crc = 0xffffffffUL;
   while (n--) {
      crc ^= *p++;
      for (int k = 0; k < 8; k++)
         crc = (crc >> 1) ^ (0xedb88320UL & (0 - (crc & 1)));
   }
   return crc ^ 0xffffffffUL;
}

/* Writes into a PNG at at the chunk of type tag holding length bytes of
 * data from chunk + 4, where chunk has room for the checksum after them. */
static int png_put_chunk(FILE *f, long at, unsigned char *chunk, const char *tag,
                         unsigned long length)
{
   unsigned char size[4];
   for (int i = 0; i < 4; i++) {
      size[i] = (unsigned char)(length >> (24 - 8 * i));
      chunk[i] = (unsigned char)tag[i];
   }
   /* the checksum covers the chunk's type and data */
   unsigned long crc = crc32_of(chunk, 4 + length);
   for (int i = 0; i < 4; i++)
      chunk[4 + length + i] = (unsigned char)(crc >> (24 - 8 * i));
   if (write_at(f, at, size, 4))
      return 1;
   return write_at(f, at + 4, chunk, 4 + length + 4);
}

/* Puts the sheet's tRNS chunk at at, moving what follows along. */
static int png_insert_alpha(FILE *f, long at)
{
   if (fseek(f, 0, SEEK_END) != 0)
      return 1;
   long end = ftell(f);
   if (end < at)
      return 1;
   unsigned char *rest = (unsigned char *)malloc((size_t)(end - at) + 1);
   if (!rest)
      return 1;
   unsigned char chunk[4 + PAL_SIZE + 4];
   memcpy(chunk + 4, exact_alpha, (size_t)exact_alpha_count);
   int result = read_at(f, at, rest, (size_t)(end - at))
                || png_put_chunk(f, at, chunk, "tRNS", (unsigned long)exact_alpha_count)
                || write_at(f, at + 12 + exact_alpha_count, rest, (size_t)(end - at));
   free(rest);
   return result;
}

static int patch_png(FILE *f)
{
   unsigned char chunk[4 + PAL_SIZE * 3 + 4], h[8];
   long at = 8;
   while (!read_at(f, at, h, 8)) {
      unsigned long length = get32be(h);
      if (!memcmp(h + 4, "PLTE", 4)) {
         if (length != PAL_SIZE * 3)
            return 1;
         palette_give(chunk + 4, PAL_SIZE, 3, 0, 1, 2);
         if (png_put_chunk(f, at, chunk, "PLTE", length))
            return 1;
         /* the writer marks no transparency, so the chunk is new */
         return exact_alpha_count ? png_insert_alpha(f, at + 12 + (long)length) : 0;
      }
      if (!memcmp(h + 4, "IDAT", 4) || length > 0x7fffffff)
         return 1;
      at += 12 + (long)length;
   }
   return 1;
}

static int patch_gif(FILE *f)
{
   unsigned char h[13], map[PAL_SIZE * 3];
   /* the writer gives every picture a global table of 256 entries */
   if (read_at(f, 0, h, 13) || memcmp(h, "GIF8", 4) || (h[10] & 0x87) != 0x87)
      return 1;
   palette_give(map, PAL_SIZE, 3, 0, 1, 2);
   return write_at(f, 13, map, sizeof(map));
}

/* The patcher of the format that ext names, or NULL. */
static int (*palette_patcher(const char *ext))(FILE *)
{
   static const struct {
      const char *ext;
      int (*patch)(FILE *);
   } writers[] = {
       {"bmp", patch_bmp}, {"pcx", patch_pcx}, {"tga", patch_tga},
       {"png", patch_png}, {"gif", patch_gif},
   };
   for (const auto &writer : writers) {
      if (!strcasecmp(ext, writer.ext))
         return writer.patch;
   }
   return NULL;
}

/* Puts exact_palette into the picture open on f with patch, and closes f. */
static int palette_patch_stream(FILE *f, int (*patch)(FILE *))
{
   if (!f)
      return errno ? errno : EIO;
   int result = patch(f);
   if (fclose(f) != 0 && !result)
      result = errno ? errno : EIO;
   /* a picture whose palette cannot be put right is not the picture asked for */
   return result ? (errno ? errno : EIO) : 0;
}

int palette_patch(const char *path)
{
   return palette_patch_as(path, file_extension(path));
}

int palette_patch_as(const char *path, const char *type)
{
   int (*patch)(FILE *) = palette_patcher(type);
   if (!exact_palette_known || !patch)
      return 0;
   errno = 0;
   return palette_patch_stream(fopen(path, "r+b"), patch);
}

int palette_patch_memory(unsigned char *data, size_t size, const char *type)
{
   int (*patch)(FILE *) = palette_patcher(type);
   if (!exact_palette_known || !patch)
      return 0;
   errno = 0;
   return palette_patch_stream(platform_memory_stream(data, size), patch);
}

int palette_transparent_index(void)
{
   int found = -1;
   /* the transparency belongs to the palette it was learnt with */
   for (int i = 0; exact_palette_known && i < exact_alpha_count; i++) {
      if (exact_alpha[i] == 0) {
         if (found >= 0)
            return -1;
         found = i;
      }
   }
   return found;
}
