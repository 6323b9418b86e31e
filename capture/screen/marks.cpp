/* marks.cpp: what is drawn over the view without being part of it: the
 * preview of the box a left click at the pointer would take, outlines of
 * every region's box or of the cuts of the sheet's layout, and the key help
 * panel on top of them.
 *
 * Outlines are XOR lines in the marking colour on the screen pixels just
 * outside a box's blocks, clipped only to the screen, so two that cross
 * cancel where they cross. Everything goes through the overlay's dirty
 * rectangles: each frame puts back what the last one covered and registers
 * the four edges of every outline before drawing it, so the screen under
 * them is restored exactly and only the changed lines are copied.
 *
 * The overlay's buffer mirrors the screen as long as only this file draws
 * on it. Whoever else draws on the screen first calls marks_hide, after
 * which the buffer is taken again from the screen before the next frame.
 * The regions are labelled once, when their outlines are first asked for;
 * the preview grows a region only when the pointer leaves the one the table
 * of processed elements holds. */
#include "capture/capture.h"
#include "capture/cuts/cuts.h"
#include "capture/platform/platform.h"
#include "capture/screen/screen.h"
#include "capture/sheet/sheet.h"
#include "overlay/noflick.h"

#include <cstdio>
#include <vector>

#define FOLLOW_REST_MS 15 /* how long the pointer must stay put to be followed */

static int preview_on = 0;               /* p or --preview: the click's box follows the pointer */
static int outlines_on = 0;              /* a: every region's box */
static BITMAP *cover = NULL;             /* a panel shown on top of everything, or none */
static int marks_shown = 0;              /* the overlay holds what the marks cover on the screen */
static int buffer_stale = 1;             /* the screen changed since the buffer was taken from it */
static BOX preview_box = {0, 0, -1, -1}; /* the box under the pointer; inverted for none */
static int preview_at[2] = {-1, -1};     /* the sheet pixel the preview was found for */
static std::vector<CUT> cuts;            /* every region's box */
static const std::vector<CUT> *layout;   /* c: the cuts of the sheet's layout, or NULL */
static int cuts_known = 0;               /* cuts holds the labelling of the sheet */

/* Registers the part of the line (x1, y1)-(x2, y2) that lies on the screen. */
static void marks_edge(int x1, int y1, int x2, int y2)
{
   x1 = MAX(x1, 0);
   y1 = MAX(y1, 0);
   x2 = MIN(x2, noflick_buffer->w - 1);
   y2 = MIN(y2, noflick_buffer->h - 1);
   if (x1 <= x2 && y1 <= y2)
      noflick_add(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

/* One outline round the blocks of the sheet box, registered before it is
 * drawn, so that restoring in the reverse order undoes the crossings too. */
static void marks_outline(const BOX &box)
{
   BOX s;
   view_box_screen(box, &s);
   int l = s.left - 1, t = s.top - 1, r = s.right + 1, b = s.bottom + 1;
   if (r < 0 || b < 0 || l >= noflick_buffer->w || t >= noflick_buffer->h)
      return;
   marks_edge(l, t, r, t);
   marks_edge(l, b, r, b);
   marks_edge(l, t + 1, l, b - 1);
   marks_edge(r, t + 1, r, b - 1);
   rect(noflick_buffer, l, t, r, b, MARK_COLOR);
}

/* The outlines of the boxes of list with a pixel on the screen. */
static void marks_outlines(const std::vector<CUT> &list)
{
   BOX shown;
   view_shown(&shown);
   for (const CUT &cut : list) {
      const BOX &c = cut.box;
      if (c.left <= shown.right && c.right >= shown.left && c.top <= shown.bottom
          && c.bottom >= shown.top)
         marks_outline(c);
   }
}

/* One frame: what the last frame covered goes back, then the marks that are
 * on now are drawn. */
static void marks_frame(void)
{
   scare_mouse();
   if (buffer_stale) {
      blit(screen, noflick_buffer, 0, 0, 0, 0, noflick_buffer->w, noflick_buffer->h);
      buffer_stale = 0;
   }
   noflick_restore();
   drawing_mode(DRAW_MODE_XOR, NULL, 0, 0);
   if (outlines_on)
      marks_outlines(cuts);
   if (layout)
      marks_outlines(*layout);
   if (preview_on && !cover && preview_box.left <= preview_box.right)
      marks_outline(preview_box);
   solid_mode();
   if (cover) {
      int x = (noflick_buffer->w - cover->w) / 2, y = (noflick_buffer->h - cover->h) / 2;
      noflick_add(x, y, cover->w, cover->h);
      blit(cover, noflick_buffer, 0, 0, x, y, cover->w, cover->h);
   }
   noflick_update();
   unscare_mouse();
   marks_shown = outlines_on || layout || preview_on || cover;
}

/* Finds the box a click at the pointer would take into preview_box; returns
 * 1 when it differs from the one shown. */
static int preview_find(void)
{
   int x = view_sheet_x(mouse_x), y = view_sheet_y(mouse_y);
   preview_at[0] = x;
   preview_at[1] = y;
   BOX box = {0, 0, -1, -1}; /* background: no outline */
   if (x >= 0 && y >= 0 && x < shape_bitmap->w && y < shape_bitmap->h && shape_bitmap->line[y][x]
       && !region_holds(x, y, &box) && region_select(x, y) == 0)
      box = clip_box;
   int changed = box.left != preview_box.left || box.top != preview_box.top
                 || box.right != preview_box.right || box.bottom != preview_box.bottom;
   preview_box = box;
   return changed;
}

void marks_start(int preview)
{
   preview_on = preview;
   outlines_on = 0;
   layout = NULL;
   cover = NULL;
   marks_shown = 0;
   buffer_stale = 1;
   preview_at[0] = preview_at[1] = -1;
}

void marks_close(void)
{
   std::vector<CUT>().swap(cuts);
   cuts_known = 0;
}

void marks_hide(void)
{
   if (marks_shown) {
      scare_mouse();
      noflick_restore();
      noflick_update();
      unscare_mouse();
      marks_shown = 0;
   }
   buffer_stale = 1;
}

void marks_show(void)
{
   if (preview_on && !mouse_b)
      preview_find();
   if (outlines_on || layout || preview_on || cover || marks_shown)
      marks_frame();
}

int marks_moved(void)
{
   return preview_on && !cover
          && (view_sheet_x(mouse_x) != preview_at[0] || view_sheet_y(mouse_y) != preview_at[1]);
}

void marks_follow(void)
{
   /* Only a pointer at rest is followed, so one crossing the sheet grows no
    * region on its way and a click on arrival waits for no growth. Any
    * input comes first; the loop calls again once it is served. */
   int x, y;
   do {
      x = mouse_x;
      y = mouse_y;
      rest(FOLLOW_REST_MS);
      platform_signal_serve();
      if (mouse_b || keypressed() || key[KEY_ESC])
         return;
   } while (mouse_x != x || mouse_y != y);
   if (preview_on && !cover && preview_find())
      marks_frame();
}

void marks_preview_toggle(void)
{
   preview_on = !preview_on;
   marks_show();
}

void marks_outlines_toggle(void)
{
   if (!outlines_on && !cuts_known) {
      /* without them the screen goes on as it was */
      if (label_regions(&cuts))
         return;
      cuts_known = 1;
   }
   outlines_on = !outlines_on;
   marks_show();
}

void marks_layout_toggle(const std::vector<CUT> *list)
{
   layout = layout ? NULL : list;
   marks_show();
}

int marks_layout_shown(void)
{
   return layout != NULL;
}

void marks_cover(BITMAP *panel)
{
   cover = panel;
   marks_show();
}
