/* png.cpp: PNG sheets and pictures: the header check, a palette image's
 * rows decoded by libpng itself (the library loadpng reads with) and the
 * small copy from which the library takes its palette, and the palette and
 * transparency put back into a picture. */
#include "capture/formats/formats.h"
#include "capture/formats/bytes.h"

#include <loadpng.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

/* The palette and, after it, the transparency of the chunk at at, of
 * length bytes, as the learner takes them: the first palette, and the first
 * transparency that follows it. */
static void png_note(CHECK *found, long at, const unsigned char *chunk, unsigned long length)
{
   if (!memcmp(chunk + 4, "PLTE", 4) && !found->map.found)
      found->map = MAP_AT{1, at + 8, 0, (int)MIN(length / 3, (unsigned long)PAL_SIZE), 3, 0};
   else if (!memcmp(chunk + 4, "tRNS", 4) && found->map.found && found->alpha_at < 0) {
      found->alpha_at = at + 8;
      found->alpha_count = (int)MIN(length, (unsigned long)PAL_SIZE);
   }
}

int check_png(CHECK *found)
{
   unsigned char head[26];
   if (check_read(head, 26) || memcmp(head, "\x89PNG\r\n\x1a\n", 8) || memcmp(head + 12, "IHDR", 4))
      return 1;
   unsigned long width = get32be(head + 16), height = get32be(head + 20);
   if (!format_size_fits(width, height))
      return 1;
   found->w = (int)width;
   found->h = (int)height;
   found->alpha = head[25] == 4 || head[25] == 6; /* grey or colour, each with alpha */
   if (head[25] != 3)                             /* only a palette image keeps its indices */
      return 0;
   found->rows_own = ROWS_PNG;
   /* The library turns a palette image with transparency into true colour;
    * it is given a copy without the transparency chunk, which comes before
    * the first data chunk. */
   if (get32be(head + 8) != 13)
      return 1;
   long at = 33; /* past the signature and the header chunk */
   while (check_skip((unsigned long long)(at - check_reader.at)) == 0) {
      unsigned char chunk[8];
      if (check_read(chunk, 8))
         return 1;
      unsigned long length = get32be(chunk);
      if (!memcmp(chunk + 4, "IDAT", 4)) {
         found->rows_at = at;
         return 0;
      }
      if (length > 0x7fffffffUL
          || length + 4 > (unsigned long)(check_reader.size - check_reader.at))
         return 1;
      png_note(found, at, chunk, length);
      if (!memcmp(chunk + 4, "tRNS", 4) && !found->fix) {
         found->fix = FIX_PNG;
         found->cut_at = at;
         found->cut = 12 + (long)length;
      }
      at += 12 + (long)length;
   }
   return 1;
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

/* The bytes libpng is given: the file's but for the part cut out, as in
 * the library's copy, and where it has got to. */
struct PNG_BYTES {
   const unsigned char *data;
   long size, cut_at, cut; /* the file's length, and the cut's place and length */
   long at;                /* the next byte given, counted in the file */
};

static void png_give(png_structp png, png_bytep out, size_t n)
{
   PNG_BYTES *in = (PNG_BYTES *)png_get_io_ptr(png);
   while (n > 0) {
      if (in->cut && in->at == in->cut_at)
         in->at += in->cut;
      long end = in->cut && in->at < in->cut_at ? in->cut_at : in->size;
      long part = MIN((long)n, end - in->at);
      if (part <= 0)
         png_error(png, "the file ends");
      memcpy(out, in->data + in->at, (size_t)part);
      in->at += part;
      out += part;
      n -= (size_t)part;
   }
}

/* The library warns on stderr, which the child has on the null device. */
static void png_silent(png_structp, png_const_charp) {}

/* Decodes into rows with png, once png_read_info has read the header;
 * libpng's error jumps back to rows_png. A palette image of fewer bits a
 * pixel is unpacked to a byte a pixel, as the library does, and an
 * interlaced one is read pass after pass into the same rows. */
static void png_decode(png_structp png, png_infop info, const CHECK *found, unsigned char *rows)
{
   png_read_info(png, info);
   if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE
       || png_get_image_width(png, info) != (png_uint_32)found->w
       || png_get_image_height(png, info) != (png_uint_32)found->h)
      png_error(png, "not the image checked");
   png_set_packing(png);
   int passes = png_set_interlace_handling(png);
   png_read_update_info(png, info);
   if (png_get_rowbytes(png, info) != (size_t)found->w)
      png_error(png, "rows of another length");
   for (int pass = 0; pass < passes; pass++)
      for (long y = 0; y < found->h; y++)
         png_read_row(png, rows + y * found->w, NULL);
   png_read_end(png, NULL);
}

int rows_png(const unsigned char *data, const CHECK *found, unsigned char *rows)
{
   PNG_BYTES in = {data, found->size, found->fix == FIX_PNG ? found->cut_at : 0,
                   found->fix == FIX_PNG ? found->cut : 0, 0};
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, png_silent);
   png_infop info = png ? png_create_info_struct(png) : NULL;
   int failed = 1;
   if (info && !setjmp(png_jmpbuf(png))) {
      png_set_read_fn(png, &in, png_give);
      png_decode(png, info, found, rows);
      failed = 0;
   }
   png_destroy_read_struct(png ? &png : NULL, info ? &info : NULL, NULL);
   return failed;
}

/* Appends the chunk of type tag and its length bytes of data at out,
 * with their checksum. Returns the bytes written. */
static size_t png_chunk_at(unsigned char *out, const char *tag, const unsigned char *data,
                           unsigned long length)
{
   for (int i = 0; i < 4; i++) {
      out[i] = (unsigned char)(length >> (24 - 8 * i));
      out[4 + i] = (unsigned char)tag[i];
   }
   if (length)
      memcpy(out + 8, data, length);
   unsigned long crc = crc32_of(out + 4, 4 + length);
   for (int i = 0; i < 4; i++)
      out[8 + length + i] = (unsigned char)(crc >> (24 - 8 * i));
   return 12 + length;
}

size_t small_png(const unsigned char *data, const CHECK *found, unsigned char *out)
{
   /* one pixel, not interlaced, of the same depth; then every chunk before
    * the data but the one cut, where the palette and its gamma are */
   unsigned char head[13];
   memcpy(head, data + 16, 13);
   static const unsigned char one[8] = {0, 0, 0, 1, 0, 0, 0, 1};
   memcpy(head, one, 8);
   head[12] = 0;
   memcpy(out, data, 8);
   size_t size = 8 + png_chunk_at(out + 8, "IHDR", head, 13);
   for (long at = 33; at < found->rows_at; at++)
      if (found->fix != FIX_PNG || at < found->cut_at || at >= found->cut_at + found->cut)
         out[size++] = data[at];
   /* a filter byte and the one index, 0, compressed */
   static const unsigned char pixel[10] = {0x78, 0x9c, 0x63, 0x60, 0x00,
                                           0x00, 0x00, 0x02, 0x00, 0x01};
   size += png_chunk_at(out + size, "IDAT", pixel, sizeof(pixel));
   size += png_chunk_at(out + size, "IEND", NULL, 0);
   return size;
}

int learn_png(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count)
{
   if (format_learn_map(f, found, pal, alpha, alpha_count))
      return 1;
   if (found->alpha_at < 0)
      return 0;
   if (format_read_at(f, found->alpha_at, alpha, (size_t)found->alpha_count))
      return 1;
   *alpha_count = found->alpha_count;
   return 0;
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
   if (format_write_at(f, at, size, 4))
      return 1;
   return format_write_at(f, at + 4, chunk, 4 + length + 4);
}

/* Puts a tRNS chunk of the count entries of alpha at at, moving what
 * follows along. */
static int png_insert_alpha(FILE *f, long at, const unsigned char *alpha, int count)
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
   memcpy(chunk + 4, alpha, (size_t)count);
   int result = format_read_at(f, at, rest, (size_t)(end - at))
                || png_put_chunk(f, at, chunk, "tRNS", (unsigned long)count)
                || format_write_at(f, at + 12 + count, rest, (size_t)(end - at));
   free(rest);
   return result;
}

int patch_png(FILE *f, const unsigned char *pal, const unsigned char *alpha, int alpha_count)
{
   unsigned char chunk[4 + PAL_SIZE * 3 + 4], h[8];
   long at = 8;
   while (!format_read_at(f, at, h, 8)) {
      unsigned long length = get32be(h);
      if (!memcmp(h + 4, "PLTE", 4)) {
         if (length != PAL_SIZE * 3)
            return 1;
         format_palette_give(chunk + 4, pal, PAL_SIZE, 3, 0, 1, 2);
         if (png_put_chunk(f, at, chunk, "PLTE", length))
            return 1;
         /* the writer marks no transparency, so the chunk is new */
         return alpha_count ? png_insert_alpha(f, at + 12 + (long)length, alpha, alpha_count) : 0;
      }
      if (!memcmp(h + 4, "IDAT", 4) || length > 0x7fffffff)
         return 1;
      at += 12 + (long)length;
   }
   return 1;
}

/* The library's PNG writer, by the name it writes to. */
int save_png_named(const char *path, BITMAP *bmp, const RGB *pal)
{
   return save_png(path, bmp, pal);
}
