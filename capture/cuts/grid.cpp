/* grid.cpp: the cells of a grid laid over the sheet, whole and in reading
 * order, counted and found one at a time, so that even a grid of one-pixel
 * cells over the largest sheet needs no list of them. */
#include "capture/cuts/cuts.h"

/* How many whole cells of size fit in length from offset on, step apart. */
static int grid_fit(int length, int offset, int size, int step)
{
   return length - offset < size ? 0 : (length - offset - size) / step + 1;
}

long grid_count(const GRID &g, int w, int h, int *across, int *down)
{
   *across = grid_fit(w, g.offset_x, g.w, g.w + g.gap_x);
   *down = grid_fit(h, g.offset_y, g.h, g.h + g.gap_y);
   return (long)*across * *down;
}

CUT_PLACE grid_place(int across, int down, int by_columns, long k)
{
   int col = by_columns ? (int)(k / down) : (int)(k % across);
   int row = by_columns ? (int)(k % down) : (int)(k / across);
   return CUT_PLACE{row, col};
}

void grid_cell(const GRID &g, int across, int down, int by_columns, long k, BOX *cell)
{
   CUT_PLACE place = grid_place(across, down, by_columns, k);
   int col = place.col, row = place.row;
   cell->left = g.offset_x + col * (g.w + g.gap_x);
   cell->top = g.offset_y + row * (g.h + g.gap_y);
   cell->right = cell->left + g.w - 1;
   cell->bottom = cell->top + g.h - 1;
}
