/* platform_stop.h: what the platform files share among themselves: private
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

/* what the signal clean-up removes: the staged picture, the index being
 * rewritten */
enum { STOP_PICTURE, STOP_INDEX, STOP_SLOTS };

/* stop_note: from now on a signal that ends pluk removes file (when not
 * NULL), then the owner file of dir and dir itself, when it is empty. */
void stop_note(int slot, const char *file, const char *dir);

/* stop_forget: a signal no longer removes what slot held. */
void stop_forget(int slot);

#endif
