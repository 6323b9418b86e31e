/* merge.cpp: the regions of a whole sheet made into the cuts asked for:
 * near boxes joined into one, specks dropped.
 *
 * Near boxes are found through an index of squares of the sheet: a cut is
 * filed under every square its box covers, so a cut need only look in the
 * squares its box covers once widened by the distance. */
#include "capture/capture.h"
#include "capture/cuts/cuts.h"

#include <algorithm>
#include <vector>

#define MERGE_CELL_MIN 4   /* the smallest side of a square of the index, a power of two */
#define MERGE_CELL_MAX 256 /* and the largest */

static std::vector<std::vector<int>> cells; /* the cuts filed under each square, row by row */
static int cell_side;                       /* the side of a square of the index */
static int cells_across, cells_down;        /* squares of the index across and down */
static std::vector<BOX> filed;              /* the squares each cut is filed under now */
static std::vector<char> gone;              /* each cut, set once another swallowed it */
static std::vector<int> seen;               /* the look that last met each cut */

/* Whether a and b are at most distance apart both ways: the columns and
 * the rows strictly between them, 0 when they touch or overlap. */
static inline bool cut_near(const CUT &a, const CUT &b, long distance)
{
   return b.box.left <= a.box.right + distance + 1 && a.box.left <= b.box.right + distance + 1
          && b.box.top <= a.box.bottom + distance + 1 && a.box.top <= b.box.bottom + distance + 1;
}

/* Makes a the cut around both. */
static void cut_absorb(CUT *a, const CUT &b)
{
   a->box.left = std::min(a->box.left, b.box.left);
   a->box.top = std::min(a->box.top, b.box.top);
   a->box.right = std::max(a->box.right, b.box.right);
   a->box.bottom = std::max(a->box.bottom, b.box.bottom);
   a->pixels += b.pixels;
   if (b.row_y < a->row_y || (b.row_y == a->row_y && b.row_x < a->row_x)) {
      a->row_x = b.row_x;
      a->row_y = b.row_y;
   }
   if (b.col_x < a->col_x || (b.col_x == a->col_x && b.col_y < a->col_y)) {
      a->col_x = b.col_x;
      a->col_y = b.col_y;
   }
}

/* The squares of the index, clamped to it, that box covers once widened
 * by distance: a box of squares, not of pixels. */
static BOX merge_cells(const BOX &box, long distance)
{
   BOX squares;
   squares.left = (int)(std::max(0L, box.left - distance - 1) / cell_side);
   squares.top = (int)(std::max(0L, box.top - distance - 1) / cell_side);
   squares.right = (int)std::min((long)cells_across - 1, (box.right + distance + 1) / cell_side);
   squares.bottom = (int)std::min((long)cells_down - 1, (box.bottom + distance + 1) / cell_side);
   return squares;
}

/* Files cut i under the squares it covers, but those of already (NULL for
 * none), where it is filed. */
static void merge_file(int i, const BOX &squares, const BOX *already)
{
   for (int y = squares.top; y <= squares.bottom; y++)
      for (int x = squares.left; x <= squares.right; x++)
         if (!already || x < already->left || x > already->right || y < already->top
             || y > already->bottom)
            cells[(size_t)y * cells_across + x].push_back(i);
}

/* The side of square for the index of the n cuts c in a sheet of right x
 * bottom: the one whose work is least, every cut filed under the squares
 * its box covers and every look going through the cuts filed in a few
 * squares. Small squares suit a sheet crowded with specks, where a large
 * one would hold thousands; large ones suit large boxes, which small ones
 * would file thousands of times. */
static int merge_side(const CUT *c, int n, int right, int bottom, long distance)
{
   int best = MERGE_CELL_MAX;
   double least = -1;
   /* a cut that grows looks again over all the squares of its box: the
    * farther cuts may be apart, the more grow, and the larger a square must
    * stay for those looks */
   int smallest = MERGE_CELL_MIN;
   while (smallest < MERGE_CELL_MAX && smallest < 16 * (distance + 1))
      smallest *= 2;
   for (int side = smallest; side <= MERGE_CELL_MAX; side *= 2) {
      double filed_all = 0;
      for (int i = 0; i < n; i++)
         filed_all += (double)((c[i].box.right + 1) / side - (c[i].box.left - 1) / side + 1)
                      * ((c[i].box.bottom + 1) / side - (c[i].box.top - 1) / side + 1);
      double squares = (double)(right / side + 1) * (bottom / side + 1);
      /* each look meets about the cuts of the squares around one box */
      double work = filed_all + filed_all * filed_all / squares;
      if (least < 0 || work < least) {
         least = work;
         best = side;
      }
   }
   return best;
}

/* Makes the index of the n cuts c, to be merged at distance, every cut
 * filed and none met yet. */
static void merge_index(const CUT *c, int n, long distance)
{
   int right = 0, bottom = 0;
   for (int i = 0; i < n; i++) {
      right = std::max(right, c[i].box.right);
      bottom = std::max(bottom, c[i].box.bottom);
   }
   cell_side = merge_side(c, n, right, bottom, distance);
   cells_across = right / cell_side + 1;
   cells_down = bottom / cell_side + 1;
   cells.resize((size_t)cells_across * cells_down);
   filed.resize(n);
   gone.assign(n, 0);
   seen.assign(n, -1);
   for (int i = 0; i < n; i++) {
      filed[i] = merge_cells(c[i].box, -1);
      merge_file(i, filed[i], NULL);
   }
}

/* Look number look from cut i of c: it swallows every cut near it in the
 * squares its box covered, widened, when the look began; a cut swallowed
 * leaves the squares as they are met. Returns 1 when i grew. */
static int merge_look(CUT *c, int i, long distance, int look)
{
   CUT *a = c + i;
   const BOX squares = merge_cells(a->box, distance);
   int grew = 0;
   seen[i] = look;
   for (int y = squares.top; y <= squares.bottom; y++)
      for (int x = squares.left; x <= squares.right; x++) {
         std::vector<int> &cell = cells[(size_t)y * cells_across + x];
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
            if (cut_near(*a, c[j], distance)) {
               cut_absorb(a, c[j]);
               gone[j] = 1;
               grew = 1;
            }
         }
      }
   return grew;
}

void cuts_merge(std::vector<CUT> *cuts, int distance)
{
   /* Every cut looks for near ones and swallows them, and when it grew
    * looks again, since a larger box may be near more; the cuts that never
    * grew need no second look, as any near pair of them was already met. */
   const int n = (int)cuts->size();
   CUT *c = cuts->data();
   merge_index(c, n, distance);
   std::vector<int> work(n); /* cuts still to look from */
   for (int i = 0; i < n; i++)
      work[i] = n - 1 - i; /* taken from the back: the first cut first */
   int look = 0, joined = 0;
   while (!work.empty()) {
      int i = work.back();
      work.pop_back();
      if (gone[i] || !merge_look(c, i, distance, ++look))
         continue;
      joined = 1;
      BOX grown = merge_cells(c[i].box, -1);
      merge_file(i, grown, &filed[i]);
      filed[i] = grown;
      work.push_back(i);
   }
   if (joined) {
      int kept = 0;
      for (int i = 0; i < n; i++)
         if (!gone[i])
            c[kept++] = c[i];
      cuts->resize(kept);
   }
   /* the index of a noisy sheet is large; don't hold on to it */
   std::vector<std::vector<int>>().swap(cells);
   std::vector<BOX>().swap(filed);
   std::vector<char>().swap(gone);
   std::vector<int>().swap(seen);
   /* as the labelling gives them */
   cuts_order_raster(cuts);
}

void cuts_drop_small(std::vector<CUT> *cuts, long min_pixels)
{
   cuts->erase(std::remove_if(cuts->begin(), cuts->end(),
                              [=](const CUT &cut) { return cut.pixels < min_pixels; }),
               cuts->end());
}
