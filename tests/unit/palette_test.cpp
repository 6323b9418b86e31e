/* palette_test.cpp: pictures carry the sheet's palette byte for byte, from
 * every format pluk reads to every format it writes. */
#include "capture/capture.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef FIXTURES
#error "FIXTURES must name the fixture folder"
#endif

namespace {

/* The fixtures' palette: every channel uses all eight bits. */
std::vector<unsigned char> fixture_palette(int step, int r, int g, int b)
{
   std::vector<unsigned char> bytes(256 * step, 0);
   for (int i = 0; i < 256; i++) {
      bytes[i * step + r] = (unsigned char)((i * 37 + 1) % 256);
      bytes[i * step + g] = (unsigned char)((i * 11 + 2) % 256);
      bytes[i * step + b] = (unsigned char)((i * 5 + 129) % 256);
   }
   return bytes;
}

std::vector<unsigned char> file_bytes(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool contains(const std::vector<unsigned char> &hay, const std::vector<unsigned char> &needle,
              int step)
{
   /* a BMP entry's fourth byte is padding the writer may fill as it likes */
   for (size_t at = 0; at + needle.size() <= hay.size(); at++) {
      size_t i = 0;
      while (i < needle.size() && (step == 4 && i % 4 == 3 ? true : hay[at + i] == needle[i]))
         i++;
      if (i == needle.size())
         return true;
   }
   return false;
}

class PaletteRoundTrip : public testing::TestWithParam<const char *> {
 protected:
   void SetUp() override
   {
      char pattern[] = "/tmp/pluk-palette-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
      ASSERT_EQ(chdir(dir.c_str()), 0);
      saved_screen = screen;
      screen = create_bitmap(640, 480);
   }
   void TearDown() override
   {
      destroy_bitmap(screen);
      screen = saved_screen;
      if (source_bitmap)
         destroy_bitmap(source_bitmap);
      source_bitmap = NULL;
      exact_palette_known = 0;
      EXPECT_EQ(chdir(cwd), 0);
      EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
   }
   std::string dir;
   char cwd[4096];
   BITMAP *saved_screen;
};

TEST_P(PaletteRoundTrip, EveryOutputTypeCarriesTheSheetsBytes)
{
   std::string sheet = std::string(FIXTURES) + "/sheet." + GetParam();
   memset(source_palette, 0, sizeof(source_palette));
   source_bitmap = load_bitmap(sheet.c_str(), source_palette);
   ASSERT_NE(source_bitmap, nullptr) << sheet;
   ASSERT_EQ(palette_learn(sheet.c_str(), source_palette), 0);

   const struct {
      const char *type;
      int step, r, g, b;
   } outputs[] = {{"bmp", 4, 2, 1, 0}, {"pcx", 3, 0, 1, 2}, {"tga", 3, 2, 1, 0}, {"png", 3, 0, 1, 2}};
   for (const auto &out : outputs) {
      SCOPED_TRACE(out.type);
      strcpy(result_prefix, "p");
      strcpy(result_type, out.type);
      BITMAP *clip = create_sub_bitmap(source_bitmap, 6, 8, 24, 12);
      ASSERT_EQ(save_picture(clip), 0);
      std::string name = std::string("p0.") + out.type;
      EXPECT_TRUE(contains(file_bytes(name), fixture_palette(out.step, out.r, out.g, out.b),
                           out.step));

      /* the corrected file still reads back, with the clip's pixels */
      PALETTE back;
      BITMAP *read = load_bitmap(name.c_str(), back);
      ASSERT_NE(read, nullptr);
      ASSERT_EQ(read->w, 24);
      ASSERT_EQ(read->h, 12);
      for (int y = 0; y < 12; y++)
         for (int x = 0; x < 24; x++)
            ASSERT_EQ(_getpixel(read, x, y), _getpixel(clip, x, y)) << x << "," << y;
      destroy_bitmap(read);
      destroy_bitmap(clip);
      unlink(name.c_str());
   }
}

INSTANTIATE_TEST_SUITE_P(Formats, PaletteRoundTrip,
                         testing::Values("bmp", "pcx", "tga", "png", "lbm"));

} // namespace
