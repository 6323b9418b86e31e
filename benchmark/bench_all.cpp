/* bench_all.cpp: times the labelling of a whole sheet against OpenCV's
 * connectedComponentsWithStats, each on one thread and on every core, and
 * against one read pass over the sheet, checks that all find the same boxes, counts the labelling's
 * extra memory on 16384 x 16384 sheets, and times cutting a sheet of 1000 sprites to files against
 * the library's writer alone. The contenders of a case are timed side by side in rounds (timing.h),
 * on the images of images.cpp, drawn as plain memory. bench.cpp's main calls bench_all once. */
/* OpenCV first: Allegro's macros (CPU_MMX and others) would clash with its names */
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "capture/capture.h"
#include "capture/cuts/cuts.h"
#include "capture/platform/threads.h"
#include "capture/sheet/sheet.h"

#include "bench.h"
#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int bench_all(int small);

/* One line of the table. */
struct ALL_ROW {
   std::string name;
   int w, h;
   double pluk, pluk_threads;  /* milliseconds: one thread, and in strips on every core */
   double peer, peer_threads;  /* the peer's fastest, on one thread and on as many; < 0: none */
   const char *peer_algorithm; /* which of the peer's algorithms that was, on one thread */
   const char *peer_algorithm_threads; /* and on as many */
   double floor;
   size_t cuts; /* regions found */
   int rounds;  /* rounds behind the row's figures */
};

static std::vector<ALL_ROW> all_rows; /* the table, in the order measured */
static int all_mismatches;            /* cases in which pluk and the peer disagree */
static int all_threads;               /* the threads of the many-thread figures: every core */
static int all_opencv_threads;        /* OpenCV's own default number of threads */
static volatile uint64_t all_sink;    /* keeps the floor's read pass from being dropped */

/* The peer's algorithms for 8-connected labelling, both timed, the faster
 * taken: which one wins depends on the image. */
static const int all_algorithms[] = {cv::CCL_BBDT, cv::CCL_SPAGHETTI};
static const char *const all_algorithm_names[] = {"BBDT", "Spaghetti"};

/* --- the contenders ----------------------------------------------------------- */

static void all_source(BITMAP *bmp)
{
   source_bitmap = bmp;
   background_use(0);
}

/* The peer: labels and statistics of every region, 8-connected. */
static int all_peer(const cv::Mat &img, cv::Mat &labels, cv::Mat &stats, cv::Mat &centroids,
                    int algorithm)
{
   return cv::connectedComponentsWithStats(img, labels, stats, centroids, 8, CV_32S, algorithm);
}

/* Whether pluk's cuts and the peer's statistics hold the same boxes with
 * the same pixel counts, in whatever order. */
static int all_same(const std::vector<CUT> &cuts, const cv::Mat &stats, int labels)
{
   std::vector<std::vector<int>> ours, theirs;
   for (const CUT &c : cuts)
      ours.push_back({c.box.left, c.box.top, c.box.right, c.box.bottom, c.pixels});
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

/* Checks the cuts of both of pluk's ways against each other (the very same
 * list) and against each of the peer's algorithms. */
/* Whether two lists hold the very same cuts in the same order. */
static int all_identical(const std::vector<CUT> &a, const std::vector<CUT> &b)
{
   return a.size() == b.size()
          && (a.empty() || !memcmp(a.data(), b.data(), a.size() * sizeof(CUT)));
}

static void all_check(const char *name, const cv::Mat &img, std::vector<CUT> *cuts)
{
   std::vector<CUT> strips;
   int failed = label_regions_in(cuts, 1) | label_regions(&strips);
   if (failed || !all_identical(strips, *cuts)) {
      fprintf(stderr, "bench: %s: the strips' cuts are not the single sweep's\n", name);
      all_mismatches++;
   }
   cv::setNumThreads(all_threads);
   for (int algorithm : all_algorithms) {
      cv::Mat labels, stats, centroids;
      int n = all_peer(img, labels, stats, centroids, algorithm);
      if (!all_same(*cuts, stats, n)) {
         fprintf(stderr, "bench: %s: pluk finds %zu regions, the peer %d, or other boxes\n", name,
                 cuts->size(), n - 1);
         all_mismatches++;
      }
   }
}

/* The faster of the peer's two algorithms, ms[0] or ms[1], and its name. */
static double all_fastest(const double *ms, const char **name)
{
   *name = all_algorithm_names[ms[1] < ms[0]];
   return std::min(ms[0], ms[1]);
}

/* Measures one image and adds its row. */
static void all_case(const char *name, BITMAP *bmp)
{
   ALL_ROW row = {std::string("all_") + name, bmp->w, bmp->h, 0, 0, 0, 0, "", "", 0, 0, 0};
   all_source(bmp);
   cv::Mat img(bmp->h, bmp->w, CV_8UC1, bmp->line[0], (size_t)bmp->w);
   cv::Mat labels, stats, centroids;
   std::vector<CUT> cuts;
   all_check(row.name.c_str(), img, &cuts);
   row.cuts = cuts.size();

   const size_t pixels = (size_t)bmp->w * bmp->h;
   std::vector<TIMING_RUN> runs = {[&] { label_regions_in(&cuts, 1); },
                                   [&] { label_regions(&cuts); }};
   /* the peer's number of threads is set anew, untimed, before each of its runs */
   std::vector<TIMING_RUN> before = {nullptr, nullptr};
   for (int threads : {1, all_threads})
      for (int algorithm : all_algorithms) {
         runs.push_back([&, algorithm] { all_peer(img, labels, stats, centroids, algorithm); });
         before.push_back([threads] { cv::setNumThreads(threads); });
      }
   runs.push_back([&] { all_sink = bench_read_pass(bmp->line[0], pixels); });
   double ms[7];
   row.rounds = timing_interleave(runs, ms, before);
   row.pluk = ms[0];
   row.pluk_threads = ms[1];
   row.peer = all_fastest(ms + 2, &row.peer_algorithm);
   row.peer_threads = all_fastest(ms + 4, &row.peer_algorithm_threads);
   row.floor = ms[6];
   all_rows.push_back(row);
   background_release();
}

/* --- memory --------------------------------------------------------------- */

/* The rise of the peak resident set over one labelling, the list of cuts
 * included, in bytes per pixel; < 0 when the kernel does not tell. Freed
 * memory is handed back first, so that the labelling cannot hide in it. */
static double all_memory(const char *name, BITMAP *bmp, std::string *text)
{
   all_source(bmp);
   malloc_trim(0);
   size_t before = bench_status_bytes("VmRSS:");
   int reset = !bench_peak_reset();
   double per_pixel = -1;
   size_t regions;
   {
      std::vector<CUT> cuts;
      label_regions(&cuts);
      regions = cuts.size();
      size_t peak = bench_status_bytes("VmHWM:");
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
   ALL_ROW row = {"write1000", 640, 400, 0, -1, -1, -1, "", "", 0, 0, 0};
   BITMAP *bmp = image_sprites(IMAGE_PAGES_PLAIN);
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

   std::vector<CUT> cuts;
   label_regions(&cuts);
   cuts_order(&cuts, 0);
   std::vector<BITMAP *> clips;
   for (const CUT &c : cuts)
      clips.push_back(create_sub_bitmap(bmp, c.box.left, c.box.top, c.box.right - c.box.left + 1,
                                        c.box.bottom - c.box.top + 1));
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
   TIMING_RUN cut = [&] {
      std::vector<CUT> found;
      failures += label_regions(&found);
      cuts_order(&found, 0);
      for (const CUT &c : found)
         failures += clip_save(c.box.left, c.box.top, c.box.right, c.box.bottom) != 0;
   };
   TIMING_RUN save = [&] {
      char name[32];
      for (size_t i = 0; i < clips.size(); i++) {
         snprintf(name, sizeof(name), "f%zu.bmp", i);
         failures += save_bitmap(name, clips[i], source_palette) != 0;
      }
   };
   /* each run starts in its own empty folder, emptied untimed */
   TIMING_RUN cut_before = [&] {
      all_enter(ours.c_str());
      all_folder_empty();
      picture_batch(1);
   };
   TIMING_RUN save_before = [&] {
      all_enter(theirs.c_str());
      all_folder_empty();
   };
   row.rounds = timing_interleave({cut, save}, ms, {cut_before, save_before});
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
   printf("\n%-15s %-11s %9s %9s %9s %9s %9s %9s %11s %10s %6s %8s  %s\n", "case", "size",
          "pluk ms", "pluk*N ms", "peer ms", "peer*N ms", "floor ms", "pluk/peer", "*N/peer*N",
          "pluk/floor", "rounds", "regions", "peer's fastest (1, N)");
   double worst = 0, worst_sheet = 0, worst_threads = 0, write = 0;
   for (const ALL_ROW &r : all_rows) {
      char size[32], cells[4][32];
      snprintf(size, sizeof(size), "%dx%d", r.w, r.h);
      snprintf(cells[0], sizeof(cells[0]), r.peer < 0 ? "-" : "%.3f", r.peer);
      snprintf(cells[1], sizeof(cells[1]), r.peer < 0 ? "-" : "%.3f", r.peer_threads);
      snprintf(cells[2], sizeof(cells[2]), r.peer < 0 ? "-" : "%.2f", r.pluk / r.peer);
      snprintf(cells[3], sizeof(cells[3]), r.peer < 0 ? "-" : "%.2f",
               r.pluk_threads / r.peer_threads);
      char threads[32] = "-";
      if (r.pluk_threads > 0)
         snprintf(threads, sizeof(threads), "%.3f", r.pluk_threads);
      printf("%-15s %-11s %9.3f %9s %9s %9s %9.3f %9s %11s %10.2f %6d %8zu  %s, %s\n",
             r.name.c_str(), size, r.pluk, threads, cells[0], cells[1], r.floor, cells[2], cells[3],
             r.pluk / r.floor, r.rounds, r.cuts, r.peer < 0 ? "-" : r.peer_algorithm,
             r.peer < 0 ? "-" : r.peer_algorithm_threads);
      if (r.peer >= 0) {
         worst = std::max(worst, r.pluk / r.peer);
         worst_threads = std::max(worst_threads, r.pluk_threads / r.peer_threads);
      }
      if (r.name.rfind("all_sheet", 0) == 0)
         worst_sheet = std::max(worst_sheet, r.pluk / r.peer);
      if (r.name == "write1000")
         write = r.pluk / r.floor;
   }
   printf("\n%s", memory.c_str());
   printf("targets all_*: pluk/peer <= 1.0 on every image: worst %.2f; <= 0.5 on the sheets: %.2f;"
          " pluk*N/peer*N < 1.0 on every image: worst %.2f;\n"
          "        write1000 <= 2x its floor: %.2fx;"
          " labelling at 16384^2 <= 4 bytes/pixel: worst %.3f (dots aside); <= 1.2 on the sheet:"
          " %.3f\n",
          worst, worst_sheet, worst_threads, write, worst_memory, sheet_memory);
   printf(
       "method  all_*: median over interleaved rounds (one warm-up each), every contender once a"
       " round;\n"
       "        pluk: label_regions_in(cuts, 1), the single sweep, from the loaded sheet to the"
       " list of cuts, nothing written; pluk*N: label_regions, as --all runs it: strips on the"
       " %d cores the process may use, where the sheet is tall enough;\n"
       "        peer: cv::connectedComponentsWithStats(img, labels, stats, centroids, 8, CV_32S,"
       " CCL_BBDT and CCL_SPAGHETTI), the faster of the two, with cv::setNumThreads(1);"
       " peer*N: the same with cv::setNumThreads(%d) (OpenCV's default here: %d);\n"
       "        agreement: pluk*N's list the very one of pluk; boxes and pixel counts against"
       " each of the peer's algorithms;\n"
       "        floor: one read pass (OR of the widest vectors, one thread) over the WxH"
       " pixels;\n"
       "        write1000: labelling, reading order and clip_save of each of the 1000 sprites"
       " (staged write, exact palette put back, Wrote: line to /dev/null) into an empty folder,\n"
       "        against save_bitmap of the same 1000 clips under fresh names in an empty folder;\n"
       "        memory: rise of the peak resident set (VmHWM, reset through /proc/self/clear_refs,"
       " freed heap trimmed first) over one labelling as label_regions runs it, its list of"
       " cuts included.\n",
       all_threads, all_threads, all_opencv_threads);
   for (const ALL_ROW &r : all_rows) {
      if (r.peer < 0)
         printf("ratio %s pluk/peer=- pluk/floor=%.2f\n", r.name.c_str(), r.pluk / r.floor);
      else
         printf("ratio %s pluk/peer=%.2f pluk*N/peer*N=%.2f pluk/floor=%.2f\n", r.name.c_str(),
                r.pluk / r.peer, r.pluk_threads / r.peer_threads, r.pluk / r.floor);
   }
}

/* bench_all: runs the cases above, prints their table and ratio lines, and
 * returns the number of disagreements with the peer or with the sprites
 * drawn. small: tiny images, whose times mean nothing. */
int bench_all(int small)
{
   all_opencv_threads = cv::getNumThreads();
   all_threads = platform_cores();
   const int big = small ? 256 : 4096, sheet = small ? 512 : 2048, huge = small ? 1024 : 16384;

   /* memory first, on the largest sheets, before the timings spread the heap */
   std::string memory;
   double worst_memory = 0, sheet_memory = 0;
   BITMAP *(*const draw[])(int, int, int) = {image_full, image_serpentine, image_noise, image_sheet,
                                             image_specks};
   const char *names[] = {"full", "serpentine", "noise", "sheet", "specks"};
   for (int i = 0; i < 5; i++) {
      BITMAP *bmp = draw[i](huge, huge, IMAGE_PAGES_PLAIN);
      double m = all_memory(names[i], bmp, &memory);
      worst_memory = std::max(worst_memory, m);
      if (i == 3)
         sheet_memory = m;
      destroy_bitmap(bmp);
   }
   /* the most regions there can be, on a smaller sheet: the figure per pixel
    * is the same at any size, and 16384^2 would take gigabytes */
   BITMAP *dots = image_dots(big, big, IMAGE_PAGES_PLAIN);
   all_memory("dots", dots, &memory);
   destroy_bitmap(dots);

   for (int i = 0; i < 3; i++) {
      BITMAP *bmp = draw[i](big, big, IMAGE_PAGES_PLAIN);
      all_case(names[i], bmp);
      destroy_bitmap(bmp);
   }
   BITMAP *bmp = image_sheet(sheet, sheet, IMAGE_PAGES_PLAIN);
   all_case("sheet", bmp);
   destroy_bitmap(bmp);
   bmp = image_sheet(huge, huge, IMAGE_PAGES_PLAIN);
   all_case("sheet16k", bmp);
   destroy_bitmap(bmp);

   all_write1000();
   cv::setNumThreads(all_opencv_threads);
   if (small)
      printf("\nsmall   --small: tiny images, for checking the regions; the times mean nothing\n");
   all_print(memory, worst_memory, sheet_memory);
   return all_mismatches;
}
