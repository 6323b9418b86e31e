/* batch.cpp: a run with no display. The library starts without a system
 * driver, so nothing is drawn and no display, mouse or graphics mode is
 * touched; the cuts go through the same functions as a click (--at) and a
 * drag (--rect), then every region (--all) or every grid cell (--grid), in
 * reading order. Every point and box is checked before the first cut, so a
 * mistyped one writes nothing at all. */
#include "capture.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

/* Whether every --at and --rect lies inside the sheet; else one line. */
static int batch_check(void)
{
   int w = source_bitmap->w, h = source_bitmap->h;
   for (size_t i = 0; i < option_asks.size(); i += ASK_SIZE) {
      const int *ask = &option_asks[i];
      if (ask[ASK_X] + ask[ASK_W] > w || ask[ASK_Y] + ask[ASK_H] > h) {
         fprintf(stderr, ask[ASK_KIND] == ASK_AT ? "Option --at names a point outside the sheet\n"
                                                 : "Option --rect names a box outside the sheet\n");
         return -1;
      }
   }
   return 0;
}

/* The --at and --rect cuts, in command-line order. */
static int batch_asks(void)
{
   int result = 0;
   for (size_t i = 0; i < option_asks.size() && result == 0; i += ASK_SIZE) {
      const int *ask = &option_asks[i];
      if (ask[ASK_KIND] == ASK_AT)
         result = capture_region(ask[ASK_X], ask[ASK_Y]);
      else
         result = shrink_to_content(ask[ASK_X], ask[ASK_Y], ask[ASK_X] + ask[ASK_W] - 1,
                                    ask[ASK_Y] + ask[ASK_H] - 1);
   }
   return result;
}

/* Every region, merged and filtered as asked, in reading order. */
static int batch_all(void)
{
   std::vector<CUT> cuts;
   if (label_regions(&cuts))
      return 1;
   if (option_merge >= 0)
      cuts_merge(&cuts, option_merge);
   if (option_min_pixels > 0)
      cuts_drop_small(&cuts, option_min_pixels);
   cuts_order(&cuts, option_by_columns);
   int result = 0;
   for (size_t i = 0; i < cuts.size() && result == 0; i++)
      result = clip_save(cuts[i].box.left, cuts[i].box.top, cuts[i].box.right, cuts[i].box.bottom);
   return result;
}

/* One grid cell, whole, unless it holds only background. */
static int batch_cell(int x, int y)
{
   int right = x + option_grid[GRID_W] - 1, bottom = y + option_grid[GRID_H] - 1;
   if (!option_keep_empty) {
      BOX box;
      rectangle_content(x, y, right, bottom, &box);
      if (box.left > box.right)
         return 0;
   }
   return clip_save(x, y, right, bottom);
}

/* Every cell wholly inside the sheet, row by row (column by column for
 * --order cols). */
static int batch_grid(void)
{
   const int *g = option_grid;
   int step_x = g[GRID_W] + g[GRID_GAP_X], step_y = g[GRID_H] + g[GRID_GAP_Y];
   int across = source_bitmap->w - g[GRID_OFFSET_X] < g[GRID_W]
                    ? 0
                    : (source_bitmap->w - g[GRID_OFFSET_X] - g[GRID_W]) / step_x + 1;
   int down = source_bitmap->h - g[GRID_OFFSET_Y] < g[GRID_H]
                  ? 0
                  : (source_bitmap->h - g[GRID_OFFSET_Y] - g[GRID_H]) / step_y + 1;
   int outer = option_by_columns ? across : down, inner = option_by_columns ? down : across;
   int result = 0;
   for (int i = 0; i < outer && result == 0; i++) {
      for (int j = 0; j < inner && result == 0; j++) {
         int col = option_by_columns ? i : j, row = option_by_columns ? j : i;
         result = batch_cell(g[GRID_OFFSET_X] + col * step_x, g[GRID_OFFSET_Y] + row * step_y);
      }
   }
   return result;
}

int batch_run(const char *path)
{
   /* no system driver: memory bitmaps, the readers and the writers only */
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "Could not start the graphics library\n");
      return -1;
   }
   /* the library has put handlers of its own on them */
   platform_catch_signals();
   set_color_depth(8);
   picture_dry_run = option_list;

   int result = sheet_open(path);
   if (result == 0)
      result = batch_check();
   /* pluk alone adds names while the batch runs, so each save goes on from
    * the last one's number in one staging directory */
   picture_batch(1);
   if (result == 0)
      result = batch_asks();
   if (result == 0 && option_all)
      result = batch_all();
   if (result == 0 && option_grid[GRID_W] > 0)
      result = batch_grid();
   picture_batch(0);
   sheet_close();
   return result;
}
