/* pluk: cuts single pictures out of one 8-bit palette image.
 *
 * The image is shown in a 640x480 mode with its own palette and the pointer
 * is kept on it. A left click takes the picture under the pointer: every
 * non-zero pixel 8-connected to the clicked one (region.cpp). A right-button
 * drag draws a rubber band through a flicker-free double buffer
 * (overlay/noflick.cpp) and, on release, shrinks it to its content
 * (rectangle.cpp). Either way the bounding box is written with the whole
 * source palette under the first free name prefix+N+"."+type (picture.cpp).
 * Pixel value 0 is background everywhere. A sheet larger than the screen
 * is scrolled with the arrow keys, Page Up/Down, Home and the wheel
 * (view.cpp). Escape quits.
 *
 * Every operation that can fail returns an int, 0 for success, which callers
 * pass upward unchanged; it becomes the exit status. Start reading main(). */
#include "capture.h"

#include "../overlay/noflick.h"

#include <loadpng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define WAIT_MS 5 /* how long an idle wait gives the processor away */

static void print_usage(void)
{
   printf("Usage: pluk bitmap [result prefix] [result type]\n");
   printf("       If you want to specify a new file type (default is bmp)\n");
   printf("       you must specify a prefix, in the order above.\n");
}

/* Serves the mouse until Escape or the first capture that fails; returns 0 or
 * that capture's result. Every key is taken out of the buffer, so a stray key
 * never leaves the mouse unserved. */
static int event_loop(void)
{
   int result = 0;
   int done = 0;
   int wheel = mouse_z;
   while (!done && result == 0) {
      while (!mouse_b && !keypressed() && !key[KEY_ESC] && mouse_z == wheel)
         rest(WAIT_MS);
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
      while (mouse_b)
         rest(WAIT_MS);
   }
   return result;
}

int main(int argc, char **argv)
{
   if (argc <= 1) {
      print_usage();
      return -1;
   }
   if (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")) {
      print_usage();
      return 0;
   }
   if (!strcmp(argv[1], "--version")) {
      printf("pluk " PLUK_VERSION "\n");
      return 0;
   }
   if (read_arguments(argc, argv))
      return -1;

   /* Without a display the library has no system driver, and every call
    * after this one would dereference it. */
   if (allegro_init() != 0) {
      fprintf(stderr, "Could not start the graphics library\n");
      return -1;
   }
   register_png_file_type();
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
   if (load_source(argv[1])) {
      fprintf(stderr, "Could not read bitmap\n");
      return -2;
   }
   /* a sheet whose palette cannot be read exactly keeps the library's */
   palette_learn(argv[1], source_palette);
   background_use(0);
   int w = source_bitmap->w, h = source_bitmap->h;
   processed = (uint64_t *)calloc(processed_size(w, h), 1);
   if (!processed) {
      printf("There was not enough memory for the table of processed elements\n");
      return -4;
   }
   processed_forget();

   view_confine();
   set_palette_range(source_palette, 0, PAL_SIZE - 1, FALSE); /* a retrace wait buys nothing */
   view_draw(screen);
   show_mouse(screen);

   result = event_loop();

   free(processed);
   background_release();
   destroy_bitmap(source_bitmap);
   noflick_exit();
   clear_keybuf();
   return result;
}
END_OF_MAIN()
