/* batch.cpp: a run with no display. The library starts without a system
 * driver, so nothing is drawn and no display, mouse or graphics mode is
 * touched; the cuts go through the same functions as a click (--at) and a
 * drag (--rect), then every region (--all) or every grid cell (--grid), in
 * reading order. Every point and box is checked before the first cut, so a
 * mistyped one writes nothing at all. Each picture written goes into the
 * index of cuts; --list writes nothing and prints every cut's box instead. */
#include "capture.h"
#include "index/index.h"
#include "options.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

static int batch_listed;              /* --list: the number to list the next cut from */
static std::vector<int> batch_frames; /* --anim: the frames each band's animation has so far */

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
   if (n < 0) {
      fprintf(stderr, "You have too damn many pictures\n");
      return -1;
   }
   *next = n + 1;
   printf("%s %d %d %d %d\n", name, left, top, right - left + 1, bottom - top + 1);
   return 0;
}

/* What follows a cut: the picture it wrote, if any, goes into the index, in
 * the animation of its band (none for -1) as its next frame. */
static int batch_follow(const OPTIONS *o, int result, int band)
{
   const PICTURE *picture = picture_last();
   if (result != 0 || !picture)
      return result;
   INDEX_ENTRY entry =
       index_entry_make(picture->name, picture->x, picture->y, picture->w, picture->h);
   if (o->anim && band >= 0) {
      if ((size_t)band < o->anim_names.size())
         entry.anim = o->anim_names[band];
      else
         entry.anim = (o->anim == ANIM_ROWS ? "row" : "col") + std::to_string(band);
      if ((size_t)band >= batch_frames.size())
         batch_frames.resize(band + 1, 0);
      entry.frame = batch_frames[band]++;
   }
   return index_add_cut(entry);
}

/* The cut of the inclusive box, of the band given (-1 for none): written,
 * or listed for --list. */
static int batch_cut(const OPTIONS *o, int left, int top, int right, int bottom, int band)
{
   if (o->list)
      return batch_list(&batch_listed, left, top, right, bottom);
   return batch_follow(o, clip_save(left, top, right, bottom), band);
}

/* For --list, the box an ask takes, as capture_region or shrink_to_content
 * finds it; 0 with the box, -1 when it takes nothing, else 1 when the work
 * list ran out of memory. */
static int batch_ask_box(const ASK &ask, int box[4])
{
   if (ask.kind == ASK_RECT) {
      rectangle_content(ask.x, ask.y, ask.x + ask.w - 1, ask.y + ask.h - 1, box);
      return box[BOX_LEFT] > box[BOX_RIGHT] || box[BOX_TOP] > box[BOX_BOTTOM] ? -1 : 0;
   }
   if (region_holds(ask.x, ask.y, box))
      return 0;
   if (region_select(ask.x, ask.y))
      return 1;
   for (int i = 0; i < 4; i++)
      box[i] = clip_box[i];
   return 0;
}

/* The --at and --rect cuts, in command-line order. */
static int batch_asks(const OPTIONS *o)
{
   int result = 0;
   for (size_t i = 0; i < o->asks.size() && result == 0; i++) {
      const ASK &ask = o->asks[i];
      int box[4];
      if (o->list) {
         result = batch_ask_box(ask, box);
         if (result == 0)
            result = batch_cut(o, box[BOX_LEFT], box[BOX_TOP], box[BOX_RIGHT], box[BOX_BOTTOM], -1);
         else if (result < 0)
            result = 0;
      }
      else if (ask.kind == ASK_AT)
         result = batch_follow(o, capture_region(ask.x, ask.y), -1);
      else
         result = batch_follow(
             o, shrink_to_content(ask.x, ask.y, ask.x + ask.w - 1, ask.y + ask.h - 1), -1);
   }
   return result;
}

/* Every region, merged and filtered as asked, in reading order. */
static int batch_all(const OPTIONS *o)
{
   std::vector<int> cuts;
   if (label_regions(&cuts))
      return 1;
   if (o->merge >= 0)
      cuts_merge(&cuts, o->merge);
   if (o->min_pixels > 0)
      cuts_drop_small(&cuts, o->min_pixels);
   cuts_order(&cuts, o->by_columns);
   std::vector<int> bands;
   if (o->anim)
      bands = cuts_bands(cuts, o->anim == ANIM_COLS);
   int result = 0;
   for (size_t i = 0; i < cuts.size() && result == 0; i += CUT_SIZE)
      result = batch_cut(o, cuts[i + CUT_LEFT], cuts[i + CUT_TOP], cuts[i + CUT_RIGHT],
                         cuts[i + CUT_BOTTOM], o->anim ? bands[i / CUT_SIZE] : -1);
   return result;
}

/* One grid cell of the band given, whole, unless it holds only background. */
static int batch_cell(const OPTIONS *o, int x, int y, int band)
{
   const GRID &g = o->grid;
   int right = x + g.w - 1, bottom = y + g.h - 1;
   if (!o->keep_empty) {
      int box[4];
      rectangle_content(x, y, right, bottom, box);
      if (box[BOX_LEFT] > box[BOX_RIGHT])
         return 0;
   }
   return batch_cut(o, x, y, right, bottom, band);
}

/* Every cell wholly inside the sheet, row by row (column by column for
 * --order cols). */
static int batch_grid(const OPTIONS *o)
{
   const GRID &g = o->grid;
   int by_columns = o->by_columns;
   int step_x = g.w + g.gap_x, step_y = g.h + g.gap_y;
   int across =
       source_bitmap->w - g.offset_x < g.w ? 0 : (source_bitmap->w - g.offset_x - g.w) / step_x + 1;
   int down =
       source_bitmap->h - g.offset_y < g.h ? 0 : (source_bitmap->h - g.offset_y - g.h) / step_y + 1;
   int outer = by_columns ? across : down, inner = by_columns ? down : across;
   int result = 0;
   for (int i = 0; i < outer && result == 0; i++) {
      for (int j = 0; j < inner && result == 0; j++) {
         int col = by_columns ? i : j, row = by_columns ? j : i;
         /* a grid row or column is a band, empty or not */
         result = batch_cell(o, g.offset_x + col * step_x, g.offset_y + row * step_y,
                             o->anim == ANIM_COLS ? col : row);
      }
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
   batch_frames.clear();

   int result = sheet_open(path);
   INDEX_STYLE style = options_index_style(o);
   if (result == 0)
      result = index_open_as(o->meta, path, &style);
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
   index_close();
   sheet_close();
   return result;
}
