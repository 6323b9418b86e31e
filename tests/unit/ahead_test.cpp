/* ahead_test.cpp: the pictures a batch makes ahead on every core are, byte
 * for byte, the files the library's writer gives for them; a save takes one
 * only in its turn, and a picture too large to hold twice is left to be
 * made as it is saved. */
#include "capture/capture.h"
#include "capture/formats/formats.h"
#include "capture/platform/threads.h"
#include "fixture.h"

namespace {

class Ahead : public PictureTest {
 protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      /* a little more than the largest picture made ahead */
      BITMAP *bmp = create_bitmap(2100, 2100);
      std::mt19937 rng(22);
      for (int y = 0; y < bmp->h; y++)
         for (int x = 0; x < bmp->w; x++)
            _putpixel(bmp, x, y, (int)(rng() & 255));
      source_use(bmp);
   }
   void TearDown() override
   {
      ahead_clear();
      PictureTest::TearDown();
   }
};

BITMAP *clip_of(const BOX &b)
{
   return create_sub_bitmap(source_bitmap, b.left, b.top, b.right - b.left + 1,
                            b.bottom - b.top + 1);
}

/* The file the library's BMP writer gives for the inclusive box b. */
std::string written(const BOX &b)
{
   BITMAP *clip = clip_of(b);
   EXPECT_EQ(save_bmp("reference.bmp", clip, source_palette), 0);
   destroy_bitmap(clip);
   std::string bytes = file_text("reference.bmp");
   unlink("reference.bmp");
   return bytes;
}

TEST_F(Ahead, EachPictureIsTheWritersFileTakenInItsTurn)
{
   if (platform_cores() < 2)
      GTEST_SKIP() << "one core: nothing is made ahead";
   /* the whole sheet first, too large to hold twice; then rows of every
    * padding, one pixel wide to hundreds, in windows of many pictures */
   std::vector<BOX> boxes = {{0, 0, 2099, 2099}};
   for (int i = 0; i < 60; i++) {
      int w = 1 + i * 37 % 700, h = 1 + i * 53 % 600;
      int left = i * 29 % (2100 - w), top = i * 31 % (2100 - h);
      boxes.push_back({left, top, left + w - 1, top + h - 1});
   }
   std::vector<unsigned char> bytes;
   EXPECT_EQ(ahead_make(boxes, 0), 1u);
   BITMAP *whole = clip_of(boxes[0]);
   EXPECT_EQ(ahead_take(whole, &bytes), 0);
   destroy_bitmap(whole);
   size_t windows = 0;
   for (size_t i = 1; i < boxes.size();) {
      size_t end = ahead_make(boxes, i);
      ASSERT_GT(end, i);
      windows++;
      for (; i < end; i++) {
         BITMAP *clip = clip_of(boxes[i]);
         /* only the next in turn is taken */
         if (i + 1 < end) {
            BITMAP *later = clip_of(boxes[i + 1]);
            EXPECT_EQ(ahead_take(later, &bytes), 0) << i;
            destroy_bitmap(later);
         }
         bytes.clear();
         EXPECT_EQ(ahead_take(clip, &bytes), 1) << i;
         EXPECT_EQ(std::string(bytes.begin(), bytes.end()), written(boxes[i])) << i;
         destroy_bitmap(clip);
      }
   }
   EXPECT_GE(windows, 1u);
}

} // namespace
