/* palette.cpp: the sheet's palette byte for byte. The library keeps six bits
 * per channel, so a picture it writes carries a rounded palette; the sheet's
 * own entries are read from its file and put back into each picture, and so
 * is the transparency of its entries, where the picture's format holds it.
 * Where each format keeps them is its own (formats/). */
#include "capture/formats/formats.h"
#include "capture/platform/platform.h"
#include "capture/formats/bytes.h"
#include "capture/sheet/sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

unsigned char exact_palette[PAL_SIZE * 3];  /* the sheet's entries as red, green, blue */
int exact_palette_known = 0;                /* set when the sheet is a palette image */
static unsigned char exact_alpha[PAL_SIZE]; /* the opacity of the sheet's first entries */
static int exact_alpha_count = 0;           /* how many have one; 0 when none is marked */
static int picture_transparent = -1;        /* the index pictures mark transparent, or -1 */

int palette_learn(const char *path, const PALETTE loaded)
{
   unsigned char pal[PAL_SIZE * 3], alpha[PAL_SIZE];
   int alpha_count = 0;
   exact_palette_known = 0;
   exact_alpha_count = 0;
   /* the very file the image came from, not whatever holds its name now,
    * and what its check found in it */
   CHECK found;
   FILE *f = load_stream(path, &found);
   if (!f)
      return 1;
   const FORMAT *format = format_find(file_extension(path));
   int result = 1;
   if (format) {
      memset(pal, 0, sizeof(pal));
      result = format->learn(f, &found, pal, alpha, &alpha_count);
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
   memcpy(exact_alpha, alpha, (size_t)alpha_count);
   exact_alpha_count = alpha_count;
   return 0;
}

/* --- putting the palette back into a written picture --------------------- */

/* The patcher of the format that type names, when there is a palette to
 * put in, or a transparency a PNG must carry; else NULL. */
static const FORMAT *palette_patcher(const char *type)
{
   const FORMAT *format = format_find(type);
   int needed =
       exact_palette_known || (picture_transparent >= 0 && format && !strcmp(format->ext, "png"));
   return needed && format && format->patch ? format : NULL;
}

/* The entries and opacities to put into a picture: the sheet's own, with
 * the index asked for made transparent and every other one opaque; the
 * library's palette as its writer wrote it where the sheet's is not known.
 * Returns how many opacities there are. */
static int palette_for_picture(unsigned char *pal, unsigned char *alpha)
{
   if (exact_palette_known)
      memcpy(pal, exact_palette, PAL_SIZE * 3);
   else
      for (int i = 0; i < PAL_SIZE; i++) {
         pal[i * 3] = (unsigned char)_rgb_scale_6[source_palette[i].r & 63];
         pal[i * 3 + 1] = (unsigned char)_rgb_scale_6[source_palette[i].g & 63];
         pal[i * 3 + 2] = (unsigned char)_rgb_scale_6[source_palette[i].b & 63];
      }
   int count = exact_palette_known ? exact_alpha_count : 0;
   memcpy(alpha, exact_alpha, (size_t)count);
   if (picture_transparent < 0)
      return count;
   for (; count <= picture_transparent; count++)
      alpha[count] = 255;
   alpha[picture_transparent] = 0;
   return count;
}

/* Puts exact_palette into the picture open on f with format's patcher, and
 * closes f. */
static int palette_patch_stream(FILE *f, const FORMAT *format)
{
   if (!f)
      return errno ? errno : EIO;
   unsigned char pal[PAL_SIZE * 3], alpha[PAL_SIZE];
   int alpha_count = palette_for_picture(pal, alpha);
   int result = format->patch(f, pal, alpha, alpha_count);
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
   const FORMAT *format = palette_patcher(type);
   if (!format)
      return 0;
   errno = 0;
   return palette_patch_stream(fopen(path, "r+b"), format);
}

int palette_patch_memory(unsigned char *data, size_t size, const char *type)
{
   const FORMAT *format = palette_patcher(type);
   if (!format)
      return 0;
   errno = 0;
   return palette_patch_stream(platform_memory_stream(data, size), format);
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

void palette_transparent_use(int index)
{
   picture_transparent = index;
}

int palette_picture_transparent(void)
{
   return picture_transparent >= 0 ? picture_transparent : palette_transparent_index();
}
