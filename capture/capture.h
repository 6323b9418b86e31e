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

#define PREFIX_SIZE 8  /* 7 characters and the terminating zero */
#define TYPE_SIZE 4    /* 3 characters and the terminating zero */
#define NAME_SIZE 16   /* prefix, up to three digits, ".", type, zero */
#define MARK_COLOR 255 /* status text and rubber band */

enum { BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM };

/* --- start-up ----------------------------------------------------------- */
extern PALETTE source_palette;          /* the image's palette, put into every picture */
extern BITMAP *source_bitmap;           /* the loaded image */
extern char result_prefix[PREFIX_SIZE]; /* start of every output name */
extern char result_type[TYPE_SIZE];     /* extension, which also picks the format */

/* read_arguments: fills result_prefix and result_type from the command line.
 * Returns 0, or -1 after one line on stderr when an argument does not fit. */
int read_arguments(int argc, char **argv);

/* --- the command line (options.cpp) --------------------------------------- */
enum { ASK_KIND, ASK_X, ASK_Y, ASK_W, ASK_H, ASK_SIZE }; /* a --at or --rect, ASK_SIZE ints */
enum { ASK_AT, ASK_RECT };                               /* its ASK_KIND */
enum { GRID_W, GRID_H, GRID_OFFSET_X, GRID_OFFSET_Y, GRID_GAP_X, GRID_GAP_Y, GRID_SIZE };
#define BG_AUTO 256 /* --bg auto */
#define ZOOM_MAX 8

extern std::vector<int> option_asks; /* --at and --rect, ASK_SIZE ints each, in order */
extern int option_all;               /* --all */
extern int option_grid[GRID_SIZE];   /* --grid W and H (0 without it), offset and gap */
extern int option_keep_empty;        /* --keep-empty */
extern int option_merge;             /* --merge distance, -1 for none */
extern long option_min_pixels;       /* --min-pixels, 0 for none */
extern int option_by_columns;        /* --order cols */
extern int option_list;              /* --list */
extern int option_bg;                /* --bg index or BG_AUTO, -1 for the default 0 */
extern const char *option_meta;      /* --meta FILE, or NULL */
extern int option_zoom;              /* --zoom, 1 to ZOOM_MAX */
extern int option_preview;           /* --preview */

/* options_read: reads the options wherever they stand in argv and gathers
 * argv[0] and the positional arguments, in order, into *positional.
 * Returns 0 to go on, 1 once --help or --version has been answered, or -1
 * after one line on stderr naming the option that is wrong. */
int options_read(int argc, char **argv, std::vector<char *> *positional);

/* options_batch: non-zero when a cut option asks for a run with no display. */
int options_batch(void);

/* options_usage: the three usage lines, on stdout. */
void options_usage(void);

/* --- the keys of the screen (keys.cpp) ------------------------------------- */

/* options_help_keys: what the mouse and every key do on the screen, for
 * --help, from the same table as the help panel. */
void options_help_keys(void);

/* keys_help: shows the panel of keys over the sheet until a key, button or
 * wheel turn, which only closes it: a key is waited for until it is up, a
 * button until every button is. Repeats of opener, the key that opened it,
 * held since, are not a key. Without room for the panel nothing is shown. */
void keys_help(int opener);

/* --- the sheet both kinds of run work on (sheet.cpp) ----------------------- */

/* sheet_open: loads the sheet at path with its exact palette, opens the
 * index of cuts (index_open), chooses its background (printing
 * "Background: N" for --bg auto) and makes the table of processed elements.
 * Returns 0; -2 after "Could not read bitmap"; -1 when the index is refused;
 * -4 after the table's message; 1 when the background's copy does not fit. */
int sheet_open(const char *path);

/* sheet_close: releases what sheet_open made. */
void sheet_close(void);

/* --- a run with no display (batch.cpp) ------------------------------------- */

/* batch_run: cuts what the cut options ask for out of the sheet at path,
 * with no display. Returns 0 when every cut was made, -1 after one line when
 * a point or box lies outside the sheet (nothing is written), else the
 * status of the first failure; the pictures written before it stay. */
int batch_run(const char *path);

/* --- a run on the screen (session.cpp) ------------------------------------- */

/* session_run: shows the sheet at path and serves the mouse and keys until
 * Escape or the first capture that fails. Returns 0 or the failure's status. */
int session_run(const char *path);

/* --- loading ------------------------------------------------------------ */
#define LOAD_MAX_SIDE 32767         /* the longest side of a sheet pluk opens */
#define LOAD_MAX_PIXELS (1UL << 28) /* so that a 16384 x 16384 sheet still opens */

/* load_check: reads the header of f, a file in the format that ext names
 * (bmp, pcx, tga, lbm, png or gif, in any case), as the library's reader will,
 * and refuses what is plainly malformed: a size of 0 or beyond the limits,
 * data or chunks past the end of the file, a colour map of more than 256
 * entries, runs past their row, fewer rows than declared. It gives up, and
 * refuses, after 4 s or while Escape is held. Returns 0 with the declared
 * size in *w and *h, both 0 for a format no reader is given, else 1. */
int load_check(FILE *f, const char *ext, int *w, int *h);

/* load_source: reads the image at path into source_bitmap and its palette
 * into source_palette, entries the file does not define zero. The file is
 * opened once, by its own name ('#' has no meaning), and only when it is a
 * regular file; the library's reader for its extension reads that same
 * open file in a child process, once load_check has passed it. The file
 * stays open for load_stream. Returns 0, or 1 when the file is refused, the
 * reader fails, crashes, exceeds its limits or sends anything but an image
 * of the declared size, or Escape is held meanwhile. */
int load_source(const char *path);

/* --- GIF --------------------------------------------------------------- */

/* load_gif: the library's reader for "gif", registered with
 * register_bitmap_file_type: an 8-bit bitmap of the logical screen with the
 * first frame on it, uncovered pixels the transparent index (else 0), and
 * the colour table the frame uses in pal, six bits a channel, entries past
 * the table zero. Returns NULL on any error of the file: truncated data,
 * codes past the decoder's table, no frame or no colour table. */
BITMAP *load_gif(const char *path, RGB *pal);

/* save_gif: the library's writer for "gif": an 8-bit bmp as one frame with
 * all 256 entries of pal, and a graphic control block with the sheet's
 * transparent index (palette_transparent_index) when there is one. Returns
 * 0, or 1 when bmp is not 8-bit or the file cannot be written. */
int save_gif(const char *path, BITMAP *bmp, const RGB *pal);

/* load_stream: the file that load_source read from path, handed to the
 * caller, who closes it; for another path, that path opened the same way
 * (regular files only, never waiting). NULL when it cannot be opened. */
FILE *load_stream(const char *path);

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

/* --- view (view.cpp) ------------------------------------------------------- */
extern int view_x;    /* source column at the screen's left edge */
extern int view_y;    /* source row at the screen's top edge */
extern int view_zoom; /* screen pixels a side of one sheet pixel, 1 to ZOOM_MAX */

/* view_open: a view of screen_w x screen_h screen pixels at zoom (1 to
 * ZOOM_MAX), at the sheet's top-left. */
void view_open(int screen_w, int screen_h, int zoom);

/* view_close: frees the room a zoomed view was drawn in. */
void view_close(void);

/* view_sheet_x, view_sheet_y: the sheet column or row that screen column sx
 * or row sy shows. */
int view_sheet_x(int sx);
int view_sheet_y(int sy);

/* view_box_screen: puts into out the screen pixels, inclusive and not
 * clipped to the screen, that the blocks of the sheet box cover. */
void view_box_screen(const int box[4], int out[4]);

/* view_shown: puts into box the sheet pixels of which the screen shows at
 * least one screen pixel. */
void view_shown(int box[4]);

/* view_draw: draws the view, zoomed, to bmp at (0, 0); only the part the
 * sheet covers is drawn. */
void view_draw(BITMAP *bmp);

/* view_confine: keeps the pointer on the part of the screen the sheet
 * covers, starting at its centre. */
void view_confine(void);

/* view_move: puts the view's corner at sheet pixel (x, y), never past the
 * sheet's edges, and draws nothing. Returns 1 when the view moved, else 0. */
int view_move(int x, int y);

/* view_scroll: moves the view by (dx, dy) sheet pixels, never past the
 * sheet's edges, and redraws the screen. Returns 1 when the view moved. */
int view_scroll(int dx, int dy);

/* view_zoom_at: sets the zoom (clamped to 1..ZOOM_MAX) and moves the view so
 * that the sheet pixel under screen pixel (sx, sy) stays there, as far as
 * the sheet's edges let it; draws nothing. Returns 1 when the zoom changed. */
int view_zoom_at(int zoom, int sx, int sy);

/* view_zoom_to: view_zoom_at the pointer, then redraws the screen. Returns
 * 1 when the zoom changed. */
int view_zoom_to(int zoom);

/* view_key: scrolls for an arrow key (Shift for fine steps), Page Up, Page
 * Down or Home, by the screen steps divided by the zoom. Returns 1 when the
 * view moved, else 0. */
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

/* region_holds: non-zero when the last region_select took the non-zero
 * pixel (x, y) into the table, with that region's box put into box; so a
 * pixel of the region last grown costs no new growth. */
int region_holds(int x, int y, int box[4]);

/* grow_region: takes every non-zero pixel 8-connected to (x, y) into
 * processed and widens clip_box around them; nothing for a zero pixel. */
void grow_region(int x, int y);

/* --- every region --------------------------------------------------------- */

/* A cut found by the labelling, CUT_SIZE ints in a std::vector<int>: its
 * inclusive box (CUT_LEFT..CUT_BOTTOM line up with BOX_*), the number of
 * pixels of the regions it is made of, and its first pixel in raster order
 * (topmost row, then leftmost) and in column order (leftmost column, then
 * topmost), which break ties in the reading order. */
// clang-format off
enum { CUT_LEFT, CUT_TOP, CUT_RIGHT, CUT_BOTTOM, CUT_PIXELS, CUT_ROW_X, CUT_ROW_Y, CUT_COL_X,
       CUT_COL_Y, CUT_SIZE };
// clang-format on

/* label_regions: puts into *cuts one cut for every 8-connected region of
 * non-zero pixels of shape_bitmap, each box what a click on the region
 * takes, in raster order of their first pixels. A sheet large enough is
 * labelled in strips, one per core the process may use. Returns 0, or 1
 * with no cuts, after one line on stderr, when the work does not fit in
 * memory. */
int label_regions(std::vector<int> *cuts);

/* label_regions_in: label_regions in the given number of strips of rows,
 * each labelled on a thread of its own and joined at their seams; 1 is the
 * single sweep. The same cuts in the same order whatever the number. */
int label_regions_in(std::vector<int> *cuts, int strips);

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

/* --- marks over the view (marks.cpp) -------------------------------------- */

/* marks_start: no marks shown yet; the preview on when preview is non-zero. */
void marks_start(int preview);

/* marks_close: frees the labelling the outlines kept. */
void marks_close(void);

/* marks_hide: takes the marks off the screen, for a caller about to draw on
 * it; the next marks_show takes the screen as it is then. */
void marks_hide(void);

/* marks_show: draws the marks that are on for the pointer and view of now:
 * the preview when no button is held, the outlines, the panel on top. With
 * none on and none shown it does nothing. */
void marks_show(void);

/* marks_moved: non-zero when the preview is on and the pointer has moved to
 * another sheet pixel than the one it was found for. */
int marks_moved(void);

/* marks_follow: once the pointer rests, moves the preview to the box a left
 * click there would take, redrawing only when that box changed; returns at
 * once, having moved nothing, when a button, key or Escape comes first. */
void marks_follow(void);

/* marks_preview_toggle, marks_outlines_toggle: turn the preview or the
 * outlines on or off and redraw. The regions are labelled when outlines are
 * first asked for; without memory for them they stay off, after a line on
 * stderr. */
void marks_preview_toggle(void);
void marks_outlines_toggle(void);

/* marks_cover: shows panel (NULL for none) centred on top of the marks; the
 * preview stays away while it is shown. */
void marks_cover(BITMAP *panel);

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

extern int picture_dry_run; /* --list: print what would be written, write nothing */

/* save_picture: writes clip under the first free name. Returns 0, -1 when
 * all 1000 names are taken, else the writer's non-zero result. */
int save_picture(BITMAP *clip);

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

/* clip_save: makes the clip of the inclusive box and saves it. */
int clip_save(int left, int top, int right, int bottom);

/* --- the index of cuts (index.cpp) ----------------------------------------- */

/* index_open: with --meta FILE, reads FILE as it stands before anything is
 * cut, for the sheet at sheet_path; nothing is written. A missing or empty
 * FILE is an empty index. Returns 0 (at once without --meta), or -1 after one
 * line when FILE's extension is neither .json nor .csv (any case), its folder
 * is missing, FILE cannot be read or is no whole index of its format, its
 * meta.image names another sheet, or a JSON index could not hold the names. */
int index_open(const char *sheet_path);

/* index_add: puts the picture name, cut from the box x, y, w, h of the sheet,
 * into FILE, replacing an entry of that name and taking its place at the end;
 * under the lock beside FILE, the entries FILE holds now are read, merged and
 * renamed over it whole. Returns 0 (at once without an index or for --list),
 * else the error number of the failure, or 1 when FILE is no longer an index
 * of this sheet, after "Could not write index"; FILE is then as it was. */
int index_add(const char *name, int x, int y, int w, int h);

/* index_drop: takes the entry of the picture name out of FILE, in the same
 * locked rewrite; nothing is written when FILE has no such entry. Returns as
 * index_add does. */
int index_drop(const char *name);

/* index_close: forgets the index; index_add and index_drop do nothing until
 * the next index_open. */
void index_close(void);

/* --- undo of the last cuts (undo.cpp) --------------------------------------- */

/* undo_note: remembers the picture just published under name from the
 * staged path written, which is still its own entry, so that undo_last can
 * tell whether name still holds that very file. */
void undo_note(const char *name, const char *written);

/* undo_last: removes the latest picture of this run still remembered, only
 * when it is the very file written, reports "Removed: NAME" and drops its
 * entry from the index of cuts; else removes nothing and reports "Kept:
 * NAME". Either way the picture is forgotten; with none left it does
 * nothing. Returns 0, or index_drop's failure. */
int undo_last(void);

/* undo_forget: forgets every picture remembered. */
void undo_forget(void);

#endif
