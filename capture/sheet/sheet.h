/* sheet.h: the sheet in memory: opened and closed (sheet.cpp), read without
 * trusting it (load.cpp), its exact palette (palette.cpp) and its
 * background (background.cpp). */
#ifndef PLUK_SHEET_H
#define PLUK_SHEET_H

#include "capture/capture.h"

/* --- the sheet both kinds of run work on (sheet.cpp) ----------------------- */

/* sheet_open: loads the sheet at path with its exact palette. Returns 0, or
 * -2 after "Could not read bitmap". */
int sheet_open(const char *path);

/* sheet_ready: chooses the loaded sheet's background, bg as --bg gives it
 * (printing "Background: N" for BG_AUTO), and makes the table of processed
 * elements. Returns 0; -4 after the table's message; 1 when the
 * background's copy does not fit. */
int sheet_ready(int bg);

/* sheet_transparent: once the background is chosen, makes every picture
 * after mark it fully transparent (palette_transparent_use), and says once
 * on stderr when the pictures' type cannot carry it. */
void sheet_transparent(void);

/* sheet_close: releases what sheet_open made. */
void sheet_close(void);

/* --- the sheet as a PNG (atlas.cpp) ---------------------------------------- */

/* atlas_write: writes the loaded sheet at path as a palette PNG with its
 * indices, its exact palette and the transparency pictures mark, replacing
 * what path holds in one step (never half a file). Returns 0, or -1 after
 * one line when path is the sheet itself (sheet_path) or the write fails. */
int atlas_write(const char *path, const char *sheet_path);

/* --- loading ------------------------------------------------------------ */
#define LOAD_MAX_SIDE 32767         /* the longest side of a sheet pluk opens */
#define LOAD_MAX_PIXELS (1UL << 28) /* so that a 16384 x 16384 sheet still opens */

/* load_check: reads the header of f, a file in the format that ext names
 * (bmp, pcx, tga, lbm, png or gif, in any case), as the library's reader will,
 * and refuses what is plainly malformed: a size of 0 or beyond the limits,
 * data or chunks past the end of the file, a colour map of more than 256
 * entries, runs past their row, fewer rows than declared. It gives up, and
 * refuses, after 4 s. Returns 0 with the declared size in *w and *h, both 0
 * for a format no reader is given, else 1. */
int load_check(FILE *f, const char *ext, int *w, int *h);

/* load_source: reads the image at path into source_bitmap and its palette
 * into source_palette, entries the file does not define zero. The file is
 * opened once, by its own name ('#' has no meaning), and only when it is a
 * regular file; the library's reader for its extension reads that same
 * open file in a child process, once load_check has passed it. The file
 * stays open for load_stream. The check and the wait for the child give up
 * while *give_up is set: the screen's Escape key, or NULL for a run with no
 * display. Returns 0, or 1 when the file is refused, the reader fails,
 * crashes, exceeds its limits or sends anything but an image of the
 * declared size, or give_up is set meanwhile. */
int load_source(const char *path, const volatile char *give_up);

/* load_release: gives back the memory of the rows of a bitmap load_source
 * made, whose first row was at rows, once that bitmap has been destroyed:
 * destroy_bitmap frees the record alone. Nothing happens for other rows. */
void load_release(unsigned char *rows);

/* load_want_clear: on, each load_source of a true-colour PNG also keeps
 * its pixels of alpha 0, taken from the file before its colours are fitted
 * to a palette, for load_take_clear. */
void load_want_clear(int on);

/* load_take_clear: the pixels of alpha 0 of the sheet last loaded, 1 each in
 * an 8-bit bitmap the caller destroys, or NULL when there are none to give. */
BITMAP *load_take_clear(void);

struct CHECK; /* what the check of a file found in it (formats/formats.h) */

/* load_stream: the file that load_source read from path, handed to the
 * caller, who closes it, with what its check found in *found (found may be
 * NULL); for another path, that path opened the same way (regular files
 * only, never waiting) and checked. NULL when it cannot be opened or its
 * check refuses it. */
FILE *load_stream(const char *path, CHECK *found);

/* --- exact palette ------------------------------------------------------ */
extern unsigned char exact_palette[PAL_SIZE * 3]; /* the sheet's own entries, red green blue */
extern int exact_palette_known;                   /* set for a palette sheet */

/* palette_learn: reads the palette entries of the palette image at path,
 * undefined ones zero (a grey TGA's are the ramp i, i, i), from the file
 * load_source read (load_stream), and keeps them when they agree with the
 * library's six-bit loaded palette, together with the transparency the file
 * gives its entries (a PNG's tRNS, a GIF's transparent index). Returns 0
 * when exact_palette holds them. */
int palette_learn(const char *path, const PALETTE loaded);

/* palette_patch: puts exact_palette into the picture written at path, when
 * it is known, and into a PNG picture the sheet's transparency as a tRNS
 * chunk. Returns 0, or an error number when the file could not be put
 * right. */
int palette_patch(const char *path);

/* palette_patch_as: the same for a picture at path in the format that type
 * (an extension) names, for a path that has none. */
int palette_patch_as(const char *path, const char *type);

/* palette_patch_memory: the same for a picture of type (an extension) that
 * is still all in memory, size bytes at data. Returns as palette_patch. */
int palette_patch_memory(unsigned char *data, size_t size, const char *type);

/* palette_transparent_index: the one index that the sheet's file marks as
 * fully transparent (a palette PNG's tRNS, a GIF's transparent colour), or
 * -1 when it marks none or several. */
int palette_transparent_index(void);

/* palette_transparent_use: with index 0 to 255, every picture written after
 * marks index fully transparent, where its format holds it (a PNG's tRNS,
 * a GIF's transparent colour), whatever the sheet marks; no index and no
 * entry changes. With -1, pictures mark what the sheet marks again. */
void palette_transparent_use(int index);

/* palette_picture_transparent: the one index a picture marks fully
 * transparent: the one palette_transparent_use gave, else
 * palette_transparent_index(). */
int palette_picture_transparent(void);

/* --- background ---------------------------------------------------------- */
extern int background;       /* the index that belongs to no picture, 0 unless chosen */
extern BITMAP *shape_bitmap; /* what captures test: the source with background as 0 */

/* background_use: makes index the background and builds shape_bitmap for the
 * current source_bitmap. Returns 0, or 1 when its copy does not fit in memory. */
int background_use(int index);

/* background_release: frees what background_use made; background is 0 again. */
void background_release(void);

/* background_guess: the background a sheet implies: its single fully
 * transparent index; else an index shared by three of its four corners; else
 * its border's most frequent index, the lower one on a tie. */
int background_guess(void);

/* background_edges: the background the edges of s imply: an index shared by
 * three of its four corners, else its border's most frequent index, the
 * lower one on a tie. */
int background_edges(BITMAP *s);

#endif
