/* same.cpp: which cuts of a run are the same picture as an earlier one, so
 * that a sheet that draws a frame twice has it written once. A hash of each
 * box's indices finds the candidates; only pixels that agree one by one
 * make two cuts the same. */
#include "capture/cuts/cuts.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

/* The hash of the picture in box: its size and every index, row by row. */
static uint64_t same_hash(const BOX &box)
{
   uint64_t h = 1469598103934665603ULL; /* FNV-1a */
   int w = box.right - box.left + 1, rows = box.bottom - box.top + 1;
   for (int v : {w, rows})
      h = (h ^ (uint64_t)(unsigned)v) * 1099511628211ULL;
   for (int y = box.top; y <= box.bottom; y++) {
      const unsigned char *p = source_bitmap->line[y] + box.left;
      for (int x = 0; x < w; x++)
         h = (h ^ p[x]) * 1099511628211ULL;
   }
   return h;
}

/* Whether the pictures in a and b are the same. */
static int same_pixels(const BOX &a, const BOX &b)
{
   int w = a.right - a.left + 1, rows = a.bottom - a.top + 1;
   if (w != b.right - b.left + 1 || rows != b.bottom - b.top + 1)
      return 0;
   for (int y = 0; y < rows; y++)
      if (memcmp(source_bitmap->line[a.top + y] + a.left, source_bitmap->line[b.top + y] + b.left,
                 (size_t)w))
         return 0;
   return 1;
}

void same_find(const std::vector<BOX> &boxes, std::vector<long> *same)
{
   /* the first cut of each kind, by hash: the rare collision holds several */
   std::unordered_multimap<uint64_t, long> firsts;
   same->assign(boxes.size(), -1);
   for (size_t i = 0; i < boxes.size(); i++) {
      uint64_t h = same_hash(boxes[i]);
      auto range = firsts.equal_range(h);
      for (auto it = range.first; it != range.second && (*same)[i] < 0; ++it)
         if (same_pixels(boxes[(size_t)it->second], boxes[i]))
            (*same)[i] = it->second;
      if ((*same)[i] < 0)
         firsts.emplace(h, (long)i);
   }
}
