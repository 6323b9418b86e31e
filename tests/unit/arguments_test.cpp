/* arguments_test.cpp: the prefix and type come from the command line whole,
 * or the start is refused with one line saying which did not fit. */
#include "capture/capture.h"
#include "capture/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the tests below: options_of overwrites it on each call, so a check on a field has to
// stand before the next read.
OPTIONS options; /* what the last options_of read */

/* The asks of options, five ints each: kind, x, y, w and h. */
std::vector<int> asks_of(const OPTIONS &o)
{
   std::vector<int> flat;
   // Flattening lets one vector comparison check the number, the order and the fields of the asks
   // at once.
   for (const ASK &ask : o.asks)
      flat.insert(flat.end(), {ask.kind, ask.x, ask.y, ask.w, ask.h});
   return flat;
}

TEST(Arguments, FillPrefixAndTypeOrRefuseWhatDoesNotFit)
{
   // The first word of argv stands for the program name. A missing prefix comes out as res and a
   // missing type as bmp, and a fifth word is ignored. Seven and three characters still fit while
   // eight and four do not; with both too long only the prefix is reported. The NULLs of the
   // refused rows are not compared.
   const struct {
      std::vector<const char *> argv;
      int result;
      const char *prefix, *type, *message;
   } cases[] = {
       // clang-format off
       {{"pluk", "sheet.bmp"}, 0, "res", "bmp", ""},
       {{"pluk", "sheet.bmp", "sp"}, 0, "sp", "bmp", ""},
       {{"pluk", "sheet.bmp", "sp", "pcx"}, 0, "sp", "pcx", ""},
       {{"pluk", "sheet.bmp", "sp", "pcx", "more"}, 0, "sp", "pcx", ""},
       {{"pluk", "sheet.bmp", "1234567", "abc"}, 0, "1234567", "abc", ""},
       {{"pluk", "sheet.bmp", "12345678"}, -1, NULL, NULL,
        "Result prefix is longer than 7 characters\n"},
       {{"pluk", "sheet.bmp", "sp", "abcd"}, -1, NULL, NULL,
        "Result type is longer than 3 characters\n"},
       {{"pluk", "sheet.bmp", "12345678", "abcd"}, -1, NULL, NULL,
        "Result prefix is longer than 7 characters\n"},
       // clang-format on
   };
   for (const auto &c : cases) {
      std::string line;
      for (const char *arg : c.argv)
         line += std::string(arg) + " ";
      SCOPED_TRACE(line);
      std::vector<char *> argv;
      // The casts only satisfy the char * of argv; the words are string literals, so nothing may
      // write through these pointers.
      for (const char *arg : c.argv)
         argv.push_back(const_cast<char *>(arg));
      // The capture has to start before the call. Fetching it ends it, and the whole text is
      // compared, so an accepted line must also print nothing.
      testing::internal::CaptureStderr();
      EXPECT_EQ(options_names((int)argv.size(), argv.data()), c.result);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
      if (c.result == 0) {
         EXPECT_STREQ(result_prefix, c.prefix);
         EXPECT_STREQ(result_type, c.type);
      }
   }
}

/* Runs options_read over argv; returns its result and the positional
 * arguments it gathered, joined by spaces. */
static int options_of(std::vector<const char *> args, std::string *positional)
{
   std::vector<char *> argv;
   for (const char *arg : args)
      argv.push_back(const_cast<char *>(arg));
   // A NULL closes the list as it does in main, and size() - 1 keeps it out of the count.
   argv.push_back(NULL);
   std::vector<char *> pos;
   // Captured only to keep refusals out of the test output; the text is thrown away.
   testing::internal::CaptureStderr();
   int result = options_read((int)argv.size() - 1, argv.data(), &options, &pos);
   testing::internal::GetCapturedStderr();
   // The tests pass the same string again and again, so words of an earlier read must go first.
   positional->clear();
   for (char *p : pos)
      *positional += std::string(p) + " ";
   return result;
}

TEST(Options, StandAnywhereAndKeepThePositionalOrder)
{
   std::string pos;
   // A value may be the next word or follow an equals sign, and after a bare -- even --pcx is
   // positional.
   ASSERT_EQ(options_of({"pluk", "--at", "3,4", "sheet.bmp", "--rect=1,2,3,4", "sp", "--all",
                         "--bg=auto", "--", "--pcx"},
                        &pos),
             0);
   EXPECT_EQ(pos, "pluk sheet.bmp sp --pcx ");
   // --at carries no size, so its ask reads 1 by 1.
   EXPECT_EQ(asks_of(options), (std::vector<int>{ASK_AT, 3, 4, 1, 1, ASK_RECT, 1, 2, 3, 4}));
   EXPECT_TRUE(options.all);
   EXPECT_EQ(options.bg, BG_AUTO);
   EXPECT_TRUE(options_batch(&options));

   ASSERT_EQ(options_of({"pluk", "--grid", "16x8", "s.bmp", "--grid-gap", "2,1", "--order", "cols",
                         "--keep-empty"},
                        &pos),
             0);
   EXPECT_EQ(options.grid.w, 16);
   EXPECT_EQ(options.grid.h, 8);
   EXPECT_EQ(options.grid.gap_x, 2);
   EXPECT_EQ(options.grid.gap_y, 1);
   EXPECT_EQ(options.grid.offset_x, 0);
   EXPECT_TRUE(options.by_columns);
   EXPECT_TRUE(options.asks.empty()); /* nothing is left from the read before */
   EXPECT_FALSE(options.all);

   /* after the sheet, one dash starts a prefix or a type, never an option */
   ASSERT_EQ(options_of({"pluk", "s.bmp", "-h", "-x", "--all"}, &pos), 0);
   EXPECT_EQ(pos, "pluk s.bmp -h -x ");
   EXPECT_TRUE(options.all);

   // Zoom, preview and background ask for no cutting, so options_batch is false here, unlike with
   // --all or asks.
   ASSERT_EQ(options_of({"pluk", "s.bmp", "--zoom", "8", "--preview", "--bg", "255"}, &pos), 0);
   EXPECT_FALSE(options_batch(&options));
   EXPECT_EQ(options.zoom, 8);
   EXPECT_EQ(options.bg, 255);
}

TEST(Options, RefuseValuesOutOfRangeOrMalformed)
{
   // Each row is an option and its value: missing or surplus numbers, stray signs and spaces, zero
   // sizes, 32768, and twenty nines, which overflow 64 bits.
   const std::vector<std::vector<const char *>> bad = {
       {"--at", "1"},
       {"--at", "1,2,3"},
       {"--at", "1,"},
       {"--at", ",1"},
       {"--at", "+1,2"},
       {"--at", "1, 2"},
       {"--at", "32768,1"},
       {"--rect", "1,1,0,1"},
       {"--rect", "1,1,1,32768"},
       {"--grid", "8x"},
       {"--grid", "8,8"},
       {"--grid", "0x1"},
       {"--bg", "-1"},
       {"--bg", ""},
       {"--zoom", "0"},
       {"--zoom", "1.5"},
       {"--min-pixels", "99999999999999999999"},
   };
   for (const auto &args : bad) {
      std::vector<const char *> argv = {"pluk", "s.bmp", "--all"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::string pos;
      EXPECT_EQ(options_of(argv, &pos), -1) << args[0] << " " << args[1];
   }
}

/* --auto, --grid auto and --bg N,M, what they go with and what they do not. */
TEST(Options, TheLayoutFoundInTheSheet)
{
   std::string pos;
   ASSERT_EQ(
       options_of({"pluk", "--auto", "s.bmp", "--bg", "3,7", "--order", "cols", "--list"}, &pos),
       0);
   EXPECT_TRUE(options.auto_cut);
   EXPECT_TRUE(options_batch(&options));
   // The pair 3,7 splits into background 3 and frame 7; a lone --bg 3 below leaves frame at -1.
   EXPECT_EQ(options.bg, 3);
   EXPECT_EQ(options.frame, 7);
   EXPECT_TRUE(options.by_columns);
   ASSERT_EQ(options_of({"pluk", "--grid", "auto", "--keep-empty", "s.bmp"}, &pos), 0);
   EXPECT_TRUE(options.grid_auto);
   // With auto the cell size stays 0 and grid_auto alone tells that a grid was asked for.
   EXPECT_EQ(options.grid.w, 0);
   EXPECT_FALSE(options.auto_cut); /* nothing is left from the read before */
   EXPECT_EQ(options.frame, -1);
   EXPECT_TRUE(options_batch(&options));
   ASSERT_EQ(options_of({"pluk", "--bg", "3", "--all", "s.bmp"}, &pos), 0);
   EXPECT_EQ(options.frame, -1);

   // Some rows are well-formed options that exclude each other, such as --auto with --all; others
   // are malformed values. The pair 3,7 passes with --auto above but not with --all.
   const std::vector<std::vector<const char *>> refused = {
       {"--auto", "--all"},
       {"--auto", "--grid", "8x8"},
       {"--auto", "--grid", "auto"},
       {"--all", "--grid", "auto"},
       {"--grid", "auto", "--grid-offset", "1,1"},
       {"--grid", "auto", "--grid-gap", "1,1"},
       {"--all", "--bg", "3,7"},
       {"--auto", "--bg", "3,"},
       {"--auto", "--bg", "3,256"},
       {"--auto", "--bg", "auto,3"},
       {"--auto", "--bg", "3,7,1"},
       {"--auto", "--merge", "2"},
       {"--grid", "Auto"},
   };
   for (const auto &args : refused) {
      std::vector<const char *> argv = {"pluk", "s.bmp"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::string line;
      for (const char *a : args)
         line += std::string(a) + " ";
      EXPECT_EQ(options_of(argv, &pos), -1) << line;
   }
}

} // namespace
