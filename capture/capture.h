/* capture.h: the state the capture module shares and its own entry points:
 * the sheet and the names of pictures, the two runs (batch.cpp,
 * session.cpp), the two captures (region.cpp, rectangle.cpp) and picture
 * output (picture.cpp). What grew beside them has a room and a header of
 * its own: cuts/, sheet/, formats/, screen/, index/, platform/. */
#ifndef PLUK_CAPTURE_H
#define PLUK_CAPTURE_H

#include "capture/platform/platform.h"

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#define PREFIX_SIZE 8         /* 7 characters and the terminating zero */
#define TYPE_SIZE 4           /* 3 characters and the terminating zero */
#define NAME_SIZE 16          /* prefix, up to three digits, ".", type, zero */
#define MARK_COLOR 255        /* status text and rubber band */
#define PICTURE_NAME_SIZE 256 /* a name a template gives: one path component and a zero */

struct BOX {
   int left, top, right, bottom; /* inclusive sheet pixels */
};

/* --- start-up ----------------------------------------------------------- */
extern PALETTE source_palette; /* the image's palette, put into every picture (sheet.cpp) */
extern BITMAP *source_bitmap;  /* the loaded image (sheet.cpp) */
extern char result_prefix[PREFIX_SIZE]; /* start of every output name (options.cpp) */
extern char result_type[TYPE_SIZE];     /* extension, which also picks the format (options.cpp) */

struct OPTIONS; /* the command line (options.h) */

/* --- a run with no display (batch.cpp) ------------------------------------- */

/* batch_run: cuts what the cut options of o ask for out of the sheet at
 * path, with no display, or lists them for --list. Returns 0 when every cut was made, -1 after one
 * line when a point or box lies outside the sheet (nothing is written), else the status of the
 * first failure; the pictures written before it stay. */
int batch_run(const char *path, const OPTIONS *o);

/* batch_list: prints "NAME X Y W H" for the inclusive box under the first
 * free name from number *next on, which it then moves past that name, as
 * --list does for every cut; nothing is written. With every name taken,
 * NAME is "-". Returns 0. */
int batch_list(int *next, int left, int top, int right, int bottom);

/* --- a run on the screen (session.cpp) ------------------------------------- */

/* session_run: shows the sheet at path, as o asks, and serves the mouse and keys until
 * Escape or the first capture that fails. Returns 0 or the failure's status. */
int session_run(const char *path, const OPTIONS *o);

/* --- region capture ------------------------------------------------------ */
extern uint64_t *processed; /* one bit per source pixel, rows padded to whole words */
extern BOX clip_box;        /* inclusive box of the selection */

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

/* region_holds: non-zero when the last region_select took the non-zero
 * pixel (x, y) into the table, with that region's box put into box; so a
 * pixel of the region last grown costs no new growth. */
int region_holds(int x, int y, BOX *box);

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
void rectangle_content(int x1, int y1, int x2, int y2, BOX *box);

/* shrink_to_content: writes the tightest box around the non-zero pixels of
 * (x1, y1)-(x2, y2), x1 <= x2 and y1 <= y2; a single pixel is written as it
 * is. Returns 0 without writing when there is nothing, 1 when the clip
 * cannot be made, else save_picture's result. */
int shrink_to_content(int x1, int y1, int x2, int y2);

/* --- picture output ------------------------------------------------------ */

#define MAX_PICTURES 1000

/* What a save_picture wrote: its name, its box in the sheet and, when
 * id_known, the identity of the very file written (platform_identify). */
struct PICTURE {
   char name[PICTURE_NAME_SIZE];
   int x, y, w, h;
   int id_known;
   long long id[FILE_ID_SIZE];
};

/* save_picture: writes clip under the first free name, shows and prints
 * "Wrote: NAME" and keeps what it wrote for picture_last; what follows a
 * write is the run's. Returns 0, -1 when all 1000 names are taken, else the
 * writer's non-zero result. */
int save_picture(BITMAP *clip);

/* picture_last: the picture the latest save_picture wrote, or NULL when none
 * was written since the last call: each picture is handed out once, so that
 * the run can follow every write exactly once. */
const PICTURE *picture_last(void);

/* picture_next_free: the lowest number from n on whose name (put into name,
 * a NAME_SIZE field) has no directory entry, or -1. */
int picture_next_free(int n, char *name);

/* picture_report: shows label and name on the status line, where a write
 * shows "Wrote: " and its name, and prints them as one line on stdout. */
void picture_report(const char *label, const char *name);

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

/* save_picture_as: save_picture under name itself, which is never
 * numbered and never replaces anything: a name taken meanwhile fails the
 * write with "Name taken: NAME". Returns as save_picture, -1 then. */
int save_picture_as(BITMAP *clip, const char *name);

/* picture_skip: in a batch, takes the next free name into name (a
 * NAME_SIZE field) as a write would, with nothing written, for a cut that
 * is the same picture as one written before. Returns 0, or -1 after one
 * line when all are taken. */
int picture_skip(char *name);

/* clip_save: makes the clip of the inclusive box and saves it; under name
 * itself (save_picture_as) unless name is NULL. */
int clip_save(int left, int top, int right, int bottom);
int clip_save_as(int left, int top, int right, int bottom, const char *name);

#endif
