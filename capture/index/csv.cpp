/* csv.cpp: the index of cuts as CSV: a header of name,x,y,w,h and one
 * record an entry, as RFC 4180 has it. */
#include "capture/index/entry.h"

#include <charconv>
#include <string>
#include <unordered_set>
#include <vector>

#define CSV_COLUMNS_MAX 6 /* name,x,y,w,h and duplicateOf */

/* Reads the field at *at of text into *field, quoted with doubled quotes
 * and line breaks inside or not; *at ends after it. Returns 0, or 1 when
 * the text is not CSV there. */
static int csv_field_read(const std::string &text, size_t *at, std::string *field)
{
   size_t i = *at, n = text.size();
   if (i < n && text[i] == '"') {
      field->clear();
      for (i++;; i++) {
         /* the run up to the next quote is taken whole */
         size_t quote = text.find('"', i);
         if (quote == std::string::npos)
            return 1; /* a quote left open */
         field->append(text, i, quote - i);
         i = quote;
         if (i + 1 < n && text[i + 1] == '"') {
            field->push_back('"');
            i++;
         }
         else
            break;
      }
      *at = i + 1;
      return 0;
   }
   size_t end = i;
   while (end < n && text[end] != ',' && text[end] != '\n' && text[end] != '\r') {
      if (text[end] == '"')
         return 1;
      end++;
   }
   field->assign(text, i, end - i);
   *at = end;
   return 0;
}

/* Reads the record at *at of text into fields, *count of them; *at ends
 * after its line's end (LF or CRLF, the last line's perhaps neither).
 * Returns 0, or 1 when the text is not CSV there or the record has more
 * fields than any index. */
static int csv_record_read(const std::string &text, size_t *at, std::string *fields, size_t *count)
{
   size_t i = *at, n = text.size();
   *count = 0;
   for (;;) {
      if (*count == CSV_COLUMNS_MAX || csv_field_read(text, &i, &fields[(*count)++]))
         return 1;
      if (i < n && text[i] == ',') {
         i++;
         continue;
      }
      if (i < n && text[i] == '\r')
         i++;
      if (i < n && text[i] != '\n')
         return 1;
      *at = i + 1;
      return 0;
   }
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
   static const char *const header[CSV_COLUMNS_MAX] = {"name", "x", "y", "w", "h", "duplicateOf"};
   /* each record is checked as it is read: anything wrong anywhere makes
    * the whole text no index */
   std::string f[CSV_COLUMNS_MAX];
   size_t at = 0, count, columns = 0;
   std::unordered_set<std::string> names;
   names.reserve(text.size() / 32);
   if (text.empty())
      return 1;
   while (at < text.size()) {
      if (csv_record_read(text, &at, f, &count))
         return 1;
      /* the sixth column is there when a cut names the picture it duplicates */
      if (!columns) {
         if (count != 5 && count != 6)
            return 1;
         for (size_t i = 0; i < count; i++)
            if (f[i] != header[i])
               return 1;
         columns = count;
         continue;
      }
      if (count != columns)
         return 1;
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

/* Appends field as RFC 4180 wants it: quoted, inner quotes doubled, when
 * it holds a quote, a comma or a line break. */
static void csv_field_put(std::string *out, const std::string &field)
{
   if (field.find_first_of("\",\r\n") == std::string::npos) {
      out->append(field);
      return;
   }
   out->push_back('"');
   for (char c : field) {
      out->push_back(c);
      if (c == '"')
         out->push_back('"');
   }
   out->push_back('"');
}

/* Makes e's CSV record up to h, unless it is made already: an entry does
 * not change once made or read, so every later rewrite only copies it. */
static void csv_line_make(INDEX_ENTRY &e)
{
   if (!e.line.empty())
      return;
   std::string line;
   csv_field_put(&line, e.name);
   char box[64], *end = box;
   for (int v : {e.x, e.y, e.w, e.h}) {
      *end++ = ',';
      end = std::to_chars(end, box + sizeof(box), v).ptr;
   }
   e.line = line.append(box, (size_t)(end - box));
}

std::string csv_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &)
{
   int same = 0;
   size_t size = 32;
   for (INDEX_ENTRY &e : entries) {
      same |= !e.same.empty();
      csv_line_make(e);
      size += e.line.size() + e.same.size() + 4;
   }
   std::string out = same ? "name,x,y,w,h,duplicateOf\n" : "name,x,y,w,h\n";
   out.reserve(size);
   for (const INDEX_ENTRY &e : entries) {
      out.append(e.line);
      if (same) {
         out.push_back(',');
         csv_field_put(&out, e.same);
      }
      out.push_back('\n');
   }
   return out;
}
