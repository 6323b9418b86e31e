/* cuts.h: every cut of a whole sheet: every region at once (label.cpp, in
 * strips on every core in label_strips.cpp), near
 * ones joined and specks dropped (merge.cpp), the reading order (order.cpp),
 * the cells of a grid (grid.cpp), and the layout of a sheet found with no
 * number given by hand (auto.cpp and the files of auto.h). */
#ifndef PLUK_CUTS_H
#define PLUK_CUTS_H

#include "capture/capture.h"

#include <string>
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

/* cuts_bands: the band of each cut, in the cuts' own order, counted from 0
 * down the sheet (across it when by_columns): the bands cuts_order reads the
 * cuts by, which --anim makes its animations of. */
std::vector<int> cuts_bands(const std::vector<CUT> &cuts, int by_columns);

/* Where a cut stands among the others: the row and the column of its grid
 * cell, or for every region its reading-order band and its place in that
 * band (a band of rows is a row; read by columns, a band is a column). Both
 * -1 for a cut of --at or --rect, which has no rows. */
struct CUT_PLACE {
   int row, col;
};

/* cuts_places: the place of each of cuts, put in reading order by
 * cuts_order with by_columns: its band (cuts_bands) and how many cuts of
 * its band come before it. */
std::vector<CUT_PLACE> cuts_places(const std::vector<CUT> &cuts, int by_columns);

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

/* --- the layout of a sheet (auto.cpp) -------------------------------------- */

/* A block of the sheet cut as a grid: the whole cells of grid inside area. */
struct GRID_BLOCK {
   BOX area;  /* from the first cell's corner to the last cell's */
   GRID grid; /* the cells, offset from the sheet's corner */
};

/* What the file and the command line already say. */
struct AUTO_FACTS {
   int transparent; /* the one index the file marks fully transparent, or -1 */
   int background;  /* an index forced by hand, or -1 to find one */
   int frame;       /* a frame colour named by hand, or -1 to find one */
   BITMAP *clear;   /* 1 where a true-colour sheet's pixel had alpha 0, or NULL */
};

/* What was found: the cuts are grid cells and free sprites together. */
struct AUTO_LAYOUT {
   int background;                /* the index that belongs to no sprite */
   int frame;                     /* the colour of lines and boxes around sprites, or -1 */
   std::vector<GRID_BLOCK> grids; /* the blocks cut as grids, top to bottom */
   std::vector<CUT> cuts;         /* every cut, in reading order */
};

/* auto_find: finds the layout of sheet, an 8-bit bitmap, and every cut in
 * reading order (by_columns: column order). Returns 0, or 1 after one line
 * on stderr when the work does not fit in memory; layout is then empty. */
int auto_find(BITMAP *sheet, const AUTO_FACTS *facts, int by_columns, AUTO_LAYOUT *layout);

/* auto_grid: the grid of the largest block auto_find finds, for a cut of
 * every cell of the sheet, and the background found with it. Returns 0 with
 * them in *grid and *bg, 1 when the sheet shows no grid, 2 when the
 * work does not fit in memory (after one line on stderr). */
int auto_grid(BITMAP *sheet, const AUTO_FACTS *facts, GRID *grid, int *bg);

/* grid_place: the row and column of the k-th cell that grid_cell gives. */
CUT_PLACE grid_place(int across, int down, int by_columns, long k);

/* --- pictures cut twice (same.cpp) ----------------------------------------- */

/* same_find: for each box of source_bitmap in boxes, the place in boxes of
 * the first earlier box whose picture is the same (same size, same indices)
 * into *same, or -1 for the first of its kind. */
void same_find(const std::vector<BOX> &boxes, std::vector<long> *same);

/* --- the names of cuts (names.cpp) ----------------------------------------- */

#define NAMES_MAX_BYTES 255 /* one path component */

/* What a name template may say of one cut: its number in the run (from 0),
 * its place, its box, and its animation and frame. */
struct NAME_FIELDS {
   long n;
   CUT_PLACE place;
   BOX box;
   std::string anim; /* its animation */
   int frame;        /* its place in it */
};

/* names_check: 0 when tmpl is a template --name takes: text and fields
 * {n} {row} {col} {x} {y} {w} {h} {anim} {frame}, each number with an
 * optional :0N (N 1 to 9), no '/'; else -1 after one line. */
int names_check(const char *tmpl);

/* names_uses_place: non-zero when the checked tmpl has a field of the
 * cut's place: {row}, {col}, {anim} or {frame}. */
int names_uses_place(const char *tmpl);

/* names_make: the name tmpl gives the cut of f, the type's extension added,
 * into *name. Returns 0, or -1 after one line when it is longer than one
 * path component may be. */
int names_make(const char *tmpl, const NAME_FIELDS &f, const char *type, std::string *name);

/* names_fit: the name of a line of --names, the type's extension added,
 * into *name. Returns 0, or -1 after one line when the line is empty, holds
 * a '/' or is too long. */
int names_fit(const std::string &line, const char *type, std::string *name);

/* names_read: the lines of the file at path into *lines, a CR before each
 * line's end dropped. Returns 0, or -1 after one line when it cannot be
 * read. */
int names_read(const char *path, std::vector<std::string> *lines);

#endif
