/* list.h: the entries of the index of cuts as index.cpp keeps them
 * (list.cpp). */
#ifndef PLUK_INDEX_LIST_H
#define PLUK_INDEX_LIST_H

#include "capture/index/entry.h"

#include <string>
#include <unordered_map>
#include <vector>

/* The entries in FILE's order, with where each name stands among them; an
 * entry taken out is only marked gone until the list is next written, so
 * that taking out costs no more than putting in. */
struct INDEX_LIST {
   std::vector<INDEX_ENTRY> entries;
   std::vector<char> gone; /* beside each entry: taken out */
   size_t gone_count = 0;
   std::unordered_map<std::string, size_t> at; /* the entries not gone */
};

/* index_list_fill: takes entries over into *list, each name found by its
 * place. */
void index_list_fill(INDEX_LIST *list, std::vector<INDEX_ENTRY> &&entries);

/* index_list_erase: takes the entry of name out of *list; 1 when there was
 * one, else 0. */
int index_list_erase(INDEX_LIST *list, const std::string &name);

/* index_list_put: puts entry at the end of *list, in place of one of its
 * name. */
void index_list_put(INDEX_LIST *list, INDEX_ENTRY &&entry);

/* index_list_pack: drops the entries marked gone, so that entries holds the
 * list in order. */
void index_list_pack(INDEX_LIST *list);

/* index_list_clear: empties *list. */
void index_list_clear(INDEX_LIST *list);

#endif
