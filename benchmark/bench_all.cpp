/* bench_all.cpp: times the labelling of a whole sheet against OpenCV's
 * connectedComponentsWithStats and against one read pass over the sheet,
 * checks that both find the same boxes, counts the labelling's extra memory
 * on 16384 x 16384 sheets, and times cutting a sheet of 1000 sprites to files
 * against the library's writer alone. The contenders of a case run side by
 * side, round after round, each once a round; every figure is the median
 * over the rounds. bench.cpp's main calls bench_all once. */
/* OpenCV first: Allegro's macros (CPU_MMX and others) would clash with its names */
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "capture/capture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int bench_all(int small);

/* One line of the table. */
struct ALL_ROW {
   std::string name;
   int w, h;
   double pluk, peer, peer_threads, floor; /* milliseconds; peer < 0 when there is none */
   size_t cuts;                            /* regions found */
   int rounds;                             /* rounds behind the row's figures */
};

/* One contender: what it does untimed before each run, and the run. */
struct ALL_CONTENDER {
   std::function<void()> before, run;
};

static std::vector<ALL_ROW> all_rows; /* the table, in the order measured */
static int all_mismatches;            /* cases in which pluk and the peer disagree */
static int all_threads;               /* OpenCV's own number of threads */
static volatile uint64_t all_sink;    /* keeps the floor's read pass from being dropped */

/* --- timing ----------------------------------------------------------------- */

static double all_now_ms(void)
{
   using namespace std::chrono;
   return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

/* One warm-up run of each contender, then rounds in which each runs once,
 * the first of a round turning, so that none always finds the caches as the
 * same one left them; at least 7 rounds, odd, more while a budget of about
 * 250 ms a contender allows. ms[i] becomes contender i's median. Returns the
 * number of rounds. */
static int all_interleave(const std::vector<ALL_CONTENDER> &who, double *ms)
{
   const size_t n = who.size();
   double warm = 0;
   for (const ALL_CONTENDER &c : who) {
      c.before();
      double t = all_now_ms();
      c.run();
      warm += all_now_ms() - t;
   }
   int rounds = warm > 0 ? (int)(250.0 * n / warm) : 301;
   rounds = std::min(std::max(rounds, 7), 301) | 1;
   std::vector<std::vector<double>> times(n, std::vector<double>(rounds));
   for (int r = 0; r < rounds; r++)
      for (size_t k = 0; k < n; k++) {
         size_t i = (r + k) % n;
         who[i].before();
         double t = all_now_ms();
         who[i].run();
         times[i][r] = all_now_ms() - t;
      }
   for (size_t i = 0; i < n; i++) {
      std::nth_element(times[i].begin(), times[i].begin() + rounds / 2, times[i].end());
      ms[i] = times[i][rounds / 2];
   }
   return rounds;
}

/* --- images, as the capture cases draw them ------------------------------- */

static BITMAP *all_image_new(int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp || (h > 1 && bmp->line[1] - bmp->line[0] != w)) {
      fprintf(stderr, "bench: cannot make a %dx%d image\n", w, h);
      exit(2);
   }
   clear_to_color(bmp, 0);
   return bmp;
}

static BITMAP *all_image_full(int w, int h)
{
   BITMAP *bmp = all_image_new(w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = 1 + (x * 7 + y * 13) % 255;
   return bmp;
}

/* one corridor 1 pixel wide, down every even column and up the next */
static BITMAP *all_image_serpentine(int w, int h)
{
   BITMAP *bmp = all_image_new(w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x += 2)
         bmp->line[y][x] = 1;
   for (int x = 1; x + 1 < w; x += 2)
      bmp->line[(x / 2) % 2 ? 0 : h - 1][x] = 1;
   return bmp;
}

/* 55% of the pixels non-zero, from a fixed seed */
static BITMAP *all_image_noise(int w, int h)
{
   BITMAP *bmp = all_image_new(w, h);
   std::mt19937 rng(20240607);
   const uint32_t cut = (uint32_t)(0.55 * 4294967296.0);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         uint32_t r = rng();
         bmp->line[y][x] = r < cut ? 1 + (r & 127) : 0;
      }
   return bmp;
}

/* 20% of the pixels non-zero: specks, most of them regions of their own,
 * the most regions of any density */
static BITMAP *all_image_specks(int w, int h)
{
   BITMAP *bmp = all_image_new(w, h);
   std::mt19937 rng(20240607);
   const uint32_t cut = (uint32_t)(0.20 * 4294967296.0);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = rng() < cut ? 9 : 0;
   return bmp;
}

/* a pixel on every second column of every second row: as many regions as an
 * image can hold, each of one pixel */
static BITMAP *all_image_dots(int w, int h)
{
   BITMAP *bmp = all_image_new(w, h);
   for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2)
         bmp->line[y][x] = 1 + (x + y) % 255;
   return bmp;
}

/* in every 128 x 128 cell a disc 100 pixels across with a square hole */
static BITMAP *all_image_sheet(int w, int h)
{
   BITMAP *bmp = all_image_new(w, h);
   const int pitch = 128, edge = 14, c = 50;
   for (int y = 0; y < h; y++) {
      int dy = y % pitch - edge - c;
      for (int x = 0; x < w; x++) {
         int dx = x % pitch - edge - c;
         int inside = (2 * dx + 1) * (2 * dx + 1) + (2 * dy + 1) * (2 * dy + 1) < 4 * c * c;
         int hole = abs(2 * dx + 1) < 30 && abs(2 * dy + 1) < 30;
         if (inside && !hole)
            bmp->line[y][x] = 1 + (x + y) % 200;
      }
   }
   return bmp;
}

/* 1000 small sprites, 40 across and 25 down in cells of 16 x 16, each a
 * different shape made of two parts touching at a corner. */
static BITMAP *all_image_sprites(void)
{
   BITMAP *bmp = all_image_new(40 * 16, 25 * 16);
   for (int i = 0; i < 1000; i++) {
      int x = i % 40 * 16 + 2, y = i / 40 * 16 + 2;
      int a = 2 + i % 4, b = 1 + i / 4 % 5;
      rectfill(bmp, x, y, x + a, y + b, 1 + i % 250);
      rectfill(bmp, x + a + 1, y + b + 1, x + a + 1 + b, y + b + 1 + a, 2 + i % 250);
   }
   return bmp;
}

/* --- the contenders ----------------------------------------------------------- */

static void all_source(BITMAP *bmp)
{
   source_bitmap = bmp;
   background_use(0);
}

/* The peer: labels and statistics of every region, 8-connected. */
static int all_peer(const cv::Mat &img, cv::Mat &labels, cv::Mat &stats, cv::Mat &centroids)
{
   return cv::connectedComponentsWithStats(img, labels, stats, centroids, 8, CV_32S);
}

/* The floor: one read pass over the pixels, 64-bit words ORed. */
static void all_floor(const unsigned char *pixels, size_t n)
{
   const uint64_t *words = (const uint64_t *)pixels;
   uint64_t a = 0, b = 0, c = 0, d = 0;
   size_t i = 0;
   for (; i + 4 <= n / 8; i += 4) {
      a |= words[i];
      b |= words[i + 1];
      c |= words[i + 2];
      d |= words[i + 3];
   }
   for (; i < n / 8; i++)
      a |= words[i];
   for (size_t j = n / 8 * 8; j < n; j++)
      a |= pixels[j];
   all_sink = a | b | c | d;
}

/* Whether pluk's cuts and the peer's statistics hold the same boxes with
 * the same pixel counts, in whatever order. */
static int all_same(const std::vector<int> &cuts, const cv::Mat &stats, int labels)
{
   std::vector<std::vector<int>> ours, theirs;
   for (size_t i = 0; i < cuts.size(); i += CUT_SIZE)
      ours.push_back({cuts[i + CUT_LEFT], cuts[i + CUT_TOP], cuts[i + CUT_RIGHT],
                      cuts[i + CUT_BOTTOM], cuts[i + CUT_PIXELS]});
   for (int i = 1; i < labels; i++) {
      const int *s = stats.ptr<int>(i);
      theirs.push_back({s[cv::CC_STAT_LEFT], s[cv::CC_STAT_TOP],
                        s[cv::CC_STAT_LEFT] + s[cv::CC_STAT_WIDTH] - 1,
                        s[cv::CC_STAT_TOP] + s[cv::CC_STAT_HEIGHT] - 1, s[cv::CC_STAT_AREA]});
   }
   std::sort(ours.begin(), ours.end());
   std::sort(theirs.begin(), theirs.end());
   return ours == theirs;
}

/* Measures one image and adds its row. */
static void all_case(const char *name, BITMAP *bmp)
{
   ALL_ROW row = {std::string("all_") + name, bmp->w, bmp->h, 0, 0, 0, 0, 0, 0};
   all_source(bmp);
   cv::Mat img(bmp->h, bmp->w, CV_8UC1, bmp->line[0], (size_t)bmp->w);
   cv::Mat labels, stats, centroids;
   std::vector<int> cuts;
   int failed = label_regions(&cuts);
   cv::setNumThreads(1);
   int n = all_peer(img, labels, stats, centroids);
   if (failed || !all_same(cuts, stats, n)) {
      fprintf(stderr, "bench: %s: pluk finds %zu regions, the peer %d, or other boxes\n",
              row.name.c_str(), cuts.size() / CUT_SIZE, n - 1);
      all_mismatches++;
   }
   row.cuts = cuts.size() / CUT_SIZE;

   const size_t pixels = (size_t)bmp->w * bmp->h;
   auto nothing = [] {};
   double ms[4];
   row.rounds = all_interleave(
       {
           {nothing, [&] { label_regions(&cuts); }},
           {[] { cv::setNumThreads(1); }, [&] { all_peer(img, labels, stats, centroids); }},
           {[] { cv::setNumThreads(all_threads); },
            [&] { all_peer(img, labels, stats, centroids); }},
           {nothing, [&] { all_floor(bmp->line[0], pixels); }},
       },
       ms);
   row.pluk = ms[0];
   row.peer = ms[1];
   row.peer_threads = ms[2];
   row.floor = ms[3];
   all_rows.push_back(row);
   background_release();
}

/* --- memory --------------------------------------------------------------- */

/* A field of /proc/self/status in bytes, 0 when the kernel does not tell. */
static size_t all_status_bytes(const char *field)
{
   FILE *f = fopen("/proc/self/status", "r");
   if (!f)
      return 0;
   char line[256];
   size_t kb = 0, n = strlen(field);
   while (fgets(line, sizeof(line), f))
      if (!strncmp(line, field, n))
         kb = strtoull(line + n, NULL, 10);
   fclose(f);
   return kb * 1024;
}

/* The rise of the peak resident set over one labelling, the list of cuts
 * included, in bytes per pixel; < 0 when the kernel does not tell. Freed
 * memory is handed back first, so that the labelling cannot hide in it. */
static double all_memory(const char *name, BITMAP *bmp, std::string *text)
{
   all_source(bmp);
   malloc_trim(0);
   size_t before = all_status_bytes("VmRSS:");
   FILE *f = fopen("/proc/self/clear_refs", "w");
   int reset = f && fputs("5", f) >= 0;
   if (f && fclose(f) != 0)
      reset = 0;
   double per_pixel = -1;
   size_t regions;
   {
      std::vector<int> cuts;
      label_regions(&cuts);
      regions = cuts.size() / CUT_SIZE;
      size_t peak = all_status_bytes("VmHWM:");
      if (reset && before && peak >= before)
         per_pixel = (double)(peak - before) / ((double)bmp->w * bmp->h);
   }
   char line[256];
   if (per_pixel < 0)
      snprintf(line, sizeof(line), "memory  all_%-10s %dx%d, %zu regions: not known here\n", name,
               bmp->w, bmp->h, regions);
   else
      snprintf(line, sizeof(line), "memory  all_%-10s %dx%d, %zu regions: %.3f bytes/pixel\n", name,
               bmp->w, bmp->h, regions, per_pixel);
   *text += line;
   background_release();
   return per_pixel;
}

/* --- cutting 1000 sprites to files ---------------------------------------- */

/* Makes path the current folder; the run cannot go on anywhere else. */
static void all_enter(const char *path)
{
   if (chdir(path) != 0) {
      fprintf(stderr, "bench: cannot enter %s\n", path);
      exit(2);
   }
}

/* Removes every entry of the current folder; it holds only files. */
static void all_folder_empty(void)
{
   DIR *d = opendir(".");
   if (!d)
      return;
   while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
         unlink(e->d_name);
   closedir(d);
}

static int all_folder_count(const char *path)
{
   int n = 0;
   DIR *d = opendir(path);
   if (!d)
      return -1;
   while (struct dirent *e = readdir(d))
      n += e->d_name[0] != '.';
   closedir(d);
   return n;
}

/* Cuts every region of a sheet of 1000 sprites into its own file, as a run
 * over the whole sheet does: labelling, order, and clip_save, the writer of
 * every cut; against the library's writer alone saving the same clips under
 * fresh names. Each run starts in an empty folder. */
static void all_write1000(void)
{
   ALL_ROW row = {"write1000", 640, 400, 0, -1, -1, 0, 0, 0};
   BITMAP *bmp = all_image_sprites();
   all_source(bmp);
   for (int i = 0; i < PAL_SIZE; i++) {
      source_palette[i].r = i % 64;
      source_palette[i].g = (i * 7) % 64;
      source_palette[i].b = 63 - i / 4;
      exact_palette[3 * i] = (unsigned char)i;
      exact_palette[3 * i + 1] = (unsigned char)(i * 7);
      exact_palette[3 * i + 2] = (unsigned char)(255 - i);
   }
   exact_palette_known = 1; /* a palette sheet's writes put its exact palette back */
   strcpy(result_prefix, "res");
   strcpy(result_type, "bmp");
   /* the writer reports on the screen; a 1 x 1 one keeps that to nothing */
   BITMAP *saved_screen = screen;
   screen = create_bitmap(1, 1);

   std::vector<int> cuts;
   label_regions(&cuts);
   cuts_order(&cuts, 0);
   std::vector<BITMAP *> clips;
   for (size_t i = 0; i < cuts.size(); i += CUT_SIZE)
      clips.push_back(create_sub_bitmap(bmp, cuts[i + CUT_LEFT], cuts[i + CUT_TOP],
                                        cuts[i + CUT_RIGHT] - cuts[i + CUT_LEFT] + 1,
                                        cuts[i + CUT_BOTTOM] - cuts[i + CUT_TOP] + 1));
   row.cuts = clips.size();

   char cwd[4096], top[] = "/tmp/pluk-bench-XXXXXX";
   if (!getcwd(cwd, sizeof(cwd)) || !mkdtemp(top)) {
      fprintf(stderr, "bench: no folder for write1000\n");
      exit(2);
   }
   std::string ours = std::string(top) + "/pluk", theirs = std::string(top) + "/floor";
   mkdir(ours.c_str(), 0777);
   mkdir(theirs.c_str(), 0777);
   /* the Wrote: lines still go out, to nowhere */
   fflush(stdout);
   int out = dup(1), null = open("/dev/null", O_WRONLY);
   dup2(null, 1);
   int failures = 0;
   double ms[2];
   row.rounds = all_interleave(
       {
           {[&] {
               all_enter(ours.c_str());
               all_folder_empty();
               picture_batch(1);
            },
            [&] {
               std::vector<int> found;
               failures += label_regions(&found);
               cuts_order(&found, 0);
               for (size_t i = 0; i < found.size(); i += CUT_SIZE)
                  failures += clip_save(found[i + CUT_LEFT], found[i + CUT_TOP],
                                        found[i + CUT_RIGHT], found[i + CUT_BOTTOM])
                              != 0;
            }},
           {[&] {
               all_enter(theirs.c_str());
               all_folder_empty();
            },
            [&] {
               char name[32];
               for (size_t i = 0; i < clips.size(); i++) {
                  snprintf(name, sizeof(name), "f%zu.bmp", i);
                  failures += save_bitmap(name, clips[i], source_palette) != 0;
               }
            }},
       },
       ms);
   all_enter(ours.c_str()); /* where the batch keeps its staging directory */
   picture_batch(0);
   fflush(stdout);
   dup2(out, 1);
   close(out);
   close(null);
   row.pluk = ms[0];
   row.floor = ms[1];
   if (failures || clips.size() != 1000 || all_folder_count(ours.c_str()) != 1000
       || all_folder_count(theirs.c_str()) != 1000) {
      fprintf(stderr, "bench: write1000: %d failed writes, %zu sprites found, %d files written\n",
              failures, clips.size(), all_folder_count(ours.c_str()));
      all_mismatches++;
   }
   all_enter(ours.c_str());
   all_folder_empty();
   all_enter(theirs.c_str());
   all_folder_empty();
   all_enter(cwd);
   rmdir(ours.c_str());
   rmdir(theirs.c_str());
   rmdir(top);
   all_rows.push_back(row);

   for (BITMAP *clip : clips)
      destroy_bitmap(clip);
   destroy_bitmap(screen);
   screen = saved_screen;
   exact_palette_known = 0;
   background_release();
   destroy_bitmap(bmp);
}

/* --- the table ---------------------------------------------------------------- */

static void all_print(const std::string &memory, double worst_memory, double sheet_memory)
{
   printf("\n%-15s %-11s %10s %10s %10s %10s %9s %10s %6s %9s\n", "case", "size", "pluk ms",
          "peer ms", "peer*N ms", "floor ms", "pluk/peer", "pluk/floor", "rounds", "regions");
   double worst = 0, worst_sheet = 0, write = 0;
   for (const ALL_ROW &r : all_rows) {
      char size[32], peer[32], threads[32], ratio[32];
      snprintf(size, sizeof(size), "%dx%d", r.w, r.h);
      snprintf(peer, sizeof(peer), r.peer < 0 ? "-" : "%.3f", r.peer);
      snprintf(threads, sizeof(threads), r.peer < 0 ? "-" : "%.3f", r.peer_threads);
      snprintf(ratio, sizeof(ratio), r.peer < 0 ? "-" : "%.2f", r.pluk / r.peer);
      printf("%-15s %-11s %10.3f %10s %10s %10.3f %9s %10.2f %6d %9zu\n", r.name.c_str(), size,
             r.pluk, peer, threads, r.floor, ratio, r.pluk / r.floor, r.rounds, r.cuts);
      if (r.peer >= 0)
         worst = std::max(worst, r.pluk / r.peer);
      if (r.name.rfind("all_sheet", 0) == 0)
         worst_sheet = std::max(worst_sheet, r.pluk / r.peer);
      if (r.name == "write1000")
         write = r.pluk / r.floor;
   }
   printf("\n%s", memory.c_str());
   printf("targets all_*: pluk/peer <= 1.0 on every image: worst %.2f; <= 0.5 on the sheets: %.2f;"
          " write1000 <= 2x its floor: %.2fx;\n"
          "        labelling at 16384^2 <= 4 bytes/pixel: worst %.3f (dots aside); <= 1.2 on the "
          "sheet:"
          " %.3f\n",
          worst, worst_sheet, write, worst_memory, sheet_memory);
   printf(
       "method  all_*: median over interleaved rounds (one warm-up each), every contender once a"
       " round;\n"
       "        pluk: label_regions from the loaded sheet to the list of cuts, nothing written;\n"
       "        peer: cv::connectedComponentsWithStats(img, labels, stats, centroids, 8, CV_32S)"
       " with cv::setNumThreads(1); peer*N: the same with OpenCV's default of %d threads;\n"
       "        floor: one read pass (OR of 64-bit words) over the WxH pixels;\n"
       "        write1000: labelling, reading order and clip_save of each of the 1000 sprites"
       " (staged write, exact palette put back, Wrote: line to /dev/null) into an empty folder,\n"
       "        against save_bitmap of the same 1000 clips under fresh names in an empty folder;\n"
       "        memory: rise of the peak resident set (VmHWM, reset through /proc/self/clear_refs,"
       " freed heap trimmed first) over one labelling, its list of cuts included.\n",
       all_threads);
   for (const ALL_ROW &r : all_rows) {
      if (r.peer < 0)
         printf("ratio %s pluk/peer=- pluk/floor=%.2f\n", r.name.c_str(), r.pluk / r.floor);
      else
         printf("ratio %s pluk/peer=%.2f pluk/floor=%.2f\n", r.name.c_str(), r.pluk / r.peer,
                r.pluk / r.floor);
   }
}

/* bench_all: runs the cases above, prints their table and ratio lines, and
 * returns the number of disagreements with the peer or with the sprites
 * drawn. small: tiny images, whose times mean nothing. */
int bench_all(int small)
{
   all_threads = cv::getNumThreads();
   const int big = small ? 256 : 4096, sheet = small ? 512 : 2048, huge = small ? 1024 : 16384;

   /* memory first, on the largest sheets, before the timings spread the heap */
   std::string memory;
   double worst_memory = 0, sheet_memory = 0;
   BITMAP *(*const draw[])(int, int) = {all_image_full, all_image_serpentine, all_image_noise,
                                        all_image_sheet, all_image_specks};
   const char *names[] = {"full", "serpentine", "noise", "sheet", "specks"};
   for (int i = 0; i < 5; i++) {
      BITMAP *bmp = draw[i](huge, huge);
      double m = all_memory(names[i], bmp, &memory);
      worst_memory = std::max(worst_memory, m);
      if (i == 3)
         sheet_memory = m;
      destroy_bitmap(bmp);
   }
   /* the most regions there can be, on a smaller sheet: the figure per pixel
    * is the same at any size, and 16384^2 would take gigabytes */
   BITMAP *dots = all_image_dots(big, big);
   all_memory("dots", dots, &memory);
   destroy_bitmap(dots);

   for (int i = 0; i < 3; i++) {
      BITMAP *bmp = draw[i](big, big);
      all_case(names[i], bmp);
      destroy_bitmap(bmp);
   }
   BITMAP *bmp = all_image_sheet(sheet, sheet);
   all_case("sheet", bmp);
   destroy_bitmap(bmp);
   bmp = all_image_sheet(huge, huge);
   all_case("sheet16k", bmp);
   destroy_bitmap(bmp);

   all_write1000();
   cv::setNumThreads(all_threads);
   if (small)
      printf("\nsmall   --small: tiny images, for checking the regions; the times mean nothing\n");
   all_print(memory, worst_memory, sheet_memory);
   return all_mismatches;
}
