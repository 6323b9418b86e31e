/* platform.h: the few operating-system services that the graphics library
 * and the standard library do not offer. Everything POSIX lives behind it. */
#ifndef PLUK_PLATFORM_H
#define PLUK_PLATFORM_H

#include <cstddef>
#include <cstdio>

#define STAGED_SIZE 64 /* room for a staged path beside a NAME_SIZE name */

/* --- start-up and signals -------------------------------------------------- */

/* platform_start: first thing in main. Opens each of descriptors 0, 1 and 2
 * that is closed on the null device, so no file or connection opened later
 * takes its place. Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (a
 * closed output) end pluk at once with status 128 + the signal, and holds them back until
 * platform_catch_signals (or the first platform_signal_serve), so that the
 * graphics library's start never handles one. */
void platform_start(void);

/* platform_catch_signals: right after the graphics library has started,
 * which puts handlers of its own on some of these signals: takes the five
 * signals back and lets them through. From then on a signal is served by
 * platform_signal_serve, or, when pluk does not come round to it within
 * 0.7 s, ends pluk with the same clean-up but without the library's exit. */
void platform_catch_signals(void);

/* platform_signal_serve: when one of the five signals has come, kills the
 * child, removes what is staged and ends pluk through exit() with status
 * 128 + the signal, so that the library restores the screen; else returns.
 * Call it wherever pluk may wait. */
void platform_signal_serve(void);

/* --- the sheet -------------------------------------------------------------- */

/* platform_regular_open: opens path by its own name for reading, without
 * waiting for anything: only a regular file is kept. Returns a stream on it
 * with the file's descriptor in *fd, or NULL with errno set (EINVAL for
 * anything but a regular file). */
FILE *platform_regular_open(const char *path, int *fd);

/* platform_sheet_open: opens path as platform_regular_open does and makes a
 * copy of it in memory, sealed against any change: holes stay holes, and
 * signals are served meanwhile. Returns a stream on the copy with its
 * descriptor in *fd, so that everything read from the sheet comes from the
 * same bytes; or NULL with errno set (EINVAL for anything but a regular
 * file, EFBIG for more than 3 GiB of data). */
FILE *platform_sheet_open(const char *path, int *fd);

/* platform_sheet_map: the bytes of the sealed copy on fd, mapped read-only,
 * so they are read with no copy; their number in *size. A child started
 * after shares the mapping. NULL when there are none or they cannot be
 * mapped. */
const unsigned char *platform_sheet_map(int fd, size_t *size);

/* platform_sheet_unmap: gives back what platform_sheet_map gave. */
void platform_sheet_unmap(const unsigned char *map, size_t size);

/* platform_sheet_path: puts into path a name that opens the file already
 * open on fd, and that holds no character of special meaning to the
 * library. Returns 0, or 1 when it does not fit. */
int platform_sheet_path(int fd, char *path, size_t size);

/* --- pictures ---------------------------------------------------------------- */

/* platform_entry_exists: non-zero when the directory holds any entry called
 * name, a dangling symbolic link included; links are not followed. */
int platform_entry_exists(const char *name);

/* platform_sweep: removes the staging directories beside name that pluk
 * processes now gone have left, with what is in them; a picture one of them
 * published without writing its index entry is named on stderr, in one line. Only what is shown to
 * be such a leftover goes: a private directory of this user, never through a
 * link, whose owner file names a process of this host shown to be gone (in
 * this PID namespace, or before the host's last start), and that holds
 * nothing but what pluk puts there. */
void platform_sweep(const char *name);

/* platform_stage: makes a private directory beside name, with an owner file
 * that says which process made it, and puts into staged a path inside it with
 * name's extension, for the writer to fill; a signal that ends pluk removes
 * both. Returns 0, or the error number of the failure. */
int platform_stage(const char *name, char *staged, size_t size);

/* platform_publish: gives the staged file the name, never replacing an
 * existing entry: a hard link, or where the file system has none, a rename
 * that refuses to replace. The name never holds part of a picture. Returns
 * 0, EEXIST when the name is taken, or the error number of another failure
 * (that of the link when neither can be made). */
int platform_publish(const char *staged, const char *name);

/* platform_unstage: removes whatever is left of a staged path, and its
 * directory. */
void platform_unstage(const char *staged);

/* platform_file_create: creates the file at path for writing; it must not
 * exist, and a link there is not followed. Returns the descriptor, or -1
 * with the error number in *err. */
int platform_file_create(const char *path, int *err);

/* platform_file_write: writes all size bytes to fd. Returns 0, or the error
 * number of the failure. */
int platform_file_write(int fd, const void *data, size_t size);

/* platform_file_memory: creates an empty file in memory that has no name in
 * any directory, and puts a path that opens it into path. Returns its
 * descriptor, or -1 with the error number in *err. */
int platform_file_memory(char *path, size_t size, int *err);

/* platform_file_copy: appends to the file on to everything in the file on
 * from, from its start. Returns 0, or the error number of the failure. */
int platform_file_copy(int from, int to);

/* platform_file_close: closes fd. Returns 0, or the error number of the
 * failure: a full disk shows here if no write showed it before (a network
 * file system may report it only now). */
int platform_file_close(int fd);

/* platform_memory_stream: a stream that reads and writes the size bytes at
 * data in place, never past them; NULL when none can be made. */
FILE *platform_memory_stream(unsigned char *data, size_t size);

/* --- the identity of a written file --------------------------------------- */
enum { FILE_DEVICE, FILE_INODE, FILE_SIZE, FILE_MTIME_S, FILE_MTIME_NS, FILE_ID_SIZE };

/* platform_identify: puts into id the device, inode, size and modification
 * time, to the nanosecond, of the regular file called name; links are not
 * followed. Returns 0, or the error number (EINVAL for anything but a
 * regular file). */
int platform_identify(const char *name, long long id[FILE_ID_SIZE]);

/* platform_remove_same: removes name only while it is the file id describes.
 * The file is first moved into a private directory and compared there, so a
 * file put under the name meanwhile is never the one removed; no signal ends
 * pluk in between. Returns REMOVE_DONE when it was removed; REMOVE_KEPT when
 * nothing was (gone, changed, replaced or not removable) and name is as it
 * was; REMOVE_ASIDE when the file moved was not the one written and name was
 * taken again meanwhile: it is never removed, but left at the first free
 * NAME.~N~, whose path is put into kept (size bytes), or where no such name
 * can be had, in its private directory, whose path is put there. */
enum { REMOVE_DONE, REMOVE_KEPT, REMOVE_ASIDE };
int platform_remove_same(const char *name, const long long id[FILE_ID_SIZE], char *kept,
                         size_t size);

/* platform_pending_note: the picture just published under name, the file id
 * describes, has no index entry yet. Until platform_pending_forget, a signal
 * that ends pluk takes it back, only while name is still that file, so that
 * every picture left has its entry; and a record of it in a staging
 * directory beside it lets the next pluk's sweep name it, should pluk be
 * killed outright before its entry is written. */
void platform_pending_note(const char *name, const long long id[FILE_ID_SIZE]);

/* platform_pending_add: puts the picture just published under name into the
 * same record, for a batch that holds its entries, with no signal armed: the
 * run takes its held pictures back itself on its way out, and the record
 * names them to the next pluk should this one be killed outright. */
void platform_pending_add(const char *name);

/* platform_pending_forget: the pending pictures have their entries, or are
 * gone. */
void platform_pending_forget(void);

/* platform_pending_empty: platform_pending_forget, but the record's
 * staging directory stays, empty, for the pictures of the next cuts. */
void platform_pending_empty(void);

/* platform_unstage_file: removes whatever is left of a staged path but keeps
 * its private directory, to stage the next picture of a batch in. */
void platform_unstage_file(const char *staged);

/* --- a child process for untrusted work ----------------------------------- */

/* platform_child_start: forks a child for work that may crash, hang or run
 * wild. In the child it returns 0 with *fd the end to send on; the child has
 * the default action for every signal, no core files, standard output and
 * error on the null device, death as soon as pluk ends, an address space of 2 GiB beyond what it
 * inherits and cpu_seconds of processor time. In pluk it returns 1 with *fd
 * the end to receive on; everything must arrive within wall_ms. Returns -1,
 * with no child, when none can be made. */
int platform_child_start(int cpu_seconds, long wall_ms, int *fd);

/* platform_shared_memory: size bytes of zeroed memory that a child started
 * after it writes into and pluk reads, asked to be backed by large pages
 * where the system offers them. NULL when none can be had. */
void *platform_shared_memory(size_t size);

/* platform_shared_fill: in the child, about to write the size bytes at
 * data (from platform_shared_memory) front to back: threads of its own, a
 * few at most and one fewer than the cores it may use, put their pages in
 * ahead of it, and end with the child. Nothing happens for a few MiB or
 * less, nor where no thread can be started. */
void platform_shared_fill(void *data, size_t size);

/* platform_shared_release: gives back what platform_shared_memory gave. */
void platform_shared_release(void *data, size_t size);

/* platform_child_send: in the child, writes size bytes to fd. The pipe may
 * hold the very pages of data, so they must not change until the child
 * leaves. Returns 0, or the error number of the failure. */
int platform_child_send(int fd, const void *data, size_t size);

/* platform_child_file: in the child, puts size bytes into a file in memory
 * that has no name in any directory, so nothing is left behind whatever the
 * child meets, and a path that opens it into path. Returns 0, or the error
 * number of the failure. */
int platform_child_file(const void *data, size_t size, char *path, size_t path_size);

/* platform_child_leave: ends the child at once with status, running none of
 * the exit handlers that belong to pluk's own process. */
[[noreturn]] void platform_child_leave(int status);

/* platform_child_watch: makes the waits for the child give up as soon as
 * *flag is non-zero (a key held, say); NULL watches nothing. */
void platform_child_watch(const volatile char *flag);

/* platform_child_receive: in pluk, reads exactly size bytes from fd. Returns
 * 0, or 1 when the child stopped sending, failed, ran out of time or the
 * watched flag was set. */
int platform_child_receive(int fd, void *data, size_t size);

/* platform_child_end: waits, within the time left, for the child to close fd
 * having sent nothing more and to leave with status 0, and closes fd.
 * Returns 0 when it did; else the child is killed and 1 is returned. */
int platform_child_end(int fd);

/* platform_child_stop: closes fd and kills and reaps the child at once. */
void platform_child_stop(int fd);

/* --- the index of cuts: one whole rewrite at a time ------------------------ */

/* platform_lock: takes the advisory lock on the file at path, made private to
 * this user (0600) when missing; an existing one of this user's is made
 * private too. Only a regular file serves, and nothing waits to open it. The
 * lock is tried again while another process holds it, for 20 s at most. It
 * dies with its process, so a killed holder never blocks the next. Returns 0
 * with the holding descriptor in *fd, ETIMEDOUT when it stayed held, EINVAL
 * for anything but a regular file, or the error number of another failure. */
int platform_lock(const char *path, int *fd);

/* platform_unlock: releases a lock that platform_lock took. */
void platform_unlock(int fd);

/* platform_resolve: puts into out the file that path leads to through
 * symbolic links, five at most, as git finds the file behind a link it is to
 * rewrite; path itself when it is no link or is missing. Returns 0, ELOOP
 * past five links, or ENAMETOOLONG. */
int platform_resolve(const char *path, char *out, size_t size);

/* platform_replace: writes size bytes to a new file in a staging directory
 * beside path, flushes it to the disk and renames it over path, which keeps
 * its permission bits (set-id bits never), from path itself; path holds the
 * old text or the new one, never a part. A signal meanwhile removes the new
 * file, and the first call of a run removes what killed pluks left in path's
 * folder. Returns 0, ELOOP when path is a symbolic link (it is never
 * replaced), or the error number of the failure, with path as it was and
 * nothing left behind. */
int platform_replace(const char *path, const void *data, size_t size);

/* platform_memory_large: asks for the size bytes at data, not yet touched,
 * to be backed by large pages where the system offers them: far fewer
 * faults while they are filled and fewer misses of the address cache when
 * rows far apart are read. Nothing happens where it does not. */
void platform_memory_large(void *data, size_t size);

#endif
