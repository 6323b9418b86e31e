/* capture.h: state and entry points shared by the files of the capture
 * module: start-up (main.cpp), loading (load.cpp), the two captures
 * (region.cpp, rectangle.cpp) and picture output (picture.cpp). */
#ifndef PLUK_CAPTURE_H
#define PLUK_CAPTURE_H

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

/* picture_name: the output name for number n, in a NAME_SIZE field. */
void picture_name(char *name, int n);

/* clip_save: makes the clip of the inclusive box and saves it. */
int clip_save(int left, int top, int right, int bottom);

#endif
