/* marks_test.cpp: the marks over the view, on a memory screen: the preview
 * is the XOR ring just outside the blocks of the box a click takes, the
 * screen under it comes back exactly, outlines cancel where they cross, and
 * a pixel of the region last grown needs no new growth. */
#include "capture/screen/screen.h"
#include "fixture.h"
#include "overlay/noflick.h"

namespace {

/* Two sprites whose boxes cross, a dot, and a region against the right
 * edge, on a 40x30 sheet. */
const std::vector<const char *> SHEET = {
    "........................................", ".AAAAAAA................................",
    ".A......................................", ".A.........BB...........................",
    ".A.....CC..BB..........................D", ".A.....CC..............................D",
    ".AAAAA.................................D", "........................................",
};

class Marks : public testing::Test {
 protected:
   void SetUp() override
   {
      saved_screen = screen;
      screen = create_bitmap(640, 480);
      clear_to_color(screen, 0);
      source_use(image_from_rows(SHEET));
      ASSERT_EQ(noflick_init(640, 480), 0);
      view_open(640, 480, 1);
      view_draw(screen);
      base = create_bitmap(640, 480);
      blit(screen, base, 0, 0, 0, 0, 640, 480);
      mouse_x = mouse_y = 0; /* no mouse driver: nothing else writes them */
   }
   void TearDown() override
   {
      marks_close();
      view_close();
      view_open(640, 480, 1);
      noflick_exit();
      destroy_bitmap(base);
      destroy_bitmap(screen);
      screen = saved_screen;
      source_release();
   }
   /* base with the rings just outside the screen boxes XORed with 255 */
   BITMAP *with_rings(std::vector<std::array<int, 4>> rings)
   {
      BITMAP *want = create_bitmap(640, 480);
      blit(base, want, 0, 0, 0, 0, 640, 480);
      drawing_mode(DRAW_MODE_XOR, NULL, 0, 0);
      for (auto r : rings)
         rect(want, r[0], r[1], r[2], r[3], 255);
      solid_mode();
      return want;
   }
   static testing::AssertionResult screen_is(BITMAP *want)
   {
      testing::AssertionResult result = testing::AssertionSuccess();
      for (int y = 0; y < 480 && result; y++)
         for (int x = 0; x < 640 && result; x++)
            if (_getpixel(screen, x, y) != _getpixel(want, x, y))
               result = testing::AssertionFailure() << "screen differs at " << x << "," << y;
      destroy_bitmap(want);
      return result;
   }
   static void point(int x, int y)
   {
      mouse_x = x;
      mouse_y = y;
   }
   BITMAP *saved_screen = NULL;
   BITMAP *base = NULL; /* the screen with no marks */
};

TEST_F(Marks, PreviewRingsTheClickedBoxAndLeavesNothingBehind)
{
   marks_start(1);
   point(1, 3); /* on A, whose box is (1,1)-(7,6) */
   marks_show();
   EXPECT_TRUE(screen_is(with_rings({{0, 0, 8, 7}})));
   point(12, 4); /* on B */
   EXPECT_TRUE(marks_moved());
   marks_follow();
   EXPECT_TRUE(screen_is(with_rings({{10, 2, 13, 5}})));
   point(20, 2); /* background: no ring, the screen as it was */
   marks_follow();
   EXPECT_TRUE(screen_is(with_rings({})));
   marks_preview_toggle();
   EXPECT_FALSE(marks_moved());
}

TEST_F(Marks, PreviewAtZoomRingsTheBlocks)
{
   view_open(640, 480, 3);
   clear_to_color(screen, 0);
   view_draw(screen);
   blit(screen, base, 0, 0, 0, 0, 640, 480);
   marks_start(1);
   point(3 * 39 + 1, 3 * 5); /* D, at the sheet's right edge: (39,4)-(39,6) */
   marks_show();
   EXPECT_TRUE(screen_is(with_rings({{116, 11, 120, 21}})));
}

TEST_F(Marks, OutlinesOfEveryRegionCancelWhereTheyCross)
{
   marks_start(0);
   marks_outlines_toggle();
   /* A's ring and C's cross at (8,3) and (8,6), where both XORs cancel */
   EXPECT_TRUE(screen_is(with_rings({{0, 0, 8, 7}, {10, 2, 13, 5}, {6, 3, 9, 6}, {38, 3, 40, 7}})));
   marks_outlines_toggle();
   EXPECT_TRUE(screen_is(with_rings({})));
}

TEST_F(Marks, APixelOfTheRegionLastGrownNeedsNoNewGrowth)
{
   BOX box;
   ASSERT_EQ(region_select(1, 3), 0);
   EXPECT_TRUE(region_holds(6, 1, &box)); /* another pixel of A */
   EXPECT_EQ(box.left, 1);
   EXPECT_EQ(box.top, 1);
   EXPECT_EQ(box.right, 7);
   EXPECT_EQ(box.bottom, 6);
   EXPECT_FALSE(region_holds(7, 4, &box)); /* C, inside A's box but not A */
   EXPECT_FALSE(region_holds(3, 3, &box)); /* background inside A's box */
   processed_forget();
   EXPECT_FALSE(region_holds(1, 3, &box));
}

} // namespace
