/* sheet.cpp: the sheet that a run on the screen and a run without one both
 * cut from: loaded with its exact palette, then, once the run has opened the
 * index of cuts, its background chosen and the table of processed elements
 * made, in the same order for both. */
#include "capture/capture.h"
#include "capture/options.h"
#include "capture/formats/formats.h"
#include "capture/sheet/sheet.h"

#include <loadpng.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>

PALETTE source_palette;       /* filled by the loader with the image */
BITMAP *source_bitmap = NULL; /* the image pictures are cut from */

int sheet_open(const char *path)
{
   register_png_file_type();
   register_bitmap_file_type("gif", load_gif, save_gif);
   if (load_source(path, screen ? &key[KEY_ESC] : NULL)) {
      fprintf(stderr, "Could not read bitmap\n");
      return -2;
   }
   /* a sheet whose palette cannot be read exactly keeps the library's */
   palette_learn(path, source_palette);
   return 0;
}

int sheet_ready(int bg)
{
   int index = bg < 0 ? 0 : bg;
   if (bg == BG_AUTO) {
      index = background_guess();
      printf("Background: %d\n", index);
      fflush(stdout);
   }
   if (background_use(index)) {
      fprintf(stderr, "Not enough memory for the background\n");
      return 1;
   }
   processed = (uint64_t *)calloc(processed_size(source_bitmap->w, source_bitmap->h), 1);
   if (!processed) {
      printf("There was not enough memory for the table of processed elements\n");
      return -4;
   }
   processed_forget();
   return 0;
}

void sheet_transparent(void)
{
   palette_transparent_use(background);
   /* the others keep no opacity beside their palette */
   if (strcasecmp(result_type, "png") && strcasecmp(result_type, "gif"))
      fprintf(stderr, "Pictures of type %s cannot be transparent; written as they are\n",
              result_type);
}

void sheet_close(void)
{
   palette_transparent_use(-1);
   free(processed);
   processed = NULL;
   background_release();
   if (source_bitmap) {
      unsigned char *rows = source_bitmap->line[0];
      destroy_bitmap(source_bitmap);
      load_release(rows);
   }
   source_bitmap = NULL;
}
