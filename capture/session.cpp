/* session.cpp: a run on the screen: start-up in the order the library needs,
 * the sheet shown with its palette, and the event loop that hands presses to
 * the two captures and keys, as the key table binds them, to the view and
 * its zoom, the marks over it, undo and the key help, until Escape. Each
 * picture a capture writes can then be undone and goes into the index. */
#include "capture/capture.h"
#include "capture/options.h"
#include "capture/cuts/cuts.h"
#include "capture/index/index.h"
#include "capture/platform/platform.h"
#include "capture/screen/screen.h"
#include "capture/sheet/sheet.h"
#include "overlay/noflick.h"

#include <cstdio>

#define WAIT_MS 5 /* how long an idle wait gives the processor away */

static int wheel;          /* the wheel's position when it was last served */
static AUTO_LAYOUT layout; /* c: the cuts of the sheet's layout, found at the first c */
static int layout_known;   /* layout holds them */

/* Redraws the screen after a change of view, the marks with it. */
static void session_view(int zoom, int scancode)
{
   marks_hide();
   if (zoom)
      view_zoom_to(zoom);
   else
      view_key(scancode);
   marks_show();
}

/* Takes back the last cut, its index entry with it. */
static int session_undo(void)
{
   char removed[NAME_SIZE];
   marks_hide();
   int result = undo_last(removed);
   if (result == 0 && removed[0])
      result = index_drop_behind(removed);
   marks_show();
   return result;
}

/* What follows a capture: the picture it wrote, if any, can be undone and
 * goes into the index. */
static int session_follow(int result)
{
   const PICTURE *picture = picture_last();
   if (result == 0 && picture) {
      undo_note(picture);
      result = index_keep_behind(picture);
   }
   return result;
}

/* c: outlines the cuts --auto would make, finding the layout the first time. */
static void session_layout(const OPTIONS *o)
{
   if (!layout_known && !marks_layout_shown()) {
      int forced = o->bg >= 0 && o->bg != BG_AUTO ? o->bg : -1;
      /* the screen reads a sheet once, with no second look at its alpha */
      AUTO_FACTS facts = {palette_transparent_index(), forced, o->frame, NULL};
      /* without it the screen goes on as it was */
      if (auto_find(source_bitmap, &facts, o->by_columns, &layout))
         return;
      layout_known = 1;
   }
   marks_layout_toggle(&layout.cuts);
}

/* Enter: writes every cut the layout's outlines show, in the batch's order,
 * each saved as a click's is, so that each is one step of undo; with the
 * outlines off it does nothing. */
static int session_layout_write(void)
{
   if (!marks_layout_shown())
      return 0;
   marks_hide();
   int result = 0;
   for (size_t i = 0; i < layout.cuts.size() && result == 0; i++) {
      const BOX &b = layout.cuts[i].box;
      result = session_follow(clip_save(b.left, b.top, b.right, b.bottom));
   }
   marks_show();
   return result;
}

/* Does what the key table asks for k; returns 1 for Escape. A failure that
 * ends the run goes into *result. */
static int session_key(int k, const OPTIONS *o, int *result)
{
   int scancode = k >> 8;
   switch (keys_action(k)) {
      case KEYS_QUIT: return 1;
      case KEYS_HELP:
         keys_help(scancode);
         wheel = mouse_z;
         break;
      case KEYS_PREVIEW: marks_preview_toggle(); break;
      case KEYS_OUTLINES: marks_outlines_toggle(); break;
      case KEYS_LAYOUT: session_layout(o); break;
      case KEYS_LAYOUT_WRITE: *result = session_layout_write(); break;
      case KEYS_UNDO: *result = session_undo(); break;
      case KEYS_ZOOM_TO: session_view(scancode - KEY_1 + 1, 0); break;
      case KEYS_ZOOM_IN: session_view(MIN(view_zoom + 1, ZOOM_MAX), 0); break;
      case KEYS_ZOOM_OUT: session_view(MAX(view_zoom - 1, 1), 0); break;
      default: session_view(0, scancode);
   }
   return 0;
}

/* Serves the mouse until Escape or the first capture that fails; returns 0 or
 * that capture's result. Every key is taken out of the buffer, so a stray key
 * never leaves the mouse unserved. */
static int event_loop(const OPTIONS *o)
{
   int result = 0;
   int done = 0;
   wheel = mouse_z;
   marks_show();
   while (!done && result == 0) {
      /* the index's writer may have failed since the last turn */
      while ((result = index_poll()) == 0 && !mouse_b && !keypressed() && !key[KEY_ESC]
             && mouse_z == wheel && !marks_moved()) {
         rest(WAIT_MS);
         platform_signal_serve();
      }
      if (result)
         continue;
      if (keypressed()) {
         done = session_key(readkey(), o, &result);
         continue;
      }
      if (key[KEY_ESC]) {
         done = 1;
         continue;
      }
      if (mouse_z != wheel) {
         int z = mouse_z;
         marks_hide();
         view_wheel(z - wheel);
         marks_show();
         wheel = z;
         continue;
      }
      int buttons = mouse_b;
      if (!buttons) {
         marks_follow(); /* the pointer moved on with the preview on */
         continue;
      }
      marks_hide();
      /* captures work in sheet pixels: the one under the pointer */
      int x = view_sheet_x(mouse_x), y = view_sheet_y(mouse_y);
      if (buttons & 2)
         result = session_follow(capture_rectangle(x, y));
      else if (buttons & 1)
         result = session_follow(capture_region(x, y));
      while (mouse_b) {
         rest(WAIT_MS);
         platform_signal_serve();
      }
      marks_show();
   }
   return result;
}

int session_run(const char *path, const OPTIONS *o)
{
   /* Without a display the library has no system driver, and every call
    * after this one would dereference it. */
   if (allegro_init() != 0) {
      fprintf(stderr, "Could not start the graphics library\n");
      return -1;
   }
   /* the library has put handlers of its own on them */
   platform_catch_signals();
   if (install_mouse() < 0) {
      fprintf(stderr, "Mouse error!\n");
      return -1;
   }
   install_timer();
   install_keyboard();
   clear_keybuf();

   int result = set_gfx_mode(GFX_AUTODETECT, 640, 480, 0, 0);
   if (result) {
      fprintf(stderr, "Set gfx mode error\n");
      return result;
   }
   result = noflick_init(SCREEN_W, SCREEN_H);
   if (result) {
      fprintf(stderr, "noflick error\n");
      return result;
   }
   result = sheet_open(path);
   INDEX_STYLE style = options_index_style(o);
   if (result == 0)
      result = index_open_as(o->meta, path, &style);
   if (result == 0)
      result = sheet_ready(o->bg);
   if (result == 0 && o->transparent)
      sheet_transparent();
   if (result)
      return result;

   view_open(SCREEN_W, SCREEN_H, o->zoom);
   marks_start(o->preview);
   view_confine();
   set_palette_range(source_palette, 0, PAL_SIZE - 1, FALSE); /* a retrace wait buys nothing */
   view_draw(screen);
   show_mouse(screen);

   if (o->meta)
      index_write_behind();
   result = event_loop(o);
   /* every way out waits for the index to hold what was cut */
   int written = index_finish();
   if (result == 0)
      result = written;

   marks_close();
   view_close();
   index_stop_behind();
   index_close();
   sheet_close();
   layout = AUTO_LAYOUT{0, -1, {}, {}};
   layout_known = 0;
   noflick_exit();
   clear_keybuf();
   return result;
}
