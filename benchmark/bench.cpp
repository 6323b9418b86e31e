/* bench.cpp: times pluk's region capture and rectangle scan against OpenCV's
 * floodFill and against the memory floor, all in one run, and counts the extra
 * memory of a whole-image capture. Every figure is the median of at least 7
 * timed runs after one warm-up. With --small every case runs on small images:
 * the boxes are still checked against the peer, the timings mean nothing.
 * ./bench builds it in Release and runs it; start reading main(). */
/* OpenCV first: Allegro's macros (CPU_MMX and others) would clash with its names */
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "capture/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <random>
#include <vector>

/* One line of the table. */
struct BENCH_ROW {
   const char *name;
   int w, h;
   double pluk, peer, floor; /* milliseconds; peer < 0 when there is none */
   int box[4];               /* the box pluk found */
   int runs;                 /* fewest timed runs behind any figure of the row */
};

static int small_mode;               /* --small: tiny images, boxes checked, times ignored */
static int mismatches;               /* boxes that disagree with the peer or the truth */
static std::vector<BENCH_ROW> rows;  /* the table, in the order measured */
static unsigned char *floor_scratch; /* the floor's memset target, as large as the image */
static volatile uint64_t floor_sink; /* keeps the floor's read pass from being dropped */

/* --- counting the heap ---------------------------------------------------- */
/* Every operator new of the process goes through here, so the bytes that a
 * capture allocates for its work list can be counted exactly. */
static size_t heap_live; /* bytes handed out by operator new and not yet given back */
static size_t heap_peak; /* highest heap_live since the last heap_peak_reset */

void *operator new(size_t n)
{
   void *p = malloc(n ? n : 1);
   if (!p)
      throw std::bad_alloc();
   heap_live += malloc_usable_size(p);
   heap_peak = std::max(heap_peak, heap_live);
   return p;
}

void *operator new[](size_t n)
{
   return operator new(n);
}

void operator delete(void *p) noexcept
{
   if (!p)
      return;
   heap_live -= malloc_usable_size(p);
   free(p);
}

void operator delete[](void *p) noexcept
{
   operator delete(p);
}
void operator delete(void *p, size_t) noexcept
{
   operator delete(p);
}
void operator delete[](void *p, size_t) noexcept
{
   operator delete(p);
}

static void heap_peak_reset(void)
{
   heap_peak = heap_live;
}

/* The process's resident set, or its peak since the last reset, in bytes;
 * 0 when the kernel does not tell. */
static size_t resident_bytes(const char *field)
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

/* Lets the peak resident set start again from the current one. */
static int resident_peak_reset(void)
{
   FILE *f = fopen("/proc/self/clear_refs", "w");
   if (!f)
      return 1;
   int bad = fputs("5", f) < 0;
   return fclose(f) != 0 || bad;
}

/* --- images --------------------------------------------------------------- */

/* A w x h 8-bit memory bitmap, all zero. Its rows are one block, so OpenCV
 * and the floor can see it as one array. */
static BITMAP *image_new(int w, int h)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp || (h > 1 && bmp->line[1] - bmp->line[0] != w)) {
      fprintf(stderr, "bench: cannot make a %dx%d image\n", w, h);
      exit(2);
   }
   clear_to_color(bmp, 0);
   return bmp;
}

/* Every pixel non-zero, with varied values. */
static BITMAP *image_full(int w, int h)
{
   BITMAP *bmp = image_new(w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = 1 + (x * 7 + y * 13) % 255;
   return bmp;
}

/* One corridor, 1 pixel wide, down every even column and up the next, the
 * ends joined through the odd column between them: one region of runs one
 * pixel long. */
static BITMAP *image_serpentine(int w, int h)
{
   BITMAP *bmp = image_new(w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x += 2)
         bmp->line[y][x] = 1;
   for (int x = 1; x + 1 < w; x += 2)
      bmp->line[(x / 2) % 2 ? 0 : h - 1][x] = 1;
   return bmp;
}

/* 55% of the pixels non-zero, from a fixed seed (mt19937's output is the same
 * everywhere, unlike the library's distributions). */
static BITMAP *image_noise(int w, int h)
{
   BITMAP *bmp = image_new(w, h);
   std::mt19937 rng(20240607);
   const uint32_t cut = (uint32_t)(0.55 * 4294967296.0);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
         uint32_t r = rng();
         bmp->line[y][x] = r < cut ? 1 + (r & 127) : 0;
      }
   return bmp;
}

#define SHEET_PITCH 128 /* one blob per 128 x 128 cell */
#define SHEET_BLOB 100  /* the blob's width and height */
#define SHEET_EDGE 14   /* blank pixels between a cell's corner and its blob */

/* A sprite sheet: in every cell a disc of SHEET_BLOB pixels across with a
 * square hole, so that its rows hold one or two runs. */
static BITMAP *image_sheet(int w, int h)
{
   BITMAP *bmp = image_new(w, h);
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

/* Few pixels near the centre, the rest zero. */
static BITMAP *image_sparse(int w, int h)
{
   BITMAP *bmp = image_new(w, h);
   const int dots[][2] = {{-7, 2}, {8, -6}, {0, 0}, {5, 13}, {-3, -1}};
   for (const auto &d : dots)
      bmp->line[h / 2 + d[1]][w / 2 + d[0]] = 9;
   return bmp;
}

/* --- the three contenders --------------------------------------------------- */

static cv::Mat image_mat(BITMAP *bmp)
{
   return cv::Mat(bmp->h, bmp->w, CV_8UC1, bmp->line[0], (size_t)bmp->w);
}

/* Makes bmp the source of pluk's captures, with a fresh table; returns the
 * table's size in bytes. */
static size_t pluk_source(BITMAP *bmp)
{
   free(processed);
   source_bitmap = bmp;
   background_use(0);
   size_t size = processed_size(bmp->w, bmp->h);
   processed = (uint64_t *)calloc(size, 1);
   if (!processed) {
      fprintf(stderr, "bench: no memory for the table\n");
      exit(2);
   }
   processed_forget();
   return size;
}

/* The peer: the region of non-zero pixels 8-connected to (x, y), by OpenCV.
 * A fixed range around the seed's value v from v - 1 to v + 255 - v takes
 * exactly the values 1 to 255. The mask is cleared for every call, as any
 * caller must do before the next fill. */
static void peer_select(cv::Mat &img, cv::Mat &mask, int x, int y, int box[4])
{
   int v = img.at<unsigned char>(y, x);
   cv::Rect r;
   mask = cv::Scalar(0);
   cv::floodFill(img, mask, cv::Point(x, y), cv::Scalar(), &r, cv::Scalar(v - 1),
                 cv::Scalar(255 - v),
                 8 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (1 << 8));
   box[BOX_LEFT] = r.x;
   box[BOX_TOP] = r.y;
   box[BOX_RIGHT] = r.x + r.width - 1;
   box[BOX_BOTTOM] = r.y + r.height - 1;
}

/* The floor of any whole-image capture: clearing a byte per pixel and reading
 * every pixel once, at the machine's memory speed. */
static void floor_pass(const unsigned char *pixels, size_t n)
{
   memset(floor_scratch, 0, n);
   asm volatile("" ::: "memory"); /* the memset must happen before the read */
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
   floor_sink = a | b | c | d;
}

/* --- timing ----------------------------------------------------------------- */

static double now_ms(void)
{
   using namespace std::chrono;
   return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

/* The median time of run() in ms, after one warm-up run: at least 7 timed
 * runs, more for quick ones so that their median settles. */
template <class F> static double median_ms(F run, int *runs)
{
   double t = now_ms();
   run();
   double warm = now_ms() - t;
   int n = warm > 0 ? (int)(250.0 / warm) : 301;
   n = std::min(std::max(n, 7), 301) | 1;
   std::vector<double> times(n);
   for (int i = 0; i < n; i++) {
      t = now_ms();
      run();
      times[i] = now_ms() - t;
   }
   std::nth_element(times.begin(), times.begin() + n / 2, times.end());
   *runs = std::min(*runs, n);
   return times[n / 2];
}

static int box_same(const int *a, const int *b)
{
   return !memcmp(a, b, 4 * sizeof(int));
}

static void box_report(const char *what, const int *got, const int *want, int x, int y)
{
   fprintf(stderr, "bench: %s: click (%d, %d): pluk %d,%d,%d,%d but %d,%d,%d,%d expected\n", what,
           x, y, got[0], got[1], got[2], got[3], want[0], want[1], want[2], want[3]);
   mismatches++;
}

/* Checks pluk against the peer at (x, y); leaves pluk's box in clip_box. */
static void check_click(const char *name, cv::Mat &img, cv::Mat &mask, int x, int y)
{
   int peer[4];
   peer_select(img, mask, x, y, peer);
   region_select(x, y);
   if (!box_same(clip_box, peer))
      box_report(name, clip_box, peer, x, y);
}

/* Measures one image with a click at (x, y) and adds its row. */
static void bench_region(const char *name, BITMAP *bmp, int x, int y)
{
   BENCH_ROW row = {name, bmp->w, bmp->h, 0, 0, 0, {0, 0, 0, 0}, 1 << 30};
   cv::Mat img = image_mat(bmp);
   cv::Mat mask(bmp->h + 2, bmp->w + 2, CV_8UC1, cv::Scalar(0));
   size_t n = (size_t)bmp->w * bmp->h;
   pluk_source(bmp);

   check_click(name, img, mask, x, y);
   memcpy(row.box, clip_box, sizeof(row.box));
   if (small_mode) {
      /* more clicks, on non-zero pixels anywhere, where no timing is taken */
      std::mt19937 rng(7);
      for (int i = 0; i < 40; i++) {
         int cx = rng() % bmp->w, cy = rng() % bmp->h;
         if (bmp->line[cy][cx])
            check_click(name, img, mask, cx, cy);
      }
   }

   /* repeated clicks on the same spot: each clears what the last one marked */
   row.pluk = median_ms([&] { region_select(x, y); }, &row.runs);
   int box[4];
   row.peer = median_ms([&] { peer_select(img, mask, x, y, box); }, &row.runs);
   row.floor = median_ms([&] { floor_pass(bmp->line[0], n); }, &row.runs);
   rows.push_back(row);
}

/* Measures the scan of shrink_to_content over the whole of a sparse image. */
static void bench_shrink(const char *name, BITMAP *bmp)
{
   BENCH_ROW row = {name, bmp->w, bmp->h, 0, -1, 0, {0, 0, 0, 0}, 1 << 30};
   source_bitmap = bmp;
   background_use(0);
   size_t n = (size_t)bmp->w * bmp->h;
   int want[4] = {bmp->w, bmp->h, -1, -1};
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         if (bmp->line[y][x]) {
            want[BOX_LEFT] = std::min(want[BOX_LEFT], x);
            want[BOX_TOP] = std::min(want[BOX_TOP], y);
            want[BOX_RIGHT] = std::max(want[BOX_RIGHT], x);
            want[BOX_BOTTOM] = std::max(want[BOX_BOTTOM], y);
         }
   rectangle_content(0, 0, bmp->w - 1, bmp->h - 1, row.box);
   if (!box_same(row.box, want))
      box_report(name, row.box, want, 0, 0);
   int box[4];
   row.pluk = median_ms([&] { rectangle_content(0, 0, bmp->w - 1, bmp->h - 1, box); }, &row.runs);
   row.floor = median_ms([&] { floor_pass(bmp->line[0], n); }, &row.runs);
   rows.push_back(row);
}

/* Extra memory of one capture beyond the image: the table plus the peak of
 * what the capture allocates, counted through operator new; and, as a check
 * on the count, how far the resident set rises above what it was before the
 * capture, the table still untouched. Appends one line to text. */
static double bench_memory(const char *name, BITMAP *bmp, int x, int y, char *text, size_t size)
{
   double pixels = (double)bmp->w * bmp->h;
   size_t table = pluk_source(bmp);
   size_t before = resident_bytes("VmRSS:");
   int resident_known = before && !resident_peak_reset();
   heap_peak_reset();
   size_t heap_before = heap_live;
   region_select(x, y);
   size_t work = heap_peak - heap_before;
   size_t peak = resident_known ? resident_bytes("VmHWM:") : 0;
   char resident[64] = "not known here";
   if (peak > before)
      snprintf(resident, sizeof(resident), "%.3f bytes/pixel", (peak - before) / pixels);
   size_t used = strlen(text);
   snprintf(text + used, size - used,
            "memory  %-10s %dx%d, box %d,%d,%d,%d: table %zu B + work list peak %zu B"
            " = %.3f bytes/pixel; resident set rose %s\n",
            name, bmp->w, bmp->h, clip_box[0], clip_box[1], clip_box[2], clip_box[3], table, work,
            (table + work) / pixels, resident);
   free(processed);
   processed = NULL;
   return (table + work) / pixels;
}

int bench_all(int small); /* bench_all.cpp: the cases of every region at once */

static const BENCH_ROW *row_named(const char *name)
{
   for (const BENCH_ROW &r : rows)
      if (!strcmp(r.name, name))
         return &r;
   return NULL;
}

static void print_table(const char *memory, double memory_full)
{
   printf("%-11s %-11s %10s %10s %10s %9s %10s %6s  %s\n", "case", "size", "pluk ms", "peer ms",
          "floor ms", "pluk/peer", "pluk/floor", "runs", "box l,t,r,b");
   for (const BENCH_ROW &r : rows) {
      char size[32], peer[32], ratio[32];
      snprintf(size, sizeof(size), "%dx%d", r.w, r.h);
      snprintf(peer, sizeof(peer), r.peer < 0 ? "-" : "%.4f", r.peer);
      snprintf(ratio, sizeof(ratio), r.peer < 0 ? "-" : "%.2f", r.pluk / r.peer);
      printf("%-11s %-11s %10.4f %10s %10.4f %9s %10.2f %6d  %d,%d,%d,%d\n", r.name, size, r.pluk,
             peer, r.floor, ratio, r.pluk / r.floor, r.runs, r.box[0], r.box[1], r.box[2],
             r.box[3]);
   }
   printf("\n%s", memory);

   double worst = 0;
   for (const BENCH_ROW &r : rows)
      if (r.peer >= 0)
         worst = std::max(worst, r.pluk / r.peer);
   const BENCH_ROW *full = row_named("full"), *sheet = row_named("sheet");
   const BENCH_ROW *big = row_named("sheet16k"), *shrink = row_named("shrink");
   printf("targets pluk/peer <= 0.5 on every image: worst %.2f; pluk/floor <= 1.5 on full: %.2f;"
          " sheet16k <= 2x sheet: %.2fx;\n"
          "        shrink <= 2x its floor: %.2fx; whole-image capture <= 1.2 bytes/pixel: %.3f\n",
          worst, full->pluk / full->floor, big->pluk / sheet->pluk, shrink->pluk / shrink->floor,
          memory_full);
   printf("method  each figure is the median of its runs (column runs: the fewest in the row) after"
          " one warm-up;\n"
          "        pluk: region_select from the click to clip_box, the clear of the previous"
          " identical click's marks included;\n"
          "        peer: cv::floodFill, 8-connected, FLOODFILL_MASK_ONLY, fixed range 1..255,"
          " its (W+2)x(H+2) mask cleared per call;\n"
          "        floor: memset of WxH bytes into a separate buffer plus one read pass (OR of"
          " 64-bit words) over the WxH pixels;\n"
          "        memory: the table's bytes plus the peak of live operator-new bytes during the"
          " capture, counted by the bench's own operator new; the peak resident set (VmHWM,"
          " reset through /proc/self/clear_refs) checks it.\n");
   if (small_mode)
      printf("small   --small: tiny images, for checking the boxes; the times mean nothing\n");
   for (const BENCH_ROW &r : rows) {
      if (r.peer < 0)
         printf("ratio %s pluk/peer=- pluk/floor=%.2f\n", r.name, r.pluk / r.floor);
      else
         printf("ratio %s pluk/peer=%.2f pluk/floor=%.2f\n", r.name, r.pluk / r.peer,
                r.pluk / r.floor);
   }
}

/* A click on the first non-zero pixel from the centre on, in reading order. */
static void click_centre(BITMAP *bmp, int *x, int *y)
{
   *x = bmp->w / 2;
   *y = bmp->h / 2;
   while (!bmp->line[*y][*x]) {
      if (++*x == bmp->w) {
         *x = 0;
         *y = (*y + 1) % bmp->h;
      }
   }
}

int main(int argc, char **argv)
{
   for (int i = 1; i < argc; i++) {
      if (!strcmp(argv[i], "--small"))
         small_mode = 1;
      else {
         fprintf(stderr, "Usage: pluk_bench [--small]\n");
         return 2;
      }
   }
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 2;
   set_color_depth(8);

   const int big = small_mode ? 256 : 4096;    /* full, serpentine, noise, shrink */
   const int sheet = small_mode ? 512 : 2048;  /* sheet */
   const int huge = small_mode ? 1024 : 16384; /* sheet16k and the memory case */

   /* first, while nothing else has touched the heap or the resident set; the
    * full image is the case to judge by, noise the one with the largest work list */
   char memory[1024] = "";
   int x, y;
   BITMAP *bmp = image_full(huge, huge);
   click_centre(bmp, &x, &y);
   double memory_full = bench_memory("full", bmp, x, y, memory, sizeof(memory));
   destroy_bitmap(bmp);
   bmp = image_noise(huge, huge);
   click_centre(bmp, &x, &y);
   bench_memory("noise", bmp, x, y, memory, sizeof(memory));
   destroy_bitmap(bmp);

   floor_scratch = (unsigned char *)malloc((size_t)huge * huge);
   if (!floor_scratch)
      return 2;
   memset(floor_scratch, 1, (size_t)huge * huge); /* no page faults inside the floor */

   bmp = image_full(big, big);
   bench_region("full", bmp, big / 2, big / 2);
   destroy_bitmap(bmp);

   bmp = image_serpentine(big, big);
   bench_region("serpentine", bmp, big / 2, big / 2);
   destroy_bitmap(bmp);

   bmp = image_noise(big, big);
   click_centre(bmp, &x, &y);
   bench_region("noise", bmp, x, y);
   destroy_bitmap(bmp);

   /* a click on the left side of the blob in the middle cell */
   const int inset = SHEET_EDGE + 10, across = SHEET_EDGE + SHEET_BLOB / 2;
   bmp = image_sheet(sheet, sheet);
   int cell = sheet / SHEET_PITCH / 2 * SHEET_PITCH;
   bench_region("sheet", bmp, cell + inset, cell + across);
   destroy_bitmap(bmp);

   bmp = image_sheet(huge, huge);
   cell = huge / SHEET_PITCH / 2 * SHEET_PITCH;
   bench_region("sheet16k", bmp, cell + inset, cell + across);
   destroy_bitmap(bmp);

   bmp = image_sparse(big, big);
   bench_shrink("shrink", bmp);
   destroy_bitmap(bmp);

   free(processed);
   free(floor_scratch);
   print_table(memory, memory_full);
   mismatches += bench_all(small_mode);
   if (mismatches) {
      fprintf(stderr, "bench: %d boxes disagree\n", mismatches);
      return 1;
   }
   return 0;
}
