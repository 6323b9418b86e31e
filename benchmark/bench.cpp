/* bench.cpp: times pluk's region capture, rectangle scan and opening of a
 * sheet against OpenCV's floodFill and the library's own reader, and against
 * the memory floor, all in one run, and counts the extra memory of a
 * whole-image capture and of opening a sheet. Contenders are timed side by
 * side in rounds (timing.h). With --small every case runs on small images:
 * the results are still checked against the peer, the timings mean nothing.
 * The images are drawn in images.cpp. ./bench builds it in Release and runs
 * it; start reading main(). */
/* OpenCV first: Allegro's macros (CPU_MMX and others) would clash with its names */
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>
#include <loadpng.h>

#include "capture/capture.h"
#include "capture/platform/platform.h"
#include "capture/sheet/sheet.h"

#include "bench.h"
#include "timing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

int bench_small;                     /* --small: tiny images, results checked, times ignored */
int bench_mismatches;                /* results that disagree with the peer or the truth */
static std::vector<BENCH_ROW> rows;  /* the table, in the order measured */
static unsigned char *floor_scratch; /* the floor's memset target, as large as the image */
static volatile uint64_t floor_sink; /* keeps the floor's read pass from being dropped */
static cv::Mat peer_mask;            /* the peer's (W+2)x(H+2) mask */
static unsigned char *peer_pixels;   /* its bytes, on the pages the image has */
static cv::Rect peer_marked;         /* the box of the image its last fill marked */
static char sheet_dir[256];          /* the folder of the sheets the bench writes */

void bench_row_add(const BENCH_ROW &row)
{
   rows.push_back(row);
}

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

/* --- measures every file takes the same way ------------------------------ */

size_t bench_status_bytes(const char *field)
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

int bench_peak_reset(void)
{
   FILE *f = fopen("/proc/self/clear_refs", "w");
   if (!f)
      return 1;
   int bad = fputs("5", f) < 0;
   return fclose(f) != 0 || bad;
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

/* pluk's count of the pixels it took: the bits of the table in clip_box,
 * where every bit of the last capture lies. */
static long pluk_count(void)
{
   const int words = (source_bitmap->w + 63) / 64;
   long n = 0;
   for (int y = clip_box.top; y <= clip_box.bottom; y++)
      for (int k = clip_box.left / 64; k <= clip_box.right / 64; k++)
         n += __builtin_popcountll(processed[(size_t)y * words + k]);
   return n;
}

/* Gives the peer a clear mask for an image of w x h. */
static void peer_use(int w, int h)
{
   size_t size = (size_t)(w + 2) * (h + 2);
   peer_mask = cv::Mat();
   free(peer_pixels);
   peer_pixels = (unsigned char *)malloc(size);
   if (!peer_pixels) {
      fprintf(stderr, "bench: no memory for the peer's mask\n");
      exit(2);
   }
   /* the images of the captures are on large pages, as pluk's sheets are */
   platform_memory_large(peer_pixels, size);
   memset(peer_pixels, 0, size);
   peer_mask = cv::Mat(h + 2, w + 2, CV_8UC1, peer_pixels, (size_t)(w + 2));
   peer_marked = cv::Rect();
}

/* The peer: the region of non-zero pixels 8-connected to (x, y), by OpenCV;
 * returns its count of pixels. A fixed range around the seed's value v from
 * v - 1 to v + 255 - v takes exactly the values 1 to 255. Its fill marks the
 * mask only inside the box it returns (the mask's border it sets itself), so
 * a careful caller clears that box before the next fill, and the whole mask
 * in one go when the box was the whole image: the courtesy pluk's table
 * gets too. */
static int peer_select(cv::Mat &img, int x, int y, BOX *box)
{
   if (peer_marked.width == img.cols && peer_marked.height == img.rows)
      peer_mask = cv::Scalar(0);
   else if (peer_marked.area() > 0)
      peer_mask(peer_marked + cv::Point(1, 1)) = cv::Scalar(0);
   int v = img.at<unsigned char>(y, x);
   cv::Rect r;
   int n = cv::floodFill(img, peer_mask, cv::Point(x, y), cv::Scalar(), &r, cv::Scalar(v - 1),
                         cv::Scalar(255 - v),
                         8 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (1 << 8));
   peer_marked = r;
   *box = {r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
   return n;
}

/* The floor of any whole-image capture: clearing a bit per pixel, as much as
 * pluk's table holds, and reading every pixel once, at the machine's memory
 * speed. */
static void floor_pass(const unsigned char *pixels, size_t n)
{
   memset(floor_scratch, 0, n / 8);
   asm volatile("" ::: "memory"); /* the memset must happen before the read */
   floor_sink = bench_read_pass(pixels, n);
}

/* --- checks ------------------------------------------------------------ */

static int box_same(const BOX &a, const BOX &b)
{
   return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

static void box_report(const char *what, const BOX &got, const BOX &want, int x, int y)
{
   fprintf(stderr, "bench: %s: click (%d, %d): pluk %d,%d,%d,%d but %d,%d,%d,%d expected\n", what,
           x, y, got.left, got.top, got.right, got.bottom, want.left, want.top, want.right,
           want.bottom);
   bench_mismatches++;
}

/* Checks pluk's box and count of pixels against the peer's at (x, y), a
 * non-zero pixel; leaves pluk's box in clip_box. */
static void check_click(const char *name, cv::Mat &img, int x, int y)
{
   BOX peer;
   long peer_n = peer_select(img, x, y, &peer);
   region_select(x, y);
   if (!box_same(clip_box, peer))
      box_report(name, clip_box, peer, x, y);
   long n = pluk_count();
   if (n != peer_n) {
      fprintf(stderr, "bench: %s: click (%d, %d): pluk took %ld pixels but the peer %ld\n", name, x,
              y, n, peer_n);
      bench_mismatches++;
   }
}

/* One read of the rows of box, each from its left to its right pixel: the
 * least a capture of what box holds must read. */
static void floor_box_rows(BITMAP *bmp, const BOX *box)
{
   uint64_t a = 0;
   for (int y = box->top; y <= box->bottom; y++)
      a |= bench_read_pass(bmp->line[y] + box->left, box->right - box->left + 1);
   floor_sink = a;
}

/* Measures one image with a click at (x, y) and adds its row; with
 * blob_rows, the read of the rows of the box found is timed beside. */
static void bench_region(const char *name, BITMAP *bmp, int x, int y, int blob_rows = 0)
{
   BENCH_ROW row = {name, bmp->w, bmp->h, 0, 0, 0, {0, 0, 0, 0}, 0, 0};
   cv::Mat img = image_mat(bmp);
   size_t n = (size_t)bmp->w * bmp->h;
   pluk_source(bmp);
   peer_use(bmp->w, bmp->h);

   check_click(name, img, x, y);
   row.box = clip_box;
   if (bench_small) {
      /* more clicks, on non-zero pixels anywhere, where no timing is taken */
      std::mt19937 rng(7);
      for (int i = 0; i < 40; i++) {
         int cx = rng() % bmp->w, cy = rng() % bmp->h;
         if (bmp->line[cy][cx])
            check_click(name, img, cx, cy);
      }
   }

   /* repeated clicks on the same spot: each clears what the last one marked */
   BOX box;
   double ms[4];
   std::vector<TIMING_RUN> runs = {[&] { region_select(x, y); },
                                   [&] { peer_select(img, x, y, &box); },
                                   [&] { floor_pass(bmp->line[0], n); }};
   if (blob_rows)
      runs.push_back([&] { floor_box_rows(bmp, &row.box); });
   row.runs = timing_interleave(runs, ms);
   row.pluk = ms[0];
   row.peer = ms[1];
   row.floor = ms[2];
   row.blob_rows = blob_rows ? ms[3] : 0;
   rows.push_back(row);
}

/* Measures the scan of shrink_to_content over the whole of a sparse image. */
static void bench_shrink(const char *name, BITMAP *bmp)
{
   BENCH_ROW row = {name, bmp->w, bmp->h, 0, -1, 0, {0, 0, 0, 0}, 0, 0};
   source_bitmap = bmp;
   background_use(0);
   size_t n = (size_t)bmp->w * bmp->h;
   BOX want = {bmp->w, bmp->h, -1, -1};
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         if (bmp->line[y][x]) {
            want.left = std::min(want.left, x);
            want.top = std::min(want.top, y);
            want.right = std::max(want.right, x);
            want.bottom = std::max(want.bottom, y);
         }
   rectangle_content(0, 0, bmp->w - 1, bmp->h - 1, &row.box);
   if (!box_same(row.box, want))
      box_report(name, row.box, want, 0, 0);
   BOX box;
   double ms[2];
   row.runs = timing_interleave({[&] { rectangle_content(0, 0, bmp->w - 1, bmp->h - 1, &box); },
                                 [&] { floor_pass(bmp->line[0], n); }},
                                ms);
   row.pluk = ms[0];
   row.floor = ms[1];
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
   size_t before = bench_status_bytes("VmRSS:");
   int resident_known = before && !bench_peak_reset();
   heap_peak_reset();
   size_t heap_before = heap_live;
   region_select(x, y);
   size_t work = heap_peak - heap_before;
   size_t peak = resident_known ? bench_status_bytes("VmHWM:") : 0;
   char resident[64] = "not known here";
   if (peak > before)
      snprintf(resident, sizeof(resident), "%.3f bytes/pixel", (peak - before) / pixels);
   size_t used = strlen(text);
   snprintf(text + used, size - used,
            "memory  %-10s %dx%d, box %d,%d,%d,%d: table %zu B + work list peak %zu B"
            " = %.3f bytes/pixel; resident set rose %s\n",
            name, bmp->w, bmp->h, clip_box.left, clip_box.top, clip_box.right, clip_box.bottom,
            table, work, (table + work) / pixels, resident);
   free(processed);
   processed = NULL;
   return (table + work) / pixels;
}

/* --- opening a sheet ----------------------------------------------------- */

/* A palette of six-bit entries, all different. */
static void sheet_palette(PALETTE pal)
{
   for (int i = 0; i < PAL_SIZE; i++) {
      pal[i].r = i & 63;
      pal[i].g = (i >> 2) & 63;
      pal[i].b = (i * 5 + i / 64) & 63;
      pal[i].filler = 0;
   }
}

/* Writes a w x h sheet as path, in the format its extension names. */
static void sheet_write(const char *path, int w, int h)
{
   BITMAP *bmp = image_sheet(w, h, IMAGE_PAGES_LARGE);
   PALETTE pal;
   sheet_palette(pal);
   if (save_bitmap(path, bmp, pal) != 0) {
      fprintf(stderr, "bench: cannot write %s\n", path);
      exit(2);
   }
   destroy_bitmap(bmp);
}

/* pluk's whole way from a name to a sheet on screen, but for the screen:
 * header checks, the reader in its child, the exact palette. */
static int pluk_open(const char *path)
{
   int result = load_source(path, NULL);
   if (result == 0)
      palette_learn(path, source_palette);
   return result;
}

static void pluk_close(void)
{
   destroy_bitmap(source_bitmap);
   source_bitmap = NULL;
}

/* Checks that pluk opened the sheet at path as the library reads it, with
 * its palette learnt exactly. */
static void check_open(const char *name, const char *path)
{
   PALETTE pal;
   BITMAP *want = load_bitmap(path, pal);
   if (!want || pluk_open(path)) {
      fprintf(stderr, "bench: %s: the sheet did not open\n", name);
      bench_mismatches++;
      if (want)
         destroy_bitmap(want);
      return;
   }
   int same = source_bitmap->w == want->w && source_bitmap->h == want->h && exact_palette_known;
   for (int y = 0; same && y < want->h; y++)
      same = !memcmp(source_bitmap->line[y], want->line[y], (size_t)want->w);
   for (int i = 0; same && i < PAL_SIZE; i++)
      same = source_palette[i].r == pal[i].r && source_palette[i].g == pal[i].g
             && source_palette[i].b == pal[i].b;
   if (!same) {
      fprintf(stderr, "bench: %s: pluk's image or palette is not the library's\n", name);
      bench_mismatches++;
   }
   /* a floor that decodes is a floor only when it decodes right */
   std::vector<unsigned char> floor;
   same = bench_open_floor(path, &floor) == 0
          && (floor.empty() || floor.size() == (size_t)want->w * want->h);
   for (int y = 0; same && !floor.empty() && y < want->h; y++)
      same = !memcmp(floor.data() + (size_t)y * want->w, want->line[y], (size_t)want->w);
   if (!same) {
      fprintf(stderr, "bench: %s: the floor's decode is not the library's image\n", name);
      bench_mismatches++;
   }
   pluk_close();
   destroy_bitmap(want);
}

/* Measures the opening of a w x h sheet written as ext and adds its row. */
static void bench_open(const char *name, const char *ext, int w, int h)
{
   char path[512];
   snprintf(path, sizeof(path), "%s/sheet.%s", sheet_dir, ext);
   sheet_write(path, w, h);
   check_open(name, path);
   BENCH_ROW row = {name, w, h, 0, 0, 0, {0, 0, w - 1, h - 1}, 0, 0};
   double ms[3];
   row.runs = timing_interleave({[&] {
                                    if (pluk_open(path) == 0)
                                       pluk_close();
                                 },
                                 [&] {
                                    PALETTE pal;
                                    destroy_bitmap(load_bitmap(path, pal));
                                 },
                                 [&] { bench_mismatches += bench_open_floor(path, NULL); }},
                                ms);
   row.pluk = ms[0];
   row.peer = ms[1];
   row.floor = ms[2];
   rows.push_back(row);
   remove(path);
}

/* Peak resident memory of opening a w x h BMP sheet: how far pluk's
 * resident set rises above what it held before, plus the whole peak of the
 * child that read the file for it (pages it shares with pluk included). The
 * child's peak is the kernel's figure for all children waited for, so this
 * must run before any other child. Appends one line to text; returns the
 * bytes per pixel. */
static double bench_open_peak(int w, int h, char *text, size_t size)
{
   char path[512];
   snprintf(path, sizeof(path), "%s/peak.bmp", sheet_dir);
   sheet_write(path, w, h);
   size_t before = bench_status_bytes("VmRSS:");
   int known = before && !bench_peak_reset();
   int failed = pluk_open(path);
   size_t peak = known ? bench_status_bytes("VmHWM:") : 0;
   struct rusage children;
   size_t child = getrusage(RUSAGE_CHILDREN, &children) == 0 ? children.ru_maxrss * 1024UL : 0;
   if (!failed)
      pluk_close();
   remove(path);
   size_t used = strlen(text);
   if (failed || peak <= before || !child) {
      snprintf(text + used, size - used, "memory  open_bmp   %dx%d: not known here\n", w, h);
      bench_mismatches += failed;
      return 0;
   }
   double pixels = (double)w * h, per = (peak - before + child) / pixels;
   snprintf(text + used, size - used,
            "memory  open_bmp   %dx%d: pluk rose %zu B above its %zu B, its child peaked at"
            " %zu B = %.3f bytes/pixel\n",
            w, h, peak - before, before, child, per);
   return per;
}

int bench_all(int small); /* bench_all.cpp: the cases of every region at once */

static const BENCH_ROW *row_named(const char *name)
{
   for (const BENCH_ROW &r : rows)
      if (!strcmp(r.name, name))
         return &r;
   return NULL;
}

static void print_table(const char *memory, double memory_full, double memory_open)
{
   printf("%-11s %-11s %10s %10s %10s %9s %10s %6s  %s\n", "case", "size", "pluk ms", "peer ms",
          "floor ms", "pluk/peer", "pluk/floor", "rounds", "box l,t,r,b");
   for (const BENCH_ROW &r : rows) {
      char size[32], peer[32], ratio[32];
      snprintf(size, sizeof(size), "%dx%d", r.w, r.h);
      snprintf(peer, sizeof(peer), r.peer < 0 ? "-" : "%.4f", r.peer);
      snprintf(ratio, sizeof(ratio), r.peer < 0 ? "-" : "%.2f", r.pluk / r.peer);
      printf("%-11s %-11s %10.4f %10s %10.4f %9s %10.2f %6d  %d,%d,%d,%d\n", r.name, size, r.pluk,
             peer, r.floor, ratio, r.pluk / r.floor, r.runs, r.box.left, r.box.top, r.box.right,
             r.box.bottom);
   }
   printf("\n%s", memory);

   double worst = 0, worst_open = 0;
   for (const BENCH_ROW &r : rows) {
      if (r.peer < 0)
         continue;
      if (!strncmp(r.name, "open_", 5))
         worst_open = std::max(worst_open, r.pluk / r.peer);
      else
         worst = std::max(worst, r.pluk / r.peer);
   }
   const BENCH_ROW *full = row_named("full");
   const BENCH_ROW *big = row_named("sheet16k"), *shrink = row_named("shrink");
   const BENCH_ROW *serpentine = row_named("serpentine"), *bmp16k = row_named("open_bmp16k");
   const BENCH_ROW *pcx = row_named("open_pcx"), *png = row_named("open_png");
   printf("targets pluk/peer <= 0.5 on every image: worst %.2f; serpentine <= 0.2: %.2f;"
          " pluk/floor <= 1.5 on full: %.2f;\n"
          "        sheet16k <= 3x reading the blob's rows: %.2fx; shrink <= 2x its floor: %.2fx;"
          " whole-image capture <= 1.2 bytes/pixel: %.3f;\n"
          "        open pluk/peer <= 1.3 on every format: worst %.2f; open pluk/floor: BMP at"
          " 16384^2 <= 2.0: %.2f, PCX <= 1.5: %.2f, PNG <= 1.2: %.2f;"
          " opening a sheet <= 1.1 bytes/pixel: %.3f\n",
          worst, serpentine->pluk / serpentine->peer, full->pluk / full->floor,
          big->pluk / big->blob_rows, shrink->pluk / shrink->floor, memory_full, worst_open,
          bmp16k->pluk / bmp16k->floor, pcx->pluk / pcx->floor, png->pluk / png->floor,
          memory_open);
   printf("method  contenders timed in rounds, each once a round, the first of a round turning;"
          " every figure the median over the rounds (column rounds), after one warm-up each;\n"
          "        pluk: region_select from the click to clip_box, the clear of the previous"
          " identical click's marks included;\n"
          "        peer: cv::floodFill, 8-connected, FLOODFILL_MASK_ONLY, fixed range 1..255;"
          " its mask cleared in the box its previous fill marked, whole when that was the image,"
          " and on the pages the image has;\n"
          "        floor: memset of WxH/8 bytes (pluk's table) into a separate buffer plus one"
          " read pass (OR of %s vectors) over the WxH pixels; sheet16k also against one read"
          " of the rows of the blob's box, timed in the same rounds;\n"
          "        images: memory bitmaps backed by large pages where the system offers them, as"
          " pluk's loaded sheets are; both contenders read the same one;\n"
          "        open: pluk's load_source (header checks, the library's reader in a child) and"
          " palette_learn, against the library's load_bitmap in-process; floor: one read() of"
          " the file from the page cache into fresh memory, for PCX then its runs decoded in one"
          " pass into fresh memory, for PNG libpng's own decode into fresh memory instead;\n"
          "        agreement: boxes and pixel counts against the peer; opened images and"
          " palettes against load_bitmap's;\n"
          "        memory: the table's bytes plus the peak of live operator-new bytes during the"
          " capture, counted by the bench's own operator new; the peak resident set (VmHWM,"
          " reset through /proc/self/clear_refs) checks it; open_bmp: pluk's VmHWM rise plus"
          " its child's ru_maxrss, per pixel.\n",
          bench_read_unit());
   if (bench_small)
      printf("small   --small: tiny images, for checking the results; the times mean nothing\n");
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
   /* one table alone, so that work on one case is timed without the rest */
   const char *only = NULL;
   static const char *const tables[] = {"capture", "all", "process", "index"};
   for (int i = 1; i < argc; i++) {
      const char *named = NULL;
      for (const char *table : tables)
         if (!strcmp(argv[i], "--table") && i + 1 < argc && !strcmp(argv[i + 1], table))
            named = table;
      if (!strcmp(argv[i], "--small"))
         bench_small = 1;
      else if (named) {
         only = named;
         i++;
      }
      else {
         fprintf(stderr, "Usage: pluk_bench [--small] [--table capture|all|process|index]\n");
         return 2;
      }
   }
   auto wanted = [&](const char *table) { return !only || !strcmp(only, table); };
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 2;
   set_color_depth(8);
   register_png_file_type();

   const int big = bench_small ? 256 : 4096;    /* full, serpentine, noise, shrink */
   const int sheet = bench_small ? 512 : 2048;  /* sheet */
   const int huge = bench_small ? 1024 : 16384; /* sheet16k and the memory cases */
   const int opened = bench_small ? 256 : 8192; /* the open cases */

   const char *tmp = getenv("TMPDIR");
   snprintf(sheet_dir, sizeof(sheet_dir), "%s/pluk-bench-XXXXXX", tmp && *tmp ? tmp : "/tmp");
   if (!mkdtemp(sheet_dir)) {
      fprintf(stderr, "bench: cannot make a folder for the sheets\n");
      return 2;
   }

   if (wanted("capture")) {
      /* first, while nothing else has touched the heap or the resident set and
       * no child has run; the full image is the capture to judge by, noise the
       * one with the largest work list */
      char memory[1024] = "";
      double memory_open = bench_open_peak(huge, huge, memory, sizeof(memory));
      int x, y;
      BITMAP *bmp = image_full(huge, huge, IMAGE_PAGES_LARGE);
      click_centre(bmp, &x, &y);
      double memory_full = bench_memory("full", bmp, x, y, memory, sizeof(memory));
      destroy_bitmap(bmp);
      bmp = image_noise(huge, huge, IMAGE_PAGES_LARGE);
      click_centre(bmp, &x, &y);
      bench_memory("noise", bmp, x, y, memory, sizeof(memory));
      destroy_bitmap(bmp);

      /* the opening forks a child, which costs more the more the bench holds, so
       * these come before the large images */
      bench_open("open_bmp", "bmp", opened, opened);
      bench_open("open_pcx", "pcx", opened, opened);
      bench_open("open_png", "png", opened, opened);
      bench_open("open_bmp16k", "bmp", huge, huge);
      rmdir(sheet_dir);

      floor_scratch = (unsigned char *)malloc((size_t)huge * huge);
      if (!floor_scratch)
         return 2;
      memset(floor_scratch, 1, (size_t)huge * huge); /* no page faults inside the floor */

      bmp = image_full(big, big, IMAGE_PAGES_LARGE);
      bench_region("full", bmp, big / 2, big / 2);
      destroy_bitmap(bmp);

      bmp = image_serpentine(big, big, IMAGE_PAGES_LARGE);
      bench_region("serpentine", bmp, big / 2, big / 2);
      destroy_bitmap(bmp);

      bmp = image_noise(big, big, IMAGE_PAGES_LARGE);
      click_centre(bmp, &x, &y);
      bench_region("noise", bmp, x, y);
      destroy_bitmap(bmp);

      /* a click on the left side of the blob in the middle cell */
      const int inset = SHEET_EDGE + 10, across = SHEET_EDGE + SHEET_BLOB / 2;
      bmp = image_sheet(sheet, sheet, IMAGE_PAGES_LARGE);
      int cell = sheet / SHEET_PITCH / 2 * SHEET_PITCH;
      bench_region("sheet", bmp, cell + inset, cell + across);
      destroy_bitmap(bmp);

      bmp = image_sheet(huge, huge, IMAGE_PAGES_LARGE);
      cell = huge / SHEET_PITCH / 2 * SHEET_PITCH;
      bench_region("sheet16k", bmp, cell + inset, cell + across, 1);
      destroy_bitmap(bmp);

      bmp = image_sparse(big, big, IMAGE_PAGES_LARGE);
      bench_shrink("shrink", bmp);
      destroy_bitmap(bmp);

      free(processed);
      free(floor_scratch);
      peer_mask = cv::Mat();
      free(peer_pixels);
      print_table(memory, memory_full, memory_open);
   }
   if (wanted("all"))
      bench_mismatches += bench_all(bench_small);
   if (wanted("process"))
      bench_mismatches += bench_process(bench_small);
   if (wanted("index"))
      bench_mismatches += bench_index(bench_small);
   if (bench_mismatches) {
      fprintf(stderr, "bench: %d results disagree\n", bench_mismatches);
      return 1;
   }
   return 0;
}
