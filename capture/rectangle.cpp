/* rectangle.cpp: rectangle capture: an XOR rubber band drawn through the
 * double buffer while a button is held, then shrunk to its content. */
#include "capture/capture.h"
#include "capture/platform/platform.h"
#include "capture/scan.h"
#include "capture/screen/screen.h"
#include "capture/sheet/sheet.h"
#include "overlay/noflick.h"

int capture_rectangle(int x, int y)
{
   /* The rectangle is kept in sheet pixels; the band is drawn on the
    * outermost screen pixels of its blocks, clipped to the screen. A release
    * before the first frame takes the pixel under the anchor. */
   BOX box = {x, y, x, y};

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
      box.left = MIN(x, px);
      box.right = MAX(x, px);
      box.top = MIN(y, py);
      box.bottom = MAX(y, py);
      BOX s;
      view_box_screen(box, &s);
      s.right = MIN(s.right, noflick_buffer->w - 1);
      s.bottom = MIN(s.bottom, noflick_buffer->h - 1);
      noflick_add(s.left, s.top, s.right - s.left + 1, s.bottom - s.top + 1);
      rect(noflick_buffer, s.left, s.top, s.right, s.bottom, MARK_COLOR);
      noflick_update();
   }
   solid_mode();
   noflick_restore();
   noflick_show();
   show_mouse(screen);

   if (key[KEY_ESC])
      return 0;
   return shrink_to_content(box.left, box.top, box.right, box.bottom);
}

void rectangle_content(int x1, int y1, int x2, int y2, BOX *box)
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
   *box = {left, top, right, bottom};
}

int shrink_to_content(int x1, int y1, int x2, int y2)
{
   BOX box;
   rectangle_content(x1, y1, x2, y2, &box);
   if (box.left > box.right || box.top > box.bottom)
      return 0;
   return clip_save(box.left, box.top, box.right, box.bottom);
}
