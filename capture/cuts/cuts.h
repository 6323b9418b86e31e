/* cuts.h: every cut of a whole sheet: every region at once (label.cpp, in
 * strips on every core in label_strips.cpp), near
 * ones joined and specks dropped (merge.cpp), the reading order (order.cpp),
 * and the cells of a grid (grid.cpp). */
#ifndef PLUK_CUTS_H
#define PLUK_CUTS_H

#include "capture/capture.h"

#include <vector>

/* --- every region (label.cpp, cuts/merge.cpp, order.cpp) ------------------ */

/* A cut found by the labelling. Its first pixels, in raster order (topmost
 * row, then leftmost) and in column order (leftmost column, then topmost),
 * break ties in the reading order. */
struct CUT {
   BOX box;          /* what a click on its region takes */
   int pixels;       /* pixels of the regions it is made of */
   int row_x, row_y; /* first pixel in raster order */
   int col_x, col_y; /* first pixel in column order */
};

/* label_regions: puts into *cuts one cut for every 8-connected region of
 * non-zero pixels of shape_bitmap, each box what a click on the region
 * takes, in raster order of their first pixels. A sheet with work enough is
 * labelled in strips, one per core the process may use (label_strips.cpp).
 * Returns 0, or 1 with no cuts, after one line on stderr, when the work
 * does not fit in memory. */
int label_regions(std::vector<CUT> *cuts);

/* label_regions_in: label_regions in the given number of strips of rows,
 * each labelled on a thread of its own and joined at their seams; 1 is the
 * single sweep. The same cuts in the same order whatever the number. */
int label_regions_in(std::vector<CUT> *cuts, int strips);

/* cuts_merge: joins any two cuts whose boxes are at most distance columns
 * apart across and at most distance rows apart down (0 when they touch or
 * overlap), into one box around both, until no two are that close. Pixel
 * counts add up; the first pixels are the earlier of the two. */
void cuts_merge(std::vector<CUT> *cuts, int distance);

/* cuts_drop_small: removes the cuts of fewer than min_pixels pixels. */
void cuts_drop_small(std::vector<CUT> *cuts, long min_pixels);

/* cuts_order: puts the cuts in reading order: bands of rows, each read left
 * to right (by_columns: bands of columns, each read top to bottom). */
void cuts_order(std::vector<CUT> *cuts, int by_columns);

/* cuts_order_raster: puts the cuts in raster order of their first pixels,
 * the order label_regions gives them in. */
void cuts_order_raster(std::vector<CUT> *cuts);

/* --- the cells of a grid (grid.cpp) ---------------------------------------- */

/* A grid of cells: the cell's size (w 0 for none), where the first cell
 * starts and the space between cells. */
struct GRID {
   int w, h, offset_x, offset_y, gap_x, gap_y;
};

/* grid_count: the number of whole cells of g inside a w x h sheet, with how
 * many a row and a column hold put into *across and *down. */
long grid_count(const GRID &g, int w, int h, int *across, int *down);

/* grid_cell: puts into *cell the k-th cell of g in reading order: row by
 * row, or column by column for by_columns, of a grid across x down. */
void grid_cell(const GRID &g, int across, int down, int by_columns, long k, BOX *cell);

#endif
