/* order.cpp: what becomes of the regions of a whole sheet before they are
 * cut: near boxes joined, specks dropped, and the rest put in the order a
 * person reads them. Every sort here compares on a key that no two cuts
 * share, so the order is the same whatever the library's sort does with
 * ties, on every machine. */
#include "capture.h"

#include <algorithm>
#include <vector>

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

#define MERGE_BAND 64 /* rows of one band of the sweep's index of open cuts */

/* One sweep from left to right, joining every near pair it meets. Returns
 * whether it joined any: a box that grew down may have come near one that
 * the sweep had already passed, so only a sweep that joins none is the end.
 * The cuts it has passed but that a later one may still be near are kept by
 * the bands of rows they span, so a cut looks only at those of its rows. */
static int cuts_merge_pass(std::vector<int> *cuts, long distance)
{
   static const int by_left[] = {CUT_LEFT};
   cuts_sort(cuts, by_left, 1);
   const int n = (int)(cuts->size() / CUT_SIZE);
   int *c = cuts->data();
   int lowest = 0, joined = 0;
   for (int i = 0; i < n; i++)
      lowest = std::max(lowest, c[(size_t)i * CUT_SIZE + CUT_BOTTOM]);
   const long last_band = lowest / MERGE_BAND;
   std::vector<std::vector<int>> bands(last_band + 1);
   std::vector<char> gone(n, 0);
   std::vector<int> seen(n, -1); /* the look that last met each cut, once a look */
   int look = 0;
   for (int i = 0; i < n; i++) {
      int *a = c + (size_t)i * CUT_SIZE;
      const long left = a[CUT_LEFT]; /* no later cut starts further left */
      /* what the new cut joins it swallows, and then it looks again */
      for (int again = 1; again; look++) {
         again = 0;
         long from = std::max(0L, a[CUT_TOP] - distance - 1) / MERGE_BAND;
         long to = std::min(last_band, (a[CUT_BOTTOM] + distance + 1) / MERGE_BAND);
         for (long band = from; band <= to && !again; band++) {
            std::vector<int> &open = bands[band];
            for (size_t k = 0; k < open.size();) {
               int j = open[k];
               const int *b = c + (size_t)j * CUT_SIZE;
               if (gone[j] || b[CUT_RIGHT] + distance + 1 < left) {
                  open[k] = open.back();
                  open.pop_back();
                  continue;
               }
               if (seen[j] == look) {
                  k++;
                  continue;
               }
               seen[j] = look;
               if (cut_near(a, b, distance)) {
                  cut_absorb(a, b);
                  gone[j] = 1;
                  joined = again = 1;
                  break;
               }
               k++;
            }
         }
      }
      for (long band = a[CUT_TOP] / MERGE_BAND; band <= a[CUT_BOTTOM] / MERGE_BAND; band++)
         bands[band].push_back(i);
   }
   if (!joined)
      return 0;
   size_t kept = 0;
   for (int i = 0; i < n; i++)
      if (!gone[i]) {
         std::copy(c + (size_t)i * CUT_SIZE, c + (size_t)(i + 1) * CUT_SIZE, c + kept);
         kept += CUT_SIZE;
      }
   cuts->resize(kept);
   return 1;
}

void cuts_merge(std::vector<int> *cuts, int distance)
{
   while (cuts_merge_pass(cuts, distance)) {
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

void cuts_order(std::vector<int> *cuts, int by_columns)
{
   /* rows: bands down the sheet, each read across; columns swap the axes */
   const int start = by_columns ? CUT_LEFT : CUT_TOP, end = by_columns ? CUT_RIGHT : CUT_BOTTOM;
   const int across = by_columns ? CUT_TOP : CUT_LEFT;
   const int first[2] = {by_columns ? CUT_COL_X : CUT_ROW_Y, by_columns ? CUT_COL_Y : CUT_ROW_X};
   const int n = (int)(cuts->size() / CUT_SIZE);
   const int by_start[] = {start, across, first[0], first[1]};
   cuts_sort(cuts, by_start, 4);

   /* the band of each cut, counted from 0, is the first key of the order */
   std::vector<int> band(n);
   int bands = -1, band_end = 0;
   for (int i = 0; i < n; i++) {
      const int *a = cut_at(*cuts, i);
      if (bands < 0 || a[start] > band_end) {
         bands++;
         band_end = a[end];
      }
      band_end = std::max(band_end, a[end]);
      band[i] = bands;
   }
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
