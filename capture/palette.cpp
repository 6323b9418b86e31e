/* palette.cpp: the sheet's palette byte for byte. The library keeps six bits
 * per channel, so a picture it writes carries a rounded palette; the sheet's
 * own entries are read from its file and put back into each picture. */
#include "capture.h"
#include "bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

unsigned char exact_palette[PAL_SIZE * 3]; /* the sheet's entries as red, green, blue */
int exact_palette_known = 0;               /* set when the sheet is a palette image */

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
   if (read_at(f, 0, h, 18) || h[1] != 1 || (h[2] != 1 && h[2] != 9))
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
   while (!read_at(f, at, h, 8)) {
      unsigned long length = get32be(h);
      if (!memcmp(h + 4, "PLTE", 4)) {
         unsigned long n = MIN(length / 3, (unsigned long)PAL_SIZE);
         if (read_at(f, at + 8, map, n * 3))
            return 1;
         palette_take(pal, map, (int)n, 3, 0, 1, 2);
         return 0;
      }
      if (!memcmp(h + 4, "IDAT", 4) || length > 0x7fffffff)
         return 1;
      at += 12 + (long)length;
   }
   return 1;
}

int palette_learn(const char *path, const PALETTE loaded)
{
   static const struct {
      const char *ext;
      int (*learn)(FILE *, unsigned char *);
   } readers[] = {
       {"bmp", learn_bmp}, {"pcx", learn_pcx}, {"tga", learn_tga},
       {"lbm", learn_lbm}, {"png", learn_png},
   };
   unsigned char pal[PAL_SIZE * 3];
   exact_palette_known = 0;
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

static int patch_png(FILE *f)
{
   unsigned char chunk[4 + PAL_SIZE * 3 + 4], h[8];
   long at = 8;
   while (!read_at(f, at, h, 8)) {
      unsigned long length = get32be(h);
      if (!memcmp(h + 4, "PLTE", 4)) {
         if (length != PAL_SIZE * 3 || read_at(f, at + 4, chunk, 4 + length))
            return 1;
         palette_give(chunk + 4, PAL_SIZE, 3, 0, 1, 2);
         /* the checksum covers the chunk's type and data */
         unsigned long crc = crc32_of(chunk, 4 + length);
         for (int i = 0; i < 4; i++)
            chunk[4 + length + i] = (unsigned char)(crc >> (24 - 8 * i));
         return write_at(f, at + 4, chunk, 4 + length + 4);
      }
      if (!memcmp(h + 4, "IDAT", 4) || length > 0x7fffffff)
         return 1;
      at += 12 + (long)length;
   }
   return 1;
}

int palette_patch(const char *path)
{
   static const struct {
      const char *ext;
      int (*patch)(FILE *);
   } writers[] = {
       {"bmp", patch_bmp},
       {"pcx", patch_pcx},
       {"tga", patch_tga},
       {"png", patch_png},
   };
   if (!exact_palette_known)
      return 0;
   errno = 0;
   const char *ext = file_extension(path);
   for (const auto &writer : writers) {
      if (strcasecmp(ext, writer.ext))
         continue;
      FILE *f = fopen(path, "r+b");
      if (!f)
         return errno ? errno : EIO;
      int result = writer.patch(f);
      if (fclose(f) != 0 && !result)
         result = errno ? errno : EIO;
      /* a picture whose palette cannot be put right is not the picture asked for */
      return result ? (errno ? errno : EIO) : 0;
   }
   return 0;
}

int palette_transparent_index(void)
{
   /* none of the formats read so far marks transparency */
   return -1;
}
