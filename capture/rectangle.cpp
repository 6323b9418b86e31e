/* rectangle.cpp: rectangle capture: an XOR rubber band drawn through the
 * double buffer while a button is held, then shrunk to its content. */
#include "capture.h"
#include "platform.h"
#include "scan.h"

#include "../overlay/noflick.h"

int capture_rectangle(int x, int y)
{
   /* The rectangle is kept in sheet pixels; the band is drawn on the
    * outermost screen pixels of its blocks, clipped to the screen. A release
    * before the first frame takes the pixel under the anchor. */
   int box[4] = {x, y, x, y};

   show_mouse(NULL);
   /* The marks leave the screen's copy in the buffer, and a zoom may have
    * covered more of it: beyond the sheet the buffer is blank again, so the
    * drag starts on the plain sheet and wipes the status line. What the last
    * frames saved under their marks may be of another zoom or view, so it
    * is not put back. */
   clear_bitmap(noflick_buffer);
   view_draw(noflick_buffer);
   noflick_forget();
   noflick_show();
   drawing_mode(DRAW_MODE_XOR, NULL, 0, 0);
   while (mouse_b && !key[KEY_ESC]) {
      platform_signal_serve();
      noflick_restore();
      int px = view_sheet_x(mouse_x), py = view_sheet_y(mouse_y);
      box[BOX_LEFT] = MIN(x, px);
      box[BOX_RIGHT] = MAX(x, px);
      box[BOX_TOP] = MIN(y, py);
      box[BOX_BOTTOM] = MAX(y, py);
      int s[4];
      view_box_screen(box, s);
      s[BOX_RIGHT] = MIN(s[BOX_RIGHT], noflick_buffer->w - 1);
      s[BOX_BOTTOM] = MIN(s[BOX_BOTTOM], noflick_buffer->h - 1);
      noflick_add(s[BOX_LEFT], s[BOX_TOP], s[BOX_RIGHT] - s[BOX_LEFT] + 1,
                  s[BOX_BOTTOM] - s[BOX_TOP] + 1);
      rect(noflick_buffer, s[BOX_LEFT], s[BOX_TOP], s[BOX_RIGHT], s[BOX_BOTTOM], MARK_COLOR);
      noflick_update();
   }
   solid_mode();
   noflick_restore();
   noflick_show();
   show_mouse(screen);

   if (key[KEY_ESC])
      return 0;
   return shrink_to_content(box[BOX_LEFT], box[BOX_TOP], box[BOX_RIGHT], box[BOX_BOTTOM]);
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
