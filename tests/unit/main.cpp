/* main.cpp: runs the tests on memory bitmaps, with no display; PNG and GIF
 * are registered as in pluk. */
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>
#include <gtest/gtest.h>
#include <loadpng.h>

#include "capture/formats/formats.h"

#include <cerrno>
#include <cstdlib>

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   set_color_depth(8);
   register_png_file_type();
   register_bitmap_file_type("gif", load_gif, save_gif);
   return RUN_ALL_TESTS();
}
