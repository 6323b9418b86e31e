/* background_test.cpp: the background a sheet implies, and the copy in which
 * the chosen index reads as 0 while index 0 stays a picture pixel. */
#include "fixture.h"

namespace {

TEST(Background, GuessFromCornersThenTheBorder)
{
   const struct {
      std::vector<const char *> rows;
      int want;
   } cases[] = {
       // clang-format off
       {{"7....", ".....", "7...."}, 0},                    /* three corners of 0 */
       {{"7aaa7", "a...a", "7aaa4"}, '7'},                  /* three of four agree */
       {{"3bbb4", "b...c", "4ccc3"}, 'b'},                  /* two pairs: the border's most */
       {{"3bb4", "c..c", "4bc3"}, 'b'},                     /* a tie goes to the lower index */
       {{"9"}, '9'},                                        /* a single pixel is all corners */
       // clang-format on
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.rows[0]);
      source_use(image_from_rows(c.rows));
      EXPECT_EQ(background_guess(), c.want);
   }
   source_release();
}

TEST(Background, ChosenIndexReadsAsZeroAndZeroAsAPicture)
{
   source_use(image_from_rows({"77a7", "7..7", "b777"}));
   ASSERT_EQ(background_use('7'), 0);
   EXPECT_EQ(background, '7');
   const char *want[] = {"..a.", ".77.", "b..."}; /* '.' is 0, '7' stands for the swapped 0 */
   for (int y = 0; y < 3; y++)
      for (int x = 0; x < 4; x++)
         EXPECT_EQ(shape_bitmap->line[y][x], want[y][x] == '.' ? 0 : want[y][x]) << x << "," << y;
   /* the pictures still come from the untouched sheet */
   EXPECT_EQ(source_bitmap->line[0][0], '7');
   /* a click on index 0 now takes the 0 pixels and what touches them */
   ASSERT_EQ(region_select(1, 1), 0);
   EXPECT_EQ(clip_box.left, 0);
   EXPECT_EQ(clip_box.top, 0);
   EXPECT_EQ(clip_box.right, 2);
   EXPECT_EQ(clip_box.bottom, 2);
   ASSERT_EQ(region_select(3, 1), 0); /* and index 7 alone is background */
   EXPECT_EQ(clip_box.left, 3);
   EXPECT_EQ(clip_box.right, 3);
   background_use(0);
   EXPECT_EQ(shape_bitmap, source_bitmap);
   source_release();
}

} // namespace
