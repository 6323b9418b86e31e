/* order.cpp: what becomes of the regions of a whole sheet before they are
 * cut: near boxes joined, specks dropped, and the rest put in the order a
 * person reads them. Every sort here ends on every field of a cut, so only
 * the same cut twice can tie, and the order is the same whatever the
 * library's sort does with ties, on every machine. */
#include "capture.h"

#include <algorithm>
#include <vector>

#define MERGE_CELL 64 /* side of a square of the sheet in the index of near cuts */

static inline const int *cut_at(const std::vector<int> &cuts, int i)
{
   return &cuts[(size_t)i * CUT_SIZE];
}

/* Whether a before b on the keys, in turn, then on every field. */
static bool cut_before(const int *a, const int *b, const int *keys, int nkeys)
{
   for (int i = 0; i < nkeys; i++)
      if (a[keys[i]] != b[keys[i]])
         return a[keys[i]] < b[keys[i]];
   for (int i = 0; i < CUT_SIZE; i++)
      if (a[i] != b[i])
         return a[i] < b[i];
   return false;
}

/* Puts the cuts in the order of the list of indices. */
static void cuts_permute(std::vector<int> *cuts, const std::vector<int> &order)
{
   std::vector<int> sorted;
   sorted.reserve(cuts->size());
   for (int i : order)
      sorted.insert(sorted.end(), cut_at(*cuts, i), cut_at(*cuts, i) + CUT_SIZE);
   cuts->swap(sorted);
}

/* Sorts the cuts on keys, a list of CUT_* fields. */
static void cuts_sort(std::vector<int> *cuts, const int *keys, int nkeys)
{
   std::vector<int> order(cuts->size() / CUT_SIZE);
   for (size_t i = 0; i < order.size(); i++)
      order[i] = (int)i;
   std::sort(order.begin(), order.end(), [&](int a, int b) {
      return cut_before(cut_at(*cuts, a), cut_at(*cuts, b), keys, nkeys);
   });
   cuts_permute(cuts, order);
}

/* Whether a and b are at most distance apart both ways: the columns and
 * the rows strictly between them, 0 when they touch or overlap. */
static inline bool cut_near(const int *a, const int *b, long distance)
{
   return b[CUT_LEFT] <= a[CUT_RIGHT] + distance + 1 && a[CUT_LEFT] <= b[CUT_RIGHT] + distance + 1
          && b[CUT_TOP] <= a[CUT_BOTTOM] + distance + 1
          && a[CUT_TOP] <= b[CUT_BOTTOM] + distance + 1;
}

/* Makes a the cut around both. */
static void cut_absorb(int *a, const int *b)
{
   a[CUT_LEFT] = std::min(a[CUT_LEFT], b[CUT_LEFT]);
   a[CUT_TOP] = std::min(a[CUT_TOP], b[CUT_TOP]);
   a[CUT_RIGHT] = std::max(a[CUT_RIGHT], b[CUT_RIGHT]);
   a[CUT_BOTTOM] = std::max(a[CUT_BOTTOM], b[CUT_BOTTOM]);
   a[CUT_PIXELS] += b[CUT_PIXELS];
   if (b[CUT_ROW_Y] < a[CUT_ROW_Y]
       || (b[CUT_ROW_Y] == a[CUT_ROW_Y] && b[CUT_ROW_X] < a[CUT_ROW_X])) {
      a[CUT_ROW_X] = b[CUT_ROW_X];
      a[CUT_ROW_Y] = b[CUT_ROW_Y];
   }
   if (b[CUT_COL_X] < a[CUT_COL_X]
       || (b[CUT_COL_X] == a[CUT_COL_X] && b[CUT_COL_Y] < a[CUT_COL_Y])) {
      a[CUT_COL_X] = b[CUT_COL_X];
      a[CUT_COL_Y] = b[CUT_COL_Y];
   }
}

/* The squares of the index that the box of cut a, widened by distance,
 * covers: columns *x1..*x2 and rows *y1..*y2, clamped to the index. */
static void merge_cells(const int *a, long distance, int columns, int rows, int *x1, int *y1,
                        int *x2, int *y2)
{
   *x1 = (int)(std::max(0L, a[CUT_LEFT] - distance - 1) / MERGE_CELL);
   *y1 = (int)(std::max(0L, a[CUT_TOP] - distance - 1) / MERGE_CELL);
   *x2 = (int)std::min((long)columns - 1, (a[CUT_RIGHT] + distance + 1) / MERGE_CELL);
   *y2 = (int)std::min((long)rows - 1, (a[CUT_BOTTOM] + distance + 1) / MERGE_CELL);
}

void cuts_merge(std::vector<int> *cuts, int distance)
{
   /* Every cut is in the squares its box covers. A cut looks for near ones
    * in the squares its widened box covers, swallows them, and when it grew
    * looks again, since a larger box may be near more; the cuts that never
    * grew need no second look, as any near pair of them was already met. */
   const int n = (int)(cuts->size() / CUT_SIZE);
   int *c = cuts->data();
   int right = 0, bottom = 0;
   for (int i = 0; i < n; i++) {
      right = std::max(right, c[(size_t)i * CUT_SIZE + CUT_RIGHT]);
      bottom = std::max(bottom, c[(size_t)i * CUT_SIZE + CUT_BOTTOM]);
   }
   const int columns = right / MERGE_CELL + 1, rows = bottom / MERGE_CELL + 1;
   std::vector<std::vector<int>> cells((size_t)columns * rows);
   std::vector<int> in((size_t)n * 4); /* the squares each cut is in now: x1, y1, x2, y2 */
   std::vector<char> gone(n, 0);
   std::vector<int> seen(n, -1); /* the look that last met each cut */
   std::vector<int> work(n);     /* cuts still to look from */
   for (int i = 0; i < n; i++) {
      int *sq = &in[(size_t)i * 4];
      merge_cells(c + (size_t)i * CUT_SIZE, -1, columns, rows, sq, sq + 1, sq + 2, sq + 3);
      for (int y = sq[1]; y <= sq[3]; y++)
         for (int x = sq[0]; x <= sq[2]; x++)
            cells[(size_t)y * columns + x].push_back(i);
      work[i] = n - 1 - i; /* taken from the back: the first cut first */
   }
   int look = 0, joined = 0;
   while (!work.empty()) {
      int i = work.back();
      work.pop_back();
      if (gone[i])
         continue;
      int *a = c + (size_t)i * CUT_SIZE;
      int x1, y1, x2, y2, grew = 0;
      merge_cells(a, distance, columns, rows, &x1, &y1, &x2, &y2);
      look++;
      seen[i] = look;
      for (int y = y1; y <= y2; y++)
         for (int x = x1; x <= x2; x++) {
            std::vector<int> &cell = cells[(size_t)y * columns + x];
            for (size_t k = 0; k < cell.size();) {
               int j = cell[k];
               if (gone[j]) {
                  cell[k] = cell.back();
                  cell.pop_back();
                  continue;
               }
               k++;
               if (seen[j] == look)
                  continue;
               seen[j] = look;
               if (cut_near(a, c + (size_t)j * CUT_SIZE, distance)) {
                  cut_absorb(a, c + (size_t)j * CUT_SIZE);
                  gone[j] = 1;
                  grew = joined = 1;
               }
            }
         }
      if (!grew)
         continue;
      /* into the squares the grown box covers besides those it was in */
      int *sq = &in[(size_t)i * 4], nx1, ny1, nx2, ny2;
      merge_cells(a, -1, columns, rows, &nx1, &ny1, &nx2, &ny2);
      for (int y = ny1; y <= ny2; y++)
         for (int x = nx1; x <= nx2; x++)
            if (x < sq[0] || x > sq[2] || y < sq[1] || y > sq[3])
               cells[(size_t)y * columns + x].push_back(i);
      sq[0] = nx1;
      sq[1] = ny1;
      sq[2] = nx2;
      sq[3] = ny2;
      work.push_back(i);
   }
   if (joined) {
      size_t kept = 0;
      for (int i = 0; i < n; i++)
         if (!gone[i]) {
            std::copy(c + (size_t)i * CUT_SIZE, c + (size_t)(i + 1) * CUT_SIZE, c + kept);
            kept += CUT_SIZE;
         }
      cuts->resize(kept);
   }
   /* as the labelling gives them: by first pixel in raster order */
   static const int by_first[] = {CUT_ROW_Y, CUT_ROW_X};
   cuts_sort(cuts, by_first, 2);
}

void cuts_drop_small(std::vector<int> *cuts, long min_pixels)
{
   size_t kept = 0;
   for (size_t i = 0; i < cuts->size(); i += CUT_SIZE)
      if ((*cuts)[i + CUT_PIXELS] >= min_pixels) {
         std::copy(cuts->begin() + i, cuts->begin() + i + CUT_SIZE, cuts->begin() + kept);
         kept += CUT_SIZE;
      }
   cuts->resize(kept);
}

std::vector<int> cuts_bands(const std::vector<int> &cuts, int by_columns)
{
   /* a band ends where no cut reaches the next one's start; which of the
    * cuts that start together comes first changes no band */
   const int start = by_columns ? CUT_LEFT : CUT_TOP, end = by_columns ? CUT_RIGHT : CUT_BOTTOM;
   const int n = (int)(cuts.size() / CUT_SIZE);
   std::vector<int> by_start(n);
   for (int i = 0; i < n; i++)
      by_start[i] = i;
   std::stable_sort(by_start.begin(), by_start.end(),
                    [&](int a, int b) { return cut_at(cuts, a)[start] < cut_at(cuts, b)[start]; });
   std::vector<int> band(n);
   int bands = -1, band_end = 0;
   for (int i : by_start) {
      const int *a = cut_at(cuts, i);
      if (bands < 0 || a[start] > band_end) {
         bands++;
         band_end = a[end];
      }
      band_end = std::max(band_end, a[end]);
      band[i] = bands;
   }
   return band;
}

void cuts_order(std::vector<int> *cuts, int by_columns)
{
   /* rows: bands down the sheet, each read across; columns swap the axes */
   const int start = by_columns ? CUT_LEFT : CUT_TOP;
   const int across = by_columns ? CUT_TOP : CUT_LEFT;
   const int first[2] = {by_columns ? CUT_COL_X : CUT_ROW_Y, by_columns ? CUT_COL_Y : CUT_ROW_X};
   const int n = (int)(cuts->size() / CUT_SIZE);
   const int by_start[] = {start, across, first[0], first[1]};
   cuts_sort(cuts, by_start, 4);

   /* the band of each cut, counted from 0, is the first key of the order */
   std::vector<int> band = cuts_bands(*cuts, by_columns);
   const int inside[] = {across, start, first[0], first[1]};
   std::vector<int> order(n);
   for (int i = 0; i < n; i++)
      order[i] = i;
   std::sort(order.begin(), order.end(), [&](int a, int b) {
      if (band[a] != band[b])
         return band[a] < band[b];
      return cut_before(cut_at(*cuts, a), cut_at(*cuts, b), inside, 4);
   });
   cuts_permute(cuts, order);
}
