/* order.cpp: the order in which the cuts of a whole sheet are written: the
 * order a person reads them in, and the raster order the labelling gives.
 * Every sort here ends on every field of a cut, so only the same cut twice
 * can tie, and the order is the same whatever the library's sort does with
 * ties, on every machine. */
#include "capture/capture.h"
#include "capture/cuts/cuts.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

/* A cut as the reading order sees it: its band, where it starts and ends
 * down the bands and where it starts across them, and its first pixel in
 * the order that reads the bands. */
struct ORDER_KEY {
   int band;          /* counted from 0 */
   int start, end;    /* rows, or columns when the bands are columns */
   int across;        /* its column, or its row */
   int first, second; /* its first pixel, down the bands then across */
};

/* Whether a comes before b on every field in turn. */
static inline bool cut_before(const CUT &a, const CUT &b)
{
   return std::tie(a.box.left, a.box.top, a.box.right, a.box.bottom, a.pixels, a.row_x, a.row_y,
                   a.col_x, a.col_y)
          < std::tie(b.box.left, b.box.top, b.box.right, b.box.bottom, b.pixels, b.row_x, b.row_y,
                     b.col_x, b.col_y);
}

/* Puts the cuts in the order of the list of indices, which it uses up. In
 * place, one cycle of the order at a time, so that the millions of cuts of
 * a noisy sheet are never held twice; an index done is marked by its
 * complement. */
static void cuts_permute(std::vector<CUT> *cuts, std::vector<int> *order)
{
   CUT *c = cuts->data();
   int *to = order->data();
   const int n = (int)order->size();
   for (int i = 0; i < n; i++) {
      if (to[i] < 0)
         continue;
      const CUT first = c[i];
      int j = i;
      for (int k = to[j]; to[j] = ~k, k != i; k = to[j]) {
         c[j] = c[k];
         j = k;
      }
      c[j] = first;
   }
}

void cuts_order_raster(std::vector<CUT> *cuts)
{
   const CUT *c = cuts->data();
   std::vector<int> order(cuts->size());
   std::iota(order.begin(), order.end(), 0);
   std::sort(order.begin(), order.end(), [&](int a, int b) {
      const auto p = std::tie(c[a].row_y, c[a].row_x), q = std::tie(c[b].row_y, c[b].row_x);
      return p < q || (p == q && cut_before(c[a], c[b]));
   });
   cuts_permute(cuts, &order);
}

/* The keys of the cuts for bands of rows (of columns when by_columns), each
 * with its band, and into *order the cuts by where they start. */
static std::vector<ORDER_KEY> order_keys(const std::vector<CUT> &cuts, int by_columns,
                                         std::vector<int> *order)
{
   /* rows: bands down the sheet, each read across; columns swap the axes */
   const CUT *c = cuts.data();
   const int n = (int)cuts.size();
   std::vector<ORDER_KEY> keys(n);
   for (int i = 0; i < n; i++) {
      const BOX &b = c[i].box;
      keys[i] = by_columns ? ORDER_KEY{0, b.left, b.right, b.top, c[i].col_x, c[i].col_y}
                           : ORDER_KEY{0, b.top, b.bottom, b.left, c[i].row_y, c[i].row_x};
   }
   order->resize(n);
   std::iota(order->begin(), order->end(), 0);
   std::sort(order->begin(), order->end(), [&](int a, int b) {
      const ORDER_KEY &ka = keys[a], &kb = keys[b];
      const auto p = std::tie(ka.start, ka.across, ka.first, ka.second);
      const auto q = std::tie(kb.start, kb.across, kb.first, kb.second);
      return p < q || (p == q && cut_before(c[a], c[b]));
   });

   /* in that order a cut that starts past the end of every cut before it
    * opens a new band */
   int bands = -1, band_end = 0;
   for (int i : *order) {
      ORDER_KEY &k = keys[i];
      if (bands < 0 || k.start > band_end) {
         bands++;
         band_end = k.end;
      }
      band_end = std::max(band_end, k.end);
      k.band = bands;
   }
   return keys;
}

void cuts_order(std::vector<CUT> *cuts, int by_columns)
{
   const CUT *c = cuts->data();
   std::vector<int> order;
   std::vector<ORDER_KEY> keys = order_keys(*cuts, by_columns, &order);
   std::sort(order.begin(), order.end(), [&](int a, int b) {
      const ORDER_KEY &ka = keys[a], &kb = keys[b];
      const auto p = std::tie(ka.band, ka.across, ka.start, ka.first, ka.second);
      const auto q = std::tie(kb.band, kb.across, kb.start, kb.first, kb.second);
      return p < q || (p == q && cut_before(c[a], c[b]));
   });
   std::vector<ORDER_KEY>().swap(keys);
   cuts_permute(cuts, &order);
}

std::vector<int> cuts_bands(const std::vector<CUT> &cuts, int by_columns)
{
   std::vector<int> order;
   std::vector<ORDER_KEY> keys = order_keys(cuts, by_columns, &order);
   std::vector<int> bands(cuts.size());
   for (size_t i = 0; i < cuts.size(); i++)
      bands[i] = keys[i].band;
   return bands;
}

std::vector<CUT_PLACE> cuts_places(const std::vector<CUT> &cuts, int by_columns)
{
   std::vector<int> bands = cuts_bands(cuts, by_columns);
   std::vector<CUT_PLACE> places;
   places.reserve(cuts.size());
   int band = -1, place = 0;
   for (int b : bands) {
      place = b == band ? place + 1 : 0;
      band = b;
      places.push_back(by_columns ? CUT_PLACE{place, band} : CUT_PLACE{band, place});
   }
   return places;
}
