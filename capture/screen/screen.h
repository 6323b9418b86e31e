/* screen.h: what only a run on the screen has: the view and its zoom
 * (view.cpp), the marks over it (marks.cpp), the table of keys and their
 * help (keys.cpp) and undo (undo.cpp). */
#ifndef PLUK_SCREEN_H
#define PLUK_SCREEN_H

#include "capture/capture.h"
#include "capture/cuts/cuts.h"

#include <vector>

/* --- view (view.cpp) ------------------------------------------------------- */
#define ZOOM_MAX 8    /* the largest zoom, --zoom's too */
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
void view_box_screen(const BOX &box, BOX *out);

/* view_shown: puts into box the sheet pixels of which the screen shows at
 * least one screen pixel. */
void view_shown(BOX *box);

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

/* marks_layout_toggle: turns on or off the outlines of cuts, the cuts the
 * layout of the sheet gives (c), drawn as the outlines of every region are;
 * cuts must last while they are shown, and NULL turns them off. */
void marks_layout_toggle(const std::vector<CUT> *cuts);

/* marks_layout_shown: non-zero while the layout's outlines are on. */
int marks_layout_shown(void);

/* marks_cover: shows panel (NULL for none) centred on top of the marks; the
 * preview stays away while it is shown. */
void marks_cover(BITMAP *panel);

/* --- the keys of the screen (keys.cpp) ------------------------------------- */

/* options_help_keys: what the mouse and every key do on the screen, for
 * --help, from the same table as the help panel. */
void options_help_keys(void);

/* what a key asks of the session (keys_action) */
enum {
   KEYS_NONE,
   KEYS_VIEW,
   KEYS_ZOOM_IN,
   KEYS_ZOOM_OUT,
   KEYS_ZOOM_TO,
   KEYS_PREVIEW,
   KEYS_OUTLINES,
   KEYS_LAYOUT,
   KEYS_LAYOUT_WRITE,
   KEYS_UNDO,
   KEYS_HELP,
   KEYS_QUIT
};

/* keys_action: what the key k, as readkey gives it, asks for in the table:
 * KEYS_VIEW for one the table does not name, which the view may know. The
 * letters and digits are told by their keys, so Shift and Caps Lock don't
 * matter. */
int keys_action(int k);

/* keys_help: shows the panel of keys over the sheet until a key, button or
 * wheel turn, which only closes it: a key is waited for until it is up, a
 * button until every button is. Repeats of opener, the key that opened it,
 * held since, are not a key. Without room for the panel nothing is shown. */
void keys_help(int opener);

/* --- undo of the last cuts (undo.cpp) --------------------------------------- */

/* undo_note: remembers the picture just written, when its identity is
 * known, so that undo_last can tell whether its name still holds that very
 * file. */
void undo_note(const PICTURE *picture);

/* undo_last: removes the latest picture of this run still remembered, only
 * when it is the very file written, and reports "Removed: NAME", putting the
 * name into removed (a NAME_SIZE field) for the caller to drop from the
 * index of cuts; else removes nothing, reports "Kept: NAME" and leaves
 * removed "". Either way the picture is forgotten; with none left it does
 * nothing. Returns 0. */
int undo_last(char *removed);

/* undo_forget: forgets every picture remembered. */
void undo_forget(void);

#endif
