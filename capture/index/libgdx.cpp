/* libgdx.cpp: the index as libGDX's texture atlas text, as its TextureAtlas
 * and the Spine runtimes' port of it read: one page, the atlas image, and
 * one region a cut. Regions of an animation share its name and count their
 * frames in index, so findRegions(name) gives them in order; any other cut
 * is named by its picture's stem, its number as index. The fields are the
 * first layout's, which old and new readers both take. */
#include "capture/index/entry.h"

#include <cstring>
#include <stdexcept>

/* Whether line can stand as one line of the atlas: readers trim each line,
 * a blank one ends the page, and they read UTF-8 only. */
static int libgdx_line_ok(const std::string &line)
{
   if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
      return 0;
   try {
      (void)nlohmann::json(line).dump();
   } catch (const std::exception &) {
      return 0;
   }
   return !strchr(" \t", line.front()) && !strchr(" \t", line.back());
}

/* The region name and index of an entry with no animation: its name without
 * the type, then without the number it ends in, which becomes the index;
 * -1 when it ends in none. */
static void libgdx_stem(const std::string &name, std::string *stem, long *index)
{
   size_t dot = name.rfind('.');
   *stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
   /* a name of digits alone keeps them: a region needs a name */
   size_t last = stem->find_last_not_of("0123456789");
   *index = -1;
   if (last == std::string::npos || last + 1 == stem->size() || stem->size() - last - 1 > 9)
      return;
   size_t digits = last + 1;
   *index = std::stol(stem->substr(digits));
   stem->erase(digits);
}

/* One region's lines; throws for a name that cannot be written. */
static void libgdx_region(const INDEX_ENTRY &entry, const std::string &name, long index,
                          std::string *out)
{
   /* a line with a colon is read as a field, never as a name */
   if (!libgdx_line_ok(name) || name.find(':') != std::string::npos)
      throw std::invalid_argument("no region name");
   std::string w = std::to_string(entry.w), h = std::to_string(entry.h);
   *out += name + "\n";
   *out += "  rotate: false\n";
   *out += "  xy: " + std::to_string(entry.x) + ", " + std::to_string(entry.y) + "\n";
   *out += "  size: " + w + ", " + h + "\n";
   *out += "  orig: " + w + ", " + h + "\n";
   *out += "  offset: 0, 0\n";
   *out += "  index: " + std::to_string(index) + "\n";
}

std::string libgdx_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &sheet)
{
   if (!libgdx_line_ok(sheet.image))
      throw std::invalid_argument("no page name");
   std::string out = sheet.image + "\n";
   out += "size: " + std::to_string(sheet.w) + "," + std::to_string(sheet.h) + "\n";
   /* libGDX takes the format by its enum's name: it must be a real one */
   out += "format: RGBA8888\n";
   out += "filter: Nearest,Nearest\n";
   out += "repeat: none\n";
   for (const INDEX_ANIM &anim : engine_anims(entries)) {
      long frame = 0;
      for (size_t i : anim.cuts)
         libgdx_region(entries[i], anim.name, frame++, &out);
   }
   for (const INDEX_ENTRY &entry : entries) {
      if (!entry.anim.empty())
         continue;
      std::string stem;
      long index;
      libgdx_stem(entry.name, &stem, &index);
      libgdx_region(entry, stem, index, &out);
   }
   return out;
}
