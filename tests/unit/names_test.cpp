/* names_test.cpp: the names a template gives the cuts, the places of cuts in
 * their rows that its fields read, and the finding of cuts that are the same
 * picture as an earlier one. */
#include "fixture.h"

#include <string>

namespace {

/* The name tmpl gives a cut, or "!" when names_make refuses it. */
std::string name_of(const char *tmpl, long n, CUT_PLACE place, BOX box, const char *type = "png")
{
   std::string name;
   NAME_FIELDS fields = {n, place, box, "walk", 7};
   return names_make(tmpl, fields, type, &name) ? "!" : name;
}

TEST(Names, TemplatesAreCheckedBeforeAnyCut)
{
   const struct {
      const char *tmpl;
      int ok;
   } cases[] = {
       {"hero", 1},
       {"hero_{row}_{col:02}", 1},
       {"{anim}_{frame:03}", 1},
       {"{n}{x}{y}{w}{h}", 1},
       {"{n:09}", 1},
       {"{bad}", 0},
       {"{n", 0},
       {"n}", 0},
       {"{n:2}", 0},
       {"{n:00}", 0},
       {"{n:010}", 0},
       {"{anim:02}", 0},
       {"a/{n}", 0},
       {"/", 0},
       {"{}", 0},
       {"{N}", 0},
   };
   for (const auto &c : cases)
      EXPECT_EQ(names_check(c.tmpl) == 0, c.ok) << c.tmpl;
   EXPECT_TRUE(names_uses_place("a{row}"));
   EXPECT_TRUE(names_uses_place("{frame:02}"));
   EXPECT_FALSE(names_uses_place("{n}_{x}_{y}_{w}x{h}"));
}

TEST(Names, FieldsArePaddedAndTheTypeIsAdded)
{
   BOX box = {10, 20, 13, 27}; /* 4 wide, 8 high */
   CUT_PLACE place = {2, 11};
   EXPECT_EQ(name_of("hero_{row}_{col:02}", 5, place, box), "hero_2_11.png");
   EXPECT_EQ(name_of("{anim}_{frame:03}", 5, place, box), "walk_007.png");
   EXPECT_EQ(name_of("{n:04}-{x},{y}-{w}x{h}", 5, place, box, "gif"), "0005-10,20-4x8.gif");
   /* a number wider than its padding keeps every digit */
   EXPECT_EQ(name_of("{n:02}", 12345, place, box), "12345.png");
   /* one path component at most: 255 bytes with the extension */
   std::string long_stem(251, 'a');
   EXPECT_EQ(name_of(long_stem.c_str(), 0, place, box), long_stem + ".png");
   EXPECT_EQ(name_of((long_stem + "b").c_str(), 0, place, box), "!");
}

TEST(Names, ListLinesAreOneNameEach)
{
   std::string name;
   EXPECT_EQ(names_fit("walk 1", "bmp", &name), 0);
   EXPECT_EQ(name, "walk 1.bmp");
   EXPECT_EQ(names_fit("", "bmp", &name), -1);
   EXPECT_EQ(names_fit("a/b", "bmp", &name), -1);
   EXPECT_EQ(names_fit(std::string(252, 'x'), "bmp", &name), -1);
}

TEST(Places, BandsAndPlacesFollowTheReadingOrder)
{
   /* two bands of rows: the tall box on the right reaches the second */
   std::vector<CUT> cuts = {
       {{0, 0, 9, 9}, 1, 0, 0, 0, 0},     {{20, 0, 29, 25}, 1, 20, 0, 20, 0},
       {{0, 20, 9, 29}, 1, 0, 20, 0, 20}, {{40, 2, 49, 9}, 1, 40, 2, 40, 2},
       {{0, 40, 9, 49}, 1, 0, 40, 0, 40},
   };
   std::vector<CUT> rows = cuts, cols = cuts;
   cuts_order(&rows, 0);
   std::vector<CUT_PLACE> places = cuts_places(rows, 0);
   std::string got;
   for (size_t i = 0; i < rows.size(); i++)
      got += std::to_string(rows[i].box.left) + "," + std::to_string(rows[i].box.top) + ":"
             + std::to_string(places[i].row) + std::to_string(places[i].col) + " ";
   /* the second row starts at y 20, inside the tall one's band: one band */
   EXPECT_EQ(got, "0,0:00 0,20:01 20,0:02 40,2:03 0,40:10 ");
   /* read by columns, a band is a column, and the place is the row */
   cuts_order(&cols, 1);
   places = cuts_places(cols, 1);
   got.clear();
   for (size_t i = 0; i < cols.size(); i++)
      got += std::to_string(places[i].row) + std::to_string(places[i].col) + " ";
   EXPECT_EQ(got, "00 10 20 01 02 ");
}

TEST(Places, GridCellsHaveTheirRowAndColumn)
{
   /* 3 across, 2 down */
   for (int by_columns = 0; by_columns < 2; by_columns++)
      for (long k = 0; k < 6; k++) {
         CUT_PLACE p = grid_place(3, 2, by_columns, k);
         GRID g = {4, 5, 1, 2, 3, 4};
         BOX cell;
         grid_cell(g, 3, 2, by_columns, k, &cell);
         EXPECT_EQ(cell.left, 1 + p.col * 7) << k;
         EXPECT_EQ(cell.top, 2 + p.row * 9) << k;
         EXPECT_EQ(by_columns ? p.col * 2 + p.row : p.row * 3 + p.col, k);
      }
}

class Same : public SourceTest {};

TEST_F(Same, OnlyTheSameSizeAndTheSameIndicesAreTheSame)
{
   source_use(image_from_rows({
       "ab.ab.ba.abc",
       "cd.cd.dc.cd.",
       "............",
       "ab.a........",
   }));
   std::vector<BOX> boxes = {
       {0, 0, 1, 1},  /* ab/cd */
       {3, 0, 4, 1},  /* the same */
       {6, 0, 7, 1},  /* mirrored: not the same */
       {9, 0, 10, 1}, /* the same again */
       {9, 0, 11, 1}, /* wider */
       {0, 3, 1, 3},  /* ab */
       {3, 3, 4, 3},  /* a. */
       {0, 0, 1, 0},  /* ab, as the first of this size was */
   };
   std::vector<long> same;
   same_find(boxes, &same);
   EXPECT_EQ(same, (std::vector<long>{-1, 0, -1, 0, -1, -1, -1, 5}));
}

} // namespace
