/* view_test.cpp: the one mapping between screen and sheet: which sheet
 * pixel a screen pixel shows at every zoom, how far the view may move, that
 * a zoom keeps the pixel under the pointer, and that the zoomed view is
 * drawn block by block, indices untouched, and nowhere past the sheet. */
#include "capture/screen/screen.h"
#include "fixture.h"

#include <random>

namespace {

class View : public testing::Test {
 protected:
   void SetUp() override
   {
      BITMAP *bmp = create_bitmap(300, 200);
      std::mt19937 rng(7);
      for (int y = 0; y < bmp->h; y++)
         for (int x = 0; x < bmp->w; x++)
            _putpixel(bmp, x, y, rng() % 256);
      source_use(bmp);
   }
   void TearDown() override
   {
      view_close();
      view_open(640, 480, 1);
      source_release();
   }
};

TEST_F(View, ScreenPixelShowsViewPlusScreenOverZoom)
{
   for (int z = 1; z <= ZOOM_MAX; z++) {
      view_open(640, 480, z);
      view_move(3, 5);
      for (int s = 0; s < 480; s += 7) {
         ASSERT_EQ(view_sheet_x(s), view_x + s / z) << "zoom " << z;
         ASSERT_EQ(view_sheet_y(s), view_y + s / z) << "zoom " << z;
      }
   }
}

TEST_F(View, BoxCoversItsBlocksOnTheScreen)
{
   view_open(640, 480, 4);
   view_move(2, 3);
   BOX box = {5, 6, 7, 9}, s;
   view_box_screen(box, &s);
   EXPECT_EQ(s.left, 12);
   EXPECT_EQ(s.top, 12);
   EXPECT_EQ(s.right, 23);
   EXPECT_EQ(s.bottom, 27);
   /* every screen pixel of the box shows a sheet pixel of the box */
   EXPECT_EQ(view_sheet_x(s.left), box.left);
   EXPECT_EQ(view_sheet_x(s.right), box.right);
   EXPECT_EQ(view_sheet_x(s.right + 1), box.right + 1);
   EXPECT_EQ(view_sheet_y(s.top - 1), box.top - 1);
}

TEST_F(View, ViewStopsWhereAScreenOfBlocksStillFits)
{
   struct {
      int zoom, max_x, max_y;
   } cases[] = {{1, 0, 0},
                {2, 0, 0},
                {3, 300 - 213, 200 - 160},
                {7, 300 - 91, 200 - 68},
                {8, 300 - 80, 200 - 60}};
   for (auto c : cases) {
      view_open(640, 480, c.zoom);
      view_move(10000, 10000);
      EXPECT_EQ(view_x, c.max_x) << "zoom " << c.zoom;
      EXPECT_EQ(view_y, c.max_y) << "zoom " << c.zoom;
      view_move(-5, -5);
      EXPECT_EQ(view_x, 0);
      EXPECT_EQ(view_y, 0);
   }
}

TEST_F(View, ZoomKeepsThePixelUnderThePointer)
{
   std::mt19937 rng(3);
   int kept = 0;
   for (int i = 0; i < 2000; i++) {
      int from = 1 + rng() % ZOOM_MAX, to = 1 + rng() % ZOOM_MAX;
      view_open(640, 480, from);
      view_move(rng() % 300, rng() % 200);
      int sx = rng() % 640, sy = rng() % 480;
      int px = view_sheet_x(sx), py = view_sheet_y(sy);
      EXPECT_EQ(view_zoom_at(to, sx, sy), from != to);
      EXPECT_EQ(view_zoom, to);
      /* where no edge stops it, the view goes exactly there */
      int want_x = px - sx / to, want_y = py - sy / to;
      int max_x = MAX(0, 300 - 640 / to), max_y = MAX(0, 200 - 480 / to);
      if (want_x >= 0 && want_x <= max_x && want_y >= 0 && want_y <= max_y) {
         ASSERT_EQ(view_sheet_x(sx), px);
         ASSERT_EQ(view_sheet_y(sy), py);
         kept++;
      }
      else {
         ASSERT_EQ(view_x, MID(0, want_x, max_x));
         ASSERT_EQ(view_y, MID(0, want_y, max_y));
      }
   }
   EXPECT_GT(kept, 200); /* the table reached the unclamped case often */
}

TEST_F(View, ZoomedViewIsBlocksOfTheSheetAndStopsAtItsEdge)
{
   BITMAP *out = create_bitmap(640, 480);
   for (int z : {2, 3, 7}) {
      view_open(640, 480, z);
      view_move(10000, 10000); /* at zoom 3 and 7 the last column is shown in part */
      clear_to_color(out, 77);
      view_draw(out);
      int cover_w = MIN(640, (300 - view_x) * z), cover_h = MIN(480, (200 - view_y) * z);
      for (int y = 0; y < 480; y++)
         for (int x = 0; x < 640; x++) {
            int want = x < cover_w && y < cover_h
                           ? _getpixel(source_bitmap, view_x + x / z, view_y + y / z)
                           : 77;
            ASSERT_EQ(_getpixel(out, x, y), want) << "zoom " << z << " at " << x << "," << y;
         }
   }
   destroy_bitmap(out);
}

TEST_F(View, ScrollStepsAreScreenStepsOverZoomAtLeastOne)
{
   BITMAP *saved = screen;
   screen = create_bitmap(640, 480);
   for (int z : {3, 8}) {
      view_open(640, 480, z);
      key_shifts = 0;
      view_key(KEY_RIGHT);
      view_key(KEY_DOWN);
      EXPECT_EQ(view_x, 80 / z) << "zoom " << z;
      EXPECT_EQ(view_y, 60 / z) << "zoom " << z;
      key_shifts = KB_SHIFT_FLAG;
      view_key(KEY_RIGHT);
      EXPECT_EQ(view_x, 80 / z + MAX(1, 8 / z)) << "zoom " << z;
      key_shifts = 0;
      view_key(KEY_HOME);
      EXPECT_EQ(view_x, 0);
      EXPECT_EQ(view_y, 0);
   }
   destroy_bitmap(screen);
   screen = saved;
}

} // namespace
