/* formats.cpp: the table of formats, and the few ways of reading and writing
 * a file's bytes that their learners and patchers share. */
#include "capture/formats/formats.h"
#include "capture/sheet/sheet.h"

#include <loadpng.h>

#include <cstring>
#include <strings.h>

/* The order of dispatch: load_source runs a format's check once on the open
 * file, and its child then reads that file with the library's reader of the
 * format alone, which never looks at the name it is given for an extension
 * or a datafile (or reads the copy the check's record asks for); the learner
 * then takes the exact palette from where the same record says it sits. A
 * picture is written with the row's packfile writer, else its named writer,
 * else the library's own choice by extension, and then the row's patcher
 * puts the exact palette into it. */
static const FORMAT formats[] = {
    {"bmp", check_bmp, load_bmp, format_learn_map, patch_bmp, save_bmp_pf, NULL},
    {"pcx", check_pcx, load_pcx, learn_pcx, patch_pcx, save_pcx_pf, NULL},
    {"tga", check_tga, load_tga, learn_tga, patch_tga, save_tga_pf, NULL},
    {"lbm", check_lbm, load_lbm, format_learn_map, NULL, NULL, NULL},
    {"png", check_png, load_png, learn_png, patch_png, NULL, save_png_named},
    {"gif", check_gif, load_gif, learn_gif, patch_gif, NULL, save_gif},
};

const FORMAT *format_find(const char *ext)
{
   for (const auto &format : formats) {
      if (!strcasecmp(ext, format.ext))
         return &format;
   }
   return NULL;
}

int format_size_fits(unsigned long w, unsigned long h)
{
   return w >= 1 && h >= 1 && w <= LOAD_MAX_SIDE && h <= LOAD_MAX_SIDE && w * h <= LOAD_MAX_PIXELS;
}

int format_check(FILE *f, const char *ext, const volatile char *give_up, CHECK *found)
{
   return format_check_mapped(f, NULL, 0, ext, give_up, found);
}

int format_check_mapped(FILE *f, const unsigned char *map, long map_size, const char *ext,
                        const volatile char *give_up, CHECK *found)
{
   memset(found, 0, sizeof(*found));
   found->alpha_at = -1;
   found->transparent = -1;
   if (fseek(f, 0, SEEK_END) != 0)
      return 1;
   found->size = ftell(f);
   check_start(f, map && map_size == found->size ? map : NULL, found->size, give_up);
   if (found->size < 0 || fseek(f, 0, SEEK_SET) != 0)
      return 1;
   const FORMAT *format = format_find(ext);
   /* no reader is given any other name */
   if (!format)
      return 0;
   int result = format->check(found);
   if (result)
      found->w = found->h = 0;
   return result;
}

int format_read_at(FILE *f, long offset, unsigned char *buf, size_t size)
{
   if (fseek(f, offset, offset < 0 ? SEEK_END : SEEK_SET) != 0)
      return 1;
   return fread(buf, 1, size, f) == size ? 0 : 1;
}

int format_write_at(FILE *f, long offset, const unsigned char *buf, size_t size)
{
   if (fseek(f, offset, offset < 0 ? SEEK_END : SEEK_SET) != 0)
      return 1;
   return fwrite(buf, 1, size, f) == size ? 0 : 1;
}

void format_palette_take(unsigned char *pal, const unsigned char *src, int n, int step, int r,
                         int g, int b)
{
   for (int i = 0; i < n && i < PAL_SIZE; i++) {
      pal[i * 3] = src[i * step + r];
      pal[i * 3 + 1] = src[i * step + g];
      pal[i * 3 + 2] = src[i * step + b];
   }
}

void format_palette_give(unsigned char *dst, const unsigned char *pal, int n, int step, int r,
                         int g, int b)
{
   for (int i = 0; i < n && i < PAL_SIZE; i++) {
      dst[i * step + r] = pal[i * 3];
      dst[i * step + g] = pal[i * 3 + 1];
      dst[i * step + b] = pal[i * 3 + 2];
   }
}

int format_learn_map(FILE *f, const CHECK *found, unsigned char *pal, unsigned char *, int *)
{
   const MAP_AT *map = &found->map;
   unsigned char entries[PAL_SIZE * 4];
   if (!map->found || map->at < 0 || map->count * map->step > (int)sizeof(entries))
      return 1;
   if (format_read_at(f, map->at, entries, (size_t)map->count * map->step))
      return 1;
   format_palette_take(pal + map->first * 3, entries, map->count, map->step, map->bgr ? 2 : 0, 1,
                       map->bgr ? 0 : 2);
   return 0;
}
