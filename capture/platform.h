/* platform.h: the few operating-system services that the graphics library
 * and the standard library do not offer. Everything POSIX lives behind it. */
#ifndef PLUK_PLATFORM_H
#define PLUK_PLATFORM_H

#include <cstddef>

#define STAGED_SIZE 64 /* room for a staged path beside a NAME_SIZE name */

/* platform_entry_exists: non-zero when the directory holds any entry called
 * name, a dangling symbolic link included; links are not followed. */
int platform_entry_exists(const char *name);

/* platform_stage: makes a private directory beside name and puts into staged
 * a path inside it with name's extension, for the writer to fill. Returns 0,
 * or the error number of the failure. */
int platform_stage(const char *name, char *staged, size_t size);

/* platform_publish: gives the staged file the name, never replacing an
 * existing entry. Returns 0, EEXIST when the name is taken, or the error
 * number of another failure. */
int platform_publish(const char *staged, const char *name);

/* platform_unstage: removes whatever is left of a staged path, and its
 * directory. */
void platform_unstage(const char *staged);

/* platform_unstage_file: removes whatever is left of a staged path but keeps
 * its private directory, to stage the next picture of a batch in. */
void platform_unstage_file(const char *staged);

/* --- a child process for untrusted work ----------------------------------- */

/* platform_child_start: forks a child for work that may crash, hang or run
 * wild. In the child it returns 0 with *fd the end to send on; the child has
 * the default action for every signal, no core files, standard output and
 * error on the null device, an address space of 2 GiB beyond what it
 * inherits and cpu_seconds of processor time. In pluk it returns 1 with *fd
 * the end to receive on; everything must arrive within wall_ms. Returns -1,
 * with no child, when none can be made. */
int platform_child_start(int cpu_seconds, long wall_ms, int *fd);

/* platform_child_send: in the child, writes size bytes to fd. Returns 0, or
 * the error number of the failure. */
int platform_child_send(int fd, const void *data, size_t size);

/* platform_child_file: in the child, puts size bytes into a file that has
 * no name in any directory, so nothing is left behind whatever the child
 * meets, and a path that opens it into path. Returns 0, or the error number
 * of the failure. */
int platform_child_file(const void *data, size_t size, char *path, size_t path_size);

/* platform_child_leave: ends the child at once with status, running none of
 * the exit handlers that belong to pluk's own process. */
[[noreturn]] void platform_child_leave(int status);

/* platform_child_receive: in pluk, reads exactly size bytes from fd. Returns
 * 0, or 1 when the child stopped sending, failed or ran out of time. */
int platform_child_receive(int fd, void *data, size_t size);

/* platform_child_end: waits, within the time left, for the child to close fd
 * having sent nothing more and to leave with status 0, and closes fd.
 * Returns 0 when it did; else the child is killed and 1 is returned. */
int platform_child_end(int fd);

/* platform_child_stop: closes fd and kills and reaps the child at once. */
void platform_child_stop(int fd);

#endif
