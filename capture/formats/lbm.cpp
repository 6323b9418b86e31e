/* lbm.cpp: LBM sheets (ILBM and PBM): the header check, the copy the library
 * needs of a padded colour map, and where the map sits for the learner.
 * pluk writes no LBM pictures. */
#include "capture/formats/formats.h"
#include "capture/formats/bytes.h"

#include <cstring>

/* One stored line of an LBM body: line bytes, packed with ByteRun1 when
 * packed is set, whose runs must stay inside the line. */
static int check_lbm_line(long line, int packed)
{
   if (!packed)
      return check_skip((unsigned long long)line);
   for (long i = 0; i < line;) {
      int c = check_byte();
      if (c < 0)
         return 1;
      if (c < 128) {
         if (i + c + 1 > line || check_skip((unsigned long long)c + 1))
            return 1;
         i += c + 1;
      }
      else if (c > 128) {
         if (i + 257 - c > line || check_byte() < 0)
            return 1;
         i += 257 - c;
      }
   }
   return 0;
}

/* The learner takes the first colour map it meets going from chunk to chunk
 * by their lengths, inside the length of the form. The check goes through a
 * body by its data instead; where the two part, the learner finds nothing.
 * *learn_at is where the learner stands (0 once it has stopped), the chunk
 * at chunk_at the one the check is at. */
static void lbm_follow(CHECK *found, unsigned long *learn_at, unsigned long end, long chunk_at,
                       const unsigned char *chunk)
{
   if (!*learn_at)
      return;
   if (*learn_at != (unsigned long)chunk_at || *learn_at + 8 > end) {
      *learn_at = 0;
      return;
   }
   unsigned long length = get32be(chunk + 4);
   if (!memcmp(chunk, "CMAP", 4)) {
      found->map = MAP_AT{1, chunk_at + 8, 0, (int)MIN(length / 3, (unsigned long)PAL_SIZE), 3, 0};
      *learn_at = 0;
      return;
   }
   *learn_at += 8 + length + (length & 1);
}

/* A colour map: the library reads whole entries and passes over nothing
 * after them, not even the pad byte of an odd map; its copy leaves out what
 * follows the last whole entry. */
static int lbm_map(CHECK *found, unsigned long length)
{
   unsigned long whole = length / 3 * 3;
   if (length > PAL_SIZE * 3 || check_skip(whole))
      return 1;
   unsigned long rest = length - whole + (length & 1);
   if (rest) {
      /* the pad byte may be missing at the very end */
      long skip = (long)MIN(rest, (unsigned long)(check_reader.size - check_reader.at));
      if (found->fix)
         return 1;
      found->fix = FIX_LBM;
      found->cut_field = check_reader.at - (long)whole - 4;
      found->cut_at = check_reader.at;
      found->cut = skip;
      check_skip((unsigned long long)skip);
   }
   return 0;
}

/* The chunks after the header, until the library has a palette and a body,
 * or the file ends; it ignores the lengths of both, and skips every other
 * chunk. */
static int lbm_chunks(CHECK *found, unsigned long end, long line, int planes, int packed)
{
   unsigned long learn_at = 12 + 8 <= end ? 40 : 0; /* past the header chunk */
   int seen = 0;                                    /* 1 for the palette, 2 for the body */
   do {
      unsigned char chunk[8];
      long chunk_at = check_reader.at;
      if (check_read(chunk, 8))
         return 1;
      lbm_follow(found, &learn_at, end, chunk_at, chunk);
      unsigned long length = get32be(chunk + 4);
      if (!memcmp(chunk, "CMAP", 4)) {
         if (lbm_map(found, length))
            return 1;
         seen |= 1;
      }
      else if (!memcmp(chunk, "BODY", 4)) {
         /* a second body would replace the first without freeing it */
         if (seen & 2)
            return 1;
         for (int y = 0; y < found->h; y++) {
            for (int p = 0; p < planes; p++) {
               if (check_lbm_line(line, packed))
                  return 1;
            }
         }
         seen |= 2;
      }
      else {
         if (length > (unsigned long)(check_reader.size - check_reader.at))
            return 1;
         /* the pad byte of an odd chunk may be missing at the very end */
         unsigned long left = (unsigned long)(check_reader.size - check_reader.at);
         length += length & 1;
         check_skip(length < left ? length : left);
      }
   } while (seen != 3 && check_reader.at < check_reader.size);
   return seen != 3;
}

int check_lbm(CHECK *found)
{
   unsigned char head[20];
   if (check_read(head, 12) || memcmp(head, "FORM", 4))
      return 1;
   unsigned long end = get32be(head + 4) + 8; /* where the form ends, for the learner */
   int chunky = !memcmp(head + 8, "PBM ", 4);
   if (!chunky && memcmp(head + 8, "ILBM", 4))
      return 1;
   if (check_read(head, 8) || memcmp(head, "BMHD", 4) || get32be(head + 4) != 20)
      return 1;
   if (check_read(head, 20))
      return 1;
   unsigned long width = get16be(head), height = get16be(head + 2);
   int planes = (signed char)head[8], packed = head[10];
   if (!format_size_fits(width, height) || planes < 1 || planes > 8 || packed > 1)
      return 1;
   found->w = (int)width;
   found->h = (int)height;
   long line = chunky ? (long)width : ((long)width + 7) / 8;
   line += line & 1;
   return lbm_chunks(found, end, line, chunky ? 1 : planes, packed);
}
