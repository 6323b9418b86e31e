/* noflick.h: a screen-sized double buffer that copies only the areas that
 * changed since the last frame, so short-lived marks can move without flicker. */
#ifndef PLUK_NOFLICK_H
#define PLUK_NOFLICK_H

#include <allegro.h>

/* One rectangle registered in a frame, with the buffer pixels it covered. */
typedef struct DIRTY_RECT {
   int x, y;                /* top-left corner in buffer coordinates */
   BITMAP *background;      /* what lay under the rectangle; its size is the rectangle's */
   struct DIRTY_RECT *next; /* next node of the list, most recent first */
} DIRTY_RECT;

extern BITMAP *noflick_buffer; /* callers draw into it directly */
extern DIRTY_RECT *old_rects;  /* registered in the previous frame */
extern DIRTY_RECT *new_rects;  /* registered in the current frame */
extern int dirty_area;         /* pixels moved for rectangles since the last update */

/* noflick_init: creates the width x height buffer cleared to colour 0 and
 * empties the lists. Returns 0, or 1 when the buffer cannot be made. */
int noflick_init(int width, int height);

/* noflick_exit: destroys the buffer and every node with its background. */
void noflick_exit(void);

/* noflick_show: copies the whole buffer to the screen. Returns 0. */
int noflick_show(void);

/* noflick_forget: releases every node with its background and zeroes
 * dirty_area, for a caller that has just redrawn the whole buffer: what the
 * nodes saved belongs to a picture that is gone. */
void noflick_forget(void);

/* noflick_reset: empties both lists and zeroes dirty_area without freeing
 * anything; only for a freshly started module. Returns 0. */
int noflick_reset(void);

/* noflick_add: registers a w x h rectangle at (x, y) for this frame and saves
 * the buffer under it. Returns 0, or 1 with nothing registered when memory
 * runs out. */
int noflick_add(int x, int y, int w, int h);

/* noflick_restore: puts the previous frame's backgrounds back into the
 * buffer; the nodes stay listed until the next update. Returns 0. */
int noflick_restore(void);

/* noflick_update: copies the areas of the previous and the current frame to
 * the screen, or the whole buffer when that is cheaper, and ends the frame.
 * Returns 0. */
int noflick_update(void);

/* List primitives, exposed for the tests. */
DIRTY_RECT *rect_push(DIRTY_RECT **list);
DIRTY_RECT *rect_pop(DIRTY_RECT **list);
void rect_drop(DIRTY_RECT **list);
void rect_drop_all(void);

#endif
