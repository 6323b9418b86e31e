/* auto.cpp: the layout of a whole sheet, found with no number given by hand.
 * The background comes first, then a frame colour, then the grids: from the
 * frame's lines, from a marker row, from repeats where sprites touch, and
 * from the gaps between whole sprites; what no grid covers is cut by regions,
 * its pieces joined into sprites. */
#include "capture/cuts/auto.h"
#include "capture/cuts/cuts.h"
#include "capture/sheet/sheet.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#define SPECK 4             /* a region of fewer pixels does not count as a sprite */
#define TOUCH_TRIES 8       /* the largest regions looked at for touching sprites */
#define MARKER_RUNS 3       /* the fewest runs of a marker row */
#define TRANSPARENT_SHARE 1 /* percent of the sheet a transparent index must cover */

/* Makes content 1 where pixels holds neither background (the pixels of
 * clear, where given) nor frame. */
static void auto_content(BITMAP *pixels, int bg, int frame, BITMAP *clear, BITMAP *content)
{
   if (clear) {
      const unsigned char f = (unsigned char)frame;
      for (int y = 0; y < pixels->h; y++) {
         const unsigned char *from = pixels->line[y], *c = clear->line[y];
         unsigned char *to = content->line[y];
         for (int x = 0; x < pixels->w; x++)
            to[x] = !c[x] && (frame < 0 || from[x] != f);
      }
      return;
   }
   /* plain comparisons, which the compiler turns into whole words at a time */
   const unsigned char b = (unsigned char)bg, f = (unsigned char)(frame < 0 ? bg : frame);
   const int w = pixels->w;
   for (int y = 0; y < pixels->h; y++) {
      const unsigned char *__restrict from = pixels->line[y];
      unsigned char *__restrict to = content->line[y];
      for (int x = 0; x < w; x++) {
         unsigned char v = from[x];
         to[x] = (unsigned char)((unsigned char)(v != b) & (unsigned char)(v != f));
      }
   }
}

int cuts_label(BITMAP *content, std::vector<CUT> *cuts)
{
   /* the labelling reads shape_bitmap; it is lent the content for one sweep */
   BITMAP *kept = shape_bitmap;
   shape_bitmap = content;
   int result = label_regions(cuts);
   shape_bitmap = kept;
   return result;
}

/* How many sprites background leaves on the sheet: regions not inside
 * another's box, of a few pixels at least; -1 when it does not fit. */
static int auto_sprites(BITMAP *pixels, BITMAP *content, int bg)
{
   auto_content(pixels, bg, -1, NULL, content);
   std::vector<CUT> cuts;
   if (cuts_label(content, &cuts))
      return -1;
   group_inside(&cuts);
   int n = 0;
   for (const CUT &c : cuts)
      n += c.pixels >= SPECK;
   return n;
}

/* The share of sheet's pixels, in percent, that hold index. */
static int auto_share(BITMAP *s, int index)
{
   long n = 0;
   for (int y = 0; y < s->h; y++)
      for (int x = 0; x < s->w; x++)
         n += s->line[y][x] == index;
   return (int)(n * 100 / ((long)s->w * s->h));
}

/* The index most of the pixels of clear have, when they are a real part of
 * the sheet. Returns 0 with it in *index, else 1. */
static int auto_clear(BITMAP *s, BITMAP *clear, int *index)
{
   long count[256] = {0}, all = 0;
   for (int y = 0; y < s->h; y++)
      for (int x = 0; x < s->w; x++)
         if (clear->line[y][x]) {
            count[s->line[y][x]]++;
            all++;
         }
   if (all * 100 < (long)s->w * s->h * TRANSPARENT_SHARE)
      return 1;
   *index = (int)(std::max_element(count, count + 256) - count);
   return 0;
}

/* The background: the one forced, else the file's transparent index, else
 * what the edges imply (also when the transparent index is all but absent),
 * unless index 0 already leaves many separate sprites
 * that the edges' index would fuse into one or shatter. */
static int auto_background(BITMAP *pixels, BITMAP *content, const AUTO_FACTS *facts)
{
   if (facts->background >= 0)
      return facts->background;
   if (facts->transparent >= 0 && auto_share(pixels, facts->transparent) >= TRANSPARENT_SHARE)
      return facts->transparent;
   int edges = background_edges(pixels);
   if (edges == 0)
      return 0;
   int zero = auto_sprites(pixels, content, 0), other = auto_sprites(pixels, content, edges);
   if (zero >= 2 && other >= 0 && (other < zero || other > 4 * zero))
      return 0;
   return edges;
}

/* A marker row: row 0 holds runs of one colour, found below only in their
 * own columns, that stand between the glyphs under them. Each glyph is cut as the content of
 * its columns. Returns 0 with the cuts, 1 when row 0 is no marker row. */
static int auto_markers(const AUTO_SHEET *sheet, std::vector<CUT> *cuts)
{
   BITMAP *s = sheet->pixels;
   if (s->h < 3)
      return 1;
   long count[256] = {0};
   for (int x = 0; x < s->w; x++)
      count[s->line[0][x]]++;
   int marker = -1;
   for (int i = 0; i < 256; i++)
      if (i != sheet->background && (marker < 0 || count[i] > count[marker]))
         marker = i;
   /* a few stray pixels of row 0 may hold neither */
   if (marker < 0 || !count[marker] || (count[marker] + count[sheet->background]) * 50 < s->w * 49)
      return 1;
   std::vector<std::pair<int, int>> runs;
   for (int x = 0; x < s->w; x++)
      if (s->line[0][x] == marker) {
         if (runs.empty() || runs.back().second != x - 1)
            runs.push_back({x, x});
         else
            runs.back().second = x;
      }
   std::vector<BOX> spans;
   int end = -1; /* the last column of the run before */
   for (const auto &run : runs) {
      if (run.first > end + 1)
         spans.push_back(BOX{end + 1, 1, run.first - 1, s->h - 1});
      end = run.second;
   }
   if (end < s->w - 1)
      spans.push_back(BOX{end + 1, 1, s->w - 1, s->h - 1});
   if ((int)runs.size() < MARKER_RUNS)
      return 1;
   /* the marker may fill the columns between glyphs, never a glyph's */
   for (const BOX &span : spans)
      for (int y = 1; y < s->h; y++)
         for (int x = span.left; x <= span.right; x++)
            if (s->line[y][x] == marker)
               return 1;
   for (const BOX &span : spans) {
      CUT c{BOX{span.right, span.bottom, span.left, span.top}, 0, 0, 0, 0, 0};
      for (int y = span.top; y <= span.bottom; y++)
         for (int x = span.left; x <= span.right; x++)
            if (sheet->content->line[y][x]) {
               c.box.left = std::min(c.box.left, x);
               c.box.right = std::max(c.box.right, x);
               c.box.top = std::min(c.box.top, y);
               c.box.bottom = std::max(c.box.bottom, y);
               c.pixels++;
            }
      if (c.pixels) {
         c.row_x = c.col_x = c.box.left;
         c.row_y = c.col_y = c.box.top;
         cuts->push_back(c);
      }
   }
   return 0;
}

static bool box_in(const BOX &in, const BOX &out)
{
   return in.left >= out.left && in.right <= out.right && in.top >= out.top
          && in.bottom <= out.bottom;
}

/* Moves the cuts inside a grid's area out of free; they are cut as cells. */
static void auto_claim(std::vector<CUT> *free_cuts, const GRID_BLOCK &grid)
{
   std::vector<CUT> kept;
   for (const CUT &c : *free_cuts)
      if (!box_in(c.box, grid.area))
         kept.push_back(c);
   free_cuts->swap(kept);
}

/* Regions so large beside the rest that they may be sprites that touch. */
static void auto_touching(const AUTO_SHEET *sheet, std::vector<CUT> *free_cuts,
                          std::vector<GRID_BLOCK> *grids)
{
   long total = 0;
   std::vector<long> areas;
   for (const CUT &c : *free_cuts) {
      total += c.pixels;
      areas.push_back((long)(c.box.right - c.box.left + 1) * (c.box.bottom - c.box.top + 1));
   }
   std::vector<long> sorted(areas);
   std::sort(sorted.begin(), sorted.end());
   long middle = sorted.empty() ? 0 : sorted[sorted.size() / 2];
   std::vector<int> large;
   for (size_t i = 0; i < free_cuts->size(); i++) {
      const CUT &c = (*free_cuts)[i];
      if (c.box.right - c.box.left >= 15 && c.box.bottom - c.box.top >= 7
          && (c.pixels * 4L >= total || areas[i] >= 4 * middle))
         large.push_back((int)i);
   }
   std::sort(large.begin(), large.end(), [&](int a, int b) { return areas[a] > areas[b]; });
   if (large.size() > TOUCH_TRIES)
      large.resize(TOUCH_TRIES);
   std::vector<GRID_BLOCK> found;
   for (int i : large) {
      GRID_BLOCK grid;
      if (!grid_repeats(sheet, &(*free_cuts)[i].box, &grid))
         found.push_back(grid);
   }
   for (const GRID_BLOCK &g : found) {
      auto_claim(free_cuts, g);
      grids->push_back(g);
   }
}

/* The layout of the sheet, the cells and free cuts unordered. */
static int auto_layout(AUTO_SHEET *sheet, const AUTO_FACTS *facts, AUTO_LAYOUT *layout)
{
   /* alpha decides first: opaque pixels of the index clear ones were fitted
    * to stay content */
   if (facts->background < 0 && facts->clear
       && !auto_clear(sheet->pixels, facts->clear, &sheet->background))
      sheet->clear = facts->clear;
   else
      sheet->background = auto_background(sheet->pixels, sheet->content, facts);
   /* lines across the whole sheet name the frame colour and the grid at once */
   GRID_BLOCK lines;
   int have_lines = !grid_lines(sheet, facts->frame, &lines, &sheet->frame);
   if (!have_lines)
      sheet->frame =
          facts->frame >= 0 ? facts->frame : frame_find(sheet->pixels, sheet->background);
   if (sheet->frame == sheet->background)
      sheet->frame = -1;
   layout->background = sheet->background;
   layout->frame = sheet->frame;
   auto_content(sheet->pixels, sheet->background, sheet->frame, sheet->clear, sheet->content);
   if (sheet->frame < 0 && !auto_markers(sheet, &layout->cuts))
      return 0;
   std::vector<CUT> free_cuts;
   if (cuts_label(sheet->content, &free_cuts))
      return 1;
   if (have_lines) {
      auto_claim(&free_cuts, lines);
      layout->grids.push_back(lines);
   }
   group_inside(&free_cuts);
   auto_touching(sheet, &free_cuts, &layout->grids);
   group_rows(&free_cuts);
   group_specks(&free_cuts);
   std::vector<GRID_BLOCK> gaps;
   grid_gaps(sheet, free_cuts, &gaps);
   for (const GRID_BLOCK &g : gaps) {
      auto_claim(&free_cuts, g);
      layout->grids.push_back(g);
   }
   GRID_BLOCK strip;
   if (layout->grids.empty() && !grid_strip(sheet, free_cuts, &strip)) {
      free_cuts.clear();
      layout->grids.push_back(strip);
   }
   for (const GRID_BLOCK &g : layout->grids)
      grid_cells(sheet, &g, &layout->cuts);
   layout->cuts.insert(layout->cuts.end(), free_cuts.begin(), free_cuts.end());
   return 0;
}

/* The sheet as the finder reads it when a mask of alpha 0 comes with it:
 * every clear pixel the index most of them have, and the opaque pixels of
 * that index moved to one no opaque pixel uses, so that lines and sprites
 * of that colour are told from the clear ground by their index alone.
 * Returns the copy, with that index in *transparent and the one its opaque
 * pixels moved to in *moved, or NULL when the mask
 * covers next to nothing or no index is free; then the mask itself is used. */
static BITMAP *auto_view(BITMAP *pixels, BITMAP *clear, int *transparent, int *moved)
{
   int clear_index;
   if (auto_clear(pixels, clear, &clear_index))
      return NULL;
   long used[256] = {0};
   for (int y = 0; y < pixels->h; y++)
      for (int x = 0; x < pixels->w; x++)
         used[pixels->line[y][x]] += !clear->line[y][x];
   int spare = -1;
   for (int i = 255; i >= 0 && spare < 0; i--)
      if (!used[i] && i != clear_index)
         spare = i;
   if (spare < 0)
      return NULL;
   BITMAP *view = create_bitmap_ex(8, pixels->w, pixels->h);
   if (!view)
      return NULL;
   for (int y = 0; y < pixels->h; y++)
      for (int x = 0; x < pixels->w; x++) {
         int v = pixels->line[y][x];
         view->line[y][x] = (unsigned char)(clear->line[y][x]  ? clear_index
                                            : v == clear_index ? spare
                                                               : v);
      }
   *transparent = clear_index;
   *moved = spare;
   return view;
}

int auto_find(BITMAP *pixels, const AUTO_FACTS *facts, int by_columns, AUTO_LAYOUT *layout)
{
   *layout = AUTO_LAYOUT{0, -1, {}, {}};
   AUTO_FACTS told = *facts;
   BITMAP *view = NULL;
   int moved = -1;
   if (facts->clear && facts->background < 0
       && (view = auto_view(pixels, facts->clear, &told.transparent, &moved)) != NULL) {
      told.clear = NULL;
      pixels = view;
      facts = &told;
   }
   BITMAP *content = create_bitmap_ex(8, pixels->w, pixels->h);
   int result = 1;
   if (content) {
      AUTO_SHEET sheet{pixels, content, NULL, 0, -1};
      try {
         result = auto_layout(&sheet, facts, layout);
         if (!result) {
            cuts_order(&layout->cuts, by_columns);
            std::sort(layout->grids.begin(), layout->grids.end(),
                      [&](const GRID_BLOCK &a, const GRID_BLOCK &b) {
                         return by_columns ? a.area.left < b.area.left
                                           : a.area.top < b.area.top
                                                 || (a.area.top == b.area.top
                                                     && a.area.left < b.area.left);
                      });
         }
      } catch (const std::bad_alloc &) {
         result = 1;
      }
      destroy_bitmap(content);
   }
   if (view)
      destroy_bitmap(view);
   /* the frame is named by the sheet's own index */
   if (view && layout->frame == moved)
      layout->frame = told.transparent;
   if (result) {
      *layout = AUTO_LAYOUT{0, -1, {}, {}};
      fprintf(stderr, "Not enough memory to find the layout\n");
   }
   return result;
}

int auto_grid(BITMAP *pixels, const AUTO_FACTS *facts, GRID *grid, int *bg)
{
   AUTO_LAYOUT layout;
   if (auto_find(pixels, facts, 0, &layout))
      return 2;
   const GRID_BLOCK *best = NULL;
   long best_cells = 0;
   for (const GRID_BLOCK &g : layout.grids) {
      long cells =
          (long)((g.area.right - g.area.left + 1 + g.grid.gap_x) / (g.grid.w + g.grid.gap_x))
          * ((g.area.bottom - g.area.top + 1 + g.grid.gap_y) / (g.grid.h + g.grid.gap_y));
      if (cells > best_cells) {
         best = &g;
         best_cells = cells;
      }
   }
   if (!best)
      return 1;
   *grid = best->grid;
   *bg = layout.background;
   return 0;
}
