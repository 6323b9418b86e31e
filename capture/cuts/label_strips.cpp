/* label_strips.cpp: the labelling of a whole sheet on every core, and the
 * choice between it and the single sweep of label.cpp: the rows
 * are cut into strips, each labelled on a thread of its own exactly as the
 * single sweep labels the whole sheet, and the strips are joined at their
 * seams. A strip's provisional regions are made in the raster order of
 * their first pixels and all come before those of the strips below, so a
 * region that crosses a seam keeps the one of the highest strip, as the
 * single sweep would, and the roots read strip by strip are the same cuts
 * in the same order. Only the runs of a strip's first and last rows are
 * looked at again; the rest of the join is the copy of the roots. */
#include "capture/cuts/cuts.h"
#include "capture/cuts/label_strip.h"
#include "capture/platform/threads.h"
#include "capture/scan.h"
#include "capture/sheet/sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#define STRIP_ROWS_MIN 64      /* a strip has at least this many rows */
#define STRIP_SAMPLES 32       /* rows looked at to foresee the work */
#define STRIP_RUN_NS 20        /* about what labelling one run costs */
#define STRIP_WORK_NS 1000000  /* a strip's least work: many times a thread's start */
#define STRIP_PIXELS_PER_NS 16 /* the pixels the sweep crosses in a nanosecond */

/* The runs of row y of shape_bitmap. */
static long strip_row_runs(int y)
{
   const int w = shape_bitmap->w;
   long runs = 0;
   uint64_t carry = 0; /* the last pixel of the word before */
   for (int base = 0; base < w; base += 64) {
      uint64_t m = scan_nonzero_bits(shape_bitmap->line[y], base, w);
      runs += __builtin_popcountll(m & ~(m << 1 | carry));
      carry = m >> 63;
   }
   return runs;
}

/* How many strips the sheet's h rows are labelled in: one per core the
 * process may use, each strip with work enough to be worth a thread; 1 is
 * the single sweep. */
static int strips_count(int h)
{
   const int cores = platform_cores();
   if (cores < 2 || h < 2 * STRIP_ROWS_MIN)
      return 1;
   /* the work foreseen from the runs of rows spread over the sheet: a sheet
    * that is labelled in a few milliseconds is not worth a thread */
   long sampled = 0;
   for (int i = 0; i < STRIP_SAMPLES; i++)
      sampled += strip_row_runs((int)((2L * i + 1) * h / (2 * STRIP_SAMPLES)));
   double work = (double)sampled * h / STRIP_SAMPLES * STRIP_RUN_NS
                 + (double)shape_bitmap->w * h / STRIP_PIXELS_PER_NS;
   double most = std::min(work / STRIP_WORK_NS, (double)h / STRIP_ROWS_MIN);
   return (int)std::max(1.0, std::min((double)cores, most));
}

/* One strip, on whatever thread runs it; what it meets is kept for later.
 * Its room was taken beforehand, on this thread, so that a worker thread
 * makes no heap of its own, whose free memory would outlast it. */
static void strip_run(LABEL_STRIP *strip)
{
   try {
      label_strip_sweep(strip);
   } catch (const std::bad_alloc &) {
      strip->failed = 1;
   }
}

static void strip_work(LABEL_STRIP *strip)
{
   platform_worker_begin();
   strip_run(strip);
}

/* A provisional region of any strip, in raster order of first pixels. */
static inline uint64_t seam_key(int strip, int node)
{
   return (uint64_t)strip << 32 | (uint32_t)node;
}

/* The regions that meet a seam, as keys in order, and a union-find over
 * them that keeps the earliest as the root. */
struct SEAMS {
   std::vector<uint64_t> keys;
   std::vector<int> up;
};

static int seams_at(const SEAMS *seams, uint64_t place)
{
   return (int)(std::lower_bound(seams->keys.begin(), seams->keys.end(), place)
                - seams->keys.begin());
}

static int seams_find(SEAMS *seams, int a)
{
   while (seams->up[a] != a)
      a = seams->up[a] = seams->up[seams->up[a]];
   return a;
}

/* Joins the classes of a and b, keeping the earlier root. */
static void seams_join(SEAMS *seams, int a, int b)
{
   a = seams_find(seams, a);
   b = seams_find(seams, b);
   if (a != b)
      seams->up[std::max(a, b)] = std::min(a, b);
}

/* Every key of the regions on either side of a seam, its runs' nodes made
 * roots. */
static void seams_collect(SEAMS *seams, std::vector<LABEL_STRIP> &strips)
{
   const int n = (int)strips.size();
   for (int s = 0; s < n; s++) {
      LABEL_STRIP *strip = &strips[s];
      for (int side = 0; side < 2; side++) {
         if ((side == 0 && s == 0) || (side == 1 && s == n - 1))
            continue;
         std::vector<LABEL_RUN> &runs = side ? strip->last_row : strip->first_row;
         for (LABEL_RUN &run : runs) {
            run.node = label_strip_root(strip, run.node);
            seams->keys.push_back(seam_key(s, run.node));
         }
      }
   }
   std::sort(seams->keys.begin(), seams->keys.end());
   seams->keys.erase(std::unique(seams->keys.begin(), seams->keys.end()), seams->keys.end());
   seams->up.resize(seams->keys.size());
   for (size_t i = 0; i < seams->up.size(); i++)
      seams->up[i] = (int)i;
}

/* Joins the runs of the last row of strip s to those of the first row of
 * strip s + 1 that they touch, diagonals included. */
static void seams_join_strips(SEAMS *seams, std::vector<LABEL_STRIP> &strips, int s)
{
   const std::vector<LABEL_RUN> &above = strips[s].last_row, &below = strips[s + 1].first_row;
   if (strips[s + 1].top != strips[s].bottom)
      return;
   size_t j = 0;
   for (const LABEL_RUN &run : below) {
      while (j < above.size() && above[j].right < run.left - 1)
         j++;
      size_t k = j;
      for (; k < above.size() && above[k].left <= run.right + 1; k++)
         seams_join(seams, seams_at(seams, seam_key(s, above[k].node)),
                    seams_at(seams, seam_key(s + 1, run.node)));
      if (k > j)
         j = k - 1;
   }
}

static CUT *strip_node(std::vector<LABEL_STRIP> &strips, uint64_t place)
{
   return &strips[place >> 32].nodes[(uint32_t)place];
}

/* Puts each region that crosses a seam into the figures of its earliest
 * provisional region, and takes the others out of the roots. */
static void strips_join(std::vector<LABEL_STRIP> &strips)
{
   SEAMS seams;
   seams_collect(&seams, strips);
   for (int s = 0; s + 1 < (int)strips.size(); s++)
      seams_join_strips(&seams, strips, s);
   for (size_t i = 0; i < seams.keys.size(); i++) {
      int root = seams_find(&seams, (int)i);
      if (root == (int)i)
         continue;
      uint64_t place = seams.keys[i];
      label_figures_join(strip_node(strips, seams.keys[root]), strip_node(strips, place));
      strips[place >> 32].parents[(uint32_t)place] = -1;
   }
}

/* The roots of every strip, strip by strip, into cuts; each strip's lists
 * are let go once read, so the cuts and all the lists are never held at
 * once. */
static void strips_gather(std::vector<LABEL_STRIP> &strips, std::vector<CUT> *cuts)
{
   size_t roots = 0;
   for (LABEL_STRIP &strip : strips)
      for (size_t i = 0; i < strip.parents.size(); i++)
         roots += strip.parents[i] == (int)i;
   std::vector<CUT>().swap(*cuts);
   cuts->reserve(roots);
   for (LABEL_STRIP &strip : strips) {
      for (size_t i = 0; i < strip.parents.size(); i++) {
         if (strip.parents[i] != (int)i)
            continue;
         cuts->push_back(strip.nodes[i]);
         CUT *cut = &cuts->back();
         cut->row_y = cut->box.top;
         cut->col_x = cut->box.left;
      }
      std::vector<CUT>().swap(strip.nodes);
      std::vector<int>().swap(strip.parents);
   }
}

/* label_regions in n strips of rows, n > 1, each labelled on a thread of
 * its own, joined at their seams. Throws std::bad_alloc. */
static void strips_sweep(std::vector<CUT> *cuts, int n)
{
   const int h = shape_bitmap->h;
   n = std::min(n, h);
   platform_workers_prepare();
   std::vector<LABEL_STRIP> strips(n);
   for (int s = 0; s < n; s++) {
      strips[s].top = (int)((long)h * s / n);
      strips[s].bottom = (int)((long)h * (s + 1) / n);
      strips[s].failed = 0;
      label_strip_prepare(&strips[s], shape_bitmap->w);
   }
   /* the first strip is this thread's; a thread that cannot be started
    * leaves its strip to this one */
   std::vector<std::thread> threads;
   std::vector<int> here = {0};
   threads.reserve(n);
   here.reserve(n);
   for (int s = 1; s < n; s++) {
      try {
         threads.emplace_back(strip_work, &strips[s]);
      } catch (const std::system_error &) {
         here.push_back(s);
      } catch (const std::bad_alloc &) {
         here.push_back(s);
      }
   }
   for (int s : here)
      strip_run(&strips[s]);
   for (std::thread &t : threads)
      t.join();
   for (const LABEL_STRIP &strip : strips)
      if (strip.failed)
         throw std::bad_alloc();
   strips_join(strips);
   strips_gather(strips, cuts);
}

int label_regions_in(std::vector<CUT> *cuts, int strips)
{
   int result = 0;
   try {
      if (strips > 1 && shape_bitmap->h > 1)
         strips_sweep(cuts, strips);
      else
         label_sweep(cuts);
   } catch (const std::bad_alloc &) {
      result = 1;
   }
   /* the strips hold their threads' stacks and the seams besides: where they
    * do not fit, the single sweep may, with all of theirs let go */
   if (result && strips > 1) {
      result = 0;
      try {
         label_sweep(cuts);
      } catch (const std::bad_alloc &) {
         result = 1;
      }
   }
   if (result) {
      cuts->clear();
      fprintf(stderr, "Not enough memory for the regions\n");
   }
   return result;
}

int label_regions(std::vector<CUT> *cuts)
{
   return label_regions_in(cuts, strips_count(shape_bitmap->h));
}
