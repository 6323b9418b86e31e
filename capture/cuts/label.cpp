/* label.cpp: every region of the sheet at once, for cutting a whole sheet.
 *
 * One sweep down the sheet finds each row's runs of non-zero pixels, 64
 * pixels at a time from the scans of scan.h, and joins every run to the runs
 * of the row above that it touches, diagonals included, through a union-find
 * over provisional regions. Only two rows of runs are ever held, so the work
 * grows with the number of regions, not with the sheet: a sheet of sprites
 * needs a few bytes per sprite, never a label per pixel. A row with the
 * pixels of the row above keeps that row's runs, which can join nothing. A
 * provisional region is made at its first run, so the order in which they
 * are made is the raster order of their first pixels; joining always keeps
 * the older one as the root, and the roots read in order are the regions in
 * raster order. */
#include "capture/cuts/cuts.h"
#include "capture/cuts/label_strip.h"
#include "capture/scan.h"
#include "capture/sheet/sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

/* a sheet of noise holds millions of regions, each a cut here */
static_assert(sizeof(CUT) == 9 * sizeof(int), "a cut is nine ints, no padding");

static inline int label_find(int *parent, int a)
{
   /* halving keeps the paths short without a second pass */
   while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
   }
   return a;
}

/* A provisional region's figures are kept as a cut, so that the roots become
 * the list of cuts where they lie; only a root's figures are the region's.
 * Its first pixel in raster order is on its top row, in column order on its
 * left column, so row_y and col_x are filled in only at the end. The
 * column-order one is the leftmost, then topmost. */
void label_figures_join(CUT *na, const CUT *nb)
{
   if (nb->box.left < na->box.left || (nb->box.left == na->box.left && nb->col_y < na->col_y)) {
      na->box.left = nb->box.left;
      na->col_y = nb->col_y;
   }
   if (nb->box.right > na->box.right)
      na->box.right = nb->box.right;
   if (nb->box.bottom > na->box.bottom)
      na->box.bottom = nb->box.bottom;
   na->pixels += nb->pixels;
}

/* Joins the root b into the root a, made before it, so a keeps its first
 * pixel in raster order. */
static inline void label_join(int *parent, CUT *node, int a, int b)
{
   parent[b] = a;
   label_figures_join(node + a, node + b);
}

int label_strip_root(LABEL_STRIP *strip, int a)
{
   return label_find(strip->parents.data(), a);
}

/* Puts the non-zero pixels of row, w wide, into words of 64. */
static void label_words(const unsigned char *row, int w, uint64_t *words)
{
   for (int base = 0, k = 0; base < w; base += 64, k++)
      words[k] = scan_nonzero_bits(row, base, w);
}

/* Puts the runs of a row, its pixels in words, into out and returns how
 * many; w is the row's width. */
static int label_runs(const uint64_t *words, int w, LABEL_RUN *out)
{
   int n = 0, open = -1; /* open: the start of a run that goes on past the last word */
   for (int base = 0; base < w; base += 64) {
      uint64_t m = *words++;
      if (m == ~0ULL) {
         if (open < 0)
            open = base;
         continue;
      }
      if (open >= 0 && !(m & 1)) {
         out[n].left = open;
         out[n++].right = base - 1;
         open = -1;
      }
      if (!m)
         continue;
      uint64_t starts = m & ~(m << 1), ends = m & ~(m >> 1) & ~(1ULL << 63);
      if (open >= 0) {
         /* the open run goes on through bit 0 and ends at the first end */
         starts &= ~1ULL;
         out[n].left = open;
         out[n++].right = base + __builtin_ctzll(ends);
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
         out[n].left = s;
         out[n++].right = base + __builtin_ctzll(ends);
         ends &= ends - 1;
      }
   }
   if (open >= 0) {
      out[n].left = open;
      out[n++].right = w - 1;
   }
   return n;
}

/* Gives every run of row y a provisional region of strip: the one of the
 * first run above that it touches, joined with those of the others it
 * touches, or a new one. */
static void label_row(LABEL_STRIP *strip, int y, LABEL_RUN *cur, int ncur, const LABEL_RUN *prev,
                      int nprev)
{
   std::vector<int> &parents = strip->parents;
   std::vector<CUT> &nodes = strip->nodes;
   int *parent = parents.data();
   CUT *node = nodes.data();
   int j = 0;
   for (int i = 0; i < ncur; i++) {
      LABEL_RUN *run = cur + i;
      const int l = run->left, r = run->right;
      /* runs above that end before l - 1 touch neither this run nor a later one */
      while (j < nprev && prev[j].right < l - 1)
         j++;
      int root = -1, k = j;
      for (; k < nprev && prev[k].left <= r + 1; k++) {
         int a = label_find(parent, prev[k].node);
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
         nodes.resize(nodes.size() + 1);
         parent = parents.data();
         node = nodes.data();
         CUT *n = node + root;
         n->box.left = n->row_x = l;
         n->box.top = n->col_y = n->box.bottom = y;
         n->box.right = r;
         n->pixels = r - l + 1;
      }
      else {
         CUT *n = node + root;
         /* rows come top down: a run further left is the topmost in its column */
         if (l < n->box.left) {
            n->box.left = l;
            n->col_y = y;
         }
         if (r > n->box.right)
            n->box.right = r;
         n->box.bottom = y;
         n->pixels += r - l + 1;
      }
      run->node = root;
   }
}

/* Row y has the pixels of the row above: each of its runs touches the run
 * above it and no other, as runs of one row are a pixel apart at least, so
 * it goes on that run's region and joins none. The runs above stand for it
 * from here on. */
static void label_same_row(LABEL_STRIP *strip, int y, LABEL_RUN *runs, int n)
{
   int *parent = strip->parents.data();
   CUT *node = strip->nodes.data();
   for (int i = 0; i < n; i++) {
      LABEL_RUN *run = runs + i;
      int root = label_find(parent, run->node);
      CUT *cut = node + root;
      /* the box already holds the run above, and so this one but its row */
      cut->box.bottom = y;
      cut->pixels += run->right - run->left + 1;
      run->node = root;
   }
}

void label_strip_prepare(LABEL_STRIP *strip, int w)
{
   /* a row holds at most (w + 1) / 2 runs */
   const size_t row_runs = (size_t)(w + 1) / 2 + 1;
   strip->rows.resize(2 * row_runs);
   strip->words.resize((size_t)2 * ((w + 63) / 64));
   strip->first_row.reserve(row_runs);
   strip->last_row.reserve(row_runs);
   /* Room for as many regions as there can be runs, taken only as it is
    * used, spares the copies of growing: they would hold the old and the new
    * list at once. Where the system will not promise that much, the lists
    * grow as they go. */
   try {
      size_t most = (size_t)(strip->bottom - strip->top) * ((w + 1) / 2);
      strip->nodes.reserve(most);
      strip->parents.reserve(most);
   } catch (const std::bad_alloc &) {
      std::vector<CUT>().swap(strip->nodes);
      std::vector<int>().swap(strip->parents);
   }
}

void label_strip_sweep(LABEL_STRIP *strip)
{
   const int w = shape_bitmap->w, nwords = (w + 63) / 64;
   LABEL_RUN *cur = strip->rows.data(), *prev = cur + strip->rows.size() / 2;
   uint64_t *cur_words = strip->words.data(), *prev_words = cur_words + nwords;
   int nprev = 0;
   for (int y = strip->top; y < strip->bottom; y++) {
      label_words(shape_bitmap->line[y], w, cur_words);
      if (y > strip->top && !memcmp(cur_words, prev_words, nwords * sizeof(uint64_t))) {
         label_same_row(strip, y, prev, nprev);
         continue;
      }
      int ncur = label_runs(cur_words, w, cur);
      if (ncur)
         label_row(strip, y, cur, ncur, prev, nprev);
      if (y == strip->top)
         strip->first_row.assign(cur, cur + ncur);
      std::swap(cur, prev);
      std::swap(cur_words, prev_words);
      nprev = ncur;
   }
   strip->last_row.assign(prev, prev + nprev);
}

/* The single sweep is one strip of every row, whose roots, in the order
 * they were made, are moved down over the rest. */
void label_sweep(std::vector<CUT> *cuts)
{
   LABEL_STRIP whole;
   whole.top = 0;
   whole.bottom = shape_bitmap->h;
   whole.failed = 0;
   label_strip_prepare(&whole, shape_bitmap->w);
   label_strip_sweep(&whole);
   const int *parent = whole.parents.data();
   CUT *node = whole.nodes.data();
   size_t kept = 0;
   for (size_t i = 0; i < whole.parents.size(); i++) {
      if (parent[i] != (int)i)
         continue;
      CUT *cut = node + kept;
      if (kept != i)
         *cut = node[i];
      cut->row_y = cut->box.top;
      cut->col_x = cut->box.left;
      kept++;
   }
   whole.nodes.resize(kept);
   cuts->swap(whole.nodes);
}
