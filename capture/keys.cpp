/* keys.cpp: the one table of what the mouse and the keys do on the screen,
 * printed by --help and shown by the help panel (F1 or ?), so the two can't
 * drift apart; the manual page lists the same, which a test checks.
 *
 * The panel is drawn over the sheet through the overlay and put away again
 * by the first key, button or wheel turn, which does nothing else: a key is
 * waited out until it is released, so neither its repeats nor a held Escape
 * reach the event loop. */
#include "capture.h"
#include "platform.h"

#include <cstdio>

#define KEYS_WAIT_MS 5 /* how long the panel's wait gives the processor away */
#define PANEL_MARGIN 8 /* pixels between the panel's edge and its text */
#define PANEL_LINE 10  /* pixels from one line of text to the next */
#define PANEL_TITLE "Keys (any key, click or wheel turn closes this help)"

static const char *const key_table[][2] = {
    // clang-format off
   {"left click", "cut the region under the pointer"},
   {"right-button drag", "cut the box, shrunk to its content"},
   {"arrows, Page Up/Down", "scroll (Shift+arrow: fine steps)"},
   {"Home, mouse wheel", "back to the top-left; scroll up and down"},
   {"+ or =, -", "zoom in, zoom out (keypad + and - too)"},
   {"1 to 8", "zoom to that factor"},
   {"p", "preview the box a left click would take"},
   {"a", "outline every region"},
   {"Backspace, Ctrl+Z", "undo the last cut of this run"},
   {"F1, ?", "show this help"},
   {"Escape", "quit"},
    // clang-format on
};
#define KEY_COUNT (int)(sizeof(key_table) / sizeof(key_table[0]))

/* One line of the table, as --help and the panel show it. */
static void keys_line(int i, char *line, size_t size)
{
   snprintf(line, size, "%-24s %s", key_table[i][0], key_table[i][1]);
}

void options_help_keys(void)
{
   printf("\nOn the screen:\n");
   for (int i = 0; i < KEY_COUNT; i++) {
      char line[128];
      keys_line(i, line, sizeof(line));
      printf("  %s\n", line);
   }
}

/* The panel: a framed box of the title and the table, or NULL without room. */
static BITMAP *keys_panel(void)
{
   char line[128];
   int w = text_length(font, PANEL_TITLE);
   for (int i = 0; i < KEY_COUNT; i++) {
      keys_line(i, line, sizeof(line));
      w = MAX(w, text_length(font, line));
   }
   w += 2 * PANEL_MARGIN;
   int h = (KEY_COUNT + 2) * PANEL_LINE + 2 * PANEL_MARGIN - (PANEL_LINE - text_height(font));
   BITMAP *panel = create_bitmap_ex(8, w, h);
   if (!panel)
      return NULL;
   clear_to_color(panel, 0);
   rect(panel, 0, 0, w - 1, h - 1, MARK_COLOR);
   textout_ex(panel, font, PANEL_TITLE, PANEL_MARGIN, PANEL_MARGIN, MARK_COLOR, 0);
   for (int i = 0; i < KEY_COUNT; i++) {
      keys_line(i, line, sizeof(line));
      textout_ex(panel, font, line, PANEL_MARGIN, PANEL_MARGIN + (i + 2) * PANEL_LINE, MARK_COLOR,
                 0);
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
