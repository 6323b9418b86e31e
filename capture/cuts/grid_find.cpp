/* grid_find.cpp: grids that no line draws: touching sprites found by where
 * the sheet repeats itself, and sprites one to a cell found from the empty
 * rows and columns between them. Each costs at most a few passes over the
 * pixels it looks at. */
#include "capture/cuts/auto.h"
#include "capture/scan.h"

#include <algorithm>
#include <vector>

#define GRID_SMALLEST 8         /* the smallest cell side looked for */
#define REPEAT_LEAST 30         /* percent of pixels that must repeat at the pitch */
#define REPEAT_EXACT 12         /* the same, for edges that come back in their own colours */
#define REPEAT_PEAK 8           /* percent by which the pitch beats its neighbours */
#define REPEAT_FLOOR (1L << 22) /* comparisons any box may take, however small */
#define REPEAT_BUDGET 1         /* pixel comparisons for all pitches, per pixel of the box */
#define ALIGN_SHARE 60          /* percent of sprites that sit alike in their cells */
#define FILL_SHARE 60           /* percent of the cells along one axis that must hold a sprite */
#define BLOCK_FILL 50           /* percent of a block's cells that must hold a sprite */
#define STRIP_FRAMES 4          /* the fewest frames of a strip cut frame by frame */

/* The share, in percent, of the edges of box (a pixel unlike the one
 * before it, across or down, where either is content) that have an edge
 * pitch further on too; from every step-th row. Edges, unlike flat colour,
 * do not repeat one pixel off the pitch, so the true pitch stands out as a
 * peak. Exact, the edge must come back in the same two colours, as frames
 * of one animation do; else anywhere, as tiles of other colours still have
 * their edges in one place. */
static int repeat_score(const AUTO_SHEET *sheet, const BOX &b, int pitch, int down, int step,
                        int exact)
{
   long same = 0, edges = 0;
   BITMAP *px = sheet->pixels, *ct = sheet->content;
   const int first = down ? b.top + 1 : b.top, last = down ? b.bottom - pitch : b.bottom;
   for (int y = first; y <= last; y += step) {
      const unsigned char *p = px->line[y], *c = ct->line[y];
      const unsigned char *p0 = down ? px->line[y - 1] : p - 1,
                          *c0 = down ? ct->line[y - 1] : c - 1;
      const unsigned char *q = down ? px->line[y + pitch] : p + pitch;
      const unsigned char *q0 = down ? px->line[y + pitch - 1] : p + pitch - 1;
      const int x1 = down ? b.left : b.left + 1, x2 = down ? b.right : b.right - pitch;
      for (int x = x1; x <= x2; x++)
         if (p[x] != p0[x] && (c[x] | c0[x])) {
            edges++;
            same += exact ? q[x] == p[x] && q0[x] == p0[x] : q[x] != q0[x];
         }
   }
   return edges ? (int)(same * 100 / edges) : 0;
}

/* The pitch at which box repeats across (or down), or 0. The cell must
 * divide the box or the sheet; of the pitches that divide the best one and
 * score nearly as well, the smallest is the cell, as twice the cell repeats
 * too. */
static int repeat_pitch(const AUTO_SHEET *sheet, const BOX &b, int down, int exact)
{
   const int extent = down ? b.bottom - b.top + 1 : b.right - b.left + 1;
   const int whole = down ? sheet->pixels->h : sheet->pixels->w;
   std::vector<int> pitches;
   /* a box may have a spare column or row past its last cell */
   for (int p = GRID_SMALLEST; p <= extent / 2; p++)
      if (extent % p <= 1 || whole % p == 0)
         pitches.push_back(p);
   if (pitches.empty())
      return 0;
   /* every row of a small box; of a large one, as many as the budget allows */
   const long pixels = (long)(b.right - b.left + 1) * (b.bottom - b.top + 1);
   const long work = (long)pitches.size() * 6 * pixels;
   const int step = (int)std::max(1L, work / std::max(REPEAT_BUDGET * pixels, REPEAT_FLOOR));
   std::vector<int> score(pitches.size()), peak(pitches.size());
   int best = 0;
   for (size_t i = 0; i < pitches.size(); i++) {
      int p = pitches[i];
      score[i] = repeat_score(sheet, b, p, down, step, exact);
      int side = std::max(repeat_score(sheet, b, p - 1, down, step, exact),
                          repeat_score(sheet, b, p + 1, down, step, exact));
      /* an exact repeat is rare off the pitch, so a low share still stands out */
      peak[i] = exact ? score[i] >= REPEAT_EXACT && score[i] >= 2 * side + REPEAT_PEAK
                      : score[i] >= REPEAT_LEAST && score[i] >= side + REPEAT_PEAK;
      if (peak[i])
         best = std::max(best, score[i]);
   }
   int top = 0;
   for (size_t i = 0; i < pitches.size(); i++)
      if (peak[i] && score[i] == best)
         top = pitches[i];
   for (size_t i = 0; i < pitches.size(); i++)
      if (peak[i] && top % pitches[i] == 0 && score[i] * 100 >= best * 70)
         return pitches[i];
   return top;
}

/* Places cells of pitch over lo..hi on an axis of n pixels: the fewest
 * cells, all inside the sheet, preferring cells that tile the sheet from
 * its edge. Returns 0 with the first cell's *start and the *count. */
static int lattice_place(int lo, int hi, int pitch, int n, int *start, int *count)
{
   int best = -1, best_count = 0, best_rank = 0;
   for (int o = 0; o < pitch; o++) {
      int first = o + (lo - o >= 0 ? (lo - o) / pitch : -1) * pitch;
      int last = o + ((hi - o) / pitch) * pitch;
      if (hi < o)
         last = o - pitch;
      int cells = (last - first) / pitch + 1;
      if (first < 0 || last + pitch > n)
         continue;
      int rank = o == 0 ? 2 : (n - o) % pitch == 0 ? 1 : 0;
      if (best < 0 || cells < best_count || (cells == best_count && rank > best_rank)) {
         best = first;
         best_count = cells;
         best_rank = rank;
      }
   }
   if (best < 0)
      return 1;
   *start = best;
   *count = best_count;
   return 0;
}

int grid_repeats(const AUTO_SHEET *sheet, const BOX *box, GRID_BLOCK *grid)
{
   const BOX &b = *box;
   /* edges in the same colours first, then edges of any */
   int px = repeat_pitch(sheet, b, 0, 1), py = repeat_pitch(sheet, b, 1, 1);
   if (!px)
      px = repeat_pitch(sheet, b, 0, 0);
   if (!py)
      py = repeat_pitch(sheet, b, 1, 0);
   const int bw = b.right - b.left + 1, bh = b.bottom - b.top + 1;
   /* one row or column of cells: the cell is as deep as the row */
   if (!px && py && bw * 2 < py * 3)
      px = bw;
   if (!py && px && bh * 2 < px * 3)
      py = bh;
   if (!px || !py)
      return 1;
   int x0, y0, nx, ny;
   if (lattice_place(b.left, b.right, px, sheet->pixels->w, &x0, &nx)
       || lattice_place(b.top, b.bottom, py, sheet->pixels->h, &y0, &ny) || nx * ny < 2)
      return 1;
   /* two cells are a grid only when they are the whole sheet: two frames */
   if (nx * ny == 2 && (x0 || y0 || nx * px != sheet->pixels->w || ny * py != sheet->pixels->h))
      return 1;
   *grid = GRID_BLOCK{BOX{x0, y0, x0 + nx * px - 1, y0 + ny * py - 1}, GRID{px, py, x0, y0, 0, 0}};
   return 0;
}

/* --- grids from the gaps between sprites ---------------------------------- */

/* One extent of a sprite along an axis. */
struct SPAN {
   int lo, hi;
};

/* The share, in percent, of spans that sit alike in their cells of pitch
 * from o: the same space before them, after them, or about their middle. */
static int lattice_align(const std::vector<SPAN> &spans, int pitch, int o)
{
   std::vector<int> before(pitch + 1, 0), after(pitch + 1, 0), middle(2 * pitch + 1, 0);
   for (const SPAN &s : spans) {
      int cell = o + ((s.lo - o) / pitch) * pitch;
      before[s.lo - cell]++;
      after[cell + pitch - 1 - s.hi]++;
      middle[s.lo + s.hi - 2 * cell]++;
   }
   int most = 0;
   for (int i = 0; i < pitch; i++) {
      int b = before[i] + before[i + 1], a = after[i] + after[i + 1];
      most = std::max(most, std::max(a, b));
   }
   for (int i = 0; i + 2 <= 2 * pitch; i++)
      most = std::max(most, middle[i] + middle[i + 1] + middle[i + 2]);
   return most * 100 / (int)spans.size();
}

/* The first cell at or before v, of pitch from o. */
static int lattice_cell(int v, int pitch, int o)
{
   return v >= o ? o + ((v - o) / pitch) * pitch : o - pitch;
}

/* The share, in percent, of the cells from the first span's to the last
 * span's that hold a span. */
static int lattice_fill(const std::vector<SPAN> &spans, int pitch, int o)
{
   std::vector<int> cells;
   for (const SPAN &s : spans)
      cells.push_back(lattice_cell(s.lo, pitch, o));
   std::sort(cells.begin(), cells.end());
   long used = std::unique(cells.begin(), cells.end()) - cells.begin();
   long all = (cells.back() - cells.front()) / pitch + 1;
   return (int)(used * 100 / all);
}

/* The smallest pitch (only that one, when only is not 0), and its offset, at
 * which no span crosses from one cell into the next, every cell lies inside
 * the axis of n pixels, the spans take two cells at least, fill most cells
 * between the first and the last, and sit alike in them. Returns 0 or 1. */
static int lattice_fit(const std::vector<SPAN> &spans, int n, int only, int *pitch, int *offset)
{
   int lo = n, hi = 0, widest = 0;
   std::vector<int> cross(n + 2, 0); /* spans with lo < x <= hi, from their ends */
   for (const SPAN &s : spans) {
      lo = std::min(lo, s.lo);
      hi = std::max(hi, s.hi);
      widest = std::max(widest, s.hi - s.lo + 1);
      cross[s.lo + 1]++;
      cross[s.hi + 1]--;
   }
   for (int x = 1; x <= n; x++)
      cross[x] += cross[x - 1];
   const int smallest = only ? only : std::max(GRID_SMALLEST, widest);
   const int largest = only ? only : std::min(n, 4 * widest + GRID_SMALLEST);
   for (int p = smallest; p <= largest; p++) {
      if (hi - lo + 1 <= p)
         break; /* the spans fit in one cell: no grid to tell */
      /* the offsets that every boundary misses, as runs around the cell */
      std::vector<char> clear(p, 1);
      for (int o = 0; o < p; o++) {
         int first = lattice_cell(lo, p, o), last = lattice_cell(hi, p, o);
         if (first < 0 || last + p > n) {
            clear[o] = 0;
            continue;
         }
         for (int b = first + p; b <= last && clear[o]; b += p)
            clear[o] = !cross[b];
      }
      int chosen = -1;
      if (clear[0])
         chosen = 0;
      else {
         /* the middle of the longest run of clear offsets */
         int run = 0, longest = 0;
         for (int i = 0; i < 2 * p; i++) {
            run = clear[i % p] ? run + 1 : 0;
            if (run > longest && run <= p) {
               longest = run;
               chosen = (i - run / 2) % p;
            }
         }
      }
      if (chosen < 0 || lattice_align(spans, p, chosen) < ALIGN_SHARE
          || lattice_fill(spans, p, chosen) < FILL_SHARE)
         continue;
      *pitch = p;
      *offset = chosen;
      return 0;
   }
   return 1;
}

/* Whether the cuts of members sit one to a cell of the lattices, fill most
 * of the block, and the block holds no cut but them. Puts the block in *grid. */
static int block_check(const std::vector<CUT> &cuts, const std::vector<int> &members, int px,
                       int ox, int py, int oy, GRID_BLOCK *grid)
{
   if (members.size() < 4)
      return 1;
   int x1 = 1 << 30, y1 = 1 << 30, x2 = -1, y2 = -1;
   std::vector<std::pair<int, int>> cells;
   for (int i : members) {
      const BOX &b = cuts[i].box;
      int cx = lattice_cell(b.left, px, ox), cy = lattice_cell(b.top, py, oy);
      if (cx != lattice_cell(b.right, px, ox) || cy != lattice_cell(b.bottom, py, oy))
         return 1;
      cells.push_back({cy, cx});
      x1 = std::min(x1, cx);
      y1 = std::min(y1, cy);
      x2 = std::max(x2, cx);
      y2 = std::max(y2, cy);
   }
   std::sort(cells.begin(), cells.end());
   if (std::adjacent_find(cells.begin(), cells.end()) != cells.end())
      return 1;
   long across = (x2 - x1) / px + 1, down = (y2 - y1) / py + 1;
   /* a grid of two or three cells is no more than chance */
   if (across * down < 4 || (long)cells.size() * 100 < across * down * BLOCK_FILL)
      return 1;
   BOX area{x1, y1, x2 + px - 1, y2 + py - 1};
   std::vector<char> in(cuts.size(), 0);
   for (int i : members)
      in[i] = 1;
   for (size_t i = 0; i < cuts.size(); i++) {
      const BOX &b = cuts[i].box;
      if (!in[i] && b.left <= area.right && b.right >= area.left && b.top <= area.bottom
          && b.bottom >= area.top)
         return 1;
   }
   *grid = GRID_BLOCK{area, GRID{px, py, x1, y1, 0, 0}};
   return 0;
}

/* Whether the cuts of band sit in the cells of the lattice across, one to a cell. */
static bool band_fits(const std::vector<CUT> &cuts, const std::vector<int> &band, int px, int ox)
{
   std::vector<int> used;
   for (int i : band) {
      const BOX &b = cuts[i].box;
      int c = lattice_cell(b.left, px, ox);
      if (c != lattice_cell(b.right, px, ox) || c < 0)
         return false;
      used.push_back(c);
   }
   std::sort(used.begin(), used.end());
   return std::adjacent_find(used.begin(), used.end()) == used.end();
}

/* Tries the run of bands as one block. */
static void run_close(int sheet_h, const std::vector<CUT> &cuts,
                      const std::vector<std::vector<int>> &run, int nbands, int px, int ox,
                      std::vector<GRID_BLOCK> *grids)
{
   std::vector<int> members;
   std::vector<SPAN> spans;
   for (const std::vector<int> &band : run)
      for (int i : band) {
         members.push_back(i);
         spans.push_back(SPAN{cuts[i].box.top, cuts[i].box.bottom});
      }
   int py, oy;
   GRID_BLOCK grid;
   /* square cells first: two rows alone leave the pitch down open */
   if (run.size() >= 2
       && (!lattice_fit(spans, sheet_h, px, &py, &oy)
           || !lattice_fit(spans, sheet_h, 0, &py, &oy))) {
      if (!block_check(cuts, members, px, ox, py, oy, &grid))
         grids->push_back(grid);
   }
   else if (run.size() == 1 && nbands == 1) {
      /* a single strip: each cell is the sheet's whole height */
      if (!block_check(cuts, members, px, ox, sheet_h, 0, &grid))
         grids->push_back(grid);
   }
}

/* The blocks of cuts on a sheet of sheet_w x sheet_h, from bands of rows. */
static void gaps_by_rows(int sheet_w, int sheet_h, const std::vector<CUT> &cuts,
                         std::vector<GRID_BLOCK> *grids)
{
   const int n = (int)cuts.size();
   std::vector<int> by_top(n);
   for (int i = 0; i < n; i++)
      by_top[i] = i;
   std::sort(by_top.begin(), by_top.end(), [&](int a, int b) {
      return cuts[a].box.top < cuts[b].box.top || (cuts[a].box.top == cuts[b].box.top && a < b);
   });
   std::vector<std::vector<int>> bands;
   for (int start = 0; start < n;) {
      int end = start, bottom = cuts[by_top[start]].box.bottom;
      while (end + 1 < n && cuts[by_top[end + 1]].box.top <= bottom + 1)
         bottom = std::max(bottom, cuts[by_top[++end]].box.bottom);
      bands.push_back(std::vector<int>(by_top.begin() + start, by_top.begin() + end + 1));
      start = end + 1;
   }
   /* bands that share one lattice across make a run; a run whose bands
    * also fit one lattice down is a block */
   std::vector<std::vector<int>> run;
   int px = 0, ox = 0;
   for (const std::vector<int> &band : bands) {
      if (!run.empty() && band_fits(cuts, band, px, ox)) {
         run.push_back(band);
         continue;
      }
      if (!run.empty())
         run_close(sheet_h, cuts, run, (int)bands.size(), px, ox, grids);
      run.clear();
      std::vector<SPAN> spans;
      for (int i : band)
         spans.push_back(SPAN{cuts[i].box.left, cuts[i].box.right});
      if (band.size() >= 3 && !lattice_fit(spans, sheet_w, 0, &px, &ox)
          && band_fits(cuts, band, px, ox))
         run.push_back(band);
   }
   if (!run.empty())
      run_close(sheet_h, cuts, run, (int)bands.size(), px, ox, grids);
}

static BOX box_turned(const BOX &b)
{
   return BOX{b.top, b.left, b.bottom, b.right};
}

void grid_gaps(const AUTO_SHEET *sheet, const std::vector<CUT> &cuts,
               std::vector<GRID_BLOCK> *grids)
{
   const int w = sheet->pixels->w, h = sheet->pixels->h;
   gaps_by_rows(w, h, cuts, grids);
   if (!grids->empty())
      return;
   /* sprites stacked in columns that touch down them but not across: the
    * same search with the axes swapped */
   std::vector<CUT> turned(cuts);
   for (CUT &c : turned)
      c.box = box_turned(c.box);
   gaps_by_rows(h, w, turned, grids);
   for (GRID_BLOCK &g : *grids)
      g = GRID_BLOCK{box_turned(g.area), GRID{g.grid.h, g.grid.w, g.grid.offset_y, g.grid.offset_x,
                                              g.grid.gap_y, g.grid.gap_x}};
}

/* Whether the cell at (x, y) holds content, and otherwise how many of its
 * pixels have the frame colour. */
static bool cell_content(const AUTO_SHEET *sheet, const GRID_BLOCK *g, int x, int y, long *framed)
{
   for (int r = y; r < y + g->grid.h; r++)
      if (scan_find_nonzero(sheet->content->line[r], x, x + g->grid.w) < x + g->grid.w)
         return true;
   *framed = 0;
   for (int r = y; r < y + g->grid.h && sheet->frame >= 0; r++)
      for (int i = x; i < x + g->grid.w; i++)
         *framed += sheet->pixels->line[r][i] == sheet->frame;
   return false;
}

void grid_cells(const AUTO_SHEET *sheet, const GRID_BLOCK *g, std::vector<CUT> *cuts)
{
   const long area = (long)g->grid.w * g->grid.h;
   for (int y = g->grid.offset_y; y + g->grid.h - 1 <= g->area.bottom;
        y += g->grid.h + g->grid.gap_y)
      for (int x = g->grid.offset_x; x + g->grid.w - 1 <= g->area.right;
           x += g->grid.w + g->grid.gap_x) {
         long framed = 0;
         /* a cell the frame colour fills is unused, one it draws in holds a sprite */
         if (!cell_content(sheet, g, x, y, &framed) && (!framed || framed * 10 >= area * 9))
            continue;
         cuts->push_back(
             CUT{BOX{x, y, x + g->grid.w - 1, y + g->grid.h - 1}, (int)area, x, y, x, y});
      }
}

int grid_strip(const AUTO_SHEET *sheet, const std::vector<CUT> &cuts, GRID_BLOCK *grid)
{
   const int w = sheet->pixels->w, h = sheet->pixels->h;
   const int down = h > w, side = down ? w : h, length = down ? h : w;
   if (length % side || length / side < STRIP_FRAMES || cuts.empty())
      return 1;
   std::vector<int> held(length / side, 0);
   int crowded = 0;
   for (const CUT &c : cuts) {
      int lo = down ? c.box.top : c.box.left, hi = down ? c.box.bottom : c.box.right;
      long area = (long)(c.box.right - c.box.left + 1) * (c.box.bottom - c.box.top + 1);
      if (lo / side != hi / side)
         return 1;
      /* pieces, not sprites that share a frame: each a small part of it */
      if (++held[lo / side] > 1)
         crowded = 1;
      if (area * 6 > (long)side * side)
         return 1;
   }
   if (!crowded)
      return 1;
   *grid = GRID_BLOCK{BOX{0, 0, w - 1, h - 1}, GRID{side, side, 0, 0, 0, 0}};
   return 0;
}
