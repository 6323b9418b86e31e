/* order.cpp: the cuts of a whole sheet joined, filtered and put in the
 * order a person reads them in. */
#include "capture.h"

#include <algorithm>

/* Columns strictly between the spans a..b and c..d; 0 when they touch or
 * overlap. */
static int cuts_gap(int a, int b, int c, int d)
{
   return c > b ? c - b - 1 : a > d ? a - d - 1 : 0;
}

void cuts_merge(std::vector<int> *cuts, int distance)
{
   std::vector<int> &v = *cuts;
   for (int joined = 1; joined;) {
      joined = 0;
      for (size_t i = 0; i < v.size(); i += CUT_SIZE) {
         for (size_t j = i + CUT_SIZE; j < v.size(); j += CUT_SIZE) {
            int *a = &v[i], *b = &v[j];
            if (cuts_gap(a[CUT_LEFT], a[CUT_RIGHT], b[CUT_LEFT], b[CUT_RIGHT]) > distance
                || cuts_gap(a[CUT_TOP], a[CUT_BOTTOM], b[CUT_TOP], b[CUT_BOTTOM]) > distance)
               continue;
            a[CUT_LEFT] = MIN(a[CUT_LEFT], b[CUT_LEFT]);
            a[CUT_TOP] = MIN(a[CUT_TOP], b[CUT_TOP]);
            a[CUT_RIGHT] = MAX(a[CUT_RIGHT], b[CUT_RIGHT]);
            a[CUT_BOTTOM] = MAX(a[CUT_BOTTOM], b[CUT_BOTTOM]);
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
            v.erase(v.begin() + j, v.begin() + j + CUT_SIZE);
            joined = 1;
            j -= CUT_SIZE;
         }
      }
   }
}

void cuts_drop_small(std::vector<int> *cuts, long min_pixels)
{
   std::vector<int> kept;
   for (size_t i = 0; i < cuts->size(); i += CUT_SIZE)
      if ((*cuts)[i + CUT_PIXELS] >= min_pixels)
         kept.insert(kept.end(), cuts->begin() + i, cuts->begin() + i + CUT_SIZE);
   cuts->swap(kept);
}

void cuts_order(std::vector<int> *cuts, int by_columns)
{
   int lo = by_columns ? CUT_LEFT : CUT_TOP, hi = by_columns ? CUT_RIGHT : CUT_BOTTOM;
   int across = by_columns ? CUT_TOP : CUT_LEFT;
   int f1 = by_columns ? CUT_COL_X : CUT_ROW_Y, f2 = by_columns ? CUT_COL_Y : CUT_ROW_X;
   size_t n = cuts->size() / CUT_SIZE;
   std::vector<const int *> p(n);
   for (size_t i = 0; i < n; i++)
      p[i] = &(*cuts)[i * CUT_SIZE];
   auto first = [&](const int *a, const int *b) {
      return a[f1] != b[f1] ? a[f1] < b[f1] : a[f2] < b[f2];
   };
   std::sort(p.begin(), p.end(), [&](const int *a, const int *b) {
      return a[lo] != b[lo] ? a[lo] < b[lo] : first(a, b);
   });
   std::vector<int> out;
   for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      int bottom = p[i][hi];
      for (; j < n && p[j][lo] <= bottom; j++)
         bottom = MAX(bottom, p[j][hi]);
      std::sort(p.begin() + i, p.begin() + j, [&](const int *a, const int *b) {
         if (a[across] != b[across])
            return a[across] < b[across];
         if (a[lo] != b[lo])
            return a[lo] < b[lo];
         return first(a, b);
      });
      for (; i < j; i++)
         out.insert(out.end(), p[i], p[i] + CUT_SIZE);
   }
   cuts->swap(out);
}
