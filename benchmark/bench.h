/* bench.h: what the files of the benchmark share: its mode, its table and
 * the count of disagreements. Every file times through timing.h, so that all
 * figures of the table are taken the same way. */
#ifndef PLUK_BENCH_H
#define PLUK_BENCH_H

/* One line of the table. */
struct BENCH_ROW {
   const char *name;
   int w, h;
   double pluk, peer, floor; /* milliseconds; peer < 0 when there is none */
   int box[4];               /* the box pluk found */
   int runs;                 /* rounds behind the row's figures */
};

extern int bench_small;      /* --small: tiny images, results checked, times ignored */
extern int bench_mismatches; /* results that disagree with the peer or the truth */

/* bench_row_add: puts a measured row at the end of the table; its ratio line
 * is printed with the others. */
void bench_row_add(const BENCH_ROW &row);

#endif
