/* keys_test.cpp: the key table binds every key to what the screen has always
 * done with it, also where a key's scancode and the character it types
 * belong to two rows, as on keyboards that put + or ? on another key. */
#include "capture/screen/screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

#define CTRL_Z 26 /* Z typed with Ctrl held */

/* A key as readkey gives it: its scancode and the character it typed. */
struct PRESS {
   int scancode, ascii;
};

TEST(Keys, EachKeyDoesWhatItsRowSays)
{
   /* each action with the presses that ask for it; + and ? also where a
    * keyboard puts them on another row's key */
   const struct {
      int action;
      std::vector<PRESS> presses;
   } cases[] = {
       {KEYS_QUIT, {{KEY_ESC, 27}}},
       {KEYS_HELP, {{KEY_F1, 0}, {KEY_SLASH, '?'}, {KEY_MINUS, '?'}}},
       {KEYS_PREVIEW, {{KEY_P, 'p'}, {KEY_P, 'P'}}},
       {KEYS_OUTLINES, {{KEY_A, 'a'}}},
       {KEYS_LAYOUT, {{KEY_C, 'c'}, {KEY_C, 'C'}}},
       {KEYS_LAYOUT_WRITE, {{KEY_ENTER, 13}, {KEY_ENTER_PAD, 13}}},
       {KEYS_UNDO, {{KEY_BACKSPACE, 8}, {KEY_Z, CTRL_Z}}},
       {KEYS_ZOOM_TO, {{KEY_1, '1'}, {KEY_8, '8'}, {KEY_1, '+'}}},
       {KEYS_ZOOM_IN, {{KEY_EQUALS, '='}, {KEY_PLUS_PAD, '+'}, {KEY_MINUS, '+'}}},
       {KEYS_ZOOM_OUT, {{KEY_MINUS, '-'}, {KEY_MINUS_PAD, '-'}, {KEY_SLASH, '-'}}},
       {KEYS_VIEW, {{KEY_LEFT, 0}, {KEY_HOME, 0}, {KEY_Z, 'z'}, {KEY_9, '9'}, {KEY_Q, 'q'}}},
   };
   for (const auto &c : cases)
      for (const PRESS &p : c.presses)
         EXPECT_EQ(keys_action(p.scancode << 8 | p.ascii), c.action)
             << "scancode " << p.scancode << ", character " << p.ascii;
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
             "  c                        outline the cuts --auto would make\n"
             "  Enter                    write the cuts c outlines, each one step of undo\n"
             "  Backspace, Ctrl+Z        undo the last cut of this run\n"
             "  F1, ?                    show this help\n"
             "  Escape                   quit\n");
}

} // namespace
