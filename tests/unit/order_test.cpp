/* order_test.cpp: the joining of near boxes, the dropping of specks and the
 * reading order, on small tables of boxes. */
#include "fixture.h"

#include <random>

namespace {

typedef std::vector<CUT> CUTS;

/* A cut with its first pixels, both at its top-left corner unless given. */
CUT cut(int l, int t, int r, int b, int pixels = 1, int row_x = -1, int col_y = -1)
{
   // Only one coordinate of each first pixel can be chosen: the first pixel in row order has to
   // lie on the box's top row, so its y is t, and the first in column order lies in the left
   // column, so its x is l. A negative argument stands for the corner.
   return {{l, t, r, b}, pixels, row_x < 0 ? l : row_x, t, l, col_y < 0 ? t : col_y};
}

/* The same cuts with across and down swapped. */
CUTS cuts_transposed(const CUTS &cuts)
{
   CUTS t;
   // The two first pixels trade roles as well as coordinates: a cut whose column pixel is (0,5)
   // gets the row pixel (5,0). Swapping the box alone would leave ties decided by the wrong pixel.
   for (const CUT &c : cuts)
      t.push_back({{c.box.top, c.box.left, c.box.bottom, c.box.right},
                   c.pixels,
                   c.col_y,
                   c.col_x,
                   c.row_y,
                   c.row_x});
   return t;
}

/* Which of the named input cuts each output cut is, by its box. */
std::string cuts_names(const CUTS &out, const CUTS &in, const char *names)
{
   // An output cut that matches no input adds no letter, so a lost or altered cut shows as a
   // shorter string.
   std::string s;
   for (size_t i = 0; i < out.size(); i++)
      for (size_t j = 0; j < in.size(); j++)
         if (cut_same(out[i], in[j]))
            s += names[j];
   return s;
}

// rng is taken by reference so that each call goes on in its sequence; a copy would give the same
// permutation each time.
CUTS cuts_shuffled(const CUTS &cuts, std::mt19937 &rng)
{
   CUTS out = cuts;
   std::shuffle(out.begin(), out.end(), rng);
   return out;
}

TEST(Order, RowBandsAreReadLeftToRightAndColumnsTheSameTransposed)
{
   const struct {
      const char *name;
      CUTS cuts; /* named A, B, C, ... in turn */
      // The letters in reading order. In the growing band, A reaches row 9, B starts at 8 and
      // takes it to 20, C starts at 19 and takes it to 29, and D at 30 opens the next band; sorted
      // by left edge this reads CBA, then D.
      const char *order;
   } cases[] = {
       {"a grid, row by row",
        {cut(20, 20, 29, 29), cut(0, 20, 9, 29), cut(20, 0, 29, 9), cut(0, 0, 9, 9)},
        "DCBA"},
       {"a higher box to the right is in the same band",
        {cut(0, 5, 9, 14), cut(20, 0, 29, 9), cut(40, 10, 49, 19)},
        "ABC"},
       {"a top on the band's bottom row joins it", {cut(10, 0, 19, 9), cut(0, 9, 9, 18)}, "BA"},
       {"a top one row below the band's bottom opens the next",
        {cut(10, 0, 19, 9), cut(0, 10, 9, 19)},
        "AB"},
       {"the band's bottom grows with its members",
        {cut(50, 0, 59, 9), cut(30, 8, 39, 20), cut(0, 19, 9, 29), cut(0, 30, 9, 40)},
        "CBAD"},
       {"the same left: the higher first", {cut(0, 4, 3, 6), cut(0, 0, 5, 9)}, "BA"},
       {"the same left and top: the first pixel in reading order first",
        {cut(0, 0, 9, 9, 1, 5), cut(0, 0, 7, 7, 1, 2), cut(0, 0, 8, 8, 1, 3, 4)},
        "BCA"},
       {"one box", {cut(3, 4, 5, 6)}, "A"},
       {"none", {}, ""},
   };
   std::mt19937 rng(5);
   // cuts_names indexes this by input position, so a case can have at most eight cuts.
   const char names[] = "ABCDEFGH";
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      const CUTS &in = c.cuts;
      for (int by_columns = 0; by_columns < 2; by_columns++) {
         CUTS given = by_columns ? cuts_transposed(in) : in;
         /* whatever order they come in */
         for (int shuffle = 0; shuffle < 6; shuffle++) {
            // The first round keeps the order of the table. Letters are looked up in given, not in
            // the shuffled copy, so the expected string holds for every round.
            CUTS cuts = shuffle ? cuts_shuffled(given, rng) : given;
            cuts_order(&cuts, by_columns);
            EXPECT_EQ(cuts_names(cuts, given, names), c.order) << (by_columns ? "cols" : "rows");
         }
      }
   }
}

TEST(Order, TiesInColumnsGoByTheFirstPixelInColumnOrder)
{
   /* the same boxes; the first pixel in raster order would say A first */
   CUTS in = {{0, 0, 9, 9, 1, 0, 0, 0, 5}, {0, 0, 9, 9, 1, 4, 0, 0, 2}};
   cuts_order(&in, 1);
   EXPECT_EQ(in[0].col_y, 2);
   // This starts from the swapped order, so the row pixel (0,0) has to win over (4,0) by
   // comparison and not by already standing first.
   cuts_order(&in, 0);
   EXPECT_EQ(in[0].row_x, 0);
}

/* Joins the first near pair found, over and over, until none is left. */
CUTS reference_merge(CUTS cuts, int d)
{
   auto near = [&](const BOX &a, const BOX &b) {
      // The count of empty columns between the boxes: right 4 and left 6 give 6 - 4 - 1 = 1.
      // Overlapping boxes give a negative number, which counts as 0 below.
      int gap_x = std::max(b.left - a.right - 1, a.left - b.right - 1);
      int gap_y = std::max(b.top - a.bottom - 1, a.top - b.bottom - 1);
      return std::max(gap_x, 0) <= d && std::max(gap_y, 0) <= d;
   };
   // A joined box may be near cuts that neither part was near, so the search starts over after
   // each join. It ends because each join removes one cut.
   for (bool again = true; again;) {
      again = false;
      for (size_t i = 0; i < cuts.size() && !again; i++)
         for (size_t j = i + 1; j < cuts.size() && !again; j++)
            if (near(cuts[i].box, cuts[j].box)) {
               const CUT &a = cuts[i], &b = cuts[j];
               // The major coordinate comes first so that pairs compare in reading order: row
               // pixels (7,0) and (3,2) become (0,7) and (2,3), and the first wins although its x
               // is larger.
               std::pair<int, int> ra(a.row_y, a.row_x), rb(b.row_y, b.row_x);
               std::pair<int, int> ca(a.col_x, a.col_y), cb(b.col_x, b.col_y);
               auto r = std::min(ra, rb), c = std::min(ca, cb);
               // The new cut is built whole before it is assigned, so a still gives its old values
               // here. The erase then ends the use of a and b, and setting again stops both loops.
               cuts[i] = {{std::min(a.box.left, b.box.left), std::min(a.box.top, b.box.top),
                           std::max(a.box.right, b.box.right),
                           std::max(a.box.bottom, b.box.bottom)},
                          a.pixels + b.pixels,
                          r.second,
                          r.first,
                          c.first,
                          c.second};
               cuts.erase(cuts.begin() + j);
               again = true;
            }
   }
   /* in raster order of the first pixels, as the labelling gives them */
   std::sort(cuts.begin(), cuts.end(), [](const CUT &a, const CUT &b) {
      return std::make_pair(a.row_y, a.row_x) < std::make_pair(b.row_y, b.row_x);
   });
   return cuts;
}

TEST(Merge, NearBoxesJoinBothWaysAndRepeatedly)
{
   const struct {
      const char *name;
      int distance;
      // The wanted cuts stand in raster order of their first pixels, with the pixel counts of
      // joined cuts added up.
      CUTS cuts, want;
   } cases[] = {
       {"touching boxes join at 0",
        0,
        {cut(0, 0, 4, 4, 3), cut(5, 0, 9, 4, 4)},
        {cut(0, 0, 9, 4, 7)}},
       {"a part inside the box joins at 0",
        0,
        {cut(0, 0, 9, 9, 30), cut(3, 3, 5, 5, 2)},
        {cut(0, 0, 9, 9, 32)}},
       {"one column between stays apart at 0",
        0,
        {cut(0, 0, 4, 4), cut(6, 0, 9, 4)},
        {cut(0, 0, 4, 4), cut(6, 0, 9, 4)}},
       {"one column between joins at 1",
        1,
        {cut(0, 0, 4, 4), cut(6, 0, 9, 4)},
        {cut(0, 0, 9, 4, 2)}},
       {"near across but far down stays apart",
        3,
        {cut(0, 0, 4, 4), cut(5, 10, 9, 14)},
        {cut(0, 0, 4, 4), cut(5, 10, 9, 14)}},
       {"five rows between join at 5",
        5,
        {cut(0, 0, 4, 4), cut(5, 10, 9, 14)},
        {cut(0, 0, 9, 14, 2)}},
       {"a chain joins whole",
        2,
        {cut(14, 0, 18, 4), cut(0, 0, 4, 4), cut(7, 0, 11, 4)},
        {cut(0, 0, 18, 4, 3)}},
       {"a joined box comes near a third that neither part was near",
        1,
        {cut(0, 0, 2, 2), cut(4, 4, 6, 6), cut(8, 0, 9, 1)},
        {cut(0, 0, 9, 6, 3)}},
       {"the first pixels are the earlier ones",
        0,
        {{5, 0, 9, 9, 1, 7, 0, 5, 8}, {0, 2, 4, 9, 1, 3, 2, 0, 6}},
        {{0, 0, 9, 9, 2, 7, 0, 0, 6}}},
       {"nothing", 4, {}, {}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      CUTS cuts = c.cuts;
      cuts_merge(&cuts, c.distance);
      EXPECT_EQ(cuts_text(cuts), cuts_text(c.want));
   }
}

TEST(Merge, AgreesWithPairByPairJoiningOnRandomBoxes)
{
   std::mt19937 rng(77);
   for (int table = 0; table < 500; table++) {
      int n = (int)(rng() % 30), d = (int)(rng() % 6), side = 20 + (int)(rng() % 100);
      CUTS cuts;
      // The index i stays below 64, so t * 64 + i differs for every cut. Equal row pixels would
      // leave the order after the reference's sort open, and the texts could differ without a
      // wrong join.
      for (int i = 0; i < n; i++) {
         int l = (int)(rng() % side), t = (int)(rng() % side);
         int r = l + (int)(rng() % 8), b = t + (int)(rng() % 8);
         /* distinct first pixels, as distinct regions have */
         CUT c = {{l, t, r, b},
                  1 + (int)(rng() % 50),
                  l + (int)(rng() % (r - l + 1)),
                  t * 64 + i,
                  l,
                  t + (int)(rng() % (b - t + 1)) + i * 64};
         cuts.push_back(c);
      }
      // The reference works on its own copy and has to run first, as cuts_merge changes the table
      // in place.
      CUTS want = reference_merge(cuts, d);
      cuts_merge(&cuts, d);
      ASSERT_EQ(cuts_text(cuts), cuts_text(want)) << "table " << table << ", distance " << d;
   }
}

TEST(DropSmall, OnlyCutsOfFewerPixelsGoAndTheOrderStays)
{
   CUTS cuts = {cut(0, 0, 9, 9, 5), cut(20, 0, 21, 0, 1), cut(30, 0, 39, 9, 3)};
   // The cut of exactly 3 pixels stays; only the one with 1 is below the limit.
   cuts_drop_small(&cuts, 3);
   EXPECT_EQ(cuts_text(cuts), cuts_text({cut(0, 0, 9, 9, 5), cut(30, 0, 39, 9, 3)}));
   cuts_drop_small(&cuts, 1L << 28);
   EXPECT_TRUE(cuts.empty());
}

} // namespace
