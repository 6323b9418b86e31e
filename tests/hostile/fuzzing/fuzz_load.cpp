/* fuzz_load.cpp: a libFuzzer target on pluk's loading path: the header
 * checks, the library's reader in its child, the image rebuilt from what the
 * child sends, and the exact palette read again from the same bytes. The
 * format follows the file's magic, as a user's file names would; TGA has
 * none and takes the rest. */
#define ALLEGRO_NO_MAGIC_MAIN
#include "capture/capture.h"
#include "capture/formats/formats.h"
#include "capture/sheet/sheet.h"

#include <loadpng.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static char fuzz_dir[] = "/tmp/pluk-fuzz-XXXXXX"; /* where each input is written */

static const char *format_of(const uint8_t *data, size_t size)
{
   if (size >= 2 && !memcmp(data, "BM", 2))
      return "bmp";
   if (size >= 4 && !memcmp(data, "FORM", 4))
      return "lbm";
   if (size >= 4 && !memcmp(data, "\x89PNG", 4))
      return "png";
   if (size >= 3 && !memcmp(data, "GIF", 3))
      return "gif";
   if (size >= 1 && data[0] == 10)
      return "pcx";
   return "tga";
}

static void fuzz_clean(void)
{
   rmdir(fuzz_dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0 || !mkdtemp(fuzz_dir))
      abort();
   atexit(fuzz_clean);
   set_color_depth(8);
   register_png_file_type();
   register_bitmap_file_type("gif", load_gif, save_gif);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const char *ext = format_of(data, size);
   char path[64];
   snprintf(path, sizeof(path), "%s/input.%s", fuzz_dir, ext);
   FILE *f = fopen(path, "wb");
   if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
      abort();

   int w, h;
   f = fopen(path, "rb");
   int refused = load_check(f, ext, &w, &h);
   fclose(f);
   source_bitmap = NULL;
   if (load_source(path, NULL) == 0) {
      /* what opens has passed the checks, at the size they declared */
      if (refused || !source_bitmap || (w && (source_bitmap->w != w || source_bitmap->h != h)))
         abort();
      palette_learn(path, source_palette);
      destroy_bitmap(source_bitmap);
      source_bitmap = NULL;
   }
   unlink(path);
   return 0;
}
