/* view.cpp: the part of the source image on the screen. A sheet larger than
 * the screen is scrolled under a fixed pointer range; captures work in source
 * coordinates, so the view only shifts what is drawn and where a click lands. */
#include "capture.h"

#define FINE_STEP 8 /* pixels an arrow key moves with Shift held */

int view_x = 0; /* source column at the screen's left edge */
int view_y = 0; /* source row at the screen's top edge */

void view_draw(BITMAP *bmp)
{
   blit(source_bitmap, bmp, view_x, view_y, 0, 0, source_bitmap->w, source_bitmap->h);
}

void view_confine(void)
{
   int w = MIN(source_bitmap->w, SCREEN_W), h = MIN(source_bitmap->h, SCREEN_H);
   position_mouse(w / 2, h / 2);
   set_mouse_range(0, 0, w - 1, h - 1);
}

int view_scroll(int dx, int dy)
{
   int x = MID(0, view_x + dx, MAX(0, source_bitmap->w - SCREEN_W));
   int y = MID(0, view_y + dy, MAX(0, source_bitmap->h - SCREEN_H));
   if (x == view_x && y == view_y)
      return 0;
   view_x = x;
   view_y = y;
   show_mouse(NULL);
   view_draw(screen);
   show_mouse(screen);
   return 1;
}

int view_key(int scancode)
{
   int fine = key_shifts & KB_SHIFT_FLAG;
   int step_x = fine ? FINE_STEP : SCREEN_W / 8;
   int step_y = fine ? FINE_STEP : SCREEN_H / 8;
   switch (scancode) {
      case KEY_LEFT: return view_scroll(-step_x, 0);
      case KEY_RIGHT: return view_scroll(step_x, 0);
      case KEY_UP: return view_scroll(0, -step_y);
      case KEY_DOWN: return view_scroll(0, step_y);
      case KEY_PGUP: return view_scroll(0, -SCREEN_H);
      case KEY_PGDN: return view_scroll(0, SCREEN_H);
      case KEY_HOME: return view_scroll(-view_x, -view_y);
   }
   return 0;
}

int view_wheel(int notches)
{
   return view_scroll(0, -notches * (SCREEN_H / 8));
}
