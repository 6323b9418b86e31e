/* index.h: the index of cuts (--meta FILE): its entry points for the runs
 * (index.cpp); what its formats share is in entry.h. */
#ifndef PLUK_INDEX_H
#define PLUK_INDEX_H

#include <string>
#include <vector>

struct PICTURE;

/* --- the runs' entry points (index.cpp) ------------------------------------ */

/* index_open: with --meta FILE (meta, else NULL), reads FILE as it stands
 * before anything is cut, for the sheet at sheet_path; nothing is written. A
 * missing or empty FILE is an empty index. Returns 0 (at once for NULL), or
 * -1 after one line when FILE's extension is none of the formats' (any
 * case), its folder is missing, FILE cannot be read or is no whole index of
 * its format, its meta.image names another sheet, or a JSON index could not
 * hold the names. */
int index_open(const char *meta, const char *sheet_path);

/* What a run asks of its index besides FILE: the format by its name (NULL:
 * by FILE's extension), the atlas image it names in place of the sheet
 * (NULL: the sheet), the frame rate, the pivot of every entry it adds, and
 * the names its animations may take, which index_open_as tries on the
 * format before anything is cut. */
struct INDEX_STYLE {
   const char *format = NULL;
   const char *image = NULL;
   int fps = 10;
   int pivot = 0;
   double px = 0, py = 0;
   std::vector<std::string> anims;
};

/* index_open_as: index_open in the style asked (NULL for the default): the
 * format named, else the one of FILE's extension; an existing FILE of a
 * format that cannot be read back is refused as well. */
int index_open_as(const char *meta, const char *sheet_path, const INDEX_STYLE *style);

/* index_format_known: whether --meta-format knows the format name. */
int index_format_known(const char *name);

/* What a run knows of a cut besides its picture and box. */
struct INDEX_CUT {
   std::string anim; /* the animation it belongs to; empty for none */
   int frame = 0;    /* its place in anim, from 0 */
   std::string same; /* the picture written for it, when it is another's duplicate */
};

/* index_add: puts the picture name, cut from the box x, y, w, h of the sheet,
 * into FILE, replacing an entry of that name and taking its place at the end;
 * under the lock beside FILE, the entries FILE holds now are read, merged and
 * renamed over it whole. Returns 0 (at once without an index), else the error
 * number of the failure, or 1 when FILE is no longer an index of this sheet,
 * after "Could not write index"; FILE is then as it was. */
int index_add(const char *name, int x, int y, int w, int h);

/* index_hold: for a batch: from now on index_add puts the first entry into
 * FILE at once, then holds entries in memory and rewrites FILE only once ms
 * have passed since the last rewrite; index_flush writes the rest, so that
 * a run costs a few rewrites, not one a picture.
 * The pictures index_keep holds entries for are taken back, as one is when
 * its entry cannot be written, by a rewrite that fails and by a signal that
 * ends pluk first; no record names them should pluk be killed outright. */
void index_hold(long ms);

/* index_flush: puts the entries index_add holds into FILE, merged with what
 * FILE holds now, in one locked rewrite. Returns as index_add does; the held
 * entries are given up either way. */
int index_flush(void);

/* index_keep: what follows the write of a picture with an index: its entry
 * is added as index_add adds it. Until then a signal that ends pluk takes the
 * picture back. When the entry cannot be written, the picture is removed
 * again while it is still the very file written, and "Removed: NAME" says so,
 * so that every picture left has its entry. Returns as index_add does. */
int index_keep(const PICTURE *picture);

/* index_keep_cut: index_keep for a cut of an animation, or a duplicate. */
int index_keep_cut(const PICTURE *picture, const INDEX_CUT &cut);

/* index_add_cut: index_add for a cut that was not written, being the
 * duplicate of the picture cut.same; its entry names that picture. */
int index_add_cut(const char *name, int x, int y, int w, int h, const INDEX_CUT &cut);

/* index_holds: non-zero when FILE's format can hold the picture name, or
 * without an index; so that a name made before anything is written is
 * refused then, not at its picture. */
int index_holds(const char *name);

/* index_drop: takes the entry of the picture name out of FILE, in the same
 * locked rewrite; nothing is written when FILE has no such entry. Returns as
 * index_add does. */
int index_drop(const char *name);

/* index_write_behind: for the screen session: from now on index_keep_behind
 * and index_drop_behind hand their changes, in their order, to a thread that rewrites
 * FILE as index_add does, each time with all that arrived meanwhile, and
 * return 0 at once; the picture of an entry not written yet is in the record
 * of pictures without their entries. Without a thread they write FILE
 * themselves. A signal that ends pluk waits for what was handed over to
 * be written, and takes back the pictures whose entries could not be. */
void index_write_behind(void);

/* index_keep_behind, index_drop_behind: index_keep and index_drop as the
 * screen session asks them: handed to the thread of index_write_behind
 * when there is one. */
int index_keep_behind(const PICTURE *picture);
int index_drop_behind(const char *name);

/* index_stop_behind: index_finish, then the thread of index_write_behind
 * ends; nothing without one. */
void index_stop_behind(void);

/* index_poll: what the event loop asks at every turn: 0, or the status of
 * a rewrite that failed, after its line, with every picture whose entry was
 * not written taken back ("Removed: NAME"); then the run ends. */
int index_poll(void);

/* index_finish: waits until everything handed over is written, or a
 * rewrite failed; returns as index_poll does. */
int index_finish(void);

/* index_written: whether index_finish would return at once, without
 * settling anything. */
int index_written(void);

/* index_close: forgets the index and any entries held (a thread of
 * index_write_behind is ended first by index_stop_behind); index_add and index_drop do nothing
 * until the next index_open. */
void index_close(void);

#endif
