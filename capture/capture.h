/* capture.h: state and entry points shared by the files of the capture
 * module: start-up (main.cpp), loading (load.cpp), the two captures
 * (region.cpp, rectangle.cpp) and picture output (picture.cpp). */
#ifndef PLUK_CAPTURE_H
#define PLUK_CAPTURE_H

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#define PREFIX_SIZE 8   /* 7 characters and the terminating zero */
#define TYPE_SIZE 4     /* 3 characters and the terminating zero */
#define NAME_SIZE 16    /* prefix, up to three digits, ".", type, zero */
#define MARK_COLOR 255  /* status text and rubber band */

enum { BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM };

/* --- start-up ----------------------------------------------------------- */
extern PALETTE source_palette;          /* the image's palette, put into every picture */
extern BITMAP *source_bitmap;           /* the loaded image */
extern char result_prefix[PREFIX_SIZE]; /* start of every output name */
extern char result_type[TYPE_SIZE];     /* extension, which also picks the format */

/* read_arguments: fills result_prefix and result_type from the command line.
 * Returns 0, or -1 after one line on stderr when an argument does not fit. */
int read_arguments(int argc, char **argv);

/* --- loading ------------------------------------------------------------ */
#define LOAD_MAX_SIDE 32767         /* the longest side of a sheet pluk opens */
#define LOAD_MAX_PIXELS (1UL << 28) /* so that a 16384 x 16384 sheet still opens */

/* load_check: reads the header of f, a file in the format that ext names
 * (bmp, pcx, tga, lbm or png, in any case), as the library's reader will,
 * and refuses what is plainly malformed: a size of 0 or beyond the limits,
 * data or chunks past the end of the file, a colour map of more than 256
 * entries, runs past their row, fewer rows than declared. Returns 0 with the
 * declared size in *w and *h, both 0 for a format left to the library, else 1. */
int load_check(FILE *f, const char *ext, int *w, int *h);

/* load_source: reads the image at path into source_bitmap and its palette
 * into source_palette, entries the file does not define zero. The library
 * reads it in a child process, once load_check has passed it. Returns 0, or
 * 1 when the file is refused or the reader fails, crashes, exceeds its
 * limits or sends anything but an image of the declared size. */
int load_source(const char *path);

/* --- exact palette ------------------------------------------------------ */
extern unsigned char exact_palette[PAL_SIZE * 3]; /* the sheet's own entries, red green blue */
extern int exact_palette_known;                   /* set for a palette sheet */

/* palette_learn: reads the palette entries of the palette image at path,
 * undefined ones zero, and keeps them when they agree with the library's
 * six-bit loaded palette. Returns 0 when exact_palette holds them. */
int palette_learn(const char *path, const PALETTE loaded);

/* palette_patch: puts exact_palette into the picture written at path, when
 * it is known. Returns 0, or an error number when the file could not be put
 * right. */
int palette_patch(const char *path);

/* palette_transparent_index: the one index that the sheet's file marks as
 * fully transparent (a palette PNG's tRNS, a GIF's transparent colour), or
 * -1 when it marks none or several. */
int palette_transparent_index(void);

/* --- background ---------------------------------------------------------- */
extern int background;        /* the index that belongs to no picture, 0 unless chosen */
extern BITMAP *shape_bitmap;  /* what captures test: the source with background as 0 */

/* background_use: makes index the background and builds shape_bitmap for the
 * current source_bitmap. Returns 0, or 1 when its copy does not fit in memory. */
int background_use(int index);

/* background_release: frees what background_use made; background is 0 again. */
void background_release(void);

/* background_guess: the background a sheet implies: its single fully
 * transparent index; else an index shared by three of its four corners; else
 * its border's most frequent index, the lower one on a tie. */
int background_guess(void);

/* --- view -------------------------------------------------------------- */
extern int view_x; /* source column at the screen's left edge */
extern int view_y; /* source row at the screen's top edge */

/* view_draw: copies the source image, from the view's corner, to bmp at (0, 0). */
void view_draw(BITMAP *bmp);

/* view_confine: keeps the pointer on the part of the image on the screen,
 * starting at its centre. */
void view_confine(void);

/* view_scroll: moves the view by (dx, dy), never past the image's edges, and
 * redraws the screen. Returns 1 when the view moved, else 0. */
int view_scroll(int dx, int dy);

/* view_key: scrolls for an arrow key (Shift for fine steps), Page Up, Page
 * Down or Home. Returns 1 when the view moved, else 0. */
int view_key(int scancode);

/* view_wheel: scrolls up for positive wheel notches, down for negative. */
int view_wheel(int notches);

/* --- region capture ------------------------------------------------------ */
extern uint64_t *processed; /* one bit per source pixel, rows padded to whole words */
extern int clip_box[4];     /* inclusive box of the selection, indexed by BOX_* */

/* processed_size: bytes of the table for a w x h image. */
size_t processed_size(int w, int h);

/* processed_forget: marks the table as all clear; for a freshly zeroed table. */
void processed_forget(void);

/* capture_region: writes the 8-connected picture under (x, y). Returns
 * save_picture's result, or 1 when the region or its clip does not fit in
 * memory. */
int capture_region(int x, int y);

/* region_select: capture_region without the write: leaves the box of the
 * picture under (x, y) in clip_box, (x, y) alone for a zero pixel. Returns
 * 0, or 1 when the work list ran out of memory. */
int region_select(int x, int y);

/* grow_region: takes every non-zero pixel 8-connected to (x, y) into
 * processed and widens clip_box around them; nothing for a zero pixel. */
void grow_region(int x, int y);

/* --- every region --------------------------------------------------------- */

/* A cut found by the labelling, CUT_SIZE ints in a std::vector<int>: its
 * inclusive box (CUT_LEFT..CUT_BOTTOM line up with BOX_*), the number of
 * pixels of the regions it is made of, and its first pixel in raster order
 * (topmost row, then leftmost) and in column order (leftmost column, then
 * topmost), which break ties in the reading order. */
enum { CUT_LEFT, CUT_TOP, CUT_RIGHT, CUT_BOTTOM, CUT_PIXELS, CUT_ROW_X, CUT_ROW_Y, CUT_COL_X,
       CUT_COL_Y, CUT_SIZE };

/* label_regions: puts into *cuts one cut for every 8-connected region of
 * non-zero pixels of shape_bitmap, each box what a click on the region
 * takes, in raster order of their first pixels. Returns 0, or 1 with no
 * cuts, after one line on stderr, when the work does not fit in memory. */
int label_regions(std::vector<int> *cuts);

/* cuts_merge: joins any two cuts whose boxes are at most distance columns
 * apart across and at most distance rows apart down (0 when they touch or
 * overlap), into one box around both, until no two are that close. Pixel
 * counts add up; the first pixels are the earlier of the two. */
void cuts_merge(std::vector<int> *cuts, int distance);

/* cuts_drop_small: removes the cuts of fewer than min_pixels pixels. */
void cuts_drop_small(std::vector<int> *cuts, long min_pixels);

/* cuts_order: puts the cuts in reading order: bands of rows, each read left
 * to right (by_columns: bands of columns, each read top to bottom). */
void cuts_order(std::vector<int> *cuts, int by_columns);

/* --- rectangle capture --------------------------------------------------- */

/* capture_rectangle: rubber band anchored at the source pixel (x, y) while a
 * button is held.
 * Returns 0 when cancelled or empty, else shrink_to_content's result. */
int capture_rectangle(int x, int y);

/* rectangle_content: puts into box the tightest box around the non-zero
 * pixels of (x1, y1)-(x2, y2), x1 <= x2 and y1 <= y2; with none, box stays
 * inverted: left x2, top y2, right x1, bottom y1. */
void rectangle_content(int x1, int y1, int x2, int y2, int box[4]);

/* shrink_to_content: writes the tightest box around the non-zero pixels of
 * (x1, y1)-(x2, y2), x1 <= x2 and y1 <= y2; a single pixel is written as it
 * is. Returns 0 without writing when there is nothing, 1 when the clip
 * cannot be made, else save_picture's result. */
int shrink_to_content(int x1, int y1, int x2, int y2);

/* --- picture output ------------------------------------------------------ */

/* save_picture: writes clip under the first free name. Returns 0, -1 when
 * all 1000 names are taken, else the writer's non-zero result. */
int save_picture(BITMAP *clip);

/* picture_batch: on, each save_picture looks for a free name from the one
 * after the last it wrote rather than from 0, for a batch of cuts in which
 * pluk alone adds names: the ones below stay taken, and the search no longer
 * costs a test of every picture already written. All of the batch's
 * pictures are staged in one private directory, which turning it off (or on
 * again) removes; it is looked up from the current folder, so the batch
 * stays in one. Off, as at start-up, every save looks from 0, so that a gap
 * a user leaves between two clicks is filled. */
void picture_batch(int on);

/* picture_name: the output name for number n, in a NAME_SIZE field. */
void picture_name(char *name, int n);

/* clip_save: makes the clip of the inclusive box and saves it. */
int clip_save(int left, int top, int right, int bottom);

#endif
