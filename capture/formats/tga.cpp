/* tga.cpp: TGA sheets and pictures: the header check, the colour map or the
 * grey ramp that stands for one, and the map put back into a picture. */
#include "capture/formats/formats.h"
#include "capture/formats/bytes.h"

/* Where a colour-mapped image of 24 or 32 bits an entry keeps its map, and
 * whether a grey one has none: a 15- or 16-bit map has no eight-bit colours
 * to keep. */
static void tga_map(CHECK *found, const unsigned char *head)
{
   found->grey = head[1] == 0 && (head[2] == 3 || head[2] == 11) && head[16] == 8;
   unsigned first = get16le(head + 3), length = get16le(head + 5), bits = head[7];
   found->map = MAP_AT{found->grey
                           || (head[1] == 1 && (head[2] == 1 || head[2] == 9)
                               && (bits == 24 || bits == 32) && first + length <= PAL_SIZE),
                       18 + (long)head[0],
                       (int)first,
                       (int)length,
                       (int)bits / 8,
                       1};
}

/* The pixels, packed or not; the library does not stop a packet at the end
 * of its row. */
static int tga_pixels(unsigned long width, unsigned long height, unsigned long pixel,
                      int compressed)
{
   if (!compressed)
      return check_skip((unsigned long long)width * height * pixel);
   for (unsigned long y = 0; y < height; y++) {
      for (unsigned long x = 0; x < width;) {
         int c = check_byte();
         if (c < 0)
            return 1;
         unsigned long run = (c & 0x7f) + 1;
         if (x + run > width || check_skip(c & 0x80 ? pixel : run * pixel))
            return 1;
         x += run;
      }
   }
   return 0;
}

int check_tga(CHECK *found)
{
   unsigned char head[18];
   if (check_read(head, 18))
      return 1;
   int map_type = head[1], type = head[2] & 7, compressed = head[2] & 8;
   unsigned colours = get16le(head + 5), entry = head[7], bits = head[16];
   unsigned long width = get16le(head + 12), height = get16le(head + 14);
   if (!format_size_fits(width, height) || check_skip(head[0]))
      return 1;
   found->w = (int)width;
   found->h = (int)height;
   tga_map(found, head);
   if (map_type == 1) {
      /* the library keeps the map in 256 entries on its stack */
      if (colours > PAL_SIZE)
         return 1;
      /* it reads no bytes for an entry size it does not know */
      int bytes = entry == 16 ? 2 : entry == 24 ? 3 : entry == 32 ? 4 : 0;
      if (colours > 0 && bytes == 0 && entry != 15)
         return 1;
      if (check_skip((unsigned long long)colours * bytes))
         return 1;
   }
   else if (map_type != 0)
      return 1;

   unsigned long pixel;
   if (type == 1 && map_type == 1 && bits == 8)
      pixel = 1;
   else if (type == 2 && map_type == 0 && (bits == 15 || bits == 16))
      pixel = 2;
   else if (type == 2 && map_type == 0 && (bits == 24 || bits == 32))
      pixel = bits / 8;
   else if (type == 3 && map_type == 0 && bits == 8)
      pixel = 1;
   else
      return 1;
   return tga_pixels(width, height, pixel, compressed);
}

int learn_tga(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *alpha,
              int *alpha_count)
{
   if (!found->grey)
      return format_learn_map(f, found, pal, alpha, alpha_count);
   for (int i = 0; i < PAL_SIZE; i++)
      pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = (unsigned char)i;
   return 0;
}

int patch_tga(FILE *f, const unsigned char *pal, const unsigned char *, int)
{
   unsigned char h[18], map[PAL_SIZE * 4];
   if (format_read_at(f, 0, h, 18) || h[1] != 1 || get16le(h + 3) != 0 || get16le(h + 5) != PAL_SIZE
       || (h[7] != 24 && h[7] != 32))
      return 1;
   size_t size = (size_t)PAL_SIZE * (h[7] / 8);
   if (format_read_at(f, 18 + h[0], map, size))
      return 1;
   format_palette_give(map, pal, PAL_SIZE, h[7] / 8, 2, 1, 0);
   return format_write_at(f, 18 + h[0], map, size);
}
