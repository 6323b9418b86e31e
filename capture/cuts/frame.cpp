/* frame.cpp: the colour of the lines and boxes drawn around sprites, and the
 * grid that lines across the whole sheet draw. Frame pixels are background
 * to the cut and are never changed. */
#include "capture/cuts/auto.h"

#include <algorithm>
#include <vector>

#define FRAME_RUN 10  /* the shortest straight run that counts as a line */
#define FRAME_THICK 3 /* a line this far from another pixel of its colour is thick */

/* Per colour: its pixels, and those on long thin runs across and down. */
struct FRAME_COUNT {
   long all, across, down;
};

/* Counts the long thin runs across row y. */
static void frame_row(BITMAP *s, int y, int background, FRAME_COUNT *count)
{
   const int w = s->w, h = s->h;
   const unsigned char *row = s->line[y];
   const unsigned char *up = y >= FRAME_THICK ? s->line[y - FRAME_THICK] : NULL;
   const unsigned char *down = y + FRAME_THICK < h ? s->line[y + FRAME_THICK] : NULL;
   for (int x = 0; x < w;) {
      int c = row[x], end = x;
      while (end < w && row[end] == c)
         end++;
      if (c != background && end - x >= FRAME_RUN) {
         long thin = 0;
         for (int i = x; i < end; i++)
            thin += !(up && down && up[i] == c && down[i] == c);
         count[c].across += thin;
      }
      x = end;
   }
}

int frame_find(BITMAP *s, int background)
{
   const int w = s->w, h = s->h;
   std::vector<FRAME_COUNT> count(256, FRAME_COUNT{0, 0, 0});
   /* runs down are followed a row at a time, one per column */
   std::vector<int> colour(w, -1), length(w, 0), thin(w, 0);
   for (int y = 0; y <= h; y++) {
      const unsigned char *row = y < h ? s->line[y] : NULL;
      for (int x = 0; x < w; x++) {
         int c = row ? row[x] : -1;
         if (c == colour[x]) {
            length[x]++;
            thin[x] += !(x >= FRAME_THICK && x + FRAME_THICK < w && row[x - FRAME_THICK] == c
                         && row[x + FRAME_THICK] == c);
            continue;
         }
         if (colour[x] >= 0 && colour[x] != background && length[x] >= FRAME_RUN)
            count[colour[x]].down += thin[x];
         colour[x] = c;
         length[x] = 1;
         thin[x] = row
                   && !(x >= FRAME_THICK && x + FRAME_THICK < w && row[x - FRAME_THICK] == c
                        && row[x + FRAME_THICK] == c);
      }
      if (row) {
         for (int x = 0; x < w; x++)
            count[row[x]].all++;
         frame_row(s, y, background, count.data());
      }
   }
   /* nearly all of the colour on lines, both ways, at least the sheet's length */
   int best = -1;
   for (int c = 0; c < 256; c++) {
      const FRAME_COUNT &k = count[c];
      if (c == background || k.all < std::max(w, h) || k.across * 5 < k.all || k.down * 5 < k.all
          || (k.across + k.down) * 10 < k.all * 9)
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
 * n pixels: *cell, *gap, the first cell's *start and the *count of cells. */
static int frame_axis(const std::vector<FRAME_LINE> &lines, int n, int *cell, int *gap, int *start,
                      int *count)
{
   if (lines.size() < 2)
      return 1;
   const int pitch = lines[1].start - lines[0].start, size = lines[0].size;
   for (size_t i = 1; i < lines.size(); i++)
      if (lines[i].size != size || lines[i].start - lines[i - 1].start != pitch)
         return 1;
   if (pitch - size < 4)
      return 1;
   *cell = pitch - size;
   *gap = size;
   *start = lines[0].start + size;
   *count = (int)lines.size() - 1;
   /* a sheet may leave out the first line or the last */
   if (lines[0].start >= *cell) {
      *start = lines[0].start - *cell;
      ++*count;
   }
   if (lines.back().start + size + *cell <= n)
      ++*count;
   return 0;
}

int grid_lines(const AUTO_SHEET *sheet, GRID_BLOCK *grid)
{
   if (sheet->frame < 0)
      return 1;
   BITMAP *s = sheet->pixels;
   std::vector<int> across(s->h, 0), down(s->w, 0);
   for (int y = 0; y < s->h; y++)
      for (int x = 0; x < s->w; x++)
         if (s->line[y][x] == sheet->frame) {
            across[y]++;
            down[x]++;
         }
   int w, h, gx, gy, x0, y0, nx, ny;
   if (frame_axis(frame_lines(across, s->w), s->h, &h, &gy, &y0, &ny)
       || frame_axis(frame_lines(down, s->h), s->w, &w, &gx, &x0, &nx))
      return 1;
   *grid = GRID_BLOCK{
       BOX{x0, y0, x0 + nx * (w + gx) - gx - 1, y0 + ny * (h + gy) - gy - 1}, w, h, x0, y0, gx, gy};
   return 0;
}
