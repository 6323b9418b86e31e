/* names.cpp: the names a template or a list gives the cuts of a run. A
 * name is made whole before anything is written, so a template that would
 * give a name no file can have refuses the run rather than half of it. */
#include "capture/cuts/cuts.h"
#include "capture/platform/platform.h"

#include <cstdio>
#include <cstring>

/* The fields a template may hold, and whether each is a number. */
static const struct {
   const char *name;
   int number;
   int place; /* says where the cut stands among the others */
} names_fields[] = {
    {"n", 1, 0}, {"row", 1, 1}, {"col", 1, 1},  {"x", 1, 0},     {"y", 1, 0},
    {"w", 1, 0}, {"h", 1, 0},   {"anim", 0, 1}, {"frame", 1, 1},
};
#define NAMES_FIELD_COUNT (int)(sizeof(names_fields) / sizeof(names_fields[0]))

/* One field of a template: which, and the digits it is padded to. */
struct NAME_FIELD {
   int which; /* into names_fields */
   int width; /* 0 for none */
};

/* Reads the field that starts after the '{' at *text, moving *text past its
 * '}'; 0, or 1 when it is no field. */
static int names_field(const char **text, NAME_FIELD *field)
{
   const char *end = strchr(*text, '}');
   const char *colon = strchr(*text, ':');
   if (!end)
      return 1;
   size_t length = (size_t)((colon && colon < end ? colon : end) - *text);
   field->which = -1;
   for (int i = 0; i < NAMES_FIELD_COUNT; i++)
      if (strlen(names_fields[i].name) == length && !strncmp(*text, names_fields[i].name, length))
         field->which = i;
   field->width = 0;
   if (colon && colon < end) {
      /* :0N, one digit of width: no name needs more */
      if (end - colon != 3 || colon[1] != '0' || colon[2] < '1' || colon[2] > '9')
         return 1;
      field->width = colon[2] - '0';
   }
   if (field->which < 0 || (field->width && !names_fields[field->which].number))
      return 1;
   *text = end + 1;
   return 0;
}

int names_check(const char *tmpl)
{
   if (strchr(tmpl, '/')) {
      fprintf(stderr, "Option --name cannot hold a '/': %s\n", tmpl);
      return -1;
   }
   for (const char *p = tmpl; *p;) {
      if (*p == '}') {
         fprintf(stderr, "Option --name has a '}' outside a field: %s\n", tmpl);
         return -1;
      }
      if (*p++ != '{')
         continue;
      NAME_FIELD field;
      if (names_field(&p, &field)) {
         fprintf(stderr, "Option --name has an unknown field: %s\n", tmpl);
         return -1;
      }
   }
   return 0;
}

int names_uses_place(const char *tmpl)
{
   for (const char *p = tmpl; (p = strchr(p, '{')) != NULL;) {
      NAME_FIELD field;
      p++;
      if (names_field(&p, &field) == 0 && names_fields[field.which].place)
         return 1;
   }
   return 0;
}

/* The value of one field for the cut of f, into out. */
static void names_value(const NAME_FIELD &field, const NAME_FIELDS &f, std::string *out)
{
   long values[] = {f.n,
                    f.place.row,
                    f.place.col,
                    f.box.left,
                    f.box.top,
                    f.box.right - f.box.left + 1,
                    f.box.bottom - f.box.top + 1,
                    0, /* {anim} is text */
                    f.frame};
   if (!names_fields[field.which].number) {
      *out += f.anim;
      return;
   }
   char text[32];
   snprintf(text, sizeof(text), "%0*ld", field.width, values[field.which]);
   *out += text;
}

/* Whether name, the extension added, is one path component. */
static int names_length_ok(const std::string &name)
{
   if (name.size() <= NAMES_MAX_BYTES)
      return 1;
   fprintf(stderr, "Name longer than %d bytes: %.40s...\n", NAMES_MAX_BYTES, name.c_str());
   return 0;
}

int names_make(const char *tmpl, const NAME_FIELDS &f, const char *type, std::string *name)
{
   name->clear();
   for (const char *p = tmpl; *p;) {
      if (*p != '{') {
         *name += *p++;
         continue;
      }
      NAME_FIELD field;
      p++;
      if (names_field(&p, &field))
         return -1; /* names_check has passed it */
      names_value(field, f, name);
   }
   *name += ".";
   *name += type;
   return names_length_ok(*name) ? 0 : -1;
}

int names_fit(const std::string &line, const char *type, std::string *name)
{
   if (line.empty() || line.find('/') != std::string::npos
       || line.find('\0') != std::string::npos) {
      fprintf(stderr, "Option --names needs one name a line, with no '/': %.40s\n", line.c_str());
      return -1;
   }
   *name = line + "." + type;
   return names_length_ok(*name) ? 0 : -1;
}

int names_read(const char *path, std::vector<std::string> *lines)
{
   /* a FIFO or a device under the name would keep pluk waiting */
   int fd;
   FILE *f = platform_regular_open(path, &fd);
   if (!f) {
      fprintf(stderr, "Could not read names: %s\n", path);
      return -1;
   }
   lines->clear();
   std::string line;
   int c, open_line = 0;
   while ((c = getc(f)) != EOF) {
      open_line = c != '\n';
      if (open_line) {
         line += (char)c;
         continue;
      }
      if (!line.empty() && line.back() == '\r')
         line.pop_back();
      lines->push_back(line);
      line.clear();
   }
   /* a last line with no line break ends the same */
   if (open_line)
      lines->push_back(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
   int failed = ferror(f);
   fclose(f);
   if (failed) {
      fprintf(stderr, "Could not read names: %s\n", path);
      return -1;
   }
   return 0;
}
