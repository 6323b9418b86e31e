/* render_text: draws its argument with the library's own 8-pixel font the
 * way pluk draws its status line (colour 255 on colour 0) and prints the
 * result on standard output as a binary PGM whose grey levels are the
 * palette indices, so the end-to-end tests compare the screen with the
 * library's rendering instead of a font of their own. */
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "Usage: render_text TEXT\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   int w = text_length(font, argv[1]), h = text_height(font);
   BITMAP *bmp = create_bitmap_ex(8, w > 0 ? w : 1, h);
   if (!bmp)
      return 1;
   clear_to_color(bmp, 0);
   textout_ex(bmp, font, argv[1], 0, 0, 255, 0);
   printf("P5\n%d %d\n255\n", bmp->w, h);
   for (int y = 0; y < h; y++)
      fwrite(bmp->line[y], 1, bmp->w, stdout);
   destroy_bitmap(bmp);
   return ferror(stdout) ? 1 : 0;
}
