/* session.cpp: a run on the screen: start-up in the order the library needs,
 * the sheet shown with its palette, and the event loop that hands presses to
 * the two captures and keys to the view and its zoom, the marks over it,
 * undo and the key help, until Escape. */
#include "capture.h"
#include "platform.h"

#include "../overlay/noflick.h"

#include <cstdio>

#define WAIT_MS 5 /* how long an idle wait gives the processor away */
#define CTRL_Z 26 /* the code the library gives Z typed with Ctrl held, as it was typed */

static int wheel; /* the wheel's position when it was last served */

/* Redraws the screen after a change of view, the marks with it. */
static void session_view(int zoom, int scancode)
{
   marks_hide();
   if (zoom)
      view_zoom_to(zoom);
   else
      view_key(scancode);
   marks_show();
}

/* Does what a key asks; returns 1 for Escape. The letters and digits are
 * told by their keys, so Shift and Caps Lock don't matter. A failure that
 * ends the run goes into *result. */
static int session_key(int k, int *result)
{
   int scancode = k >> 8, ascii = k & 0xff;
   if (scancode == KEY_ESC)
      return 1;
   if (scancode == KEY_F1 || ascii == '?') {
      keys_help(scancode);
      wheel = mouse_z;
   }
   else if (scancode == KEY_P)
      marks_preview_toggle();
   else if (scancode == KEY_A)
      marks_outlines_toggle();
   else if (scancode == KEY_BACKSPACE || (scancode == KEY_Z && ascii == CTRL_Z)) {
      marks_hide();
      *result = undo_last();
      marks_show();
   }
   else if (scancode >= KEY_1 && scancode <= KEY_8)
      session_view(scancode - KEY_1 + 1, 0);
   else if (scancode == KEY_EQUALS || scancode == KEY_PLUS_PAD || ascii == '+')
      session_view(MIN(view_zoom + 1, ZOOM_MAX), 0);
   else if (scancode == KEY_MINUS || scancode == KEY_MINUS_PAD || ascii == '-')
      session_view(MAX(view_zoom - 1, 1), 0);
   else
      session_view(0, scancode);
   return 0;
}

/* Serves the mouse until Escape or the first capture that fails; returns 0 or
 * that capture's result. Every key is taken out of the buffer, so a stray key
 * never leaves the mouse unserved. */
static int event_loop(void)
{
   int result = 0;
   int done = 0;
   wheel = mouse_z;
   marks_show();
   while (!done && result == 0) {
      while (!mouse_b && !keypressed() && !key[KEY_ESC] && mouse_z == wheel && !marks_moved()) {
         rest(WAIT_MS);
         platform_signal_serve();
      }
      if (keypressed()) {
         done = session_key(readkey(), &result);
         continue;
      }
      if (key[KEY_ESC]) {
         done = 1;
         continue;
      }
      if (mouse_z != wheel) {
         int z = mouse_z;
         marks_hide();
         view_wheel(z - wheel);
         marks_show();
         wheel = z;
         continue;
      }
      int buttons = mouse_b;
      if (!buttons) {
         marks_follow(); /* the pointer moved on with the preview on */
         continue;
      }
      marks_hide();
      /* captures work in sheet pixels: the one under the pointer */
      int x = view_sheet_x(mouse_x), y = view_sheet_y(mouse_y);
      if (buttons & 2)
         result = capture_rectangle(x, y);
      else if (buttons & 1)
         result = capture_region(x, y);
      while (mouse_b) {
         rest(WAIT_MS);
         platform_signal_serve();
      }
      marks_show();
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

   view_open(SCREEN_W, SCREEN_H, option_zoom);
   marks_start(option_preview);
   view_confine();
   set_palette_range(source_palette, 0, PAL_SIZE - 1, FALSE); /* a retrace wait buys nothing */
   view_draw(screen);
   show_mouse(screen);

   result = event_loop();

   marks_close();
   view_close();
   sheet_close();
   noflick_exit();
   clear_keybuf();
   return result;
}
