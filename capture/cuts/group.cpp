/* group.cpp: pieces of one sprite made whole where there is no grid: boxes
 * inside another sprite's box, the dots and strokes of a glyph in its text
 * row, and specks beside their sprite. */
#include "capture/cuts/auto.h"

#include <algorithm>
#include <cmath>
#include <vector>

#define BUCKET_SIDE 32 /* side of a square of the sheet in the index of boxes */
#define SPECK_DOT 3    /* a speck of fewer pixels, alone, is a dot and no sprite */

/* Which squares of the index hold which boxes, so that a search near one
 * box looks at few others. */
struct BUCKETS {
   int columns, rows;
   std::vector<std::vector<int>> cells;
};

static void buckets_make(BUCKETS *b, const std::vector<CUT> &cuts)
{
   int right = 0, bottom = 0;
   for (const CUT &c : cuts) {
      right = std::max(right, c.box.right);
      bottom = std::max(bottom, c.box.bottom);
   }
   b->columns = right / BUCKET_SIDE + 1;
   b->rows = bottom / BUCKET_SIDE + 1;
   b->cells.assign((size_t)b->columns * b->rows, std::vector<int>());
}

static void buckets_add(BUCKETS *b, const BOX &box, int id)
{
   for (int y = box.top / BUCKET_SIDE; y <= box.bottom / BUCKET_SIDE; y++)
      for (int x = box.left / BUCKET_SIDE; x <= box.right / BUCKET_SIDE; x++)
         b->cells[(size_t)y * b->columns + x].push_back(id);
}

void cuts_join(CUT *a, const CUT *b)
{
   a->box.left = std::min(a->box.left, b->box.left);
   a->box.top = std::min(a->box.top, b->box.top);
   a->box.right = std::max(a->box.right, b->box.right);
   a->box.bottom = std::max(a->box.bottom, b->box.bottom);
   a->pixels += b->pixels;
   if (b->row_y < a->row_y || (b->row_y == a->row_y && b->row_x < a->row_x)) {
      a->row_x = b->row_x;
      a->row_y = b->row_y;
   }
   if (b->col_x < a->col_x || (b->col_x == a->col_x && b->col_y < a->col_y)) {
      a->col_x = b->col_x;
      a->col_y = b->col_y;
   }
}

static long box_area(const BOX &b)
{
   return (long)(b.right - b.left + 1) * (b.bottom - b.top + 1);
}

static bool box_inside(const BOX &in, const BOX &out)
{
   return in.left >= out.left && in.right <= out.right && in.top >= out.top
          && in.bottom <= out.bottom;
}

/* The columns or rows strictly between two boxes, the larger way. */
static int box_distance(const BOX &a, const BOX &b)
{
   int dx = std::max(b.left - a.right - 1, a.left - b.right - 1);
   int dy = std::max(b.top - a.bottom - 1, a.top - b.bottom - 1);
   return std::max(0, std::max(dx, dy));
}

/* Keeps the cuts whose owner is themselves, each with what joined it; a
 * cut owned, through others, by -1 is dropped. */
static void cuts_gather(std::vector<CUT> *cuts, std::vector<int> *owner)
{
   std::vector<int> &o = *owner;
   for (size_t i = 0; i < o.size(); i++) {
      int r = (int)i;
      while (r >= 0 && o[r] != r)
         r = o[r];
      o[i] = r;
   }
   std::vector<CUT> kept;
   std::vector<int> slot(o.size(), -1);
   for (size_t i = 0; i < o.size(); i++)
      if (o[i] == (int)i) {
         slot[i] = (int)kept.size();
         kept.push_back((*cuts)[i]);
      }
   for (size_t i = 0; i < o.size(); i++)
      if (o[i] != (int)i && o[i] >= 0)
         cuts_join(&kept[slot[o[i]]], &(*cuts)[i]);
   cuts->swap(kept);
}

/* Each cut its own owner, and the cuts' numbers in *order, to be sorted. */
static std::vector<int> cuts_owners(size_t n, std::vector<int> *order)
{
   std::vector<int> owner(n);
   for (size_t i = 0; i < n; i++)
      owner[i] = (int)i;
   *order = owner;
   return owner;
}

/* Puts a and b under one owner, the earlier cut. */
static void owners_unite(std::vector<int> *owner, int a, int b)
{
   std::vector<int> &o = *owner;
   while (o[a] != a)
      a = o[a];
   while (o[b] != b)
      b = o[b];
   if (a != b)
      o[std::max(a, b)] = std::min(a, b);
}

void group_inside(std::vector<CUT> *cuts)
{
   /* Largest first: a box can only lie inside one at least as large, which
    * is then already in the index; the first such holder takes it, and a
    * box that was taken needs no place in the index, as its holder covers it. */
   std::vector<int> by_size, owner = cuts_owners(cuts->size(), &by_size);
   std::stable_sort(by_size.begin(), by_size.end(), [&](int a, int b) {
      return box_area((*cuts)[a].box) > box_area((*cuts)[b].box);
   });
   BUCKETS buckets;
   buckets_make(&buckets, *cuts);
   for (int i : by_size) {
      const BOX &box = (*cuts)[i].box;
      const std::vector<int> &near =
          buckets.cells[(size_t)(box.top / BUCKET_SIDE) * buckets.columns + box.left / BUCKET_SIDE];
      int holder = -1;
      for (int j : near)
         if (box_inside(box, (*cuts)[j].box)) {
            holder = j;
            break;
         }
      if (holder >= 0)
         owner[i] = holder;
      else
         buckets_add(&buckets, box, i);
   }
   cuts_gather(cuts, &owner);
}

void group_rows(std::vector<CUT> *cuts)
{
   /* Every row of a region's box holds one of its pixels, so the boxes' rows
    * together are the rows with content, and a band is a run of them. */
   const int n = (int)cuts->size();
   std::vector<int> by_top, owner = cuts_owners(n, &by_top);
   std::sort(by_top.begin(), by_top.end(), [&](int a, int b) {
      return (*cuts)[a].box.top < (*cuts)[b].box.top
             || ((*cuts)[a].box.top == (*cuts)[b].box.top && a < b);
   });
   for (int start = 0; start < n;) {
      int end = start, bottom = (*cuts)[by_top[start]].box.bottom;
      while (end + 1 < n && (*cuts)[by_top[end + 1]].box.top <= bottom + 1)
         bottom = std::max(bottom, (*cuts)[by_top[++end]].box.bottom);
      const int band = bottom - (*cuts)[by_top[start]].box.top + 1;
      std::vector<int> row(by_top.begin() + start, by_top.begin() + end + 1);
      /* a band much deeper than its tallest piece is sprites stacked, no
       * line of text */
      int tallest = 0;
      for (int i : row)
         tallest = std::max(tallest, (*cuts)[i].box.bottom - (*cuts)[i].box.top + 1);
      if (band * 2 > tallest * 3) {
         start = end + 1;
         continue;
      }
      std::sort(row.begin(), row.end(), [&](int a, int b) {
         return (*cuts)[a].box.left < (*cuts)[b].box.left
                || ((*cuts)[a].box.left == (*cuts)[b].box.left && a < b);
      });
      /* a piece joins one above or below it in the same columns when the
       * smaller of the two is short beside the band and they are close,
       * as the dot of an i, the two of a colon, the tail of a semicolon */
      for (size_t a = 0; a < row.size(); a++)
         for (size_t b = a + 1; b < row.size(); b++) {
            const BOX &p = (*cuts)[row[a]].box, &q = (*cuts)[row[b]].box;
            if (q.left > p.right)
               break;
            int gap = std::max(q.top - p.bottom - 1, p.top - q.bottom - 1);
            int shorter = std::min(p.bottom - p.top, q.bottom - q.top) + 1;
            if (gap > std::max(3, band / 3) || shorter * 3 > band)
               continue;
            owners_unite(&owner, row[a], row[b]);
         }
      start = end + 1;
   }
   cuts_gather(cuts, &owner);
}

/* The size of the sheet's sprites: half of all content lies in cuts of at
 * least this many pixels (by_area: with boxes at least this large). */
static long group_typical(const std::vector<CUT> &cuts, int by_area)
{
   std::vector<std::pair<long, long>> sizes; /* the size, and the content it weighs */
   long total = 0;
   for (const CUT &c : cuts) {
      sizes.push_back({by_area ? box_area(c.box) : c.pixels, c.pixels});
      total += c.pixels;
   }
   std::sort(sizes.begin(), sizes.end(), std::greater<std::pair<long, long>>());
   long seen = 0;
   for (const auto &s : sizes) {
      seen += s.second;
      if (seen * 2 >= total)
         return s.first;
   }
   return 1;
}

/* The nearest cut to cut i within reach whose kind is wanted (tiny or not),
 * or -1; ties go to the earlier cut. */
static int group_nearest(const std::vector<CUT> &cuts, const BUCKETS &buckets,
                         const std::vector<char> &tiny, int i, int reach, int want_tiny)
{
   const BOX &box = cuts[i].box;
   int best = -1, best_distance = reach + 1;
   int x1 = std::max(0, (box.left - reach) / BUCKET_SIDE);
   int y1 = std::max(0, (box.top - reach) / BUCKET_SIDE);
   int x2 = std::min(buckets.columns - 1, (box.right + reach) / BUCKET_SIDE);
   int y2 = std::min(buckets.rows - 1, (box.bottom + reach) / BUCKET_SIDE);
   for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++)
         for (int j : buckets.cells[(size_t)y * buckets.columns + x]) {
            if (j == i || tiny[j] != want_tiny)
               continue;
            int d = box_distance(box, cuts[j].box);
            if (d < best_distance || (d == best_distance && j < best)) {
               best = j;
               best_distance = d;
            }
         }
   return best;
}

/* Joins the tiny cuts a pixel apart into marks, as the strokes of a quote:
 * owner points each to the first of its mark. */
static void group_marks(const std::vector<CUT> &cuts, const BUCKETS &buckets,
                        const std::vector<char> &tiny, std::vector<int> *owner)
{
   std::vector<int> &o = *owner;
   for (size_t i = 0; i < cuts.size(); i++) {
      if (!tiny[i])
         continue;
      int j = group_nearest(cuts, buckets, tiny, (int)i, 1, 1);
      if (j < 0)
         continue;
      owners_unite(owner, (int)i, j);
   }
   for (size_t i = 0; i < cuts.size(); i++)
      while (o[i] != o[o[i]])
         o[i] = o[o[i]];
}

void group_specks(std::vector<CUT> *cuts)
{
   const int n = (int)cuts->size();
   if (n < 2)
      return;
   const long typical = group_typical(*cuts, 0), typical_area = group_typical(*cuts, 1);
   /* a sprite's side, and how far a speck may lie from the sprite it is part of */
   const int side = (int)std::sqrt((double)typical);
   const int reach = std::max(1, side / 3);
   std::vector<char> tiny(n);
   for (int i = 0; i < n; i++)
      tiny[i] = (*cuts)[i].pixels * 4 < typical && box_area((*cuts)[i].box) * 4 < typical_area;
   BUCKETS buckets;
   buckets_make(&buckets, *cuts);
   for (int i = 0; i < n; i++)
      buckets_add(&buckets, (*cuts)[i].box, i);
   std::vector<int> root(n);
   for (int i = 0; i < n; i++)
      root[i] = i;
   group_marks(*cuts, buckets, tiny, &root);
   std::vector<CUT> marks(*cuts);
   std::vector<std::vector<int>> members(n);
   for (int i = 0; i < n; i++) {
      members[root[i]].push_back(i);
      if (root[i] != i)
         cuts_join(&marks[root[i]], &(*cuts)[i]);
   }
   /* a mark still tiny goes to the nearest sprite within reach, else stays
    * when it is more than a dot, else is dropped; its pieces follow it */
   std::vector<int> owner(root);
   for (int i = 0; i < n; i++) {
      if (root[i] != i || !tiny[i] || marks[i].pixels * 4 >= typical
          || box_area(marks[i].box) * 4 >= typical_area)
         continue;
      int best = -1, best_distance = reach + 1;
      for (int k : members[i]) {
         int j = group_nearest(*cuts, buckets, tiny, k, reach, 0);
         if (j >= 0 && box_distance((*cuts)[k].box, (*cuts)[j].box) < best_distance) {
            best = j;
            best_distance = box_distance((*cuts)[k].box, (*cuts)[j].box);
         }
      }
      if (best >= 0)
         owner[i] = best;
      else if (marks[i].pixels < SPECK_DOT)
         owner[i] = -1;
   }
   cuts_gather(cuts, &owner);
}
