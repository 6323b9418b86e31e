/* atlas.cpp: the sheet written again as a palette PNG, for the engines that
 * read no other sheet: every index, the exact palette and the transparency
 * stay as the pictures have them, so a frame drawn from it is the picture. */
#include "capture/capture.h"
#include "capture/formats/formats.h"
#include "capture/platform/platform.h"
#include "capture/sheet/sheet.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

/* Writes the PNG into a file in memory and its bytes into *data; 0, or an
 * error number. */
static int atlas_make(std::string *data)
{
   char memory[64];
   int err;
   int mem = platform_file_memory(memory, sizeof(memory), &err);
   if (mem < 0)
      return err;
   int result = save_png_named(memory, source_bitmap, source_palette) ? EIO : 0;
   if (result == 0)
      result = palette_patch_as(memory, "png");
   FILE *f = result == 0 ? fopen(memory, "rb") : NULL;
   if (result == 0 && !f)
      result = errno ? errno : EIO;
   if (f) {
      char block[65536];
      size_t got;
      while ((got = fread(block, 1, sizeof(block), f)) > 0)
         data->append(block, got);
      if (ferror(f))
         result = errno ? errno : EIO;
      fclose(f);
   }
   platform_file_close(mem);
   return result;
}

int atlas_write(const char *path, const char *sheet_path)
{
   std::error_code ec;
   if (std::filesystem::equivalent(path, sheet_path, ec)) {
      fprintf(stderr, "Option --atlas names the sheet itself: %s\n", path);
      return -1;
   }
   std::string data;
   int result;
   try {
      result = atlas_make(&data);
   } catch (const std::exception &) {
      result = ENOMEM;
   }
   /* the atlas of an earlier run is replaced whole, as the index is */
   if (result == 0)
      result = platform_replace(path, data.data(), data.size());
   if (result) {
      fprintf(stderr, "Could not write atlas: %s\n", path);
      return -1;
   }
   return 0;
}
