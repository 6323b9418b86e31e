/* auto.h: finding how a whole sheet is laid out (its background, a frame
 * colour, grid blocks and free sprites), so that every sprite is cut the way
 * a person would mark it. The finder reads an 8-bit sheet and the facts the
 * file gives; it changes no pixel and writes nothing. */
#ifndef PLUK_CUTS_AUTO_H
#define PLUK_CUTS_AUTO_H

#include <allegro.h>

#include <vector>

#ifndef PLUK_CUT_RECORDS
#define PLUK_CUT_RECORDS
/* An inclusive box of sheet pixels. */
struct BOX {
   int left, top, right, bottom;
};

/* One cut: its box, the pixels of the regions it is made of, and its first
 * pixel in raster order and in column order, which break ties in order. */
struct CUT {
   BOX box;
   int pixels;
   int row_x, row_y, col_x, col_y;
};
#endif

/* A block of the sheet cut as a grid: whole cells of w x h, the first at
 * (offset_x, offset_y), gap_x and gap_y between them, inside area. */
struct GRID_BLOCK {
   BOX area;
   int w, h, offset_x, offset_y, gap_x, gap_y;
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

/* auto_grid: the one grid that best tiles the whole sheet, from its lines,
 * its empty rows and columns or its repeats, for a cut of every cell.
 * Returns 0 with it in *grid, 1 when the sheet shows none, 2 when the work
 * does not fit in memory (after one line on stderr). */
int auto_grid(BITMAP *sheet, const AUTO_FACTS *facts, GRID_BLOCK *grid);

/* --- between the files of the finder ------------------------------------- */

/* The sheet as the finder sees it. */
struct AUTO_SHEET {
   BITMAP *pixels;  /* the sheet's own indices */
   BITMAP *content; /* 1 where a pixel belongs to a sprite, else 0 */
   BITMAP *clear;   /* the pixels of alpha 0 that are background, or NULL */
   int background;  /* as in AUTO_LAYOUT */
   int frame;
};

/* cuts_label: every 8-connected region of content's non-zero pixels, in
 * raster order of their first pixels. Returns 0, or 1 after one line. */
int cuts_label(BITMAP *content, std::vector<CUT> *cuts);

/* cuts_join: makes a the cut around a and b. */
void cuts_join(CUT *a, const CUT *b);

/* group_inside: joins every cut whose box lies wholly inside another's. */
void group_inside(std::vector<CUT> *cuts);

/* group_rows: within each band of rows between empty rows, joins small
 * pieces to the piece they overlap in columns, above or below. */
void group_rows(std::vector<CUT> *cuts);

/* group_specks: joins the cuts that are tiny beside the sheet's sprites to
 * the nearest sprite close by; a tiny one far from every sprite stays when
 * it could be a small sprite of its own and is dropped when it is a dot. */
void group_specks(std::vector<CUT> *cuts);

/* frame_find: the colour, besides the background, whose pixels nearly all
 * form long thin straight lines both across and down, or -1. */
int frame_find(BITMAP *pixels, int background);

/* grid_lines: the grid that lines of colour (-1: the colour that fills
 * nearly all of the most rows) across and down the whole sheet draw, cells
 * between them. Returns 0 with it in *grid and the colour in *found, else 1. */
int grid_lines(const AUTO_SHEET *sheet, int colour, GRID_BLOCK *grid, int *found);

/* grid_repeats: the grid of touching sprites inside box, where the sheet
 * repeats itself at the cell's pitch. Returns 0 with it in *grid, else 1. */
int grid_repeats(const AUTO_SHEET *sheet, const BOX *box, GRID_BLOCK *grid);

/* grid_gaps: the blocks of cuts (sprites already whole) that sit one to a
 * cell of a regular grid, found from the empty rows and columns between them. */
void grid_gaps(const AUTO_SHEET *sheet, const std::vector<CUT> &cuts,
               std::vector<GRID_BLOCK> *grids);

/* grid_strip: a strip of square frames (one side a whole number of times
 * the other) whose sprites come in pieces: every cut is a small part of
 * one frame and some frame holds more than one. Returns 0 with it in *grid, else 1. */
int grid_strip(const AUTO_SHEET *sheet, const std::vector<CUT> &cuts, GRID_BLOCK *grid);

/* grid_cells: the cells of grid that hold content, whole, as cuts. Inside a
 * cell the frame colour is content too, unless it fills the cell. */
void grid_cells(const AUTO_SHEET *sheet, const GRID_BLOCK *grid, std::vector<CUT> *cuts);

#endif
