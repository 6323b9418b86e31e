/* godot.cpp: the index as a Godot 3 resource that load() takes: the atlas
 * image as its one external resource, every cut an AtlasTexture of it named
 * by its picture, and a SpriteFrames of the animations. Cuts in no
 * animation play in "default", so that every cut can be reached. */
#include "index.h"

#include <cstdio>
#include <stdexcept>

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
