/* threads.h: what the system says about the threads pluk may run:
 * how many cores it may use, and the signals a worker thread leaves to the
 * thread that started it. */
#ifndef PLUK_PLATFORM_THREADS_H
#define PLUK_PLATFORM_THREADS_H

/* platform_affinity: the number of cores the process may run on, at
 * least 1, whatever its limits. */
int platform_affinity(void);

/* platform_cores: the number of cores the process may run on, at least 1;
 * 1 when its address space is limited. */
int platform_cores(void);

/* platform_workers_prepare: before the work of worker threads is set up:
 * they share the heap of the thread that starts them, and large blocks are
 * given back to the system as soon as they are freed. */
void platform_workers_prepare(void);

/* platform_worker_begin: first thing in a worker thread: blocks every
 * signal in it, so that the signals that end pluk still come to the thread
 * that waits and serves them. */
void platform_worker_begin(void);

#endif
