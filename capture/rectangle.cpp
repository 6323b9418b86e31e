/* rectangle.cpp: rectangle capture: an XOR rubber band drawn through the
 * double buffer while a button is held, then shrunk to its content. */
#include "capture.h"
#include "platform.h"
#include "scan.h"

#include "../overlay/noflick.h"

int capture_rectangle(int x, int y)
{
   /* The band and its dirty rectangles live on the screen; only the final
    * rectangle is moved into source coordinates. */
   int ax = x - view_x, ay = y - view_y;
   /* a release before the first frame takes the pixel under the anchor */
   int x1 = ax, y1 = ay, x2 = ax, y2 = ay;

   show_mouse(NULL);
   view_draw(noflick_buffer);
   noflick_show();
   drawing_mode(DRAW_MODE_XOR, NULL, 0, 0);
   while (mouse_b && !key[KEY_ESC]) {
      platform_signal_serve();
      noflick_restore();
      int mx = mouse_x, my = mouse_y;
      x1 = MIN(ax, mx);
      x2 = MAX(ax, mx);
      y1 = MIN(ay, my);
      y2 = MAX(ay, my);
      noflick_add(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
      rect(noflick_buffer, x1, y1, x2, y2, MARK_COLOR);
      noflick_update();
   }
   solid_mode();
   noflick_restore();
   noflick_show();
   show_mouse(screen);

   if (key[KEY_ESC])
      return 0;
   return shrink_to_content(x1 + view_x, y1 + view_y, x2 + view_x, y2 + view_y);
}

void rectangle_content(int x1, int y1, int x2, int y2, int box[4])
{
   /* starts inverted, so a box with no content stays inverted */
   int left = x2, top = y2, right = x1, bottom = y1;
   for (int y = y1; y <= y2; y++) {
      const unsigned char *row = shape_bitmap->line[y];
      int first = scan_find_nonzero(row, x1, x2 + 1);
      if (first > x2)
         continue;
      int last = scan_find_last_nonzero(row, first, x2);
      if (first < left)
         left = first;
      if (last > right)
         right = last;
      if (y < top)
         top = y;
      bottom = MAX(bottom, y);
   }
   box[BOX_LEFT] = left;
   box[BOX_TOP] = top;
   box[BOX_RIGHT] = right;
   box[BOX_BOTTOM] = bottom;
}

int shrink_to_content(int x1, int y1, int x2, int y2)
{
   int box[4];
   rectangle_content(x1, y1, x2, y2, box);
   if (box[BOX_LEFT] > box[BOX_RIGHT] || box[BOX_TOP] > box[BOX_BOTTOM])
      return 0;
   return clip_save(box[BOX_LEFT], box[BOX_TOP], box[BOX_RIGHT], box[BOX_BOTTOM]);
}
