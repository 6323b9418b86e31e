/* screen_bench.cpp: how long the screen's marks take on a crowded sheet:
 * the outlines of 1000 sprites redrawn, the preview moved from sprite to
 * sprite with them on, and the one-time labelling, each the median of at
 * least 15 runs after a warm-up, against the goal of 50 ms for a redraw and
 * against a floor of one whole-screen copy. The screen is a memory bitmap,
 * so this measures pluk's own work, not the display's. With --small it only
 * checks that every part runs. ./bench runs it after the capture benchmark. */
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "capture/capture.h"
#include "capture/cuts/cuts.h"
#include "capture/screen/screen.h"
#include "capture/sheet/sheet.h"
#include "overlay/noflick.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define GOAL_MS 50.0 /* a redraw of the outlines of 1000 sprites */
#define SPRITES_X 40 /* sprites across the screen ... */
#define SPRITES_Y 25 /* ... and down: 1000 in all */

static double now_ms(void)
{
   using namespace std::chrono;
   return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

/* 1000 sprites of 13x15 on a 16x19 pitch, each a ring with a gap, filling a
 * 640x480 sheet, so every outline is on the screen. */
static BITMAP *crowded_sheet(void)
{
   BITMAP *bmp = create_bitmap_ex(8, 640, 480);
   clear_to_color(bmp, 0);
   for (int j = 0; j < SPRITES_Y; j++)
      for (int i = 0; i < SPRITES_X; i++) {
         int x = i * 16 + 1, y = j * 19 + 2;
         rectfill(bmp, x, y, x + 12, y + 14, 1 + (i + j) % 254);
         rectfill(bmp, x + 4, y + 4, x + 8, y + 10, 0);
      }
   return bmp;
}

int main(int argc, char **argv)
{
   int small_mode = argc > 1 && !strcmp(argv[1], "--small");
   if (argc > 1 && !small_mode) {
      fprintf(stderr, "Usage: pluk_bench_screen [--small]\n");
      return 2;
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 2;
   set_color_depth(8);
   int runs = small_mode ? 3 : 15;

   screen = create_bitmap_ex(8, 640, 480); /* stands in for the display */
   source_bitmap = crowded_sheet();
   if (!screen || !source_bitmap || background_use(0) || noflick_init(640, 480))
      return 2;
   processed = (uint64_t *)calloc(processed_size(640, 480), 1);
   processed_forget();
   view_open(640, 480, 1);
   view_draw(screen);
   marks_start(0);

   std::vector<CUT> cuts;
   std::vector<double> label, redraw, follow, copy;
   for (int r = 0; r <= runs; r++) {
      double t0 = now_ms();
      label_regions(&cuts);
      if (r)
         label.push_back(now_ms() - t0);
   }
   if (cuts.size() != (size_t)SPRITES_X * SPRITES_Y) {
      fprintf(stderr, "screen bench: %zu regions, not %d\n", cuts.size(), SPRITES_X * SPRITES_Y);
      return 1;
   }
   marks_outlines_toggle(); /* labels once and draws the first frame */
   for (int r = 0; r <= runs; r++) {
      double t0 = now_ms();
      marks_hide();
      marks_show();
      if (r)
         redraw.push_back(now_ms() - t0);
   }
   marks_preview_toggle();
   for (int r = 0; r <= runs; r++) {
      /* the pointer onto another sprite: one growth and one frame; with no
       * mouse driver nothing else writes the library's pointer position */
      mouse_x = 16 * (r % SPRITES_X) + 2;
      mouse_y = 19 * (r % SPRITES_Y) + 3;
      double t0 = now_ms();
      marks_show(); /* what marks_follow does once the pointer rests */
      if (r)
         follow.push_back(now_ms() - t0);
   }
   for (int r = 0; r <= runs; r++) {
      double t0 = now_ms();
      noflick_show();
      if (r)
         copy.push_back(now_ms() - t0);
   }

   double floor = median(copy);
   printf("\n%-30s %10s %10s %10s %10s\n", "screen (1000 sprites, 640x480)", "pluk ms", "floor ms",
          "pluk/floor", "pluk/goal");
   struct {
      const char *name;
      double ms;
   } const lines[] = {{"outlines redrawn", median(redraw)},
                      {"preview moved, outlines on", median(follow)},
                      {"labelling, once a run", median(label)}};
   for (auto l : lines)
      printf("%-30s %10.3f %10.3f %10.2f %10.3f\n", l.name, l.ms, floor, l.ms / floor,
             l.ms / GOAL_MS);
   printf("goal    a redraw of the outlines of 1000 sprites within %.0f ms: pluk/goal <= 1\n"
          "method  median of %d runs after a warm-up; the screen is a memory bitmap; floor: one"
          " whole-screen copy of the double buffer\n",
          GOAL_MS, runs);
   if (small_mode)
      printf("small   --small: every part runs; the times mean nothing\n");
   marks_close();
   noflick_exit();
   return 0;
}
