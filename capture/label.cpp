/* label.cpp: every region of the sheet at once, each with its box, its size
 * and its first pixels, for cutting a whole sheet. */
#include "capture.h"

#include <new>

int label_regions(std::vector<int> *cuts)
{
   const int w = shape_bitmap->w, h = shape_bitmap->h;
   cuts->clear();
   std::vector<unsigned char> seen;
   std::vector<int> stack;
   try {
      seen.assign((size_t)w * h, 0);
   } catch (const std::bad_alloc &) {
      return 1;
   }
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         if (!shape_bitmap->line[y][x] || seen[(size_t)y * w + x])
            continue;
         int cut[CUT_SIZE] = {x, y, x, y, 0, x, y, x, y};
         seen[(size_t)y * w + x] = 1;
         stack.assign({x, y});
         while (!stack.empty()) {
            int py = stack.back();
            stack.pop_back();
            int px = stack.back();
            stack.pop_back();
            cut[CUT_PIXELS]++;
            cut[CUT_LEFT] = MIN(cut[CUT_LEFT], px);
            cut[CUT_RIGHT] = MAX(cut[CUT_RIGHT], px);
            cut[CUT_BOTTOM] = MAX(cut[CUT_BOTTOM], py);
            if (px < cut[CUT_COL_X] || (px == cut[CUT_COL_X] && py < cut[CUT_COL_Y])) {
               cut[CUT_COL_X] = px;
               cut[CUT_COL_Y] = py;
            }
            for (int dy = -1; dy <= 1; dy++)
               for (int dx = -1; dx <= 1; dx++) {
                  int nx = px + dx, ny = py + dy;
                  if (nx < 0 || ny < 0 || nx >= w || ny >= h || !shape_bitmap->line[ny][nx]
                      || seen[(size_t)ny * w + nx])
                     continue;
                  seen[(size_t)ny * w + nx] = 1;
                  stack.push_back(nx);
                  stack.push_back(ny);
               }
         }
         cuts->insert(cuts->end(), cut, cut + CUT_SIZE);
      }
   }
   return 0;
}
