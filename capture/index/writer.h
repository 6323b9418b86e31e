/* writer.h: what index.cpp shares with writer.cpp, whose thread rewrites
 * the index for the screen session, so that its event loop never waits for
 * a rewrite and its flushes to the disk. */
#ifndef PLUK_INDEX_WRITER_H
#define PLUK_INDEX_WRITER_H

#include "capture/index/entry.h"
#include "capture/index/index.h"

#include <vector>

struct PICTURE;

/* One change to FILE's entries: entry put in, or with drop set, the entry
 * of entry.name taken out. */
struct INDEX_CHANGE {
   INDEX_ENTRY entry;
   int drop;
};

/* --- index.cpp -------------------------------------------------------------- */

/* index_rewrite_changes: one locked read, merge and rename of FILE with
 * changes applied in their order; changes is emptied. Returns 0 or the
 * failure's status, with no line: that is index_say's. */
int index_rewrite_changes(std::vector<INDEX_CHANGE> &changes);

/* index_entry_cut: the entry of the picture name cut from the box, with
 * the run's style; throws std::bad_alloc without memory. */
INDEX_ENTRY index_entry_cut(const char *name, int x, int y, int w, int h, const INDEX_CUT &cut);

/* index_say: the one line for a rewrite that ended with result, if any. */
void index_say(int result);

/* index_take_back_one: removes picture while it is still the very file
 * written, and says so, as a picture whose entry cannot be written goes. */
void index_take_back_one(const PICTURE *picture);

/* --- writer.cpp ------------------------------------------------------------- */

/* writer_keep: the entry of picture, just written, goes to the thread;
 * until it is written the picture is in the record of pictures without
 * their entries. Returns 0, or the failure's status after its lines. */
int writer_keep(const PICTURE *picture, const INDEX_CUT &cut);

/* writer_drop: the entry of the picture name is to be taken out, after
 * every change handed over before. Returns as writer_keep does. */
int writer_drop(const char *name);

#endif
