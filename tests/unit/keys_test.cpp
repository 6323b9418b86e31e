/* keys_test.cpp: the key table binds every key to what the screen has always
 * done with it, also where a key's scancode and the character it types
 * belong to two rows, as on keyboards that put + or ? on another key. */
#include "capture/capture.h"

#include <gtest/gtest.h>

namespace {

#define CTRL_Z 26 /* Z typed with Ctrl held */

TEST(Keys, EachKeyDoesWhatItsRowSays)
{
   const struct {
      const char *what;
      int scancode, ascii, action;
   } cases[] = {
       // clang-format off
       {"Escape", KEY_ESC, 27, KEYS_QUIT},
       {"F1", KEY_F1, 0, KEYS_HELP},
       {"? typed", KEY_SLASH, '?', KEYS_HELP},
       {"? on the minus key", KEY_MINUS, '?', KEYS_HELP},
       {"p", KEY_P, 'p', KEYS_PREVIEW},
       {"P with Shift", KEY_P, 'P', KEYS_PREVIEW},
       {"a", KEY_A, 'a', KEYS_OUTLINES},
       {"Backspace", KEY_BACKSPACE, 8, KEYS_UNDO},
       {"Ctrl+Z", KEY_Z, CTRL_Z, KEYS_UNDO},
       {"z alone", KEY_Z, 'z', KEYS_VIEW},
       {"1", KEY_1, '1', KEYS_ZOOM_TO},
       {"8", KEY_8, '8', KEYS_ZOOM_TO},
       {"9", KEY_9, '9', KEYS_VIEW},
       {"+ on the 1 key", KEY_1, '+', KEYS_ZOOM_TO},
       {"=", KEY_EQUALS, '=', KEYS_ZOOM_IN},
       {"keypad +", KEY_PLUS_PAD, '+', KEYS_ZOOM_IN},
       {"+ on the minus key", KEY_MINUS, '+', KEYS_ZOOM_IN},
       {"-", KEY_MINUS, '-', KEYS_ZOOM_OUT},
       {"keypad -", KEY_MINUS_PAD, '-', KEYS_ZOOM_OUT},
       {"- on another key", KEY_SLASH, '-', KEYS_ZOOM_OUT},
       {"left arrow", KEY_LEFT, 0, KEYS_VIEW},
       {"Home", KEY_HOME, 0, KEYS_VIEW},
       {"an unbound letter", KEY_Q, 'q', KEYS_VIEW},
       // clang-format on
   };
   for (const auto &c : cases)
      EXPECT_EQ(keys_action(c.scancode << 8 | c.ascii), c.action) << c.what;
}

/* --help lists the rows in their order, one line each. */
TEST(Keys, HelpListsEveryRowOnce)
{
   testing::internal::CaptureStdout();
   options_help_keys();
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "\nOn the screen:\n"
             "  left click               cut the region under the pointer\n"
             "  right-button drag        cut the box, shrunk to its content\n"
             "  arrows, Page Up/Down     scroll (Shift+arrow: fine steps)\n"
             "  Home, mouse wheel        back to the top-left; scroll up and down\n"
             "  + or =, -                zoom in, zoom out (keypad + and - too)\n"
             "  1 to 8                   zoom to that factor\n"
             "  p                        preview the box a left click would take\n"
             "  a                        outline every region\n"
             "  Backspace, Ctrl+Z        undo the last cut of this run\n"
             "  F1, ?                    show this help\n"
             "  Escape                   quit\n");
}

} // namespace
