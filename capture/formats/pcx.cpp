/* pcx.cpp: PCX sheets and pictures: the header check, the palette of 256
 * entries the file keeps at its end, and that palette put back into a
 * picture. */
#include "capture/formats/formats.h"
#include "capture/formats/bytes.h"

#include <cstdint>
#include <cstring>

#define PCX_MAP (1 + PAL_SIZE * 3) /* the marker 12, then the entries */

/* Non-zero when none of the 8 bytes at p has its two top bits set: all
 * are single pixels, none the count of a run. Most bytes of a detailed
 * picture are, so they are taken 8 at a time. */
static inline int pcx_plain8(const unsigned char *p)
{
   uint64_t v;
   memcpy(&v, p, 8);
   return (v & v << 1 & 0x8080808080808080ULL) == 0;
}

/* Passes over the runs of one stored line of length bytes; 1 when the file
 * ends first. A run past the end of a line is cut there, so only the end of
 * the file needs watching. The bytes at hand are walked in place, two at a
 * time at most, and a run's count and value split across two blocks are
 * taken a byte at a time. */
static int pcx_check_line(long length)
{
   long x = 0;
   while (x < length) {
      long n;
      const unsigned char *p = check_span(&n);
      if (!p)
         return 1;
      long i = 0;
      while (i + 1 < n && x < length) {
         if (length - x >= 8 && n - i >= 8 && pcx_plain8(p + i)) {
            x += 8;
            i += 8;
            continue;
         }
         int run = (p[i] & 0xc0) == 0xc0;
         x += run ? p[i] & 0x3f : 1;
         i += 1 + run;
      }
      check_reader.at += i;
      if (x < length && i + 1 == n) {
         int c = check_byte();
         if ((c & 0xc0) == 0xc0 && check_byte() < 0)
            return 1;
         x += (c & 0xc0) == 0xc0 ? c & 0x3f : 1;
      }
   }
   return 0;
}

int check_pcx(CHECK *found)
{
   unsigned char head[128];
   if (check_read(head, 128) || head[3] != 8)
      return 1;
   long width = (long)get16le(head + 8) - (long)get16le(head + 4) + 1;
   long height = (long)get16le(head + 10) - (long)get16le(head + 6) + 1;
   int planes = head[65];
   long line = get16le(head + 66);
   if (width < 1 || height < 1 || !format_size_fits((unsigned long)width, (unsigned long)height))
      return 1;
   /* a shorter stored line would leave the rest of every row unset */
   if ((planes != 1 && planes != 3) || line < width)
      return 1;
   found->w = (int)width;
   found->h = (int)height;
   /* only a one-plane picture keeps its palette, behind its marker */
   found->map = MAP_AT{head[0] == 10 && planes == 1, found->size - PCX_MAP, 0, PAL_SIZE, 3, 0};
   for (long y = 0; y < height; y++)
      if (pcx_check_line(line * planes))
         return 1;
   found->rows_own = planes == 1 ? ROWS_PCX : ROWS_LIBRARY;
   found->rows_at = 128;
   found->row_bytes = line;
   found->rows = height;
   found->rows_end = check_reader.at;
   return 0;
}

int rows_pcx(const unsigned char *data, const CHECK *found, unsigned char *rows)
{
   const unsigned char *at = data + found->rows_at, *end = data + found->rows_end;
   if (found->rows != found->h || found->rows_end > found->size)
      return 1;
   long w = found->w;
   for (long y = 0; y < found->h; y++) {
      unsigned char *row = rows + y * w;
      /* as the library decodes: a run that passes the end of its line is
       * cut there, and what lies past the width is dropped. Within the
       * width a run is laid as one store of the longest run while that
       * fits, and single bytes as themselves, 8 at a time where they can
       * be: most runs are short. */
      long x = 0;
      while (x < w) {
         if (w - x >= 8 && end - at >= 8 && pcx_plain8(at)) {
            memcpy(row + x, at, 8);
            x += 8;
            at += 8;
            continue;
         }
         if (at >= end)
            return 1;
         int c = *at++;
         if ((c & 0xc0) != 0xc0) {
            row[x++] = (unsigned char)c;
            continue;
         }
         if (at >= end)
            return 1;
         long n = c & 0x3f;
         c = *at++;
         if (x + 0x40 <= w)
            memset(row + x, c, 0x40);
         else
            memset(row + x, c, (size_t)(x + n <= w ? n : w - x));
         x += n;
      }
      while (x < found->row_bytes) {
         if (at >= end)
            return 1;
         int c = *at++;
         if ((c & 0xc0) == 0xc0 && at++ >= end)
            return 1;
         x += (c & 0xc0) == 0xc0 ? c & 0x3f : 1;
      }
   }
   return 0;
}

size_t small_pcx(const unsigned char *data, const CHECK *found, unsigned char *out)
{
   /* the header with one pixel, that pixel, then all that follows the data,
    * where the library looks for the palette */
   memcpy(out, data, 128);
   memset(out + 4, 0, 8);
   out[66] = 1;
   out[67] = 0;
   out[128] = 0;
   size_t rest = (size_t)(found->size - found->rows_end);
   memcpy(out + 129, data + found->rows_end, rest);
   return 129 + rest;
}

size_t small_size(const CHECK *found)
{
   if (found->rows_own == ROWS_PNG)
      return (size_t)found->rows_at + 34; /* the header is rewritten, data and end added */
   return found->rows_own == ROWS_PCX ? 129 + (size_t)(found->size - found->rows_end)
                                      : (size_t)found->rows_at + 4;
}

int learn_pcx(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *, int *)
{
   unsigned char map[PCX_MAP];
   if (!found->map.found || found->map.at < 0 || format_read_at(f, found->map.at, map, PCX_MAP)
       || map[0] != 12)
      return 1;
   format_palette_take(pal, map + 1, PAL_SIZE, 3, 0, 1, 2);
   return 0;
}

int patch_pcx(FILE *f, const unsigned char *pal, const unsigned char *, int)
{
   unsigned char map[PCX_MAP];
   if (format_read_at(f, -PCX_MAP, map, sizeof(map)) || map[0] != 12)
      return 1;
   format_palette_give(map + 1, pal, PAL_SIZE, 3, 0, 1, 2);
   return format_write_at(f, -(PCX_MAP - 1), map + 1, PCX_MAP - 1);
}
