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

#endif
