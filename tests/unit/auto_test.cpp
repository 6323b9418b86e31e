/* auto_test.cpp: the finder of layouts on every sheet that
 * tests/fixtures/make_layouts.py draws, against the cuts it knows a person
 * would mark there. */
#include "capture/cuts/cuts.h"
#include "capture/sheet/sheet.h"
#include "fixture.h"

#include <loadpng.h>
#include <nlohmann/json.hpp>

#include <set>
#include <tuple>

namespace {

using BOXES = std::multiset<std::tuple<int, int, int, int>>;

/* What the generator wrote beside a sheet. */
struct TRUTH {
   // A negative background means the truth names none, and the test then skips that comparison;
   // frame is compared in every case.
   int background, frame;
   std::vector<GRID_BLOCK> grids;
   BOXES cuts;
};

TRUTH truth_read(const std::string &sheet)
{
   // Only the last extension is swapped, so touching.bmp is described by touching.json.
   std::string json = sheet.substr(0, sheet.rfind('.')) + ".json";
   nlohmann::json j = nlohmann::json::parse(file_text(json));
   TRUTH t{j["background"].get<int>(), j["frame"].get<int>(), {}, {}};
   for (const auto &g : j["grids"]) {
      const auto &a = g["area"];
      // The numbers are placed by position: the four of the area make the box, then come cell
      // size, offsets and gaps. The test compares the grid but not the area.
      t.grids.push_back(
          GRID_BLOCK{BOX{a[0].get<int>(), a[1].get<int>(), a[2].get<int>(), a[3].get<int>()},
                     g["w"].get<int>(), g["h"].get<int>(), g["offset_x"].get<int>(),
                     g["offset_y"].get<int>(), g["gap_x"].get<int>(), g["gap_y"].get<int>()});
   }
   for (const auto &c : j["cuts"])
      t.cuts.insert({c[0].get<int>(), c[1].get<int>(), c[2].get<int>(), c[3].get<int>()});
   return t;
}

/* A true-colour sheet with alpha as pluk sees it: every pixel fitted to an
 * index of its colour, alpha 0 too (so clear black and opaque black share
 * one), and beside it the pixels of alpha 0 in *clear. */
BITMAP *alpha_sheet(const std::string &path, BITMAP **clear)
{
   // Depth and conversion are global in Allegro. Loading at 32 bits without conversion keeps the
   // alpha; both are set back before the NULL check, so a failed load does not leave them changed.
   set_color_depth(32);
   set_color_conversion(COLORCONV_NONE);
   PALETTE pal;
   BITMAP *rgba = load_png(path.c_str(), pal);
   set_color_conversion(COLORCONV_TOTAL);
   set_color_depth(8);
   if (!rgba)
      return NULL;
   BITMAP *sheet = create_bitmap_ex(8, rgba->w, rgba->h);
   *clear = create_bitmap_ex(8, rgba->w, rgba->h);
   for (int y = 0; y < rgba->h; y++)
      for (int x = 0; x < rgba->w; x++) {
         int c = getpixel(rgba, x, y);
         // The top two bits of each channel give an index from 1 to 64: black is 1, white is 1 +
         // 48 + 12 + 3 = 64. Index 0 never arises.
         _putpixel(sheet, x, y,
                   1 + (getr32(c) >> 6) * 16 + (getg32(c) >> 6) * 4 + (getb32(c) >> 6));
         _putpixel(*clear, x, y, geta32(c) == 0);
      }
   destroy_bitmap(rgba);
   // The caller owns both this bitmap and *clear and destroys them.
   return sheet;
}

struct SHEET_CASE {
   const char *name;
   int alpha; /* true colour with alpha */
};

class AutoLayout : public testing::TestWithParam<SHEET_CASE> {};

TEST_P(AutoLayout, CutsWhatAPersonWouldMark)
{
   const SHEET_CASE &c = GetParam();
   std::string path = std::string(FIXTURES) + "/layouts/" + c.name;
   TRUTH truth = truth_read(path);
   // The facts start at -1 with no mask. A sheet with alpha fills in clear, a palette sheet
   // transparent.
   AUTO_FACTS facts{-1, -1, -1, NULL};
   BITMAP *sheet;
   if (c.alpha)
      sheet = alpha_sheet(path, &facts.clear);
   else {
      ASSERT_EQ(load_source(path.c_str(), NULL), 0) << path;
      palette_learn(path.c_str(), source_palette);
      facts.transparent = palette_transparent_index();
      sheet = source_bitmap;
      // The test destroys the sheet itself at the end, so the global must let go of it or it would
      // point at freed memory.
      source_bitmap = NULL;
   }
   ASSERT_TRUE(sheet);
   AUTO_LAYOUT layout;
   ASSERT_EQ(auto_find(sheet, &facts, 0, &layout), 0);
   if (truth.background >= 0) {
      EXPECT_EQ(layout.background, truth.background);
   }
   EXPECT_EQ(layout.frame, truth.frame);
   // Must stop the test on a mismatch, because the loop below indexes both lists by the truth's
   // size.
   ASSERT_EQ(layout.grids.size(), truth.grids.size());
   for (size_t i = 0; i < truth.grids.size(); i++) {
      const GRID &a = layout.grids[i].grid, &b = truth.grids[i].grid;
      EXPECT_EQ(std::make_tuple(a.w, a.h, a.offset_x, a.offset_y, a.gap_x, a.gap_y),
                std::make_tuple(b.w, b.h, b.offset_x, b.offset_y, b.gap_x, b.gap_y))
          << "grid " << i;
   }
   BOXES found;
   for (const CUT &cut : layout.cuts)
      found.insert({cut.box.left, cut.box.top, cut.box.right, cut.box.bottom});
   // Looking both ways names each wrong box, as missed or as extra, instead of only saying that
   // the sets differ.
   for (const auto &b : truth.cuts)
      if (!found.count(b))
         ADD_FAILURE() << "missed " << std::get<0>(b) << "," << std::get<1>(b) << ","
                       << std::get<2>(b) << "," << std::get<3>(b);
   for (const auto &b : found)
      if (!truth.cuts.count(b))
         ADD_FAILURE() << "extra " << std::get<0>(b) << "," << std::get<1>(b) << ","
                       << std::get<2>(b) << "," << std::get<3>(b);
   destroy_bitmap(sheet);
   if (facts.clear)
      destroy_bitmap(facts.clear);
}

const SHEET_CASE sheet_cases[] = {
    {"touching.bmp", 0}, {"font.pcx", 0},  {"explosion.gif", 0}, {"boxes.png", 0},
    {"icons.png", 0},    {"sfont.png", 0}, {"stacked.pcx", 0},   {"rgba.png", 1},
    {"photo.png", 0},    {"logo.gif", 0},  {"not_zero.pcx", 0},  {"bullet.bmp", 0},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, AutoLayout, testing::ValuesIn(sheet_cases),
                         [](const testing::TestParamInfo<SHEET_CASE> &param) {
                            // GoogleTest allows no dot in a test name, so touching.bmp becomes
                            // touching_bmp.
                            std::string n = param.param.name;
                            return n.substr(0, n.find('.')) + "_" + n.substr(n.find('.') + 1);
                         });

} // namespace
