/* bmp.cpp: BMP sheets and pictures: the header check, with the copies the
 * library needs of a longer header or rows stored top first, and the palette
 * put back into a picture. */
#include "capture/formats/formats.h"
#include "capture/formats/bytes.h"

#include <cstdlib>
#include <cstring>

/* bytes of rows the child reads at a time: few fresh pages, and kept in the cache */
#define BMP_BLOCK (1L << 16)

enum { BMP_RGB, BMP_RLE8, BMP_RLE4, BMP_BITFIELDS };

/* Walks the run-length data as the library decodes it. A row may run into
 * the padding of its stored row, as some writers do: the library then writes
 * a few bytes past the row, which the child survives. Anything further, a
 * move above the top, or data that ends first is refused. */
static int check_bmp_rle(long w, long h, int four)
{
   long stride = four ? (w + 7) / 8 * 8 : (w + 3) / 4 * 4;
   long line = h - 1; /* the library stores the bottom row first */
   for (;;) {
      long pos = 0;
      for (;;) {
         int count = check_byte();
         int value = check_byte();
         if (value < 0)
            return 1;
         long run;
         if (count > 0)
            run = count;
         else if (value == 0) /* end of the line */
            break;
         else if (value == 1) /* end of the picture */
            return 0;
         else if (value == 2) { /* a move right and up */
            int dx = check_byte();
            int dy = check_byte();
            if (dy < 0)
               return 1;
            pos += dx;
            line -= dy;
            if (line < 0)
               return 1;
            run = 0;
         }
         else { /* value pixels stored as they are, padded to 16 bits */
            if (check_skip(four ? (value + 3) / 4 * 2 : value + (value & 1)))
               return 1;
            run = value;
         }
         if (run > 0 && pos + run > stride)
            return 1;
         pos += run;
         if (pos - 1 > w) /* the library ends the line by itself */
            break;
      }
      if (--line < 0)
         return 0;
   }
}

/* A v4 or v5 header: the copy keeps its first keep bytes and leaves out
 * the rest up to upto, where the library goes on reading. An embedded colour
 * profile before the pixels, at offset, would be taken for palette entries. */
static int bmp_cut_header(CHECK *found, unsigned long upto, unsigned long offset,
                          unsigned long info, long keep)
{
   unsigned char rest[124 - 40];
   long fields = keep - 54; /* bytes of the header read so far past the 40 */
   if (upto < 14 + info || check_read(rest + fields, (size_t)(info - 40 - fields)))
      return 1;
   if (info == 124 && !memcmp(rest + 16, "DEBM", 4) /* 'MBED', stored backwards */
       && 14 + get32le(rest + 72) < offset)
      return 1;
   found->fix = FIX_BMP;
   found->cut_at = keep;
   found->cut = (long)upto - keep;
   return 0;
}

/* Uncompressed rows of row bytes each from here on, which the check passes
 * over and a top-down copy turns around. */
static int bmp_rows(CHECK *found, unsigned long row, unsigned long height)
{
   found->rows_at = check_reader.at;
   found->row_bytes = (long)row;
   found->rows = (long)height;
   return check_skip((unsigned long long)row * height);
}

/* Pixels of 16 or 32 bits with their masks after the header, and the pixels
 * after the masks. */
static int bmp_bitfields(CHECK *found, unsigned char *head, unsigned long offset,
                         unsigned long info, unsigned bits)
{
   if ((bits != 16 && bits != 32) || check_read(head + 54, 12))
      return 1;
   if ((info == 108 || info == 124)
       && (bmp_cut_header(found, offset, offset, info, 66) || check_skip(offset - 14 - info)))
      return 1;
   unsigned long red = get32le(head + 54), blue = get32le(head + 62);
   unsigned long bytes;
   if (blue == 0x1f && (red == 0x7c00 || red == 0xf800))
      bytes = 2;
   else if (blue == 0xff && red == 0xff0000)
      bytes = 4;
   else
      return 1;
   return bmp_rows(found, ((unsigned long)found->w * bytes + 3) / 4 * 4, (unsigned long)found->h);
}

/* The header of 40 bytes or longer after the file header in head. */
static int bmp_info(CHECK *found, unsigned char *head, unsigned long *compression, unsigned *bits)
{
   if (check_read(head + 18, 36))
      return 1;
   unsigned long width = get32le(head + 18), height = get32le(head + 22);
   *bits = get16le(head + 28);
   *compression = get32le(head + 30);
   /* A negative height stores the rows top first, which only uncompressed
    * files may do. The library refuses such a file, so it is given a copy
    * stored bottom first. */
   if (height & 0x80000000UL) {
      if (*compression != BMP_RGB && *compression != BMP_BITFIELDS)
         return 1;
      height = 0x100000000UL - height;
      found->top_down = 1;
   }
   if (!format_size_fits(width, height))
      return 1;
   found->w = (int)width;
   found->h = (int)height;
   /* the entries in use, or all that the depth has */
   unsigned long used = get32le(head + 46);
   if (used == 0 || used > (1ul << MIN(*bits, 9u)))
      used = 1ul << MIN(*bits, 9u);
   found->map = MAP_AT{*bits <= 8, 14 + (long)get32le(head + 14), 0, (int)used, 4, 1};
   return 0;
}

int check_bmp(CHECK *found)
{
   unsigned char head[66];
   if (check_read(head, 18) || head[0] != 'B' || head[1] != 'M')
      return 1;
   unsigned long offset = get32le(head + 10);
   unsigned long info = get32le(head + 14);
   unsigned long compression = BMP_RGB;
   unsigned bits;
   /* the longer headers add colour space fields that the library does not
    * know; it is given a copy with the 40 bytes it does */
   int longer = info == 108 || info == 124;
   if (info == 40 || longer) {
      if (bmp_info(found, head, &compression, &bits))
         return 1;
   }
   else if (info == 12) { /* OS/2: three bytes an entry, 2^bits of them */
      if (check_read(head + 18, 8))
         return 1;
      bits = get16le(head + 24);
      if (!format_size_fits(get16le(head + 18), get16le(head + 20)))
         return 1;
      found->w = (int)get16le(head + 18);
      found->h = (int)get16le(head + 20);
      found->map = MAP_AT{bits <= 8, 26, 0, 1 << MIN(bits, 8u), 3, 1};
   }
   else
      return 1;
   if (offset > (unsigned long)check_reader.size)
      return 1;
   if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
      return 1;
   if (compression == BMP_BITFIELDS)
      return bmp_bitfields(found, head, offset, info, bits);
   /* Everything between the header and the pixel offset is taken for the
    * palette, and the pixels follow it. */
   unsigned long header = 14 + info;
   if (longer && (offset < header || bmp_cut_header(found, header, offset, info, 54)))
      return 1;
   if (offset > header && check_skip(offset - header))
      return 1;
   switch (compression) {
      case BMP_RGB:
         /* the library reads (offset - 54) / 4 entries and then the rows:
          * where that is the offset, pluk can copy the rows itself */
         if (bits == 8 && info == 40 && offset >= header && (offset - header) % 4 == 0
             && offset - header <= PAL_SIZE * 4)
            found->rows_own = ROWS_BMP;
         return bmp_rows(found, ((unsigned long)found->w * bits + 31) / 32 * 4,
                         (unsigned long)found->h);
      case BMP_RLE8: return bits != 8 || check_bmp_rle(found->w, found->h, 0);
      case BMP_RLE4: return bits != 4 || check_bmp_rle(found->w, found->h, 1);
      default: return 1;
   }
}

int rows_bmp(FILE *f, const CHECK *found, unsigned char *rows)
{
   long w = found->w, h = found->h;
   if (found->rows != h || found->row_bytes < w
       || found->rows_at + found->rows * found->row_bytes > found->size
       || fseek(f, found->rows_at, SEEK_SET) != 0)
      return 1;
   /* rows a block at a time: the whole file beside the image would double
    * the memory the child takes */
   long per = MAX(1L, BMP_BLOCK / found->row_bytes);
   unsigned char *block = (unsigned char *)malloc((size_t)(per * found->row_bytes));
   int failed = !block;
   for (long y = 0; y < h && !failed; y += per) {
      long n = MIN(per, h - y);
      failed = fread(block, 1, (size_t)(n * found->row_bytes), f) != (size_t)(n * found->row_bytes);
      /* stored bottom first, unless the height was negative */
      for (long i = 0; i < n && !failed; i++) {
         long row = found->top_down ? y + i : h - 1 - (y + i);
         memcpy(rows + row * w, block + i * found->row_bytes, (size_t)w);
      }
   }
   free(block);
   return failed;
}

size_t small_bmp(FILE *f, const CHECK *found, unsigned char *out)
{
   /* the headers and the palette as they are, then one row of one pixel */
   size_t head = (size_t)found->rows_at;
   if (fseek(f, 0, SEEK_SET) != 0 || fread(out, 1, head, f) != head)
      return 0;
   static const unsigned char one[8] = {1, 0, 0, 0, 1, 0, 0, 0};
   memcpy(out + 18, one, sizeof(one));
   memset(out + head, 0, 4);
   return head + 4;
}

int patch_bmp(FILE *f, const unsigned char *pal, const unsigned char *, int)
{
   unsigned char h[54], map[PAL_SIZE * 4];
   if (format_read_at(f, 0, h, 54) || memcmp(h, "BM", 2) || get32le(h + 14) != 40
       || format_read_at(f, 54, map, sizeof(map)))
      return 1;
   format_palette_give(map, pal, PAL_SIZE, 4, 2, 1, 0);
   return format_write_at(f, 54, map, sizeof(map));
}
