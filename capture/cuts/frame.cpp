/* frame.cpp: the colour of the lines and boxes drawn around sprites, and the
 * grid that lines across the whole sheet draw. Frame pixels are background
 * to the cut and are never changed. */
#include "capture/cuts/auto.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#define FRAME_RUN 10  /* the shortest straight run that counts as a line */
#define FRAME_THICK 3 /* a line this far from another pixel of its colour is thick */

/* Per colour: its pixels outside filled areas, those on long thin runs
 * across and down, and the runs across with the ends that meet a line down
 * or the sheet's edge, as the sides of a box or a grid's lines do. */
struct FRAME_COUNT {
   long all, across, down, runs, corners;
   long long_runs; /* pixels on runs across long enough, thin or not */
};

/* Whether pixel x of row, of colour c, has no pixel of c FRAME_THICK away on
 * either side along the other axis (before and after, NULL past the edge). */
static inline bool frame_thin(const unsigned char *before, const unsigned char *after, int x, int c)
{
   return !(before && before[x] == c) && !(after && after[x] == c);
}

/* Marks in tall the pixels of column x, rows first..last, as on a line down. */
static void frame_mark(BITMAP *tall, int x, int first, int last)
{
   for (int y = first; y <= last; y++)
      tall->line[y][x] = 1;
}

/* Counts the long thin runs down of the wanted colours, marking their
 * pixels in tall. Runs are
 * followed a row at a time, one per column. */
static void frame_down(BITMAP *s, const unsigned char *wanted, BITMAP *tall, FRAME_COUNT *count)
{
   const int w = s->w, h = s->h;
   std::vector<int> colour(w, -1), length(w, 0), thin(w, 0);
   for (int y = 0; y <= h; y++) {
      const unsigned char *row = y < h ? s->line[y] : NULL;
      for (int x = 0; x < w; x++) {
         int c = row ? row[x] : -1;
         bool t = row && !(x >= FRAME_THICK && row[x - FRAME_THICK] == c)
                  && !(x + FRAME_THICK < w && row[x + FRAME_THICK] == c);
         if (c == colour[x]) {
            length[x]++;
            thin[x] += t;
            continue;
         }
         if (colour[x] >= 0 && wanted[colour[x]] && length[x] >= FRAME_RUN) {
            count[colour[x]].down += thin[x];
            frame_mark(tall, x, y - length[x], y - 1);
         }
         colour[x] = c;
         length[x] = 1;
         thin[x] = t;
      }
   }
}

/* Counts the pixels of row y of the wanted colours but those inside a
 * filled area of their colour, as a frame colour may also fill the unused
 * part of a sheet. */
static void frame_all(BITMAP *s, int y, const unsigned char *wanted, FRAME_COUNT *count)
{
   const int w = s->w, h = s->h;
   const unsigned char *row = s->line[y];
   const unsigned char *up = y >= FRAME_THICK ? s->line[y - FRAME_THICK] : NULL;
   const unsigned char *down = y + FRAME_THICK < h ? s->line[y + FRAME_THICK] : NULL;
   for (int x = 0; x < w; x++) {
      int c = row[x];
      if (!wanted[c])
         continue;
      bool filled = up && down && up[x] == c && down[x] == c && x >= FRAME_THICK
                    && x + FRAME_THICK < w && row[x - FRAME_THICK] == c
                    && row[x + FRAME_THICK] == c;
      count[c].all += !filled;
   }
}

/* Whether column x holds a run of colour c at least FRAME_RUN long through
 * row y: a line down, looked for from one pixel without the pass of
 * frame_down. */
static bool frame_probe(BITMAP *s, int x, int y, int c)
{
   int top = y, bottom = y;
   while (top > 0 && y - top < FRAME_RUN && s->line[top - 1][x] == c)
      top--;
   while (bottom + 1 < s->h && bottom - top + 1 < FRAME_RUN && s->line[bottom + 1][x] == c)
      bottom++;
   return bottom - top + 1 >= FRAME_RUN;
}

/* Counts the long thin runs across row y and the ends of those runs that
 * meet a line down (marked in tall, or probed for without it) or the
 * sheet's edge. */
static void frame_across(BITMAP *s, int y, int background, BITMAP *tall, FRAME_COUNT *count)
{
   const int w = s->w, h = s->h;
   const unsigned char *row = s->line[y], *lines = tall ? tall->line[y] : NULL;
   const unsigned char *up = y >= FRAME_THICK ? s->line[y - FRAME_THICK] : NULL;
   const unsigned char *down = y + FRAME_THICK < h ? s->line[y + FRAME_THICK] : NULL;
   /* A run long enough to count holds a whole aligned block of four pixels
    * of its colour, so only such blocks are looked around; each run is met
    * once, as the search goes on past its end. */
   for (int b = 0; b + 4 <= w; b += 4) {
      uint32_t v;
      memcpy(&v, row + b, 4);
      if (v != (v & 0xff) * 0x01010101u)
         continue;
      int c = row[b], x = b, end = b + 4;
      while (x > 0 && row[x - 1] == c)
         x--;
      while (end < w && row[end] == c)
         end++;
      b = (end + 3) / 4 * 4 - 4;
      if (c == background || end - x < FRAME_RUN)
         continue;
      /* every fourth pixel tells how thin the run is, for a share to judge */
      long thin = 0;
      for (int i = x; i < end; i += 4)
         thin += frame_thin(up, down, i, c) * std::min(4, end - i);
      count[c].across += thin;
      count[c].long_runs += end - x;
      count[c].runs++;
      bool left = x == 0 || (lines ? lines[x] != 0 : frame_probe(s, x, y, c));
      bool right = end == w || (lines ? lines[end - 1] != 0 : frame_probe(s, end - 1, y, c));
      count[c].corners += left && right;
   }
}

int frame_find(BITMAP *s, int background)
{
   const int w = s->w, h = s->h;
   /* lines across first, which most sheets lack: only colours with enough
    * of them, mostly ending on lines down, are followed down and counted */
   std::vector<FRAME_COUNT> count(256, FRAME_COUNT{0, 0, 0, 0, 0, 0});
   for (int y = 0; y < h; y++)
      frame_across(s, y, background, NULL, count.data());
   unsigned char wanted[256];
   int any = 0;
   for (int c = 0; c < 256; c++) {
      const FRAME_COUNT &k = count[c];
      /* lines are thin: a colour whose long runs lie mostly in broad areas is
       * a sprite's, whose runs end anywhere */
      wanted[c] = c != background && k.across * 5 >= std::max(w, h) && k.corners * 2 >= k.runs
                  && k.across * 2 >= k.long_runs;
      any |= wanted[c];
   }
   if (!any)
      return -1;
   BITMAP *tall = create_bitmap_ex(8, w, h);
   if (!tall)
      return -1;
   clear_bitmap(tall);
   count.assign(256, FRAME_COUNT{0, 0, 0, 0, 0, 0});
   frame_down(s, wanted, tall, count.data());
   for (int y = 0; y < h; y++) {
      frame_all(s, y, wanted, count.data());
      frame_across(s, y, background, tall, count.data());
   }
   destroy_bitmap(tall);
   /* nearly all of the colour on lines, both ways, at least the sheet's
    * length, and most of its lines across ending on lines down */
   int best = -1;
   for (int c = 0; c < 256; c++) {
      const FRAME_COUNT &k = count[c];
      if (!wanted[c] || k.all < std::max(w, h) || k.across * 5 < k.all || k.down * 5 < k.all
          || (k.across + k.down) * 10 < k.all * 9 || k.corners * 2 < k.runs)
         continue;
      if (best < 0 || k.all > count[best].all)
         best = c;
   }
   return best;
}

/* A line of the frame: its first row or column, and how thick it is. */
struct FRAME_LINE {
   int start, size;
};

/* The lines among count (frame pixels per row or column): the runs that
 * hold nearly as many as the fullest, which crosses nearly all of length. */
static std::vector<FRAME_LINE> frame_lines(const std::vector<int> &count, int length)
{
   std::vector<FRAME_LINE> lines;
   int most = *std::max_element(count.begin(), count.end());
   for (int i = 0; i < (int)count.size();) {
      if (most * 4 < length * 3 || count[i] * 4 < most * 3) {
         i++;
         continue;
      }
      int end = i;
      while (end < (int)count.size() && count[end] * 4 >= most * 3)
         end++;
      lines.push_back(FRAME_LINE{i, end - i});
      i = end;
   }
   return lines;
}

/* The cells between evenly spaced lines of one thickness along one axis of
 * n pixels: *cell, *gap, the first cell's *start and the *count of cells.
 * The sheet's edges may stand for the first line and the last, so a single
 * line with a cell on each side is a grid too. */
static int frame_axis(const std::vector<FRAME_LINE> &lines, int n, int *cell, int *gap, int *start,
                      int *count)
{
   if (lines.empty())
      return 1;
   const int size = lines[0].size;
   int c;
   if (lines.size() >= 2) {
      const int pitch = lines[1].start - lines[0].start;
      for (size_t i = 1; i < lines.size(); i++)
         if (lines[i].size != size || lines[i].start - lines[i - 1].start != pitch)
            return 1;
      c = pitch - size;
   }
   else {
      int before = lines[0].start, after = n - lines[0].start - size;
      if (before - after > size || after - before > size)
         return 1;
      c = std::min(before, after);
   }
   /* a line is thin beside its cells; a wide band of colour is no line */
   if (c < FRAME_RUN || size > FRAME_THICK)
      return 1;
   *cell = c;
   *gap = size;
   *start = lines[0].start + size;
   *count = (int)lines.size() - 1;
   if (lines[0].start >= c) {
      *start = lines[0].start - c;
      ++*count;
   }
   if (lines.back().start + size + c <= n)
      ++*count;
   return *count < 2;
}

/* The colour, besides the background, that fills nearly all of the most
 * rows, or -1. */
static int frame_row_colour(BITMAP *s, int background)
{
   std::vector<int> votes(256, 0);
   int count[256];
   for (int y = 0; y < s->h; y++) {
      const unsigned char *row = s->line[y];
      /* a row that one colour other than the background nearly fills shows
       * it at most of 16 points along it */
      int points[16], most = 0, often = 0;
      for (int k = 0; k < 16; k++)
         points[k] = row[(long)k * (s->w - 1) / 15];
      for (int k = 0; k < 16; k++) {
         int n = (int)std::count(points, points + 16, points[k]);
         if (n > often) {
            often = n;
            most = points[k];
         }
      }
      if (often < 10 || most == background)
         continue;
      std::fill(count, count + 256, 0);
      for (int x = 0; x < s->w; x++)
         count[row[x]]++;
      int fills = (int)(std::max_element(count, count + 256) - count);
      if (fills != background && count[fills] * 10 >= s->w * 9)
         votes[fills]++;
   }
   int best = (int)(std::max_element(votes.begin(), votes.end()) - votes.begin());
   return votes[best] ? best : -1;
}

int grid_lines(const AUTO_SHEET *sheet, int colour, GRID_BLOCK *grid, int *found)
{
   BITMAP *s = sheet->pixels;
   if (colour < 0)
      colour = frame_row_colour(s, sheet->background);
   if (colour < 0)
      return 1;
   std::vector<int> across(s->h, 0), down(s->w, 0);
   for (int y = 0; y < s->h; y++)
      for (int x = 0; x < s->w; x++)
         if (s->line[y][x] == colour) {
            across[y]++;
            down[x]++;
         }
   int w, h, gx, gy, x0, y0, nx, ny;
   if (frame_axis(frame_lines(across, s->w), s->h, &h, &gy, &y0, &ny)
       || frame_axis(frame_lines(down, s->h), s->w, &w, &gx, &x0, &nx))
      return 1;
   *grid = GRID_BLOCK{BOX{x0, y0, x0 + nx * (w + gx) - gx - 1, y0 + ny * (h + gy) - gy - 1},
                      GRID{w, h, x0, y0, gx, gy}};
   *found = colour;
   return 0;
}
