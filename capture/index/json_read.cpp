/* json_read.cpp: reading the JSON hash form of the index of cuts: nlohmann's
 * parser hands every part to a SAX handler that makes pluk's own entries
 * records at once and builds a document only for the rest. */
#include "capture/index/entry.h"

#include <cstring>
#include <unordered_set>

using nlohmann::ordered_json;

#define JSON_DEPTH_MAX 256 /* arrays and objects inside each other, as deep as jq reads */
#define JSON_KEYS_MAX 256  /* keys of one object but frames' and the animations' */
#define JSON_OWN_EVENTS 35 /* the parts of an entry as pluk writes it (json_own_events) */

/* One part of an entry as pluk writes it: an object opened, a key, a number,
 * false, or an object closed; a number's slot is the place of its value
 * among x, y, w, h and 0, taken from the text when it is the frame's. */
struct JSON_OWN_EVENT {
   char kind;       /* '{', 'k', 'n', 'f' or '}' */
   const char *key; /* a key's name */
   size_t size;     /* its length */
   int slot;        /* a number's place among x, y, w, h and 0 */
   int take;        /* the number is the frame's, read here */
};

/* The parts of an entry with no pivot and no duplicate, in the order
 * engine_frame_json makes them. */
static const JSON_OWN_EVENT json_own_events[JSON_OWN_EVENTS] = {
    {'{', "", 0, 0, 0},
    {'k', "frame", 5, 0, 0},
    {'{', "", 0, 0, 0},
    {'k', "x", 1, 0, 0},
    {'n', "", 0, 0, 1},
    {'k', "y", 1, 0, 0},
    {'n', "", 0, 1, 1},
    {'k', "w", 1, 0, 0},
    {'n', "", 0, 2, 1},
    {'k', "h", 1, 0, 0},
    {'n', "", 0, 3, 1},
    {'}', "", 0, 0, 0},
    {'k', "rotated", 7, 0, 0},
    {'f', "", 0, 0, 0},
    {'k', "trimmed", 7, 0, 0},
    {'f', "", 0, 0, 0},
    {'k', "spriteSourceSize", 16, 0, 0},
    {'{', "", 0, 0, 0},
    {'k', "x", 1, 0, 0},
    {'n', "", 0, 4, 0},
    {'k', "y", 1, 0, 0},
    {'n', "", 0, 4, 0},
    {'k', "w", 1, 0, 0},
    {'n', "", 0, 2, 0},
    {'k', "h", 1, 0, 0},
    {'n', "", 0, 3, 0},
    {'}', "", 0, 0, 0},
    {'k', "sourceSize", 10, 0, 0},
    {'{', "", 0, 0, 0},
    {'k', "w", 1, 0, 0},
    {'n', "", 0, 2, 0},
    {'k', "h", 1, 0, 0},
    {'n', "", 0, 3, 0},
    {'}', "", 0, 0, 0},
    {'}', "", 0, 0, 0},
};

/* A document being built: its root, the arrays and objects open in it,
 * innermost last, and the key of the next value in an object. */
struct JSON_BUILD {
   ordered_json root;                /* the document, or the entry */
   std::vector<ordered_json *> open; /* its arrays and objects not yet closed */
   std::string key;                  /* the key the next value takes */
};

/* What the last key of the top-level object names: the entries, the
 * animations or anything else. */
enum { JSON_TOP_OTHER, JSON_TOP_FRAMES, JSON_TOP_ANIMS };

/* How an entry of frames is being read: not at all, as pluk's own so far,
 * or built as a document since it differs. */
enum { JSON_NO_ENTRY, JSON_OWN_ENTRY, JSON_BUILT_ENTRY };

/* What the handler knows while the text is read. nlohmann's parser calls
 * the handler's members by name, so they are its only members with code;
 * each hands the part to the functions below. */
struct JSON_SAX {
   std::vector<INDEX_ENTRY> *entries;
   int refused = 0;                       /* INDEX_BROKEN or INDEX_DEEP once found */
   int depth = 0;                         /* arrays and objects open, as the library counts */
   int frames_seen = 0;                   /* top-level "frames" keys */
   int top = JSON_TOP_OTHER;              /* what the last key of the top-level object names */
   std::string name;                      /* the last key of frames: the entry's name */
   std::unordered_set<std::string> names; /* the entries' names so far */
   std::vector<int> keys;                 /* keys so far of each object open, innermost last */
   JSON_BUILD doc;                        /* the document without its entries */
   JSON_BUILD entry;                      /* an entry that is not pluk's own */
   int reading = JSON_NO_ENTRY;           /* how the entry open is read */
   int own_at = 0;                        /* the next part of json_own_events */
   long long own[5] = {0};                /* x, y, w, h and 0 of the entry read */

   bool null();
   bool boolean(bool v);
   bool number_integer(ordered_json::number_integer_t v);
   bool number_unsigned(ordered_json::number_unsigned_t v);
   bool number_float(ordered_json::number_float_t v, const std::string &);
   bool string(std::string &v);
   bool binary(ordered_json::binary_t &v);
   bool start_object(std::size_t);
   bool key(std::string &k);
   bool end_object();
   bool start_array(std::size_t);
   bool end_array();
   bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &);
};

/* Puts v where b's next value goes; returns where it now stands. A key
 * given twice keeps its first place and takes the last value, as the
 * library's own document has it. */
static ordered_json *json_build_value(JSON_BUILD *b, ordered_json &&v)
{
   if (b->open.empty()) {
      b->root = std::move(v);
      return &b->root;
   }
   ordered_json *in = b->open.back();
   if (in->is_object())
      return &(in->get_ref<ordered_json::object_t &>()[b->key] = std::move(v));
   ordered_json::array_t &list = in->get_ref<ordered_json::array_t &>();
   list.push_back(std::move(v));
   return &list.back();
}

/* Opens an object or array in b. */
static void json_build_open(JSON_BUILD *b, ordered_json::value_t type)
{
   b->open.push_back(json_build_value(b, ordered_json(type)));
}

/* The parts of pluk's own entry before at, into the entry's document, to
 * go on from there as a document. */
static void json_own_replay(JSON_SAX *s, int at)
{
   s->entry.root = nullptr;
   s->entry.open.clear();
   for (int i = 0; i < at; i++) {
      const JSON_OWN_EVENT &ev = json_own_events[i];
      if (ev.kind == '{')
         json_build_open(&s->entry, ordered_json::value_t::object);
      else if (ev.kind == 'k')
         s->entry.key = ev.key;
      else if (ev.kind == 'n')
         json_build_value(&s->entry,
                          ordered_json((ordered_json::number_unsigned_t)s->own[ev.slot]));
      else if (ev.kind == 'f')
         json_build_value(&s->entry, ordered_json(false));
      else
         s->entry.open.pop_back();
   }
   s->reading = JSON_BUILT_ENTRY;
}

/* Whether the part of kind, with key or number v, is the next of pluk's
 * own entry; a frame's number is kept. */
static int json_own_next(JSON_SAX *s, char kind, const std::string *key, long long v)
{
   const JSON_OWN_EVENT &ev = json_own_events[s->own_at];
   if (ev.kind != kind
       || (kind == 'k' && (key->size() != ev.size || memcmp(key->data(), ev.key, ev.size))))
      return 0;
   if (kind == 'n') {
      if (ev.take && (v < (ev.slot < 2 ? 0 : 1) || v > INDEX_VALUE_MAX))
         return 0;
      if (ev.take)
         s->own[ev.slot] = v;
      else if (v != s->own[ev.slot])
         return 0;
   }
   s->own_at++;
   return 1;
}

/* The build the next part goes to: the entry's or the document's; an
 * entry read as pluk's own that this part departs from is built first.
 * NULL when the part is pluk's own entry's next. */
static JSON_BUILD *json_build_for(JSON_SAX *s, char kind, const std::string *key, long long v)
{
   if (s->reading == JSON_NO_ENTRY)
      return &s->doc;
   if (s->reading == JSON_OWN_ENTRY) {
      if (json_own_next(s, kind, key, v))
         return NULL;
      json_own_replay(s, s->own_at);
   }
   return &s->entry;
}

/* Whether the object v holds the given keys in that order, each with the
 * whole number given; n of them. */
static int json_numbers_are(const ordered_json &v, const char *const *keys, const int *values,
                            size_t n)
{
   if (!v.is_object() || v.size() != n)
      return 0;
   size_t i = 0;
   for (auto &item : v.get_ref<const ordered_json::object_t &>()) {
      if (item.first != keys[i] || !item.second.is_number_integer() || item.second != values[i])
         return 0;
      i++;
   }
   return 1;
}

/* Forgets the JSON of an entry read from FILE that is just what pluk
 * makes for its box, so that it is written as pluk's own, without a
 * document built for it: one whose keys came in another order, or twice. */
static void json_own_forget(INDEX_ENTRY *e)
{
   static const char *const names[5] = {"frame", "rotated", "trimmed", "spriteSourceSize",
                                        "sourceSize"};
   static const char *const box[4] = {"x", "y", "w", "h"};
   const ordered_json &j = e->json;
   if (!j.is_object() || j.size() != 5)
      return;
   auto o = j.get_ref<const ordered_json::object_t &>().begin();
   for (size_t i = 0; i < 5; i++)
      if (o[i].first != names[i])
         return;
   int frame[4] = {e->x, e->y, e->w, e->h}, source[4] = {0, 0, e->w, e->h};
   if (json_numbers_are(o[0].second, box, frame, 4) && o[1].second == false
       && o[1].second.is_boolean() && o[2].second == false && o[2].second.is_boolean()
       && json_numbers_are(o[3].second, box, source, 4)
       && json_numbers_are(o[4].second, box + 2, source + 2, 2))
      e->json = nullptr;
}

/* The entry of frames closed now, taken out as soon as it is read. */
static void json_entry_end(JSON_SAX *s)
{
   INDEX_ENTRY e;
   /* one that ends early is built as it stands, as any other */
   if (s->reading == JSON_OWN_ENTRY && s->own_at != JSON_OWN_EVENTS - 1)
      json_own_replay(s, s->own_at);
   if (s->reading == JSON_OWN_ENTRY) {
      e.x = (int)s->own[0];
      e.y = (int)s->own[1];
      e.w = (int)s->own[2];
      e.h = (int)s->own[3];
      e.json = nullptr;
   }
   else if (engine_frame_read(s->entry.root, &e)) {
      s->refused = INDEX_BROKEN;
      return;
   }
   else
      json_own_forget(&e);
   s->reading = JSON_NO_ENTRY;
   e.name = std::move(s->name);
   s->entries->push_back(std::move(e));
}

/* Where a number, true, false, null or string of kind (number n) goes, at
 * the depth it sits: NULL when it is pluk's own entry's next, or the text
 * is refused. */
static JSON_BUILD *json_sax_value(JSON_SAX *s, char kind, long long n)
{
   if (s->depth == 2 && s->top == JSON_TOP_FRAMES) {
      s->refused = INDEX_BROKEN;
      return NULL;
   }
   return json_build_for(s, kind, NULL, n);
}

/* An object or array opened: an object of frames starts an entry. */
static bool json_sax_open(JSON_SAX *s, ordered_json::value_t type)
{
   /* nothing past the bound is ever built, so nothing deep is copied or
    * freed by recursion */
   if (s->depth >= JSON_DEPTH_MAX) {
      s->refused = INDEX_DEEP;
      return false;
   }
   int object = type == ordered_json::value_t::object;
   if (object)
      s->keys.push_back(0);
   if (object && s->depth == 2 && s->top == JSON_TOP_FRAMES) {
      s->reading = JSON_OWN_ENTRY;
      s->own_at = 1;
   }
   else {
      JSON_BUILD *b = json_build_for(s, object ? '{' : '[', NULL, 0);
      if (b)
         json_build_open(b, type);
   }
   s->depth++;
   return true;
}

/* An object or array closed: one of frames ends its entry. */
static bool json_sax_close(JSON_SAX *s, int object)
{
   s->depth--;
   if (object)
      s->keys.pop_back();
   if (s->depth == 2 && s->top == JSON_TOP_FRAMES) {
      /* the entries' objects are all frames may hold */
      if (object)
         json_entry_end(s);
      else
         s->refused = INDEX_BROKEN;
      return !s->refused;
   }
   JSON_BUILD *b = json_build_for(s, object ? '}' : ']', NULL, 0);
   if (b)
      b->open.pop_back();
   return true;
}

/* A key of the object open: the top level's say what follows, frames'
 * name the entries. */
static bool json_sax_key(JSON_SAX *s, const std::string &k)
{
   int in_frames = s->depth == 2 && s->top == JSON_TOP_FRAMES;
   /* animations are named by whoever cut the sheet, as frames are */
   int in_anims = s->depth == 2 && s->top == JSON_TOP_ANIMS;
   /* an object's keys are looked through on each insertion; frames is
    * spared that, as its entries are taken out */
   if (++s->keys.back() > JSON_KEYS_MAX && !in_frames && !in_anims)
      s->refused = INDEX_BROKEN;
   else if (s->depth == 1) {
      s->top = k == "frames"       ? JSON_TOP_FRAMES
               : k == "animations" ? JSON_TOP_ANIMS
                                   : JSON_TOP_OTHER;
      if (s->top == JSON_TOP_FRAMES && s->frames_seen++)
         s->refused = INDEX_BROKEN;
   }
   else if (in_frames) {
      s->name = k;
      /* a name given twice is no index this program wrote */
      if (!s->names.insert(k).second)
         s->refused = INDEX_BROKEN;
   }
   if (s->refused)
      return false;
   JSON_BUILD *b = json_build_for(s, 'k', &k, 0);
   if (b)
      b->key = k;
   return true;
}

bool JSON_SAX::null()
{
   JSON_BUILD *b = json_sax_value(this, '0', 0);
   if (b)
      json_build_value(b, ordered_json(nullptr));
   return !refused;
}

bool JSON_SAX::boolean(bool v)
{
   JSON_BUILD *b = json_sax_value(this, v ? 't' : 'f', 0);
   if (b)
      json_build_value(b, ordered_json(v));
   return !refused;
}

bool JSON_SAX::number_integer(ordered_json::number_integer_t v)
{
   /* pluk writes no sign: a signed number is never its own entry's */
   JSON_BUILD *b = json_sax_value(this, 'i', 0);
   if (b)
      json_build_value(b, ordered_json(v));
   return !refused;
}

bool JSON_SAX::number_unsigned(ordered_json::number_unsigned_t v)
{
   long long n = v > (ordered_json::number_unsigned_t)INDEX_VALUE_MAX ? -1 : (long long)v;
   JSON_BUILD *b = json_sax_value(this, 'n', n);
   if (b)
      json_build_value(b, ordered_json(v));
   return !refused;
}

bool JSON_SAX::number_float(ordered_json::number_float_t v, const std::string &)
{
   JSON_BUILD *b = json_sax_value(this, 'd', 0);
   if (b)
      json_build_value(b, ordered_json(v));
   return !refused;
}

bool JSON_SAX::string(std::string &v)
{
   JSON_BUILD *b = json_sax_value(this, 's', 0);
   if (b)
      json_build_value(b, ordered_json(std::move(v)));
   return !refused;
}

bool JSON_SAX::binary(ordered_json::binary_t &v)
{
   JSON_BUILD *b = json_sax_value(this, 'b', 0);
   if (b)
      json_build_value(b, ordered_json(std::move(v)));
   return !refused;
}

bool JSON_SAX::start_object(std::size_t)
{
   return json_sax_open(this, ordered_json::value_t::object);
}

bool JSON_SAX::key(std::string &k)
{
   return json_sax_key(this, k);
}

bool JSON_SAX::end_object()
{
   return json_sax_close(this, 1);
}

bool JSON_SAX::start_array(std::size_t)
{
   return json_sax_open(this, ordered_json::value_t::array);
}

bool JSON_SAX::end_array()
{
   return json_sax_close(this, 0);
}

bool JSON_SAX::parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
{
   return false;
}

int json_parse(const std::string &text, std::vector<INDEX_ENTRY> *entries, std::string *image)
{
   JSON_SAX sax;
   sax.entries = entries;
   /* pluk writes some 260 bytes an entry: the names rarely grow the table */
   sax.names.reserve(text.size() / 256);
   /* what is refused is refused at once, whatever the rest of the text */
   if (!ordered_json::sax_parse(text, &sax))
      return sax.refused ? sax.refused : INDEX_BROKEN;
   ordered_json &doc = sax.doc.root;
   if (engine_json_meta_read(doc, image) || !doc.contains("frames") || !doc["frames"].is_object())
      return INDEX_BROKEN;
   /* animations another tool wrote wrong are left out, as they were before
    * pluk wrote any */
   if (doc.contains("animations") && engine_animations_read(doc["animations"], entries))
      for (INDEX_ENTRY &e : *entries)
         e.anim.clear();
   return 0;
}
