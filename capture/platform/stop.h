/* stop.h: what the platform files share among themselves: private
 * staging directories and the signal clean-up's record of what is staged. */
#ifndef PLUK_PLATFORM_STOP_H
#define PLUK_PLATFORM_STOP_H

#include <cstddef>

#define STAGE_MARK ".pluk-"     /* how a staging directory's name starts */
#define STAGE_OWNER "owner"     /* the file in it that says which process made it */
#define STAGE_PICTURE "picture" /* how a staged picture's name starts */
#define STAGE_INDEX "index"     /* the new text of an index, before its rename */

/* stage_make: makes a private staging directory beside name, with its owner
 * file, and puts its path into dir. Returns 0, or the error number of the
 * failure. */
int stage_make(const char *name, char *dir, size_t size);

/* stage_clear: removes the owner file of the staging directory dir, and dir
 * itself when nothing else is left in it. */
void stage_clear(const char *dir);

#define STAGE_PENDING "pending" /* the name of a picture published before its entry */

/* what the signal clean-up removes: the staged picture, the index being
 * rewritten, the record of a picture without its entry yet */
enum { STOP_PICTURE, STOP_INDEX, STOP_PENDING, STOP_SLOTS };

/* stop_note: from now on a signal that ends pluk removes file (when not
 * NULL), then the owner file of dir and dir itself, when it is empty. */
void stop_note(int slot, const char *file, const char *dir);

/* stop_forget: a signal no longer removes what slot held. */
void stop_forget(int slot);

/* stop_pending_note: from now on a signal that ends pluk takes the picture
 * name back, first moved to aside to be compared, while it is the file id
 * describes; before the slots are cleared. */
void stop_pending_note(const char *name, const char *aside, const long long id[]);

/* stop_pending_forget: a signal no longer takes the picture back. */
void stop_pending_forget(void);

#endif
