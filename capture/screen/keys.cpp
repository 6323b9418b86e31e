/* keys.cpp: the one table of what the mouse and the keys do on the screen:
 * it binds the keys for the session and is printed by --help and shown by
 * the help panel (F1 or ?), so none of them can drift apart; the manual page
 * lists the same, which a test checks.
 *
 * The panel is drawn over the sheet through the overlay and put away again
 * by the first key, button or wheel turn, which does nothing else: a key is
 * waited out until it is released, so neither its repeats nor a held Escape
 * reach the event loop. */
#include "capture/capture.h"
#include "capture/platform/platform.h"
#include "capture/screen/screen.h"

#include <cstdio>
#include <cstring>

#define KEYS_WAIT_MS 5 /* how long the panel's wait gives the processor away */
#define PANEL_MARGIN 8 /* pixels between the panel's edge and its text */
#define PANEL_LINE 10  /* pixels from one line of text to the next */
#define PANEL_TITLE "Keys (any key, click or wheel turn closes this help)"

#define CTRL_Z 26 /* the code the library gives Z typed with Ctrl held, as it was typed */

/* One row of the keys: how --help names them and what they do there, the
 * scancodes and typed characters that do it and the action the session
 * takes. A row with no name binds more keys under the line of the row
 * above. The mouse's rows bind no key. */
struct KEY_ROW {
   const char *keys;   /* as --help and the panel name them, or NULL */
   const char *help;   /* what they do */
   int scancodes[8];   /* keys that do it, 0 after the last */
   const char *chars;  /* typed characters that do it too */
   int chord_scancode; /* a key that does it only when it types chord_char */
   int chord_char;
   int rank;   /* the order the rows are tried in, so that a key that two rows
                  name does what it always did: Escape and the help first,
                  digits before + and - */
   int action; /* KEYS_* */
};

static const KEY_ROW key_table[] = {
    // clang-format off
   {"left click", "cut the region under the pointer", {0}, "", 0, 0, 9, KEYS_NONE},
   {"right-button drag", "cut the box, shrunk to its content", {0}, "", 0, 0, 9, KEYS_NONE},
   {"arrows, Page Up/Down", "scroll (Shift+arrow: fine steps)",
    {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN, KEY_PGUP, KEY_PGDN}, "", 0, 0, 8, KEYS_VIEW},
   {"Home, mouse wheel", "back to the top-left; scroll up and down", {KEY_HOME}, "", 0, 0, 8,
    KEYS_VIEW},
   {"+ or =, -", "zoom in, zoom out (keypad + and - too)", {KEY_EQUALS, KEY_PLUS_PAD}, "+", 0, 0,
    6, KEYS_ZOOM_IN},
   {NULL, NULL, {KEY_MINUS, KEY_MINUS_PAD}, "-", 0, 0, 7, KEYS_ZOOM_OUT},
   {"1 to 8", "zoom to that factor", {KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8}, "",
    0, 0, 5, KEYS_ZOOM_TO},
   {"p", "preview the box a left click would take", {KEY_P}, "", 0, 0, 2, KEYS_PREVIEW},
   {"a", "outline every region", {KEY_A}, "", 0, 0, 3, KEYS_OUTLINES},
   {"c", "outline the cuts --auto would make", {KEY_C}, "", 0, 0, 3, KEYS_LAYOUT},
   {"Enter", "write the cuts c outlines, each one step of undo", {KEY_ENTER, KEY_ENTER_PAD}, "",
    0, 0, 3, KEYS_LAYOUT_WRITE},
   {"Backspace, Ctrl+Z", "undo the last cut of this run", {KEY_BACKSPACE}, "", KEY_Z, CTRL_Z, 4,
    KEYS_UNDO},
   {"F1, ?", "show this help", {KEY_F1}, "?", 0, 0, 1, KEYS_HELP},
   {"Escape", "quit", {KEY_ESC}, "", 0, 0, 0, KEYS_QUIT},
    // clang-format on
};
#define KEY_COUNT (int)(sizeof(key_table) / sizeof(key_table[0]))
#define KEY_RANKS 10 /* ranks run from 0 to 9 */

/* Whether row binds the key of scancode that typed ascii. */
static int keys_match(const KEY_ROW *row, int scancode, int ascii)
{
   for (int code : row->scancodes)
      if (code && code == scancode)
         return 1;
   if (ascii && strchr(row->chars, ascii))
      return 1;
   return row->chord_scancode && scancode == row->chord_scancode && ascii == row->chord_char;
}

int keys_action(int k)
{
   int scancode = k >> 8, ascii = k & 0xff;
   for (int rank = 0; rank < KEY_RANKS; rank++)
      for (int i = 0; i < KEY_COUNT; i++)
         if (key_table[i].rank == rank && keys_match(&key_table[i], scancode, ascii))
            return key_table[i].action;
   /* any other key may still be one the view knows */
   return KEYS_VIEW;
}

/* Whether row i has a line of its own in --help and the panel. */
static int keys_shown(int i)
{
   return key_table[i].keys != NULL;
}

/* One line of the table, as --help and the panel show it. */
static void keys_line(int i, char *line, size_t size)
{
   snprintf(line, size, "%-24s %s", key_table[i].keys, key_table[i].help);
}

void options_help_keys(void)
{
   printf("\nOn the screen:\n");
   for (int i = 0; i < KEY_COUNT; i++) {
      if (!keys_shown(i))
         continue;
      char line[128];
      keys_line(i, line, sizeof(line));
      printf("  %s\n", line);
   }
}

/* The panel: a framed box of the title and the table, or NULL without room. */
static BITMAP *keys_panel(void)
{
   char line[128];
   int w = text_length(font, PANEL_TITLE), lines = 0;
   for (int i = 0; i < KEY_COUNT; i++) {
      if (!keys_shown(i))
         continue;
      keys_line(i, line, sizeof(line));
      w = MAX(w, text_length(font, line));
      lines++;
   }
   w += 2 * PANEL_MARGIN;
   int h = (lines + 2) * PANEL_LINE + 2 * PANEL_MARGIN - (PANEL_LINE - text_height(font));
   BITMAP *panel = create_bitmap_ex(8, w, h);
   if (!panel)
      return NULL;
   clear_to_color(panel, 0);
   rect(panel, 0, 0, w - 1, h - 1, MARK_COLOR);
   textout_ex(panel, font, PANEL_TITLE, PANEL_MARGIN, PANEL_MARGIN, MARK_COLOR, 0);
   for (int i = 0, shown = 0; i < KEY_COUNT; i++) {
      if (!keys_shown(i))
         continue;
      keys_line(i, line, sizeof(line));
      textout_ex(panel, font, line, PANEL_MARGIN, PANEL_MARGIN + (shown + 2) * PANEL_LINE,
                 MARK_COLOR, 0);
      shown++;
   }
   return panel;
}

/* One idle wait of the panel; a signal still ends pluk from here. */
static void keys_rest(void)
{
   rest(KEYS_WAIT_MS);
   platform_signal_serve();
}

void keys_help(int opener)
{
   BITMAP *panel = keys_panel();
   if (!panel)
      return;
   marks_cover(panel);
   int wheel = mouse_z, closer = 0;
   for (;;) {
      while (!keypressed() && !mouse_b && mouse_z == wheel) {
         /* repeats of the key that opened the panel, held since, don't close it */
         if (opener && !key[opener])
            opener = 0;
         keys_rest();
      }
      if (!keypressed())
         break;
      closer = readkey() >> 8;
      if (closer != opener || !key[opener])
         break;
   }
   marks_cover(NULL);
   destroy_bitmap(panel);
   /* what closed the panel does nothing else: not its repeats, not a held
    * Escape, not the button's release */
   while (closer && key[closer])
      keys_rest();
   if (closer)
      clear_keybuf();
   while (mouse_b)
      keys_rest();
}
