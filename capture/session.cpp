/* session.cpp: a run on the screen: start-up in the order the library needs,
 * the sheet shown with its palette, and the event loop that hands presses to
 * the two captures and keys to the view, until Escape. */
#include "capture.h"
#include "platform.h"

#include "../overlay/noflick.h"

#include <cstdio>

#define WAIT_MS 5 /* how long an idle wait gives the processor away */

/* Serves the mouse until Escape or the first capture that fails; returns 0 or
 * that capture's result. Every key is taken out of the buffer, so a stray key
 * never leaves the mouse unserved. */
static int event_loop(void)
{
   int result = 0;
   int done = 0;
   int wheel = mouse_z;
   while (!done && result == 0) {
      while (!mouse_b && !keypressed() && !key[KEY_ESC] && mouse_z == wheel) {
         rest(WAIT_MS);
         platform_signal_serve();
      }
      if (keypressed()) {
         int scancode = readkey() >> 8;
         if (scancode == KEY_ESC)
            done = 1;
         else
            view_key(scancode);
         continue;
      }
      if (key[KEY_ESC]) {
         done = 1;
         continue;
      }
      if (mouse_z != wheel) {
         int z = mouse_z;
         view_wheel(z - wheel);
         wheel = z;
         continue;
      }
      int buttons = mouse_b;
      if (buttons & 2)
         result = capture_rectangle(mouse_x + view_x, mouse_y + view_y);
      else if (buttons & 1)
         result = capture_region(mouse_x + view_x, mouse_y + view_y);
      while (mouse_b) {
         rest(WAIT_MS);
         platform_signal_serve();
      }
   }
   return result;
}

int session_run(const char *path)
{
   /* Without a display the library has no system driver, and every call
    * after this one would dereference it. */
   if (allegro_init() != 0) {
      fprintf(stderr, "Could not start the graphics library\n");
      return -1;
   }
   /* the library has put handlers of its own on them */
   platform_catch_signals();
   if (install_mouse() < 0) {
      fprintf(stderr, "Mouse error!\n");
      return -1;
   }
   install_timer();
   install_keyboard();
   clear_keybuf();

   int result = set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0);
   if (result) {
      fprintf(stderr, "Set gfx mode error\n");
      return result;
   }
   result = noflick_init(SCREEN_W, SCREEN_H);
   if (result) {
      fprintf(stderr, "noflick error\n");
      return result;
   }
   result = sheet_open(path);
   if (result)
      return result;

   view_confine();
   set_palette_range(source_palette, 0, PAL_SIZE - 1, FALSE); /* a retrace wait buys nothing */
   view_draw(screen);
   show_mouse(screen);

   result = event_loop();

   sheet_close();
   noflick_exit();
   clear_keybuf();
   return result;
}

void options_help_keys(void)
{
   printf("\nOn the screen:\n");
   printf("  %-24s %s\n", "left click", "cut the region under the pointer");
   printf("  %-24s %s\n", "right-button drag", "cut the box, shrunk to its content");
   printf("  %-24s %s\n", "arrows, Page Up/Down", "scroll (Shift+arrow: fine steps)");
   printf("  %-24s %s\n", "Home, mouse wheel", "back to the top-left; scroll up and down");
   printf("  %-24s %s\n", "Escape", "quit");
}
