/* batch.cpp: a run with no display. The library starts without a system
 * driver, so nothing is drawn and no display, mouse or graphics mode is
 * touched; the cuts go through the same functions as a click (--at) and a
 * drag (--rect), then every region (--all), every grid cell (--grid) or
 * every sprite of the layout found in the sheet (--auto), in reading order.
 * Every point and box is checked before the first cut, so a mistyped one
 * writes nothing at all. Each picture written goes into the
 * index of cuts; --list writes nothing and prints every cut's box instead.
 * A run whose names come from a template or a list, or that writes each
 * picture once, finds every cut first, names them all and checks the names
 * before anything is written. */
#include "capture/capture.h"
#include "capture/options.h"
#include "capture/cuts/cuts.h"
#include "capture/formats/formats.h"
#include "capture/index/index.h"
#include "capture/platform/platform.h"
#include "capture/sheet/sheet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

/* One cut of a run that names every cut first: its box, its place, its
 * name ("" until the numbering gives it one), the earlier cut whose
 * picture it is, or -1, and its animation and frame. */
struct PLANNED {
   BOX box;
   CUT_PLACE place;
   std::string name;
   long same;
   INDEX_CUT cut;
};

/* How long a batch holds its index entries between rewrites: a second makes
 * the index of a run of thousands of cuts cost a few rewrites instead of one
 * a cut, so the run stays linear. A pluk killed outright leaves at most that
 * long's pictures without their entries, and the record of them names every
 * one to the next pluk. */
#define BATCH_INDEX_HOLD_MS 1000

static int batch_listed;              /* --list: the number to list the next cut from */
static std::vector<int> batch_frames; /* --anim: the frames each band's animation has so far */
static BITMAP *batch_clear;           /* a true-colour sheet's pixels of alpha 0, or NULL */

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

/* The next cut of the animation of band (none for -1), whose frame it
 * takes. */
static INDEX_CUT batch_anim_cut(const OPTIONS *o, int band)
{
   INDEX_CUT cut;
   if (o->anim && band >= 0) {
      if ((size_t)band < o->anim_names.size())
         cut.anim = o->anim_names[band];
      else
         cut.anim = (o->anim == ANIM_ROWS ? "row" : "col") + std::to_string(band);
      if ((size_t)band >= batch_frames.size())
         batch_frames.resize(band + 1, 0);
      cut.frame = batch_frames[band]++;
   }
   return cut;
}

/* What follows a cut: the picture it wrote, if any, goes into the index, in
 * the animation of its band (none for -1) as its next frame. */
static int batch_follow(const OPTIONS *o, int result, int band)
{
   const PICTURE *picture = picture_last();
   if (result != 0 || !picture)
      return result;
   return index_keep_cut(picture, batch_anim_cut(o, band));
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
         result = batch_follow(o, capture_region(ask.x, ask.y), -1);
      else
         result = batch_follow(
             o, shrink_to_content(ask.x, ask.y, ask.x + ask.w - 1, ask.y + ask.h - 1), -1);
   }
   return result;
}

/* Every region into *cuts, merged and filtered as asked, in reading order,
 * with the band of each animation in *bands (with --anim) and the place of
 * each in *places unless it is NULL. Returns 0, or 1 after one line when
 * the work does not fit in memory. */
static int batch_regions(const OPTIONS *o, std::vector<CUT> *cuts, std::vector<int> *bands,
                         std::vector<CUT_PLACE> *places)
{
   if (label_regions(cuts))
      return 1;
   /* the sheet with the most regions may leave too little for the lists
    * that merging and ordering make */
   try {
      if (o->merge >= 0)
         cuts_merge(cuts, o->merge);
      if (o->min_pixels > 0)
         cuts_drop_small(cuts, o->min_pixels);
      cuts_order(cuts, o->by_columns);
      if (o->anim)
         *bands = cuts_bands(*cuts, o->anim == ANIM_COLS);
      if (places)
         *places = cuts_places(*cuts, o->by_columns);
   } catch (const std::bad_alloc &) {
      fprintf(stderr, "Not enough memory for the regions\n");
      return 1;
   }
   return 0;
}

/* The cuts in their order, each as batch_cut writes it, with the band of
 * each from bands (none when bands is empty); the pictures of a window are
 * made at once, ahead of their saves. */
static int batch_cuts(const OPTIONS *o, const std::vector<CUT> &cuts, const std::vector<int> &bands)
{
   int result = 0;
   std::vector<BOX> boxes;
   if (!o->list) {
      try {
         for (const CUT &cut : cuts)
            boxes.push_back(cut.box);
      } catch (const std::bad_alloc &) {
         boxes.clear(); /* every picture then made as it is saved */
      }
   }
   for (size_t i = 0; i < cuts.size() && result == 0;) {
      size_t end = boxes.empty() ? cuts.size() : ahead_make(boxes, i);
      for (; i < end && result == 0; i++)
         result = batch_cut(o, cuts[i].box.left, cuts[i].box.top, cuts[i].box.right,
                            cuts[i].box.bottom, bands.empty() ? -1 : bands[i]);
   }
   ahead_clear();
   return result;
}

/* Every region, merged and filtered as asked, in reading order. */
static int batch_all(const OPTIONS *o)
{
   std::vector<CUT> cuts;
   std::vector<int> bands;
   if (batch_regions(o, &cuts, &bands, NULL))
      return 1;
   return batch_cuts(o, cuts, o->anim ? bands : std::vector<int>());
}

/* The band of the cell of grid g in --anim's animations: a row or column
 * of the grid is a band, whether those before it hold anything or not. */
static int batch_cell_band(const OPTIONS *o, const GRID &g, const BOX &cell)
{
   return o->anim == ANIM_COLS ? (cell.left - g.offset_x) / (g.w + g.gap_x)
                               : (cell.top - g.offset_y) / (g.h + g.gap_y);
}

/* One cell of grid g, whole, unless it holds only background. */
static int batch_cell(const OPTIONS *o, const GRID &g, const BOX &cell)
{
   int band = batch_cell_band(o, g, cell);
   if (!o->keep_empty) {
      BOX box;
      rectangle_content(cell.left, cell.top, cell.right, cell.bottom, &box);
      if (box.left > box.right)
         return 0;
   }
   return batch_cut(o, cell.left, cell.top, cell.right, cell.bottom, o->anim ? band : -1);
}

/* Every cell of grid wholly inside the sheet, in reading order. */
static int batch_grid(const OPTIONS *o, const GRID &grid)
{
   int across, down;
   long cells = grid_count(grid, source_bitmap->w, source_bitmap->h, &across, &down);
   int result = 0;
   for (long k = 0; k < cells && result == 0; k++) {
      BOX cell;
      grid_cell(grid, across, down, o->by_columns, k, &cell);
      result = batch_cell(o, grid, cell);
   }
   return result;
}
/* What the sheet's file and the command line tell the finder of layouts. */
static AUTO_FACTS batch_facts(const OPTIONS *o)
{
   int forced = o->bg >= 0 && o->bg != BG_AUTO ? o->bg : -1;
   return AUTO_FACTS{palette_transparent_index(), forced, o->frame, batch_clear};
}

static void batch_say_grid(const GRID &g)
{
   printf("Grid: %dx%d offset %d,%d gap %d,%d\n", g.w, g.h, g.offset_x, g.offset_y, g.gap_x,
          g.gap_y);
}

/* --auto: finds the layout and says what it found, before any cut. Returns
 * 0, or 1 when the work does not fit in memory. */
static int batch_layout(const OPTIONS *o, AUTO_LAYOUT *layout)
{
   AUTO_FACTS facts = batch_facts(o);
   if (auto_find(source_bitmap, &facts, o->by_columns, layout))
      return 1;
   printf("Background: %d\n", layout->background);
   if (layout->frame >= 0)
      printf("Frame: %d\n", layout->frame);
   for (const GRID_BLOCK &block : layout->grids)
      batch_say_grid(block.grid);
   if (layout->grids.empty())
      printf("Layout: free\n");
   fflush(stdout);
   return 0;
}

/* --grid auto: the grid the sheet shows, said before any cut, with the
 * background its empty cells are told by. Returns 0, -1 after one line when
 * the sheet shows none (nothing is written), else 1. */
static int batch_grid_find(const OPTIONS *o, GRID *grid, int *bg)
{
   AUTO_FACTS facts = batch_facts(o);
   int result = auto_grid(source_bitmap, &facts, grid, bg);
   if (result == 1) {
      fprintf(stderr, "Option --grid auto finds no grid in the sheet\n");
      return -1;
   }
   if (result)
      return 1;
   printf("Background: %d\n", *bg);
   batch_say_grid(*grid);
   fflush(stdout);
   return 0;
}

/* The band of each cut of the layout in --anim's animations, none without. */
static std::vector<int> batch_auto_bands(const OPTIONS *o, const AUTO_LAYOUT &layout)
{
   if (!o->anim)
      return std::vector<int>(layout.cuts.size(), -1);
   return cuts_bands(layout.cuts, o->anim == ANIM_COLS);
}

/* Every cut of the layout, in the order it was found in. */
static int batch_auto(const OPTIONS *o, const AUTO_LAYOUT &layout)
{
   return batch_cuts(o, layout.cuts, batch_auto_bands(o, layout));
}

/* --- a run that names every cut first --------------------------------------- */

/* Every cut the run's options ask for, in the order they are made, into
 * *plan: grid's cells, and the cuts of layout for --auto. Returns 0, or 1
 * when the work does not fit in memory. */
static int plan_gather(const OPTIONS *o, const GRID &grid, const AUTO_LAYOUT &layout,
                       std::vector<PLANNED> *plan)
{
   const CUT_PLACE none = {-1, -1};
   for (const ASK &ask : o->asks) {
      BOX box;
      int result = batch_ask_box(ask, &box);
      if (result > 0)
         return result;
      if (result == 0)
         plan->push_back(PLANNED{box, none, "", -1, INDEX_CUT()});
   }
   if (o->all) {
      std::vector<CUT> cuts;
      std::vector<int> bands;
      std::vector<CUT_PLACE> places;
      if (batch_regions(o, &cuts, &bands, &places))
         return 1;
      for (size_t i = 0; i < cuts.size(); i++)
         plan->push_back(
             PLANNED{cuts[i].box, places[i], "", -1, batch_anim_cut(o, o->anim ? bands[i] : -1)});
   }
   int across, down;
   long cells =
       grid.w > 0 ? grid_count(grid, source_bitmap->w, source_bitmap->h, &across, &down) : 0;
   for (long k = 0; k < cells; k++) {
      BOX cell, box;
      grid_cell(grid, across, down, o->by_columns, k, &cell);
      rectangle_content(cell.left, cell.top, cell.right, cell.bottom, &box);
      if (o->keep_empty || box.left <= box.right)
         plan->push_back(PLANNED{cell, grid_place(across, down, o->by_columns, k), "", -1,
                                 batch_anim_cut(o, o->anim ? batch_cell_band(o, grid, cell) : -1)});
   }
   if (o->auto_cut) {
      std::vector<CUT_PLACE> places = cuts_places(layout.cuts, o->by_columns);
      std::vector<int> bands = batch_auto_bands(o, layout);
      for (size_t i = 0; i < layout.cuts.size(); i++)
         plan->push_back(
             PLANNED{layout.cuts[i].box, places[i], "", -1, batch_anim_cut(o, bands[i])});
   }
   return 0;
}

/* The names of a template or a list, each checked: one path component,
 * given to one cut only, taken by nothing yet. Returns 0, or -1 after one
 * line naming the first that is not. */
static int plan_name(const OPTIONS *o, std::vector<PLANNED> *plan)
{
   std::vector<std::string> lines;
   if (o->names && names_read(o->names, &lines))
      return -1;
   if (o->names && lines.size() != plan->size()) {
      fprintf(stderr, "Option --names gives %zu names for %zu cuts\n", lines.size(), plan->size());
      return -1;
   }
   std::unordered_set<std::string> given;
   for (size_t i = 0; i < plan->size(); i++) {
      PLANNED &p = (*plan)[i];
      /* without animations of their own, each row is one */
      NAME_FIELDS fields = {(long)i, p.place, p.box,
                            o->anim ? p.cut.anim : "row" + std::to_string(p.place.row),
                            o->anim ? p.cut.frame : p.place.col};
      if (o->name ? names_make(o->name, fields, result_type, &p.name)
                  : names_fit(lines[i], result_type, &p.name))
         return -1;
      if (!given.insert(p.name).second) {
         fprintf(stderr, "Two cuts would be named %s\n", p.name.c_str());
         return -1;
      }
      if (o->atlas && p.name == std::filesystem::path(o->atlas).lexically_normal().string()) {
         fprintf(stderr, "Option --atlas names a picture of the run: %s\n", o->atlas);
         return -1;
      }
      if (!index_holds(p.name.c_str())) {
         fprintf(stderr, "Names in a JSON index must be UTF-8: %s\n", p.name.c_str());
         return -1;
      }
      if (platform_entry_exists(p.name.c_str())) {
         fprintf(stderr, "Name taken: %s\n", p.name.c_str());
         return -1;
      }
   }
   return 0;
}

/* Every cut of the run found, named and matched to the earlier cuts of
 * the same picture, before anything is written. */
static int plan_make(const OPTIONS *o, const GRID &grid, const AUTO_LAYOUT &layout,
                     std::vector<PLANNED> *plan)
{
   int result = plan_gather(o, grid, layout, plan);
   if (result == 0 && (o->name || o->names))
      result = plan_name(o, plan);
   if (result == 0 && o->dedupe) {
      std::vector<BOX> boxes;
      std::vector<long> same;
      for (const PLANNED &p : *plan)
         boxes.push_back(p.box);
      same_find(boxes, &same);
      for (size_t i = 0; i < plan->size(); i++)
         (*plan)[i].same = same[i];
   }
   return result;
}

/* One cut of the plan: listed, written, or, being the same picture as an
 * earlier one, reported and put into the index as that picture. */
static int plan_cut(const OPTIONS *o, std::vector<PLANNED> *plan, size_t i)
{
   PLANNED &p = (*plan)[i];
   const BOX &b = p.box;
   int w = b.right - b.left + 1, h = b.bottom - b.top + 1;
   if (o->list && p.name.empty())
      return batch_list(&batch_listed, b.left, b.top, b.right, b.bottom);
   if (o->list) {
      printf("%s %d %d %d %d\n", p.name.c_str(), b.left, b.top, w, h);
      return 0;
   }
   if (p.same >= 0) {
      char numbered[NAME_SIZE];
      if (p.name.empty() && picture_skip(numbered))
         return -1;
      if (p.name.empty())
         p.name = numbered;
      p.cut.same = (*plan)[(size_t)p.same].name;
      printf("Same: %s as %s\n", p.name.c_str(), p.cut.same.c_str());
      fflush(stdout);
      return index_add_cut(p.name.c_str(), b.left, b.top, w, h, p.cut);
   }
   int result =
       clip_save_as(b.left, b.top, b.right, b.bottom, p.name.empty() ? NULL : p.name.c_str());
   const PICTURE *picture = picture_last();
   if (result == 0 && picture) {
      p.name = picture->name;
      result = index_keep_cut(picture, p.cut);
   }
   return result;
}

/* A plan's cuts, in order, until the first that fails. */
static int plan_cuts(const OPTIONS *o, std::vector<PLANNED> *plan)
{
   int result = 0;
   for (size_t i = 0; i < plan->size() && result == 0; i++)
      result = plan_cut(o, plan, i);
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

   /* the finder of layouts tells alpha 0 from opaque pixels of one index */
   load_want_clear(o->auto_cut || o->grid_auto);
   int result = sheet_open(path);
   load_want_clear(0);
   batch_clear = load_take_clear();
   INDEX_STYLE style = options_index_style(o);
   /* with an atlas, the index describes it rather than the sheet */
   if (result == 0)
      result = index_open_as(o->meta, o->atlas ? o->atlas : path, &style);
   index_hold(BATCH_INDEX_HOLD_MS);
   /* the layout is found first, as it names the background */
   AUTO_LAYOUT layout;
   GRID grid = o->grid;
   int bg = o->bg;
   if (result == 0 && o->auto_cut && (result = batch_layout(o, &layout)) == 0)
      bg = layout.background;
   if (result == 0 && o->grid_auto)
      result = batch_grid_find(o, &grid, &bg);
   if (result == 0)
      result = sheet_ready(bg);
   if (result == 0 && o->transparent && !o->list)
      sheet_transparent();
   if (result == 0)
      result = batch_check(o);
   std::vector<PLANNED> plan;
   int planned = o->name || o->names || o->dedupe;
   if (result == 0 && planned)
      result = plan_make(o, grid, layout, &plan);
   if (result == 0 && o->atlas && !o->list)
      result = atlas_write(o->atlas, path);
   /* pluk alone adds names while the batch runs, so each save goes on from
    * the last one's number in one staging directory */
   picture_batch(1);
   if (result == 0 && planned)
      result = plan_cuts(o, &plan);
   if (result == 0 && !planned)
      result = batch_asks(o);
   if (result == 0 && !planned && o->all)
      result = batch_all(o);
   if (result == 0 && !planned && grid.w > 0)
      result = batch_grid(o, grid);
   if (result == 0 && !planned && o->auto_cut)
      result = batch_auto(o, layout);
   picture_batch(0);
   /* the pictures written before a failure keep their entries all the same */
   int flushed = index_flush();
   if (result == 0)
      result = flushed;
   index_close();
   sheet_close();
   if (batch_clear)
      destroy_bitmap(batch_clear);
   batch_clear = NULL;
   return result;
}
