/* undo.cpp: taking back the last cuts of this run.
 *
 * Every picture written is remembered by its name and its identity: device,
 * inode, size and modification time to the nanosecond, taken right after it
 * got its name. An undo removes the latest one only while the file under
 * that name is still exactly that file, so a picture edited, replaced or
 * removed meanwhile, or any file this run did not write, is never touched.
 * Either way the picture leaves the list, and the next undo goes further
 * back; the run takes a removed picture's entry out of the index of cuts.
 * A removed picture's number is free again, and the next cut takes it,
 * since names are always searched from 0. */
#include "capture/capture.h"
#include "capture/platform/platform.h"
#include "capture/screen/screen.h"

#include <cstdio>
#include <cstring>
#include <vector>

static std::vector<long long> undo_ids; /* FILE_ID_SIZE numbers a picture, oldest first */
static std::vector<char> undo_names;    /* NAME_SIZE bytes a picture, in the same order */

void undo_note(const PICTURE *picture)
{
   if (!picture->id_known)
      return;
   undo_ids.insert(undo_ids.end(), picture->id, picture->id + FILE_ID_SIZE);
   /* the name is a whole field, its terminating zero within */
   undo_names.insert(undo_names.end(), picture->name, picture->name + NAME_SIZE);
}

int undo_last(char *removed)
{
   removed[0] = '\0';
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
   char kept[STAGED_SIZE];
   int outcome = platform_remove_same(name, id, kept, sizeof(kept));
   if (outcome == REMOVE_DONE) {
      picture_report("Removed: ", name);
      memcpy(removed, name, NAME_SIZE);
   }
   else if (outcome == REMOVE_ASIDE) {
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
   return 0;
}

void undo_forget(void)
{
   undo_ids.clear();
   undo_names.clear();
}
