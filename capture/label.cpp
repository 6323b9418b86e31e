/* label.cpp: every region of the sheet at once, for cutting a whole sheet.
 *
 * One sweep down the sheet finds each row's runs of non-zero pixels, 64
 * pixels at a time from the scans of scan.h, and joins every run to the runs
 * of the row above that it touches, diagonals included, through a union-find
 * over provisional regions. Only two rows of runs are ever held, so the work
 * grows with the number of regions, not with the sheet: a sheet of sprites
 * needs a few bytes per sprite, never a label per pixel. A provisional region
 * is made at its first run, so the order in which they are made is the
 * raster order of their first pixels; joining always keeps the older one as
 * the root, and the roots read in order are the regions in raster order. */
#include "capture.h"
#include "scan.h"

#include <cstdio>
#include <new>
#include <vector>

/* A provisional region's figures; only a root's are the region's. Its first
 * pixel in raster order is (NODE_ROW_X, NODE_TOP), in column order
 * (NODE_LEFT, NODE_COL_Y). */
enum {
   NODE_LEFT,
   NODE_TOP,
   NODE_RIGHT,
   NODE_BOTTOM,
   NODE_PIXELS,
   NODE_ROW_X,
   NODE_COL_Y,
   NODE_PAD,
   NODE_SIZE
};

/* A run of one row: its first and last pixels and its provisional region. */
enum { RUN_LEFT, RUN_RIGHT, RUN_NODE, RUN_SIZE };

static std::vector<int> parents; /* each provisional region's parent, itself for a root */
static std::vector<int> nodes;   /* NODE_SIZE ints per provisional region */

static inline int label_find(int *parent, int a)
{
   /* halving keeps the paths short without a second pass */
   while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
   }
   return a;
}

/* Joins the root b into the root a, made before it, so a keeps its first
 * pixel in raster order; the column-order one is the leftmost, then topmost. */
static inline void label_join(int *parent, int *node, int a, int b)
{
   int *na = node + (size_t)a * NODE_SIZE, *nb = node + (size_t)b * NODE_SIZE;
   parent[b] = a;
   if (nb[NODE_LEFT] < na[NODE_LEFT]
       || (nb[NODE_LEFT] == na[NODE_LEFT] && nb[NODE_COL_Y] < na[NODE_COL_Y])) {
      na[NODE_LEFT] = nb[NODE_LEFT];
      na[NODE_COL_Y] = nb[NODE_COL_Y];
   }
   if (nb[NODE_RIGHT] > na[NODE_RIGHT])
      na[NODE_RIGHT] = nb[NODE_RIGHT];
   if (nb[NODE_BOTTOM] > na[NODE_BOTTOM])
      na[NODE_BOTTOM] = nb[NODE_BOTTOM];
   na[NODE_PIXELS] += nb[NODE_PIXELS];
}

/* Puts the runs of row into out and returns how many; w is the row's width. */
static int label_runs(const unsigned char *row, int w, int *out)
{
   int n = 0, open = -1; /* open: the start of a run that goes on past the last word */
   for (int base = 0; base < w; base += 64) {
      uint64_t m = scan_nonzero_bits(row, base, w);
      if (m == ~0ULL) {
         if (open < 0)
            open = base;
         continue;
      }
      if (open >= 0 && !(m & 1)) {
         out[n * RUN_SIZE + RUN_LEFT] = open;
         out[n * RUN_SIZE + RUN_RIGHT] = base - 1;
         n++;
         open = -1;
      }
      if (!m)
         continue;
      uint64_t starts = m & ~(m << 1), ends = m & ~(m >> 1) & ~(1ULL << 63);
      if (open >= 0) {
         /* the open run goes on through bit 0 and ends at the first end */
         starts &= ~1ULL;
         out[n * RUN_SIZE + RUN_LEFT] = open;
         out[n * RUN_SIZE + RUN_RIGHT] = base + __builtin_ctzll(ends);
         n++;
         ends &= ends - 1;
         open = -1;
      }
      while (starts) {
         int s = base + __builtin_ctzll(starts);
         starts &= starts - 1;
         if (!ends) {
            open = s; /* it reaches bit 63 */
            break;
         }
         out[n * RUN_SIZE + RUN_LEFT] = s;
         out[n * RUN_SIZE + RUN_RIGHT] = base + __builtin_ctzll(ends);
         n++;
         ends &= ends - 1;
      }
   }
   if (open >= 0) {
      out[n * RUN_SIZE + RUN_LEFT] = open;
      out[n * RUN_SIZE + RUN_RIGHT] = w - 1;
      n++;
   }
   return n;
}

/* Gives every run of row y a provisional region: the one of the first run
 * above that it touches, joined with those of the others it touches, or a
 * new one. */
static void label_row(int y, int *cur, int ncur, int *prev, int nprev)
{
   int *parent = parents.data(), *node = nodes.data();
   int j = 0;
   for (int i = 0; i < ncur; i++) {
      int *run = cur + i * RUN_SIZE;
      const int l = run[RUN_LEFT], r = run[RUN_RIGHT];
      /* runs above that end before l - 1 touch neither this run nor a later one */
      while (j < nprev && prev[j * RUN_SIZE + RUN_RIGHT] < l - 1)
         j++;
      int root = -1, k = j;
      for (; k < nprev && prev[k * RUN_SIZE + RUN_LEFT] <= r + 1; k++) {
         int a = label_find(parent, prev[k * RUN_SIZE + RUN_NODE]);
         if (root < 0)
            root = a;
         else if (a < root) {
            label_join(parent, node, a, root);
            root = a;
         }
         else if (a > root)
            label_join(parent, node, root, a);
      }
      /* the last run above that touched this one may touch the next one too */
      if (k > j)
         j = k - 1;
      if (root < 0) {
         root = (int)parents.size();
         parents.push_back(root);
         nodes.resize(nodes.size() + NODE_SIZE);
         parent = parents.data();
         node = nodes.data();
         int *n = node + (size_t)root * NODE_SIZE;
         n[NODE_LEFT] = n[NODE_ROW_X] = l;
         n[NODE_TOP] = n[NODE_COL_Y] = n[NODE_BOTTOM] = y;
         n[NODE_RIGHT] = r;
         n[NODE_PIXELS] = r - l + 1;
      }
      else {
         int *n = node + (size_t)root * NODE_SIZE;
         /* rows come top down: a run further left is the topmost in its column */
         if (l < n[NODE_LEFT]) {
            n[NODE_LEFT] = l;
            n[NODE_COL_Y] = y;
         }
         if (r > n[NODE_RIGHT])
            n[NODE_RIGHT] = r;
         n[NODE_BOTTOM] = y;
         n[NODE_PIXELS] += r - l + 1;
      }
      run[RUN_NODE] = root;
   }
}

static void label_sweep(std::vector<int> *cuts)
{
   const int w = shape_bitmap->w, h = shape_bitmap->h;
   /* a row holds at most (w + 1) / 2 runs */
   std::vector<int> rows((size_t)2 * ((w + 1) / 2 + 1) * RUN_SIZE);
   int *cur = rows.data(), *prev = cur + rows.size() / 2;
   int nprev = 0;
   parents.clear();
   nodes.clear();
   for (int y = 0; y < h; y++) {
      int ncur = label_runs(shape_bitmap->line[y], w, cur);
      if (ncur)
         label_row(y, cur, ncur, prev, nprev);
      std::swap(cur, prev);
      nprev = ncur;
   }
   const int *parent = parents.data();
   size_t regions = 0;
   for (size_t i = 0; i < parents.size(); i++)
      regions += parent[i] == (int)i;
   cuts->clear();
   cuts->reserve(regions * CUT_SIZE);
   for (size_t i = 0; i < parents.size(); i++) {
      if (parent[i] != (int)i)
         continue;
      const int *n = &nodes[i * NODE_SIZE];
      const int cut[CUT_SIZE] = {n[NODE_LEFT],   n[NODE_TOP],    n[NODE_RIGHT],
                                 n[NODE_BOTTOM], n[NODE_PIXELS], n[NODE_ROW_X],
                                 n[NODE_TOP],    n[NODE_LEFT],   n[NODE_COL_Y]};
      cuts->insert(cuts->end(), cut, cut + CUT_SIZE);
   }
}

int label_regions(std::vector<int> *cuts)
{
   int result = 0;
   try {
      label_sweep(cuts);
   } catch (const std::bad_alloc &) {
      result = 1;
   }
   /* the provisional regions of a noisy sheet are many; don't hold on to them */
   std::vector<int>().swap(parents);
   std::vector<int>().swap(nodes);
   if (result) {
      cuts->clear();
      fprintf(stderr, "Not enough memory for the regions\n");
   }
   return result;
}
