/* arguments_test.cpp: the prefix and type come from the command line whole,
 * or the start is refused with one line saying which did not fit. */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Arguments, FillPrefixAndTypeOrRefuseWhatDoesNotFit)
{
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
      for (const char *arg : c.argv)
         argv.push_back(const_cast<char *>(arg));
      testing::internal::CaptureStderr();
      EXPECT_EQ(read_arguments((int)argv.size(), argv.data()), c.result);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
      if (c.result == 0) {
         EXPECT_STREQ(result_prefix, c.prefix);
         EXPECT_STREQ(result_type, c.type);
      }
   }
}

} // namespace
