/* list.cpp: the entries of the index of cuts in FILE's order, each name
 * found by its place, for index.cpp's merges. */
#include "capture/index/list.h"

/* Takes entries over into *list, each name found by its place. */
void index_list_fill(INDEX_LIST *list, std::vector<INDEX_ENTRY> &&entries)
{
   list->entries = std::move(entries);
   list->gone.assign(list->entries.size(), 0);
   list->gone_count = 0;
   list->at.clear();
   list->at.reserve(list->entries.size());
   for (size_t i = 0; i < list->entries.size(); i++)
      list->at[list->entries[i].name] = i;
}

/* Takes the entry of name out of *list; 1 when there was one, else 0. */
int index_list_erase(INDEX_LIST *list, const std::string &name)
{
   auto found = list->at.find(name);
   if (found == list->at.end())
      return 0;
   list->gone[found->second] = 1;
   list->gone_count++;
   list->at.erase(found);
   return 1;
}

/* Puts entry at the end of *list, in place of one of its name. */
void index_list_put(INDEX_LIST *list, INDEX_ENTRY &&entry)
{
   index_list_erase(list, entry.name);
   list->at[entry.name] = list->entries.size();
   list->entries.push_back(std::move(entry));
   list->gone.push_back(0);
}

/* Drops the entries marked gone, so that entries holds the list in order. */
void index_list_pack(INDEX_LIST *list)
{
   if (!list->gone_count)
      return;
   size_t kept = 0;
   for (size_t i = 0; i < list->entries.size(); i++) {
      if (list->gone[i])
         continue;
      if (kept != i)
         list->entries[kept] = std::move(list->entries[i]);
      list->at[list->entries[kept].name] = kept;
      kept++;
   }
   list->entries.resize(kept);
   list->gone.assign(kept, 0);
   list->gone_count = 0;
}

void index_list_clear(INDEX_LIST *list)
{
   list->entries.clear();
   list->gone.clear();
   list->gone_count = 0;
   list->at.clear();
}
