/* auto.h: what the files of the layout finder (auto.cpp, frame.cpp,
 * grid_find.cpp, group.cpp) share; the runs call it through cuts.h. */
#ifndef PLUK_CUTS_AUTO_H
#define PLUK_CUTS_AUTO_H

#include "capture/cuts/cuts.h"

#include <vector>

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
