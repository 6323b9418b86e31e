/* godot.cpp: the index as a Godot 3 resource that load() takes: the atlas
 * image as its one external resource, every cut an AtlasTexture of it named
 * by its picture, and a SpriteFrames of the animations. Cuts in no
 * animation play in "default", so that every cut can be reached. It is read
 * back only as pluk writes it, line for line, so that runs can merge. */
#include "capture/index/entry.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

/* s as a string of Godot's text resources: quoted, with backslash escapes;
 * throws when s is not UTF-8. */
static std::string godot_string(const std::string &s)
{
   /* the reader takes UTF-8 only: the library throws for anything else */
   (void)nlohmann::json(s).dump();
   std::string out = "\"";
   for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
         out += '\\';
         out += (char)c;
      }
      else if (c == '\n')
         out += "\\n";
      else if (c == '\t')
         out += "\\t";
      else if (c == '\r')
         out += "\\r";
      else if (c < 0x20) {
         char hex[8];
         snprintf(hex, sizeof(hex), "\\u%04x", c);
         out += hex;
      }
      else
         out += (char)c;
   }
   return out + "\"";
}

/* One animation of the SpriteFrames, its frames by their sub-resource ids. */
static std::string godot_animation(const std::string &name, const std::vector<size_t> &cuts,
                                   int fps)
{
   std::string out = "{\n\"frames\": [ ";
   for (size_t i = 0; i < cuts.size(); i++)
      out += (i ? ", " : "") + std::string("SubResource( ") + std::to_string(cuts[i] + 1) + " )";
   out += cuts.empty() ? "],\n" : " ],\n";
   out += "\"loop\": true,\n";
   out += "\"name\": " + godot_string(name) + ",\n";
   out += "\"speed\": " + std::to_string(fps) + ".0\n}";
   return out;
}

std::string godot_text(std::vector<INDEX_ENTRY> &entries, const INDEX_META &sheet)
{
   if (sheet.image.empty())
      throw std::invalid_argument("no image");
   /* one step for the image, one for each cut and one for the whole */
   std::string out = "[gd_resource type=\"SpriteFrames\" load_steps="
                     + std::to_string(entries.size() + 2) + " format=2]\n\n";
   /* Godot takes a relative path from the resource's own folder */
   out += "[ext_resource path=" + godot_string(sheet.image) + " type=\"Texture\" id=1]\n\n";
   for (size_t i = 0; i < entries.size(); i++) {
      const INDEX_ENTRY &e = entries[i];
      out += "[sub_resource type=\"AtlasTexture\" id=" + std::to_string(i + 1) + "]\n";
      out += "resource_name = " + godot_string(e.name) + "\n";
      out += "atlas = ExtResource( 1 )\n";
      out += "region = Rect2( " + std::to_string(e.x) + ", " + std::to_string(e.y) + ", "
             + std::to_string(e.w) + ", " + std::to_string(e.h) + " )\n\n";
   }
   std::vector<std::string> parts; /* each animation's text */
   std::vector<size_t> rest;       /* the cuts in no animation */
   int has_default = 0;            /* whether an animation is called default */
   for (const INDEX_ANIM &anim : engine_anims(entries)) {
      parts.push_back(godot_animation(anim.name, anim.cuts, sheet.fps));
      has_default |= anim.name == "default";
   }
   for (size_t i = 0; i < entries.size(); i++)
      if (entries[i].anim.empty())
         rest.push_back(i);
   if (!has_default && (!rest.empty() || parts.empty()))
      parts.insert(parts.begin(), godot_animation("default", rest, sheet.fps));
   out += "[resource]\nanimations = [ ";
   for (size_t i = 0; i < parts.size(); i++)
      out += (i ? ", " : "") + parts[i];
   out += " ]\n";
   return out;
}

/* --- reading it back ------------------------------------------------------- */

/* Whether text holds lit at *i; steps over it when it does. */
static int godot_take(const std::string &text, size_t *i, const char *lit)
{
   size_t n = strlen(lit);
   if (text.compare(*i, n, lit) != 0)
      return 0;
   *i += n;
   return 1;
}

/* A whole number of one to nine digits at *i into *v; 0 when there is none. */
static int godot_number(const std::string &text, size_t *i, long *v)
{
   size_t start = *i;
   *v = 0;
   while (*i < text.size() && *i - start < 10 && text[*i] >= '0' && text[*i] <= '9')
      *v = *v * 10 + (text[(*i)++] - '0');
   return *i > start && *i - start < 10;
}

/* A quoted string at *i, its escapes undone, into *out; 0 when there is none. */
static int godot_quoted(const std::string &text, size_t *i, std::string *out)
{
   static const char plain[] = "\"\\ntr", meant[] = "\"\\\n\t\r";
   out->clear();
   if (!godot_take(text, i, "\""))
      return 0;
   while (*i < text.size() && text[*i] != '"' && text[*i] != '\n') {
      char c = text[(*i)++];
      if (c != '\\') {
         *out += c;
         continue;
      }
      const char *which = *i < text.size() && text[*i] ? strchr(plain, text[*i]) : NULL;
      if (which) {
         *out += meant[which - plain];
         (*i)++;
      }
      else if (godot_take(text, i, "u00") && *i + 2 <= text.size()
               && isxdigit((unsigned char)text[*i]) && isxdigit((unsigned char)text[*i + 1])) {
         /* pluk writes only control characters so */
         *out += (char)std::stoi(text.substr(*i, 2), nullptr, 16);
         *i += 2;
      }
      else
         return 0;
   }
   return godot_take(text, i, "\"");
}

/* One sub-resource, the cut of entry number n (from 1), into *entry. */
static int godot_cut(const std::string &text, size_t *i, long n, INDEX_ENTRY *entry)
{
   long id, box[4];
   if (!godot_take(text, i, "[sub_resource type=\"AtlasTexture\" id=")
       || !godot_number(text, i, &id) || id != n || !godot_take(text, i, "]\nresource_name = ")
       || !godot_quoted(text, i, &entry->name) || entry->name.empty()
       || !godot_take(text, i, "\natlas = ExtResource( 1 )\nregion = Rect2( "))
      return 0;
   for (int k = 0; k < 4; k++)
      if ((k && !godot_take(text, i, ", ")) || !godot_number(text, i, &box[k])
          || (k >= 2 && !box[k]))
         return 0;
   entry->x = (int)box[0];
   entry->y = (int)box[1];
   entry->w = (int)box[2];
   entry->h = (int)box[3];
   entry->json = nullptr;
   return godot_take(text, i, " )\n\n");
}

/* One animation of the SpriteFrames: its entries get its name and their
 * frames, but default's are in none. */
static int godot_anim(const std::string &text, size_t *i, std::vector<INDEX_ENTRY> *entries,
                      std::vector<char> *taken)
{
   std::vector<long> ids;
   long id, speed;
   if (!godot_take(text, i, "{\n\"frames\": [ "))
      return 0;
   while (godot_take(text, i, ids.empty() ? "SubResource( " : ", SubResource( ")) {
      if (!godot_number(text, i, &id) || id < 1 || id > (long)entries->size() || (*taken)[id - 1]
          || !godot_take(text, i, " )"))
         return 0;
      (*taken)[id - 1] = 1;
      ids.push_back(id);
   }
   std::string name;
   if (!godot_take(text, i,
                   ids.empty() ? "],\n\"loop\": true,\n\"name\": "
                               : " ],\n\"loop\": true,\n\"name\": ")
       || !godot_quoted(text, i, &name) || name.empty() || !godot_take(text, i, ",\n\"speed\": ")
       || !godot_number(text, i, &speed) || !godot_take(text, i, ".0\n}"))
      return 0;
   for (size_t k = 0; k < ids.size(); k++) {
      INDEX_ENTRY &e = (*entries)[ids[k] - 1];
      e.anim = name == "default" ? "" : name;
      e.frame = name == "default" ? 0 : (int)k;
   }
   return 1;
}

int godot_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image)
{
   size_t i = 0;
   long steps;
   if (!godot_take(text, &i, "[gd_resource type=\"SpriteFrames\" load_steps=")
       || !godot_number(text, &i, &steps)
       || !godot_take(text, &i, " format=2]\n\n[ext_resource path=")
       || !godot_quoted(text, &i, image) || image->empty()
       || !godot_take(text, &i, " type=\"Texture\" id=1]\n\n"))
      return 1;
   std::unordered_set<std::string> seen; /* the picture names read so far */
   size_t first = entries->size();       /* where this FILE's entries start */
   while (!godot_take(text, &i, "[resource]\nanimations = [ ")) {
      INDEX_ENTRY entry = {"", 0, 0, 1, 1, nullptr};
      if (!godot_cut(text, &i, (long)(entries->size() - first) + 1, &entry)
          || !seen.insert(entry.name).second)
         return 1;
      entries->push_back(std::move(entry));
   }
   size_t count = entries->size() - first;
   if (steps != (long)count + 2)
      return 1;
   std::vector<INDEX_ENTRY> mine(entries->begin() + (long)first, entries->end());
   std::vector<char> taken(count, 0); /* whether an animation holds the cut */
   do {
      if (!godot_anim(text, &i, &mine, &taken))
         return 1;
   } while (godot_take(text, &i, ", "));
   if (!godot_take(text, &i, " ]\n") || i != text.size())
      return 1;
   std::move(mine.begin(), mine.end(), entries->begin() + (long)first);
   return 0;
}
