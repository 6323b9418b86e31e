/* background.cpp: which palette index is background. Every capture tests
 * shape_bitmap, in which the background is always 0, so the scans stay the
 * same whatever index was chosen; pictures are still cut from source_bitmap,
 * whose pixels are never changed. */
#include "capture/capture.h"
#include "capture/sheet/sheet.h"

int background = 0;          /* the index that belongs to no picture */
BITMAP *shape_bitmap = NULL; /* source_bitmap, or its copy with background and 0 swapped */
static BITMAP *shape_copy;   /* that copy, when there is one */

int background_use(int index)
{
   background_release();
   background = index;
   if (index == 0) {
      shape_bitmap = source_bitmap;
      return 0;
   }
   BITMAP *copy = create_bitmap_ex(8, source_bitmap->w, source_bitmap->h);
   if (!copy)
      return 1;
   /* swapping rather than clearing keeps index 0 a picture pixel */
   unsigned char swap[256];
   for (int i = 0; i < 256; i++)
      swap[i] = (unsigned char)i;
   swap[index] = 0;
   swap[0] = (unsigned char)index;
   for (int y = 0; y < source_bitmap->h; y++) {
      const unsigned char *from = source_bitmap->line[y];
      unsigned char *to = copy->line[y];
      for (int x = 0; x < source_bitmap->w; x++)
         to[x] = swap[from[x]];
   }
   shape_bitmap = shape_copy = copy;
   return 0;
}

void background_release(void)
{
   if (shape_copy)
      destroy_bitmap(shape_copy);
   shape_copy = shape_bitmap = NULL;
   background = 0;
}

int background_edges(BITMAP *s)
{
   int w = s->w, h = s->h;
   int corners[4] = {s->line[0][0], s->line[0][w - 1], s->line[h - 1][0], s->line[h - 1][w - 1]};
   for (int i = 0; i < 2; i++) {
      int same = 0;
      for (int j = 0; j < 4; j++)
         same += corners[j] == corners[i];
      if (same >= 3)
         return corners[i];
   }
   /* the border's most frequent index, each pixel counted once */
   long count[256] = {0};
   for (int x = 0; x < w; x++) {
      count[s->line[0][x]]++;
      if (h > 1)
         count[s->line[h - 1][x]]++;
   }
   for (int y = 1; y < h - 1; y++) {
      count[s->line[y][0]]++;
      if (w > 1)
         count[s->line[y][w - 1]]++;
   }
   int best = 0;
   for (int i = 1; i < 256; i++)
      if (count[i] > count[best])
         best = i;
   return best;
}

int background_guess(void)
{
   int transparent = palette_transparent_index();
   if (transparent >= 0)
      return transparent;
   return background_edges(source_bitmap);
}
