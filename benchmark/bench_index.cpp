/* bench_index.cpp: times what a screen session with an index of cuts waits
 * for after every cut (index_keep, which hands the entry to the index's
 * writer thread, and the loop's index_poll once it is written), and apart
 * from it the writer's own rewrite of the whole index, in JSON and in CSV,
 * with the index already holding many entries. The index is written
 * beforehand as its format has it, so that only the rewrites are timed.
 * bench.cpp's main calls bench_index once. */
#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "capture/capture.h"
#include "capture/index/index.h"
#include "capture/sheet/sheet.h"

#include "bench.h"
#include "timing.h"

#include <algorithm>
#include <climits>
#include <sched.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#define INDEX_REWRITES 1000    /* the rewrites a case asks for */
#define INDEX_BUDGET_MS 3000.0 /* and the time after which it stops asking */
#define INDEX_TARGET_MS 1.0    /* the median rewrite must stay under it */

/* Writes an index of n entries e0.bmp, e1.bmp, ... for the sheet at
 * sheet_name (the name from the index's folder), w x h, as path. */
static int index_prepare(const std::string &path, const char *sheet_name, int w, int h, int n)
{
   FILE *f = fopen(path.c_str(), "w");
   if (!f)
      return 1;
   int json = path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
   if (json)
      fprintf(f, "{\n\t\"frames\": {\n");
   else
      fprintf(f, "name,x,y,w,h\n");
   for (int i = 0; i < n; i++) {
      int x = i % 40 * 16, y = i / 40 % 25 * 16;
      if (json)
         fprintf(
             f,
             "\t\t\"e%d.bmp\": {\n\t\t\t\"frame\": {\"x\": %d, \"y\": %d, \"w\": 16, \"h\": 16},\n"
             "\t\t\t\"rotated\": false,\n\t\t\t\"trimmed\": false,\n"
             "\t\t\t\"spriteSourceSize\": {\"x\": 0, \"y\": 0, \"w\": 16, \"h\": 16},\n"
             "\t\t\t\"sourceSize\": {\"w\": 16, \"h\": 16}\n\t\t}%s\n",
             i, x, y, i + 1 < n ? "," : "");
      else
         fprintf(f, "e%d.bmp,%d,%d,16,16\n", i, x, y);
   }
   if (json)
      fprintf(f,
              "\t},\n\t\"meta\": {\"app\": \"pluk\", \"version\": \"1.0.0\", \"image\": \"%s\","
              " \"format\": \"I8\",\n\t         \"size\": {\"w\": %d, \"h\": %d}, \"scale\": "
              "\"1\"}\n}\n",
              sheet_name, w, h);
   return fclose(f) != 0;
}

/* The median, 99th percentile and worst of ms, with the median's share of
 * the target when goal is set, as one line of the table. */
static void index_line(const char *name, int n, std::vector<double> ms, int goal)
{
   std::sort(ms.begin(), ms.end());
   double median = ms[ms.size() / 2], p99 = ms[ms.size() * 99 / 100];
   printf("%-18s %7d %9zu %10.3f %10.3f %10.3f ", name, n, ms.size(), median, p99, ms.back());
   if (goal)
      printf("%9.2f\n", median / INDEX_TARGET_MS);
   else
      printf("%9s\n", "-");
}

/* One case: the index at path prepared with n entries, then cuts kept as
 * a session keeps them, until INDEX_REWRITES or INDEX_BUDGET_MS, each left
 * to the writer to finish before the next, as a click's is; prints the
 * line of the session's wait and the writer's. Returns 1 when the index
 * could not be opened or a rewrite failed. */
static int index_case(const char *name, const char *writer, const std::string &path,
                      const std::string &sheet, int n)
{
   BITMAP *bmp = source_bitmap;
   if (index_prepare(path, "sheet.bmp", bmp->w, bmp->h, n)
       || index_open(path.c_str(), sheet.c_str())) {
      fprintf(stderr, "bench: %s: the prepared index does not open\n", name);
      return 1;
   }
   index_write_behind();
   std::vector<double> waited, written;
   int failed = 0;
   double start = timing_now_ms();
   for (int i = 0; i < INDEX_REWRITES && timing_now_ms() - start < INDEX_BUDGET_MS; i++) {
      PICTURE picture = {};
      snprintf(picture.name, sizeof(picture.name), "n%d.bmp", i);
      picture.x = i % 40 * 16;
      picture.y = i / 40 % 25 * 16;
      picture.w = picture.h = 16;
      double t0 = timing_now_ms();
      failed |= index_keep_behind(&picture) != 0;
      double t1 = timing_now_ms();
      while (!index_written())
         sched_yield();
      double t2 = timing_now_ms();
      failed |= index_poll() != 0;
      double t3 = timing_now_ms();
      waited.push_back(t1 - t0 + t3 - t2);
      written.push_back(t2 - t1);
   }
   index_stop_behind();
   index_close();
   remove(path.c_str());
   index_line(name, n, waited, 1);
   index_line(writer, n, written, 0);
   return failed;
}

int bench_index(int small)
{
   char top[] = "/tmp/pluk-bench-index-XXXXXX";
   if (!mkdtemp(top))
      return 1;
   std::string dir = top, sheet = dir + "/sheet.bmp";
   BITMAP *bmp = image_sprites(IMAGE_PAGES_PLAIN);
   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++)
      pal[i].r = pal[i].g = pal[i].b = i & 63;
   int failed = save_bitmap(sheet.c_str(), bmp, pal) != 0;
   source_bitmap = bmp;
   strcpy(result_prefix, "n");
   strcpy(result_type, "bmp");
   const int entries = small ? 1000 : 10000;
   printf("\n%-18s %7s %9s %10s %10s %10s %9s\n", "index, screen", "entries", "rewrites",
          "median ms", "p99 ms", "max ms", "med/goal");
   /* the record of pictures without their entries goes beside them */
   char cwd[PATH_MAX];
   if (!getcwd(cwd, sizeof(cwd)) || chdir(top) != 0)
      failed = 1;
   failed += index_case("rewrite_json", "writer_json", dir + "/cuts.json", sheet, entries);
   failed += index_case("rewrite_csv", "writer_csv", dir + "/cuts.csv", sheet, entries);
   if (chdir(cwd) != 0)
      failed = 1;
   printf("targets index: what a screen session waits for after a cut, the index at %d entries,"
          " under %.0f ms: median/goal < 1\n"
          "method  index: rewrite_*: what the screen session's loop waits for after a cut:"
          " index_keep in-process, as the session calls it, which hands the entry to the"
          " index's writer thread, and index_poll at the loop's next turn once the entry is"
          " written; writer_*: that thread's rewrite, from the hand-over until it is done"
          " (the locked read, merge and replace of the whole file, its two fsyncs"
          " included), which the loop does not wait for; on an index prepared with %d"
          " entries; up to %d cuts or %.0f s, each written before the next and timed on"
          " its own; median, 99th percentile and worst\n",
          entries, INDEX_TARGET_MS, entries, INDEX_REWRITES, INDEX_BUDGET_MS / 1000);
   source_bitmap = NULL;
   destroy_bitmap(bmp);
   remove(sheet.c_str());
   /* the lock files beside the indexes */
   remove((dir + "/.cuts.json.lock").c_str());
   remove((dir + "/.cuts.csv.lock").c_str());
   rmdir(top);
   return failed;
}
