/* batch.cpp: a run with no display. The library starts without a system
 * driver, so nothing is drawn and no display, mouse or graphics mode is
 * touched; the cuts go through the same functions as a click (--at) and a
 * drag (--rect), then every region (--all) or every grid cell (--grid), in
 * reading order. Every point and box is checked before the first cut, so a
 * mistyped one writes nothing at all. Each picture written goes into the
 * index of cuts; --list writes nothing and prints every cut's box instead. */
#include "capture/capture.h"
#include "capture/options.h"
#include "capture/cuts/cuts.h"
#include "capture/index/index.h"
#include "capture/platform/platform.h"
#include "capture/sheet/sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

static int batch_listed; /* --list: the number to list the next cut from */

/* Whether every --at and --rect lies inside the sheet; else one line. */
static int batch_check(const OPTIONS *o)
{
   int w = source_bitmap->w, h = source_bitmap->h;
   for (const ASK &ask : o->asks) {
      if (ask.x + ask.w > w || ask.y + ask.h > h) {
         fprintf(stderr, ask.kind == ASK_AT ? "Option --at names a point outside the sheet\n"
                                            : "Option --rect names a box outside the sheet\n");
         return -1;
      }
   }
   return 0;
}

int batch_list(int *next, int left, int top, int right, int bottom)
{
   /* A listed picture is not written, so the next one would take a later
    * number: every number below a free one is taken. */
   char name[NAME_SIZE];
   int n = picture_next_free(*next, name);
   /* nothing is written, so a cut past the last free name is listed all the
    * same, with - for the name it would not get */
   *next = n < 0 ? MAX_PICTURES : n + 1;
   printf("%s %d %d %d %d\n", n < 0 ? "-" : name, left, top, right - left + 1, bottom - top + 1);
   return 0;
}

/* What follows a cut: the picture it wrote, if any, goes into the index. */
static int batch_follow(int result)
{
   const PICTURE *picture = picture_last();
   if (result == 0 && picture)
      result = index_keep(picture);
   return result;
}

/* The cut of the inclusive box: written, or listed for --list. */
static int batch_cut(const OPTIONS *o, int left, int top, int right, int bottom)
{
   if (o->list)
      return batch_list(&batch_listed, left, top, right, bottom);
   return batch_follow(clip_save(left, top, right, bottom));
}

/* For --list, the box an ask takes, as capture_region or shrink_to_content
 * finds it; 0 with the box, -1 when it takes nothing, else 1 when the work
 * list ran out of memory. */
static int batch_ask_box(const ASK &ask, BOX *box)
{
   if (ask.kind == ASK_RECT) {
      rectangle_content(ask.x, ask.y, ask.x + ask.w - 1, ask.y + ask.h - 1, box);
      return box->left > box->right || box->top > box->bottom ? -1 : 0;
   }
   if (region_holds(ask.x, ask.y, box))
      return 0;
   if (region_select(ask.x, ask.y))
      return 1;
   *box = clip_box;
   return 0;
}

/* For --list, the line of an ask's box, none when it takes nothing. */
static int batch_ask_list(const ASK &ask)
{
   BOX box;
   int result = batch_ask_box(ask, &box);
   if (result)
      return result < 0 ? 0 : result;
   return batch_list(&batch_listed, box.left, box.top, box.right, box.bottom);
}

/* The --at and --rect cuts, in command-line order. */
static int batch_asks(const OPTIONS *o)
{
   int result = 0;
   for (size_t i = 0; i < o->asks.size() && result == 0; i++) {
      const ASK &ask = o->asks[i];
      if (o->list)
         result = batch_ask_list(ask);
      else if (ask.kind == ASK_AT)
         result = batch_follow(capture_region(ask.x, ask.y));
      else
         result =
             batch_follow(shrink_to_content(ask.x, ask.y, ask.x + ask.w - 1, ask.y + ask.h - 1));
   }
   return result;
}

/* Every region, merged and filtered as asked, in reading order. */
static int batch_all(const OPTIONS *o)
{
   std::vector<CUT> cuts;
   if (label_regions(&cuts))
      return 1;
   /* the sheet with the most regions may leave too little for the lists
    * that merging and ordering make */
   try {
      if (o->merge >= 0)
         cuts_merge(&cuts, o->merge);
      if (o->min_pixels > 0)
         cuts_drop_small(&cuts, o->min_pixels);
      cuts_order(&cuts, o->by_columns);
   } catch (const std::bad_alloc &) {
      fprintf(stderr, "Not enough memory for the regions\n");
      return 1;
   }
   int result = 0;
   for (size_t i = 0; i < cuts.size() && result == 0; i++)
      result =
          batch_cut(o, cuts[i].box.left, cuts[i].box.top, cuts[i].box.right, cuts[i].box.bottom);
   return result;
}

/* One grid cell, whole, unless it holds only background. */
static int batch_cell(const OPTIONS *o, const BOX &cell)
{
   if (!o->keep_empty) {
      BOX box;
      rectangle_content(cell.left, cell.top, cell.right, cell.bottom, &box);
      if (box.left > box.right)
         return 0;
   }
   return batch_cut(o, cell.left, cell.top, cell.right, cell.bottom);
}

/* Every cell wholly inside the sheet, in reading order. */
static int batch_grid(const OPTIONS *o)
{
   int across, down;
   long cells = grid_count(o->grid, source_bitmap->w, source_bitmap->h, &across, &down);
   int result = 0;
   for (long k = 0; k < cells && result == 0; k++) {
      BOX cell;
      grid_cell(o->grid, across, down, o->by_columns, k, &cell);
      result = batch_cell(o, cell);
   }
   return result;
}

int batch_run(const char *path, const OPTIONS *o)
{
   /* no system driver: memory bitmaps, the readers and the writers only */
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "Could not start the graphics library\n");
      return -1;
   }
   /* the library has put handlers of its own on them */
   platform_catch_signals();
   set_color_depth(8);
   batch_listed = 0;

   int result = sheet_open(path);
   if (result == 0)
      result = index_open(o->meta, path);
   index_hold();
   if (result == 0)
      result = sheet_ready(o->bg);
   if (result == 0)
      result = batch_check(o);
   /* pluk alone adds names while the batch runs, so each save goes on from
    * the last one's number in one staging directory */
   picture_batch(1);
   if (result == 0)
      result = batch_asks(o);
   if (result == 0 && o->all)
      result = batch_all(o);
   if (result == 0 && o->grid.w > 0)
      result = batch_grid(o);
   picture_batch(0);
   /* the pictures written before a failure keep their entries all the same */
   int flushed = index_flush();
   if (result == 0)
      result = flushed;
   index_close();
   sheet_close();
   return result;
}
