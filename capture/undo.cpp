/* undo.cpp: taking back the last cuts of this run.
 *
 * Every picture written is remembered by its name and its identity: device,
 * inode, size and modification time to the nanosecond, taken right after it
 * got its name. An undo removes the latest one only while the file under
 * that name is still exactly that file, so a picture edited, replaced or
 * removed meanwhile, or any file this run did not write, is never touched.
 * Either way the picture leaves the list, and the next undo goes further
 * back; a removed picture's entry leaves the index of cuts too. A removed picture's number is free
 * again, and the next cut takes it, since names are always searched from 0. */
#include "capture.h"
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <vector>

static std::vector<long long> undo_ids; /* FILE_ID_SIZE numbers a picture, oldest first */
static std::vector<char> undo_names;    /* NAME_SIZE bytes a picture, in the same order */

void undo_note(const char *name, const char *written)
{
   long long id[FILE_ID_SIZE];
   /* where the picture was moved to its name rather than linked, written is
    * gone and the name is all there is to go by */
   if (platform_identify(written, id) != 0 && platform_identify(name, id) != 0)
      return;
   char field[NAME_SIZE] = {0};
   strncpy(field, name, NAME_SIZE - 1);
   undo_ids.insert(undo_ids.end(), id, id + FILE_ID_SIZE);
   undo_names.insert(undo_names.end(), field, field + NAME_SIZE);
}

int undo_last(void)
{
   if (undo_names.empty())
      return 0; /* nothing of this run is left */
   char name[NAME_SIZE];
   long long id[FILE_ID_SIZE];
   memcpy(name, &undo_names[undo_names.size() - NAME_SIZE], NAME_SIZE);
   memcpy(id, &undo_ids[undo_ids.size() - FILE_ID_SIZE], sizeof(id));
   undo_names.resize(undo_names.size() - NAME_SIZE);
   undo_ids.resize(undo_ids.size() - FILE_ID_SIZE);

   if (screen)
      show_mouse(NULL);
   int result = 0;
   char kept[STAGED_SIZE];
   int removed = platform_remove_same(name, id, kept, sizeof(kept));
   if (removed == REMOVE_DONE) {
      picture_report("Removed: ", name);
      /* the index entry goes with the picture */
      result = index_drop(name);
   }
   else if (removed == REMOVE_ASIDE) {
      /* another file took the name meanwhile; the one moved is never lost */
      char line[NAME_SIZE + STAGED_SIZE + 8];
      snprintf(line, sizeof(line), "%s as %s", name, kept);
      picture_report("Kept: ", line);
   }
   else
      picture_report("Kept: ", name);
   /* the status line shows as a write's does: the sheet painted over it */
   if (screen) {
      view_draw(screen);
      show_mouse(screen);
   }
   return result;
}

void undo_forget(void)
{
   undo_ids.clear();
   undo_names.clear();
}
