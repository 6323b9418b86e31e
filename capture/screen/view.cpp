/* view.cpp: the part of the source image on the screen, and the one mapping
 * between screen and sheet pixels.
 *
 * At zoom z the screen shows every sheet pixel as a z x z block of its own
 * index, with the sheet pixel (view_x, view_y) in the top-left corner, so
 * screen pixel (sx, sy) shows sheet pixel (view_x + sx / z, view_y + sy / z).
 * The view moves only as far as keeps a whole screen's worth of blocks in
 * the sheet, so a zoom that does not divide the screen may leave a partly
 * shown last column or row. Captures work in sheet pixels and ask this file
 * where a pixel is on the screen; nothing else does that arithmetic. The
 * pointer is kept on the part of the screen the sheet covers. */
#include "capture/capture.h"
#include "capture/screen/screen.h"

#include <cstring>

#define FINE_STEP 8 /* screen pixels an arrow key moves with Shift held */

int view_x = 0;                    /* source column at the screen's left edge */
int view_y = 0;                    /* source row at the screen's top edge */
int view_zoom = 1;                 /* screen pixels a side of one sheet pixel */
static int view_w = 640;           /* width of the screen the view fills */
static int view_h = 480;           /* and its height */
static int shown_w, shown_h;       /* what the last drawing on the screen covered */
static BITMAP *view_zoomed = NULL; /* the zoomed view, drawn before it is copied */

void view_open(int screen_w, int screen_h, int zoom)
{
   view_w = screen_w;
   view_h = screen_h;
   view_zoom = MID(1, zoom, ZOOM_MAX);
   view_x = view_y = 0;
   shown_w = shown_h = 0;
}

void view_close(void)
{
   if (view_zoomed)
      destroy_bitmap(view_zoomed);
   view_zoomed = NULL;
}

int view_sheet_x(int sx)
{
   return view_x + sx / view_zoom;
}

int view_sheet_y(int sy)
{
   return view_y + sy / view_zoom;
}

void view_box_screen(const BOX &box, BOX *out)
{
   out->left = (box.left - view_x) * view_zoom;
   out->top = (box.top - view_y) * view_zoom;
   out->right = (box.right - view_x + 1) * view_zoom - 1;
   out->bottom = (box.bottom - view_y + 1) * view_zoom - 1;
}

void view_shown(BOX *box)
{
   box->left = view_x;
   box->top = view_y;
   box->right = MIN(source_bitmap->w, view_x + (view_w + view_zoom - 1) / view_zoom) - 1;
   box->bottom = MIN(source_bitmap->h, view_y + (view_h + view_zoom - 1) / view_zoom) - 1;
}

/* The screen pixels the sheet covers from the top-left corner. */
static void view_cover(int *w, int *h)
{
   *w = MIN(view_w, (source_bitmap->w - view_x) * view_zoom);
   *h = MIN(view_h, (source_bitmap->h - view_y) * view_zoom);
}

static int view_max_x(void)
{
   return MAX(0, source_bitmap->w - view_w / view_zoom);
}

static int view_max_y(void)
{
   return MAX(0, source_bitmap->h - view_h / view_zoom);
}

/* Draws the covered part at the current zoom into view_zoomed: each source
 * row is widened once and copied down its block. */
static int view_zoom_draw(int w, int h)
{
   if (!view_zoomed)
      view_zoomed = create_bitmap_ex(8, view_w, view_h);
   if (!view_zoomed)
      return 1;
   const int z = view_zoom;
   for (int sy = 0; sy < h; sy += z) {
      const unsigned char *from = source_bitmap->line[view_y + sy / z] + view_x;
      unsigned char *to = view_zoomed->line[sy];
      for (int sx = 0; sx < w; sx += z)
         memset(to + sx, from[sx / z], MIN(z, w - sx));
      for (int k = 1; k < z && sy + k < h; k++)
         memcpy(view_zoomed->line[sy + k], to, w);
   }
   return 0;
}

void view_draw(BITMAP *bmp)
{
   int w, h;
   view_cover(&w, &h);
   if (bmp == screen) {
      shown_w = w;
      shown_h = h;
   }
   if (view_zoom == 1) {
      blit(source_bitmap, bmp, view_x, view_y, 0, 0, source_bitmap->w, source_bitmap->h);
      return;
   }
   /* without room for the zoomed copy the screen keeps what it showed */
   if (view_zoom_draw(w, h) == 0)
      blit(view_zoomed, bmp, 0, 0, 0, 0, w, h);
}

void view_confine(void)
{
   int w, h;
   view_cover(&w, &h);
   position_mouse(w / 2, h / 2);
   set_mouse_range(0, 0, w - 1, h - 1);
}

/* Redraws the screen for a moved or zoomed view: what the sheet covered
 * before and covers no longer goes back to colour 0, as at start-up, and the
 * pointer is kept on what it covers now. */
static void view_redraw(void)
{
   int old_w = shown_w, old_h = shown_h, w, h;
   view_cover(&w, &h);
   show_mouse(NULL);
   if (w < old_w)
      rectfill(screen, w, 0, old_w - 1, old_h - 1, 0);
   if (h < old_h)
      rectfill(screen, 0, h, old_w - 1, old_h - 1, 0);
   view_draw(screen);
   if (w != old_w || h != old_h)
      set_mouse_range(0, 0, w - 1, h - 1);
   show_mouse(screen);
}

int view_move(int x, int y)
{
   x = MID(0, x, view_max_x());
   y = MID(0, y, view_max_y());
   if (x == view_x && y == view_y)
      return 0;
   view_x = x;
   view_y = y;
   return 1;
}

int view_scroll(int dx, int dy)
{
   if (!view_move(view_x + dx, view_y + dy))
      return 0;
   view_redraw();
   return 1;
}

int view_zoom_at(int zoom, int sx, int sy)
{
   zoom = MID(1, zoom, ZOOM_MAX);
   if (zoom == view_zoom)
      return 0;
   int px = view_sheet_x(sx), py = view_sheet_y(sy);
   view_zoom = zoom;
   /* the sheet pixel under (sx, sy) stays there unless an edge stops the view */
   view_x = MID(0, px - sx / zoom, view_max_x());
   view_y = MID(0, py - sy / zoom, view_max_y());
   return 1;
}

int view_zoom_to(int zoom)
{
   if (!view_zoom_at(zoom, mouse_x, mouse_y))
      return 0;
   view_redraw();
   return 1;
}

/* A step of step screen pixels, in sheet pixels: never less than one. */
static int view_step(int step)
{
   return MAX(1, step / view_zoom);
}

int view_key(int scancode)
{
   int fine = key_shifts & KB_SHIFT_FLAG;
   int step_x = view_step(fine ? FINE_STEP : view_w / 8);
   int step_y = view_step(fine ? FINE_STEP : view_h / 8);
   int page = view_step(view_h);
   switch (scancode) {
      case KEY_LEFT: return view_scroll(-step_x, 0);
      case KEY_RIGHT: return view_scroll(step_x, 0);
      case KEY_UP: return view_scroll(0, -step_y);
      case KEY_DOWN: return view_scroll(0, step_y);
      case KEY_PGUP: return view_scroll(0, -page);
      case KEY_PGDN: return view_scroll(0, page);
      case KEY_HOME: return view_scroll(-view_x, -view_y);
   }
   return 0;
}

int view_wheel(int notches)
{
   return view_scroll(0, -notches * view_step(view_h / 8));
}
