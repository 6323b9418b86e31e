/* palette_test.cpp: sheets open with their indices, and pictures carry the
 * sheet's palette byte for byte and its transparency, from every format
 * pluk reads to every format it writes. */
#include "capture/capture.h"
#include "capture/sheet/sheet.h"
#include "fixture.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

enum { ENTRIES_GREY = -1 }; /* a sheet whose palette is the grey ramp */

/* The fixtures' palette: every channel uses all eight bits; entries from
 * entries on are zero, and ENTRIES_GREY gives the ramp (i, i, i). */
std::vector<unsigned char> fixture_palette(int step, int r, int g, int b, int entries = 256)
{
   std::vector<unsigned char> bytes(256 * step, 0);
   for (int i = 0; i < 256; i++) {
      if (entries == ENTRIES_GREY) {
         bytes[i * step + r] = bytes[i * step + g] = bytes[i * step + b] = (unsigned char)i;
         continue;
      }
      if (i >= entries)
         continue;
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
              int step = 0)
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

/* A fixture sheet: its file, how its indices relate to sheet.bmp's, its
 * palette, and the transparency it marks. */
struct Sheet {
   const char *file;
   int modulo;                       /* indices are sheet.bmp's modulo this */
   int most;                         /* and at most this */
   int entries;                      /* palette entries the file defines, or ENTRIES_GREY */
   int transparent;                  /* palette_transparent_index, -1 for none */
   std::vector<unsigned char> alpha; /* the tRNS a PNG picture must carry */
};

void PrintTo(const Sheet &s, std::ostream *os)
{
   *os << s.file;
}

class PaletteRoundTrip : public testing::TestWithParam<Sheet> {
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

/* The chunk a PNG picture carries for the sheet's transparency. */
std::vector<unsigned char> trns_chunk(const std::vector<unsigned char> &alpha)
{
   std::vector<unsigned char> chunk = {0, 0, 0, (unsigned char)alpha.size(), 't', 'R', 'N', 'S'};
   chunk.insert(chunk.end(), alpha.begin(), alpha.end());
   return chunk;
}

TEST_P(PaletteRoundTrip, OpensWithItsIndicesAndEveryOutputTypeCarriesItsBytes)
{
   const Sheet &sheet = GetParam();
   std::string path = std::string(FIXTURES) + "/" + sheet.file;
   PALETTE unused;
   BITMAP *reference = load_bitmap(FIXTURES "/sheet.bmp", unused);
   ASSERT_NE(reference, nullptr);
   ASSERT_EQ(load_source(path.c_str(), NULL), 0) << path;
   ASSERT_EQ(bitmap_color_depth(source_bitmap), 8);
   ASSERT_EQ(source_bitmap->w, reference->w);
   ASSERT_EQ(source_bitmap->h, reference->h);
   for (int y = 0; y < reference->h; y++)
      for (int x = 0; x < reference->w; x++)
         ASSERT_EQ(_getpixel(source_bitmap, x, y),
                   std::min(_getpixel(reference, x, y) % sheet.modulo, sheet.most))
             << x << "," << y;
   destroy_bitmap(reference);
   ASSERT_EQ(palette_learn(path.c_str(), source_palette), 0);
   std::vector<unsigned char> rgb = fixture_palette(3, 0, 1, 2, sheet.entries);
   EXPECT_EQ(std::vector<unsigned char>(exact_palette, exact_palette + 768), rgb);
   EXPECT_EQ(palette_transparent_index(), sheet.transparent);

   const struct {
      const char *type;
      int step, r, g, b;
   } outputs[] = {{"bmp", 4, 2, 1, 0},
                  {"pcx", 3, 0, 1, 2},
                  {"tga", 3, 2, 1, 0},
                  {"png", 3, 0, 1, 2},
                  {"gif", 3, 0, 1, 2}};
   for (const auto &out : outputs) {
      SCOPED_TRACE(out.type);
      strcpy(result_prefix, "p");
      strcpy(result_type, out.type);
      BITMAP *clip = create_sub_bitmap(source_bitmap, 6, 8, 24, 12);
      ASSERT_EQ(save_picture(clip), 0);
      std::string name = std::string("p0.") + out.type;
      std::vector<unsigned char> file = file_bytes(name);
      EXPECT_TRUE(
          contains(file, fixture_palette(out.step, out.r, out.g, out.b, sheet.entries), out.step));
      if (!strcmp(out.type, "png")) {
         std::vector<unsigned char> tag = {'t', 'R', 'N', 'S'};
         if (sheet.alpha.empty())
            EXPECT_FALSE(contains(file, tag));
         else
            EXPECT_TRUE(contains(file, trns_chunk(sheet.alpha)));
      }
      if (!strcmp(out.type, "gif")) {
         std::vector<unsigned char> control = {0x21, 0xf9, 4, 1, 0, 0};
         if (sheet.transparent < 0)
            EXPECT_FALSE(contains(file, control));
         else {
            control.push_back((unsigned char)sheet.transparent);
            EXPECT_TRUE(contains(file, control));
         }
      }

      /* the corrected file still reads back as pluk reads a sheet, with the
       * clip's pixels */
      BITMAP *sheet_bitmap = source_bitmap;
      PALETTE sheet_palette;
      memcpy(sheet_palette, source_palette, sizeof(PALETTE));
      source_bitmap = NULL;
      int reopened = load_source(name.c_str(), NULL);
      BITMAP *read = source_bitmap;
      source_bitmap = sheet_bitmap;
      memcpy(source_palette, sheet_palette, sizeof(PALETTE));
      ASSERT_EQ(reopened, 0);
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

/* a GIF's transparent index 0, as a PNG's tRNS says it */
const std::vector<unsigned char> gif_alpha = {0};

INSTANTIATE_TEST_SUITE_P(
    Formats, PaletteRoundTrip,
    testing::Values(
        Sheet{"sheet.bmp", 256, 255, 256, -1, {}}, Sheet{"sheet.pcx", 256, 255, 256, -1, {}},
        Sheet{"sheet.tga", 256, 255, 256, -1, {}}, Sheet{"sheet.png", 256, 255, 256, -1, {}},
        Sheet{"sheet.lbm", 256, 255, 256, -1, {}},
        Sheet{"trns.png", 256, 255, 256, 0, {0, 255, 255, 128}},
        /* two clear entries: no single transparent index, so GIF has none */
        Sheet{"trns-two.png", 256, 255, 256, -1, {0, 255, 255, 255, 255, 0}},
        Sheet{"sheet.gif", 256, 255, 256, 0, gif_alpha},
        Sheet{"interlaced.gif", 256, 255, 256, 0, gif_alpha},
        Sheet{"v4.bmp", 256, 255, 256, -1, {}}, Sheet{"v5.bmp", 256, 255, 256, -1, {}},
        Sheet{"v4-4.bmp", 16, 15, 16, -1, {}}, Sheet{"v5-4.bmp", 16, 15, 16, -1, {}},
        Sheet{"odd.lbm", 256, 254, 255, -1, {}}, Sheet{"grey.tga", 256, 255, ENTRIES_GREY, -1, {}},
        Sheet{"grey-rle.tga", 256, 255, ENTRIES_GREY, -1, {}}),
    [](const testing::TestParamInfo<Sheet> &p) {
       std::string name = p.param.file;
       for (char &c : name)
          c = isalnum((unsigned char)c) ? c : '_';
       return name;
    });

/* The library gives the pixels of a true-colour sheet that are exactly
 * (255, 0, 255) index 0, so they are background; no other pixel is 0. */
TEST(TrueColourSheet, MagentaIsBackground)
{
   PALETTE unused;
   BITMAP *reference = load_bitmap(FIXTURES "/sheet.bmp", unused);
   ASSERT_NE(reference, nullptr);
   ASSERT_EQ(load_source(FIXTURES "/magenta.bmp", NULL), 0);
   for (int y = 0; y < reference->h; y++)
      for (int x = 0; x < reference->w; x++)
         ASSERT_EQ(_getpixel(source_bitmap, x, y) == 0, _getpixel(reference, x, y) == 0)
             << x << "," << y;
   destroy_bitmap(reference);
   BITMAP *sheet = source_bitmap;
   source_bitmap = NULL;
   source_use(sheet);
   /* a click takes the sprite alone, not the backdrop around it */
   ASSERT_EQ(region_select(10, 10), 0);
   EXPECT_EQ(clip_box.left, 6);
   EXPECT_EQ(clip_box.top, 8);
   EXPECT_EQ(clip_box.right, 29);
   EXPECT_EQ(clip_box.bottom, 19);
   source_release();
}

} // namespace
