/* images.cpp: the images every case of the benchmark is measured on, drawn
 * the same way in every file that uses them, from fixed seeds, so that a
 * region capture and the labelling of a whole sheet see the same pixels and
 * their figures can be set side by side. */
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "capture/platform/platform.h"

#include "bench.h"

#include <cstdio>
#include <cstdlib>
#include <random>

BITMAP *image_new(int w, int h, int pages)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp || (h > 1 && bmp->line[1] - bmp->line[0] != w)) {
      fprintf(stderr, "bench: cannot make a %dx%d image\n", w, h);
      exit(2);
   }
   if (pages == IMAGE_PAGES_LARGE)
      platform_memory_large(bmp->line[0], (size_t)w * h);
   clear_to_color(bmp, 0);
   return bmp;
}

BITMAP *image_full(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = 1 + (x * 7 + y * 13) % 255;
   return bmp;
}

BITMAP *image_serpentine(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x += 2)
         bmp->line[y][x] = 1;
   for (int x = 1; x + 1 < w; x += 2)
      bmp->line[(x / 2) % 2 ? 0 : h - 1][x] = 1;
   return bmp;
}

/* mt19937's output is the same everywhere, unlike the library's
 * distributions, so the threshold is taken on its raw words */
BITMAP *image_noise(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   std::mt19937 rng(20240607);
   const uint32_t cut = (uint32_t)(0.55 * 4294967296.0);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         uint32_t r = rng();
         bmp->line[y][x] = r < cut ? 1 + (r & 127) : 0;
      }
   return bmp;
}

BITMAP *image_specks(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   std::mt19937 rng(20240607);
   const uint32_t cut = (uint32_t)(0.20 * 4294967296.0);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = rng() < cut ? 9 : 0;
   return bmp;
}

BITMAP *image_dots(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2)
         bmp->line[y][x] = 1 + (x + y) % 255;
   return bmp;
}

BITMAP *image_sheet(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   const int c = SHEET_BLOB / 2;
   for (int y = 0; y < h; y++) {
      int dy = y % SHEET_PITCH - SHEET_EDGE - c;
      for (int x = 0; x < w; x++) {
         int dx = x % SHEET_PITCH - SHEET_EDGE - c;
         /* (dx + 0.5)^2 + (dy + 0.5)^2 < c^2, kept in integers */
         int inside = (2 * dx + 1) * (2 * dx + 1) + (2 * dy + 1) * (2 * dy + 1) < 4 * c * c;
         int hole = abs(2 * dx + 1) < 30 && abs(2 * dy + 1) < 30;
         if (inside && !hole)
            bmp->line[y][x] = 1 + (x + y) % 200;
      }
   }
   return bmp;
}

BITMAP *image_sparse(int w, int h, int pages)
{
   BITMAP *bmp = image_new(w, h, pages);
   const int dots[][2] = {{-7, 2}, {8, -6}, {0, 0}, {5, 13}, {-3, -1}};
   for (const auto &d : dots)
      bmp->line[h / 2 + d[1]][w / 2 + d[0]] = 9;
   return bmp;
}

BITMAP *image_sprites(int pages)
{
   BITMAP *bmp = image_new(40 * 16, 25 * 16, pages);
   for (int i = 0; i < 1000; i++) {
      int x = i % 40 * 16 + 2, y = i / 40 * 16 + 2;
      int a = 2 + i % 4, b = 1 + i / 4 % 5;
      rectfill(bmp, x, y, x + a, y + b, 1 + i % 250);
      rectfill(bmp, x + a + 1, y + b + 1, x + a + 1 + b, y + b + 1 + a, 2 + i % 250);
   }
   return bmp;
}
