/* csv.cpp: the index of cuts as CSV: a header of name,x,y,w,h and one
 * record an entry, as RFC 4180 has it. */
#include "capture/index/entry.h"

#include <string>
#include <unordered_set>
#include <vector>

/* Splits text into records of fields, quoted fields with doubled quotes and
 * line breaks inside; lines end in LF or CRLF, the last one perhaps in
 * neither. Returns 0, or 1 when the text is not CSV. */
static int csv_split(const std::string &text, std::vector<std::vector<std::string>> *records)
{
   size_t i = 0, n = text.size();
   while (i < n) {
      std::vector<std::string> record;
      for (;;) {
         std::string field;
         if (i < n && text[i] == '"') {
            for (i++;; i++) {
               if (i >= n)
                  return 1; /* a quote left open */
               if (text[i] == '"') {
                  if (i + 1 < n && text[i + 1] == '"')
                     i++;
                  else
                     break;
               }
               field += text[i];
            }
            i++;
         }
         else {
            while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
               if (text[i] == '"')
                  return 1;
               field += text[i++];
            }
         }
         record.push_back(field);
         if (i < n && text[i] == ',') {
            i++;
            continue;
         }
         if (i < n && text[i] == '\r')
            i++;
         if (i < n && text[i] != '\n')
            return 1;
         i++;
         break;
      }
      records->push_back(record);
   }
   return 0;
}

/* A field of digits only, within [low, INDEX_VALUE_MAX]; -1 otherwise. */
static long csv_number(const std::string &field, long low)
{
   if (field.empty() || field.size() > 9)
      return -1;
   long v = 0;
   for (char c : field) {
      if (c < '0' || c > '9')
         return -1;
      v = v * 10 + (c - '0');
   }
   return v < low ? -1 : v;
}

int csv_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *)
{
   std::vector<std::vector<std::string>> records;
   if (csv_split(text, &records))
      return 1;
   if (records.empty())
      return 1;
   static const char *const header[6] = {"name", "x", "y", "w", "h", "duplicateOf"};
   /* the sixth column is there when a cut names the picture it duplicates */
   const size_t columns = records[0].size();
   if (columns != 5 && columns != 6)
      return 1;
   std::unordered_set<std::string> names;
   for (size_t r = 0; r < records.size(); r++) {
      const std::vector<std::string> &f = records[r];
      if (f.size() != columns)
         return 1;
      if (r == 0) {
         for (size_t i = 0; i < columns; i++)
            if (f[i] != header[i])
               return 1;
         continue;
      }
      int box[4];
      for (int i = 0; i < 4; i++) {
         long v = csv_number(f[i + 1], i < 2 ? 0 : 1);
         if (v < 0)
            return 1;
         box[i] = (int)v;
      }
      /* a name given twice is no index this program wrote */
      if (f[0].empty() || !names.insert(f[0]).second)
         return 1;
      entries->push_back(INDEX_ENTRY{f[0], box[0], box[1], box[2], box[3], nullptr});
      if (columns == 6)
         entries->back().same = f[5];
   }
   return 0;
}

/* A field as RFC 4180 wants it: quoted, inner quotes doubled, when it holds
 * a quote, a comma or a line break. */
static std::string csv_field(const std::string &field)
{
   if (field.find_first_of("\",\r\n") == std::string::npos)
      return field;
   std::string out = "\"";
   for (char c : field) {
      out += c;
      if (c == '"')
         out += '"';
   }
   return out + "\"";
}

std::string csv_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &)
{
   int same = 0;
   for (const INDEX_ENTRY &e : entries)
      same |= !e.same.empty();
   std::string out = same ? "name,x,y,w,h,duplicateOf\n" : "name,x,y,w,h\n";
   for (const INDEX_ENTRY &e : entries) {
      out += csv_field(e.name);
      for (int v : {e.x, e.y, e.w, e.h})
         out += "," + std::to_string(v);
      if (same)
         out += "," + csv_field(e.same);
      out += "\n";
   }
   return out;
}
