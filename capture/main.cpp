/* pluk: cuts single pictures out of one 8-bit palette image.
 *
 * The image is shown in a 640x480 mode with its own palette and the pointer
 * is kept on it (session.cpp). A left click takes the picture under the
 * pointer: every non-zero pixel 8-connected to the clicked one (region.cpp).
 * A right-button drag draws a rubber band through a flicker-free double
 * buffer (overlay/noflick.cpp) and, on release, shrinks it to its content
 * (rectangle.cpp). Either way the bounding box is written with the whole
 * source palette under the first free name prefix+N+"."+type (picture.cpp).
 * Pixel value 0 is background unless --bg chooses another (sheet/background.cpp).
 * A sheet larger than the screen is scrolled, and any sheet zoomed, through
 * the one mapping between screen and sheet (screen/view.cpp). Over the view go the
 * preview of a click's box and outlines of every region (screen/marks.cpp);
 * the last cuts can be undone (screen/undo.cpp); F1 shows the keys
 * (screen/keys.cpp). Escape
 * quits.
 *
 * The command line is read once into one record (options.cpp), which main
 * hands to the run it starts. Its cut options make the same cuts with no
 * display at all (batch.cpp): points and boxes through the very functions a
 * click and a drag use, every region (cuts/label.cpp, cuts/order.cpp), or grid cells
 * (cuts/grid.cpp). Picture output says what it wrote; the run decides what follows: undo and the
 * index of cuts (index/).
 *
 * Every operation that can fail returns an int, 0 for success, which callers
 * pass upward unchanged; it becomes the exit status. Start reading main(). */
#include "capture/capture.h"
#include "capture/options.h"
#include "capture/platform/platform.h"

#include <vector>

int main(int argc, char **argv)
{
   /* before anything opens a file, a connection or a signal's way out */
   platform_start();
   OPTIONS options;
   std::vector<char *> args;
   int result = options_read(argc, argv, &options, &args);
   if (result)
      return result > 0 ? 0 : -1;
   if (args.size() <= 1) {
      options_usage();
      return -1;
   }
   if (options_names((int)args.size(), args.data()))
      return -1;
   /* what killed pluks left where the pictures go */
   platform_sweep(result_prefix);
   const OPTIONS *o = &options; /* read-only from here on */
   return options_batch(o) ? batch_run(args[1], o) : session_run(args[1], o);
}
END_OF_MAIN()
