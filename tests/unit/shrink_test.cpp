/* shrink_test.cpp: a rectangle is written as the tightest box around its
 * non-zero pixels, connected or not; a single pixel as it is; and an empty
 * rectangle not at all. */
#include "fixture.h"

#include <random>

namespace {

// Each test starts with an 80 by 20 sheet that is zero but for four single pixels and one filled
// block, spaced so that a rectangle can take in several, cut through the block or miss them all.
class Shrink : public PictureTest {
 protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      BITMAP *bmp = create_bitmap(80, 20);
      clear_bitmap(bmp);
      _putpixel(bmp, 10, 3, 5);
      _putpixel(bmp, 30, 15, 6);
      // Both corners are included, so the block fills columns 50 to 60 and rows 5 to 10.
      rectfill(bmp, 50, 5, 60, 10, 7);
      _putpixel(bmp, 41, 18, 8);
      _putpixel(bmp, 70, 17, 9);
      source_use(bmp);
   }
};

TEST_F(Shrink, WritesTheTightestBoxOrNothing)
{
   // Boxes have inclusive edges. For example, 33,16 to 72,19 holds only the pixels at 41,18 and
   // 70,17, so the box is 41,17 to 70,18.
   const struct {
      const char *name;
      int x1, y1, x2, y2;
      bool written;
      BOX box;
   } cases[] = {
       {"pixels far apart", 0, 0, 45, 19, true, {10, 3, 41, 18}},
       {"the whole image", 0, 0, 79, 19, true, {10, 3, 70, 18}},
       {"content on every edge", 10, 3, 30, 15, true, {10, 3, 30, 15}},
       {"a blob cut by the rectangle", 55, 2, 75, 8, true, {55, 5, 60, 8}},
       {"across scan words", 33, 16, 72, 19, true, {41, 17, 70, 18}},
       {"one background pixel", 0, 0, 0, 0, true, {0, 0, 0, 0}},
       {"one picture pixel", 10, 3, 10, 3, true, {10, 3, 10, 3}},
       {"an empty row", 0, 0, 5, 0, false, {}},
       {"an empty column", 0, 0, 0, 5, false, {}},
       {"an empty area", 31, 0, 49, 16, false, {}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // The result is 0 whether or not a picture is written, so only the folder tells the two
      // outcomes apart.
      EXPECT_EQ(shrink_to_content(c.x1, c.y1, c.x2, c.y2), 0);
      if (c.written) {
         EXPECT_TRUE(picture_is("res0.bmp", c.box.left, c.box.top, c.box.right, c.box.bottom));
         // Removing the picture frees its name for the next case and lets the check below catch a
         // second file.
         unlink("res0.bmp");
      }
      EXPECT_TRUE(entries().empty());
   }
}

TEST_F(Shrink, AgreesWithAPlainScanOnRandomRectangles)
{
   // The fixed seed gives the same sheet and rectangles on every run, so a failure can be
   // repeated.
   std::mt19937 rng(77);
   BITMAP *bmp = create_bitmap(150, 30);
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         _putpixel(bmp, x, y, rng() % 60 ? 0 : 1 + (int)(rng() % 255));
   source_use(bmp);
   for (int i = 0; i < 150; i++) {
      int xa = (int)(rng() % bmp->w), xb = (int)(rng() % bmp->w);
      int ya = (int)(rng() % bmp->h), yb = (int)(rng() % bmp->h);
      int x1 = std::min(xa, xb), x2 = std::max(xa, xb);
      int y1 = std::min(ya, yb), y2 = std::max(ya, yb);
      // The box starts inside out, so left stays greater than right unless a non-zero pixel is
      // found.
      int left = x2 + 1, top = y2 + 1, right = x1 - 1, bottom = y1 - 1;
      for (int y = y1; y <= y2; y++)
         for (int x = x1; x <= x2; x++)
            if (_getpixel(bmp, x, y)) {
               left = std::min(left, x);
               right = std::max(right, x);
               top = std::min(top, y);
               bottom = std::max(bottom, y);
            }
      SCOPED_TRACE(testing::Message() << x1 << "," << y1 << "-" << x2 << "," << y2);
      ASSERT_EQ(shrink_to_content(x1, y1, x2, y2), 0);
      if (left <= right)
         ASSERT_TRUE(picture_is("res0.bmp", left, top, right, bottom));
      else if (x1 == x2 && y1 == y2)
         ASSERT_TRUE(picture_is("res0.bmp", x1, y1, x1, y1));
      else
         ASSERT_TRUE(entries().empty());
      // When nothing was written this fails without effect; otherwise the next round needs
      // res0.bmp free again.
      unlink("res0.bmp");
   }
}

} // namespace
