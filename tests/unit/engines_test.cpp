/* engines_test.cpp: the index in each engine's format, text out of a list
 * of entries: each format's whole text for one small list, what each JSON
 * form reads back, animations in frame order, pivots, names a format cannot
 * hold, and every malformed file that must be refused. */
#include "capture/index/entry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nlohmann::ordered_json;

// The JSON stays null, which marks an entry made here rather than read from a file; digest treats
// the two differently. An empty anim means the cut is in no animation.
INDEX_ENTRY entry(const char *name, int x, int y, int w, int h, const char *anim = "",
                  int frame = 0)
{
   INDEX_ENTRY e = {name, x, y, w, h, nullptr};
   e.anim = anim;
   e.frame = frame;
   return e;
}

/* Three cuts in two animations, walk given out of frame order, and one cut
 * in none, with a pivot and a duplicate. */
std::vector<INDEX_ENTRY> sample()
{
   // The list order differs from the playing order on purpose: walk's frame 1 is the first entry
   // and its frame 0 the third. A form that groups by animation therefore has to give res2, res0,
   // res1, res10.
   std::vector<INDEX_ENTRY> list = {
       entry("res0.bmp", 0, 0, 16, 16, "walk", 1), entry("res1.bmp", 16, 0, 8, 16, "idle", 0),
       entry("res2.bmp", 24, 0, 8, 8, "walk", 0), entry("res10.bmp", 0, 16, 4, 4)};
   // The pivot at 0.5,1 is the middle of the bottom edge, the point engine_pivot_parse calls bc.
   list[0].pivot = 1;
   list[0].px = 0.5;
   list[0].py = 1;
   list[3].same = "res1.bmp";
   return list;
}

INDEX_META sheet()
{
   return INDEX_META{"art/sheet.png", 64, 48, 8};
}

/* name, box, animation and frame, duplicate and the JSON beyond the box
 * (the pivot among it): what a reader must give back. */
typedef std::string (*TEXT)(std::vector<INDEX_ENTRY> &, const INDEX_META &);

/* The text form makes of list, or THROWN when it cannot hold it. */
std::string text_of(TEXT form, std::vector<INDEX_ENTRY> list, const INDEX_META &meta)
{
   // A form refuses by throwing; turning that into a plain word lets tests compare it like any
   // other text. Tests that go on to parse the text assert against THROWN first, since it is no
   // JSON and the parse would throw.
   try {
      return form(list, meta);
   } catch (const std::exception &) {
      return "THROWN";
   }
}

// Boils each entry down to one line, so that two lists can be compared whole and a mismatch can be
// read. res1.bmp of the sample gives "res1.bmp 16,0,8,16 idle/0 same= " followed by what is left
// of its JSON.
std::vector<std::string> digest(const std::vector<INDEX_ENTRY> &list)
{
   // These keys are dropped before comparing: they repeat the name and box, or, like duration and
   // picture, belong to one form only. What stays is the pivot, the duplicate and keys foreign to
   // pluk.
   static const char *const made[] = {"filename",         "frame",      "rotated",  "trimmed",
                                      "spriteSourceSize", "sourceSize", "duration", "picture"};
   std::vector<std::string> out;
   for (const INDEX_ENTRY &e : list) {
      // An entry made here has no JSON yet, so it gets the one it would be written with; otherwise
      // it could never equal the same entry read back.
      ordered_json rest = e.json.is_null() ? engine_frame_json(e) : e.json;
      for (const char *key : made)
         rest.erase(key);
      char line[512];
      snprintf(line, sizeof(line), "%s %d,%d,%d,%d %s/%d same=%s %s", e.name.c_str(), e.x, e.y, e.w,
               e.h, e.anim.c_str(), e.frame, e.same.c_str(), rest.dump().c_str());
      out.push_back(line);
   }
   return out;
}

TEST(EngineAnims, FirstAppearanceThenFrameOrderTiesInListOrder)
{
   // b comes first because entry 0 names it, not by alphabet. Its frames are 2, 0 and 2 at places
   // 0, 3 and 4, so the order is 3, then 0 before 4 for the tie. Entry 1 has no animation and
   // shows up nowhere.
   std::vector<INDEX_ENTRY> list = {entry("a", 0, 0, 1, 1, "b", 2), entry("c", 0, 0, 1, 1),
                                    entry("d", 0, 0, 1, 1, "a", 0), entry("e", 0, 0, 1, 1, "b", 0),
                                    entry("f", 0, 0, 1, 1, "b", 2)};
   std::vector<INDEX_ANIM> anims = engine_anims(list);
   ASSERT_EQ(anims.size(), 2u);
   EXPECT_EQ(anims[0].name, "b");
   EXPECT_EQ(anims[0].cuts, (std::vector<size_t>{3, 0, 4}));
   EXPECT_EQ(anims[1].name, "a");
   EXPECT_EQ(anims[1].cuts, (std::vector<size_t>{2}));
   // With no animation the result is null rather than an empty object; the array form then has to
   // leave the key out.
   EXPECT_TRUE(engine_animations_json({entry("a", 0, 0, 1, 1)}).is_null());
}

TEST(EnginePivot, NamedAndFractionsAndEverythingElseRefused)
{
   // The fractions used are exact in binary, so the results can be compared with EXPECT_EQ instead
   // of a tolerance.
   static const struct {
      const char *text;
      double x, y;
   } good[] = {{"tl", 0, 0}, {"tc", 0.5, 0},      {"c", 0.5, 0.5}, {"bc", 0.5, 1},
               {"br", 1, 1}, {"0.25,1", 0.25, 1}, {"1,0", 1, 0},   {"0,.5", 0, 0.5}};
   for (const auto &g : good) {
      double x = -1, y = -1;
      EXPECT_EQ(engine_pivot_parse(g.text, &x, &y), 0) << g.text;
      EXPECT_EQ(x, g.x) << g.text;
      EXPECT_EQ(y, g.y) << g.text;
   }
   // Several of these, such as nan, inf, 1e0, 0x1, +1 and a leading space, would pass strtod, so
   // the parser has to be stricter than that. Capitals, a minus even before zero, and anything
   // after the second number are refused too.
   static const char *const bad[] = {"",      "x",     "TL",    "1.5,0", "-0,0",      "0.5",
                                     "0.5,",  ",0.5",  "nan,0", "inf,0", "0.5,0.5,0", " 1,1",
                                     "1e0,1", "0x1,0", "+1,0",  "1,1 "};
   for (const char *b : bad) {
      // 7 lies outside the valid range from 0 to 1, so a refused text that still wrote a result
      // would show.
      double x = 7, y = 7;
      EXPECT_EQ(engine_pivot_parse(b, &x, &y), 1) << b;
      EXPECT_EQ(x, 7) << b;
   }
}

TEST(EngineDuration, WholeMillisecondsAFrame)
{
   // Rounded to the nearest millisecond, not cut off: 1000 / 60 is 16.67 and gives 17, while 1000
   // / 30 is 33.3 and gives 33.
   static const int cases[][2] = {{10, 100}, {30, 33}, {1, 1000}, {60, 17}, {1000, 1}};
   for (const auto &c : cases)
      EXPECT_EQ(engine_duration(c[0]), c[1]) << c[0];
}

/* The frames of a JSON text, compact, in their order. */
std::string frames_of(const std::string &text)
{
   // The ordered JSON type keeps keys as they stood in the text, so comparing the dump also checks
   // the order of the keys.
   return ordered_json::parse(text)["frames"].dump();
}

// The arguments are pasted in as text by #, so they must be plain numbers. The cut is never
// trimmed or rotated: the source size repeats the frame's and its origin is 0,0. There are no
// braces and no trailing comma, so that a test can put other keys on either side.
#define BOX(x, y, w, h)                                                                            \
   "\"frame\":{\"x\":" #x ",\"y\":" #y ",\"w\":" #w ",\"h\":" #h "},\"rotated\":false,"            \
   "\"trimmed\":false,\"spriteSourceSize\":{\"x\":0,\"y\":0,\"w\":" #w ",\"h\":" #h "},"           \
   "\"sourceSize\":{\"w\":" #w ",\"h\":" #h "}"
// The same point stands under two names, pivot and anchor. A whole number held as a double is
// dumped as 1.0, not 1.
#define PIVOT "\"pivot\":{\"x\":0.5,\"y\":1.0},\"anchor\":{\"x\":0.5,\"y\":1.0}"

TEST(EngineJsonArray, FramesInListOrderWithAnimationsAndMeta)
{
   std::string text;
   text = text_of(json_array_text, sample(), sheet());
   ASSERT_NE(text, "THROWN");
   // The comparisons below work on parsed and compacted text, so the tab indent and the final
   // newline have to be checked on the raw text.
   EXPECT_EQ(text.substr(0, 14), "{\n\t\"frames\": [");
   EXPECT_EQ(text.back(), '\n');
   EXPECT_EQ(frames_of(text),
             "[{\"filename\":\"res0.bmp\"," BOX(
                 0, 0, 16, 16) "," PIVOT "},"
                               "{\"filename\":\"res1.bmp\"," BOX(
                                   16, 0, 8, 16) "},"
                                                 "{\"filename\":\"res2.bmp\"," BOX(
                                                     24, 0, 8,
                                                     8) "},"
                                                        "{\"filename\":\"res10.bmp\"," BOX(
                                                            0, 16, 4,
                                                            4) ",\"duplicateOf\":\"res1.bmp\"}]");
   ordered_json doc = ordered_json::parse(text);
   // The lists hold picture names in playing order, so walk starts with res2.bmp although res0.bmp
   // stands first among the frames. walk precedes idle because its first cut comes earlier in the
   // list.
   EXPECT_EQ(doc["animations"].dump(),
             "{\"walk\":[\"res2.bmp\",\"res0.bmp\"],\"idle\":[\"res1.bmp\"]}");
   // PLUK_TEST_VERSION is joined to its neighbours at compile time and so must be a string
   // literal.
   EXPECT_EQ(doc["meta"].dump(),
             "{\"app\":\"pluk (texturepacker json-array)\",\"version\":\"" PLUK_TEST_VERSION "\","
             "\"image\":\"art/sheet.png\",\"format\":\"I8\",\"size\":{\"w\":64,\"h\":48},"
             "\"scale\":\"1\"}");
   /* no animation: no key for them */
   text = text_of(json_array_text, {entry("a.png", 1, 2, 3, 4)}, sheet());
   ASSERT_NE(text, "THROWN");
   EXPECT_FALSE(ordered_json::parse(text).contains("animations"));
}

TEST(EngineAseprite, FramesByNumberEachAnimationTogetherAndTagged)
{
   std::string text;
   // Here a filename is just the frame's number, and the picture's name moves to a key of its own.
   // Tags can only name a run of frames, so the cuts of an animation must be written side by side,
   // which is why the order differs from the list's.
   text = text_of(aseprite_text, sample(), sheet());
   ASSERT_NE(text, "THROWN");
   EXPECT_EQ(text.substr(0, 14), "{\n\t\"frames\": [");
   /* walk's frames in frame order, then idle's, then the cut in none */
   EXPECT_EQ(
       frames_of(text),
       "[{\"filename\":\"0\"," BOX(
           24, 0, 8, 8) ",\"duration\":125,\"picture\":\"res2.bmp\"},"
                        "{\"filename\":\"1\"," BOX(
                            0, 0, 16,
                            16) "," PIVOT ",\"duration\":125,"
                                "\"picture\":\"res0.bmp\"},"
                                "{\"filename\":\"2\"," BOX(
                                    16, 0, 8,
                                    16) ",\"duration\":125,\"picture\":\"res1.bmp\"},"
                                        "{\"filename\":\"3\"," BOX(
                                            0, 16, 4,
                                            4) ",\"duplicateOf\":\"res1.bmp\","
                                               "\"duration\":125,\"picture\":\"res10.bmp\"}]");
   ordered_json meta = ordered_json::parse(text)["meta"];
   EXPECT_EQ(meta["app"], "pluk (aseprite)");
   EXPECT_EQ(meta["image"], "art/sheet.png");
   // from and to are both inclusive: walk holds frames 0 and 1, idle only frame 2. Frame 3 is in
   // no animation and gets no tag.
   EXPECT_EQ(
       meta["frameTags"].dump(),
       "[{\"name\":\"walk\",\"from\":0,\"to\":1,\"direction\":\"forward\",\"color\":\"#000000ff\"},"
       "{\"name\":\"idle\",\"from\":2,\"to\":2,\"direction\":\"forward\",\"color\":\"#000000ff\"}"
       "]");
   /* readers walk the lists without asking for them */
   text = text_of(aseprite_text, {entry("a.png", 1, 2, 3, 4)}, sheet());
   ASSERT_NE(text, "THROWN");
   meta = ordered_json::parse(text)["meta"];
   EXPECT_EQ(meta["frameTags"].dump(), "[]");
   EXPECT_EQ(meta["layers"].dump(), "[]");
   EXPECT_EQ(meta["slices"].dump(), "[]");
}

/* Each JSON form read back gives the entries as written: names, boxes,
 * animations with their frames, pivots, duplicates and kept keys (the
 * Aseprite form in its own order: by animation, then the rest). */
TEST(EngineJsonForms, ReadBackAsWritten)
{
   std::vector<INDEX_ENTRY> list = sample();
   std::string text, image;
   std::vector<INDEX_ENTRY> back;
   text = json_array_text(list, sheet());
   ASSERT_EQ(json_array_parse(text, &back, &image), 0);
   EXPECT_EQ(image, "art/sheet.png");
   EXPECT_EQ(digest(back), digest(list));

   // Emptied so that entries from the array form cannot count towards the Aseprite result.
   back.clear();
   text = aseprite_text(list, sheet());
   ASSERT_EQ(aseprite_parse(text, &back, &image), 0);
   EXPECT_EQ(image, "art/sheet.png");
   // walk's frame 0, walk's frame 1, idle, then the cut in no animation: the order in which the
   // Aseprite form writes the sample.
   std::vector<INDEX_ENTRY> grouped = {list[2], list[0], list[1], list[3]};
   EXPECT_EQ(digest(back), digest(grouped));
   /* and written again, the same text */
   EXPECT_EQ(aseprite_text(back, sheet()), text);
}

/* An entry read from FILE is written back as it stood, keys another tool
 * added and its own pivot kept; in Aseprite's form renumbered. */
TEST(EngineJsonForms, EntriesReadAreWrittenBackAsTheyStood)
{
   // Stands in the frame object of both forms. tool is a key pluk does not write, and the anchor
   // comes without a pivot, so a writer that filled in missing keys would be caught.
   const std::string frame = R"("frame": {"x": 1, "y": 2, "w": 3, "h": 4}, "tool": [1], )"
                             R"("anchor": {"x": 0.25, "y": 0})";
   std::vector<INDEX_ENTRY> list;
   std::string image;
   ASSERT_EQ(json_array_parse(R"({"frames": [{"filename": "a.png", )" + frame
                                  + R"(}], "meta": {"image": "s.png"}})",
                              &list, &image),
             0);
   // The new entry beside the read one must get the full set of keys, while the read one must not
   // gain rotated, trimmed or the source sizes.
   list.push_back(entry("b.png", 5, 6, 7, 8));
   EXPECT_EQ(frames_of(json_array_text(list, sheet())),
             "[{\"filename\":\"a.png\",\"frame\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4},"
             "\"tool\":[1],\"anchor\":{\"x\":0.25,\"y\":0}},"
             "{\"filename\":\"b.png\"," BOX(5, 6, 7, 8) "}]");
   list.clear();
   ASSERT_EQ(aseprite_parse(R"({"frames": [{"filename": "9", "duration": 40, "picture": "a.png", )"
                                + frame + R"(}], "meta": {"image": "s.png"}})",
                            &list, &image),
             0);
   // Put in front and given an animation, the new entry takes number 0, so the read one is
   // renumbered from 9 to 1. It still keeps its own duration of 40, where the new one gets 125, a
   // frame at eight a second.
   list.insert(list.begin(), entry("b.png", 5, 6, 7, 8, "w"));
   EXPECT_EQ(frames_of(aseprite_text(list, sheet())),
             "[{\"filename\":\"0\"," BOX(
                 5, 6, 7, 8) ",\"duration\":125,\"picture\":\"b.png\"},"
                             "{\"filename\":\"1\",\"duration\":40,\"picture\":\"a.png\","
                             "\"frame\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4},\"tool\":[1],"
                             "\"anchor\":{\"x\":0.25,\"y\":0}}]");
}

TEST(EngineAseprite, AsepritesOwnFileIsNamedByItsFilenames)
{
   // Without a picture key the filename itself is the name. The tag run comes first and claims
   // frames 1 and 2 as its 0 and 1; all spans 0 to 2 but is left with hero 0.ase only. A direction
   // of pingpong, or none, does not stop the read.
   const char *text = R"({"frames": [
      {"filename": "hero 0.ase", "frame": {"x": 0, "y": 0, "w": 2, "h": 2}, "duration": 100},
      {"filename": "hero 1.ase", "frame": {"x": 2, "y": 0, "w": 2, "h": 2}, "duration": 100},
      {"filename": "hero 2.ase", "frame": {"x": 4, "y": 0, "w": 2, "h": 2}, "duration": 100}],
    "meta": {"app": "http://www.aseprite.org/", "image": "hero.png",
             "frameTags": [{"name": "run", "from": 1, "to": 2, "direction": "pingpong"},
                           {"name": "all", "from": 0, "to": 2}]}})";
   std::vector<INDEX_ENTRY> back;
   std::string image;
   ASSERT_EQ(aseprite_parse(text, &back, &image), 0);
   EXPECT_EQ(image, "hero.png");
   /* a frame already in a tag keeps it */
   EXPECT_EQ(digest(back), (std::vector<std::string>{"hero 0.ase 0,0,2,2 all/0 same= {}",
                                                     "hero 1.ase 2,0,2,2 run/0 same= {}",
                                                     "hero 2.ase 4,0,2,2 run/1 same= {}"}));
}

/* Text that is no whole index of the form: each must be refused. */
TEST(EngineJsonForms, MalformedFilesRefused)
{
   static const char *const frame = R"("frame": {"x": 0, "y": 0, "w": 1, "h": 1})";
   static const char *const meta = R"("meta": {"image": "s.png"})";
   // Wraps frames in a document whose meta is sound, so that the part under test is the only bad
   // one; more is added after the meta.
   auto doc = [&](const std::string &frames, const std::string &more = "") {
      return "{\"frames\": [" + frames + "], " + meta + more + "}";
   };
   auto one = [&](const std::string &keys) { return doc("{" + keys + "}"); };
   // The sound counterpart of the rows below. Both parsers must accept it, which shows that the
   // rows fail for their defect and not for the way they are put together.
   std::string ok = one(std::string("\"filename\": \"a\", ") + frame);
   // Refused by both forms: a wrong root, missing or unusable meta.image, frames that are no
   // objects, a name missing, empty or not a string, and a box with a negative origin, an empty
   // side, a fraction, a side of 1000000000 or no height. The last row uses one name twice.
   const std::vector<std::string> both = {
       "",
       "not json",
       "[]",
       "{\"frames\": {}, " + std::string(meta) + "}",
       "{\"frames\": []}",
       "{\"frames\": [], \"meta\": {\"image\": \"\"}}",
       "{\"frames\": [], \"meta\": {\"image\": 3}}",
       doc("3"),
       one(frame),
       one(std::string("\"filename\": \"\", ") + frame),
       one("\"filename\": 3, " + std::string(frame)),
       one("\"filename\": \"a\""),
       one(R"("filename": "a", "frame": {"x": -1, "y": 0, "w": 1, "h": 1})"),
       one(R"("filename": "a", "frame": {"x": 0, "y": 0, "w": 0, "h": 1})"),
       one(R"("filename": "a", "frame": {"x": 0.5, "y": 0, "w": 1, "h": 1})"),
       one(R"("filename": "a", "frame": {"x": 0, "y": 0, "w": 1, "h": 1000000000})"),
       one(R"("filename": "a", "frame": {"x": 0, "y": 0, "w": 1})"),
       doc(std::string("{\"filename\": \"a\", ") + frame + "}, {\"filename\": \"a\", " + frame
           + "}"),
   };
   std::string image;
   for (const std::string &t : both) {
      std::vector<INDEX_ENTRY> back;
      EXPECT_EQ(json_array_parse(t, &back, &image), 1) << t;
      EXPECT_EQ(aseprite_parse(t, &back, &image), 1) << t;
   }
   std::vector<INDEX_ENTRY> back;
   EXPECT_EQ(json_array_parse(ok, &back, &image), 0);
   back.clear();
   EXPECT_EQ(aseprite_parse(ok, &back, &image), 0);
   const std::string tagged = std::string("\"filename\": \"a\", ") + frame;
   // The document has a single frame, number 0, so a tag reaching 1 is out of range. The others
   // are no list, no object, run backwards, have an empty name, start below 0 or lack from.
   for (const char *tags :
        {"3", "[3]", R"([{"name": "t", "from": 0, "to": 1}])",
         R"([{"name": "t", "from": 1, "to": 0}])", R"([{"name": "", "from": 0, "to": 0}])",
         R"([{"name": "t", "from": -1, "to": 0}])", R"([{"name": "t", "to": 0}])"}) {
      std::string t = "{\"frames\": [{" + tagged
                      + "}], \"meta\": {\"image\": \"s.png\", \"frameTags\": " + tags + "}}";
      back.clear();
      EXPECT_EQ(aseprite_parse(t, &back, &image), 1) << t;
   }
   // animations must be an object of named lists of strings: an array, a bare string, a number in
   // the list and an empty name are all refused.
   for (const char *anims : {"3", "[]", R"({"w": "a"})", R"({"w": [3]})", R"({"": ["a"]})"}) {
      back.clear();
      EXPECT_EQ(json_array_parse(doc("{" + tagged + "}", std::string(", \"animations\": ") + anims),
                                 &back, &image),
                1)
          << anims;
   }
   /* an animation naming a picture the index lacks is passed over */
   back.clear();
   EXPECT_EQ(json_array_parse(doc("{" + tagged + "}", R"(, "animations": {"w": ["x", "a"]})"),
                              &back, &image),
             0);
   ASSERT_EQ(back.size(), 1u);
   EXPECT_EQ(back[0].anim, "w");
   // x is not in the index and takes up no number, so a, though second in the list, becomes frame
   // 0.
   EXPECT_EQ(back[0].frame, 0);
}

TEST(EngineForms, NoFormWritesWhatIsNotUtf8)
{
   // A byte of ff occurs nowhere in UTF-8, and c3 opens a two-byte character whose second byte
   // does not follow. Both are tried where text enters a form: the cut's name, the animation and
   // the image.
   for (TEXT form : {json_array_text, aseprite_text, libgdx_text, godot_text}) {
      EXPECT_EQ(text_of(form, {entry("a\xff.png", 0, 0, 1, 1)}, sheet()), "THROWN");
      EXPECT_EQ(text_of(form, {entry("a.png", 0, 0, 1, 1, "\xc3")}, sheet()), "THROWN");
      INDEX_META s = sheet();
      s.image = "\xc3";
      EXPECT_EQ(text_of(form, {entry("a.png", 0, 0, 1, 1)}, s), "THROWN");
   }
}

TEST(EngineLibgdx, OnePageAndARegionACutAnimationsByIndex)
{
   // A cut in an animation is written under the animation's name with its frame as index;
   // res10.bmp, in none, is split into res and 10. orig repeats size and offset is 0, as nothing
   // is trimmed. The pivot and the duplicate get no line.
   std::string text = text_of(libgdx_text, sample(), sheet());
   EXPECT_EQ(text, "art/sheet.png\nsize: 64,48\nformat: RGBA8888\nfilter: Nearest,Nearest\n"
                   "repeat: none\n"
                   "walk\n  rotate: false\n  xy: 24, 0\n  size: 8, 8\n  orig: 8, 8\n"
                   "  offset: 0, 0\n  index: 0\n"
                   "walk\n  rotate: false\n  xy: 0, 0\n  size: 16, 16\n  orig: 16, 16\n"
                   "  offset: 0, 0\n  index: 1\n"
                   "idle\n  rotate: false\n  xy: 16, 0\n  size: 8, 16\n  orig: 8, 16\n"
                   "  offset: 0, 0\n  index: 0\n"
                   "res\n  rotate: false\n  xy: 0, 16\n  size: 4, 4\n  orig: 4, 4\n"
                   "  offset: 0, 0\n  index: 10\n");
}

/* A cut in no animation is its picture's stem, its number the index. */
TEST(EngineLibgdx, StemsAndIndexes)
{
   // Only the last extension goes, and the digits at the end become the index without leading
   // zeros, so x_1_02.tga gives x_1_ and 2. A name of digits alone keeps them, a dot at the very
   // start opens no extension, and a number of eleven digits stays in the name with index -1.
   static const struct {
      const char *name, *region;
      int index;
   } cases[] = {{"res0.bmp", "res", 0},
                {"res010.png", "res", 10},
                {"hero.png", "hero", -1},
                {"0.png", "0", -1},
                {"a.b7.gif", "a.b", 7},
                {"x_1_02.tga", "x_1_", 2},
                {".7", ".", 7},
                {"n", "n", -1},
                {"big12345678901.png", "big12345678901", -1}};
   for (const auto &c : cases) {
      std::string text;
      text = text_of(libgdx_text, {entry(c.name, 1, 2, 3, 4)}, sheet());
      ASSERT_NE(text, "THROWN") << c.name;
      std::string want = std::string(c.region) + "\n  rotate: false\n  xy: 1, 2\n  size: 3, 4\n"
                         + "  orig: 3, 4\n  offset: 0, 0\n  index: " + std::to_string(c.index)
                         + "\n";
      // 13 is the length of "repeat: none" and its newline, so the comparison starts at the region
      // and leaves the page's head out.
      EXPECT_EQ(text.substr(text.find("repeat: none\n") + 13), want) << c.name;
   }
}

/* A name a reader would take as a field or a break of the page. */
TEST(EngineLibgdx, NamesAReaderWouldMisreadCannotBeWritten)
{
   // What counts is the name left once the extension is gone: "a .png" fails because its region
   // would end in a space, and the tab before 1.png because it would be the whole region.
   for (const char *name : {"a:b.png", "a\nb.png", " a.png", "a .png", "\t1.png", "x\r.png"})
      EXPECT_EQ(text_of(libgdx_text, {entry(name, 0, 0, 1, 1)}, sheet()), "THROWN") << name;
   EXPECT_EQ(text_of(libgdx_text, {entry("a.png", 0, 0, 1, 1, "a:b")}, sheet()), "THROWN");
   INDEX_META s = sheet();
   // The image stands alone on the first line of a page, and blank lines separate pages in an
   // atlas, so an empty name cannot be written either.
   for (const char *image : {"", "a\nb.png", " s.png", "s.png "}) {
      s.image = image;
      EXPECT_EQ(text_of(libgdx_text, {entry("a.png", 0, 0, 1, 1)}, s), "THROWN") << image;
   }
   /* a colon in the page's own line is read as the image's name */
   s.image = "c:/art/s.png";
   EXPECT_NE(text_of(libgdx_text, {entry("a.png", 0, 0, 1, 1)}, s), "THROWN");
}

TEST(EngineGodot, AtlasTexturesAndSpriteFrames)
{
   std::string text;
   text = text_of(godot_text, sample(), sheet());
   ASSERT_NE(text, "THROWN");
   // load_steps counts the four atlas textures, the one external texture and the resource itself:
   // 4 + 1 + 1 = 6.
   std::string want = "[gd_resource type=\"SpriteFrames\" load_steps=6 format=2]\n\n"
                      "[ext_resource path=\"art/sheet.png\" type=\"Texture\" id=1]\n\n";
   // Sub-resources keep the list's order and are numbered from 1, so entry i is SubResource( i + 1
   // ) in the animations.
   static const char *const subs[][2] = {{"res0.bmp", "0, 0, 16, 16"},
                                         {"res1.bmp", "16, 0, 8, 16"},
                                         {"res2.bmp", "24, 0, 8, 8"},
                                         {"res10.bmp", "0, 16, 4, 4"}};
   for (int i = 0; i < 4; i++)
      want += "[sub_resource type=\"AtlasTexture\" id=" + std::to_string(i + 1)
              + "]\nresource_name = \"" + subs[i][0] + "\"\natlas = ExtResource( 1 )\n"
              + "region = Rect2( " + subs[i][1] + " )\n\n";
   // The cut in no animation, number 4, goes into default, which is written before the named ones.
   // walk then plays 3 before 1, by frame and not by number.
   want += "[resource]\nanimations = [ {\n"
           "\"frames\": [ SubResource( 4 ) ],\n\"loop\": true,\n\"name\": \"default\",\n"
           "\"speed\": 8.0\n}, {\n"
           "\"frames\": [ SubResource( 3 ), SubResource( 1 ) ],\n\"loop\": true,\n"
           "\"name\": \"walk\",\n\"speed\": 8.0\n}, {\n"
           "\"frames\": [ SubResource( 2 ) ],\n\"loop\": true,\n\"name\": \"idle\",\n"
           "\"speed\": 8.0\n} ]\n";
   EXPECT_EQ(text, want);
}

/* No animation at all: every cut plays in default; an animation called
 * default leaves none to add; strings escaped as Godot reads them. */
TEST(EngineGodot, DefaultAnimationAndEscapes)
{
   std::string text;
   text = text_of(godot_text, {entry("a\"b\\c.png", 0, 0, 1, 1), entry("d\n\x01.png", 1, 0, 1, 1)},
                  sheet());
   ASSERT_NE(text, "THROWN");
   EXPECT_NE(text.find("resource_name = \"a\\\"b\\\\c.png\"\n"), std::string::npos);
   EXPECT_NE(text.find("resource_name = \"d\\n\\u0001.png\"\n"), std::string::npos);
   EXPECT_NE(text.find("animations = [ {\n\"frames\": [ SubResource( 1 ), SubResource( 2 ) ],\n"
                       "\"loop\": true,\n\"name\": \"default\",\n\"speed\": 8.0\n} ]\n"),
             std::string::npos);
   // default is taken by name here, so the file must hold that one animation and not a second,
   // empty one beside it.
   text = text_of(godot_text, {entry("a.png", 0, 0, 1, 1, "default")}, sheet());
   ASSERT_NE(text, "THROWN");
   EXPECT_EQ(text.substr(text.find("[resource]")),
             "[resource]\nanimations = [ {\n\"frames\": [ SubResource( 1 ) ],\n\"loop\": true,\n"
             "\"name\": \"default\",\n\"speed\": 8.0\n} ]\n");
   // Even an empty list gets a default animation, with no frames, and load_steps falls to 2: the
   // texture and the resource.
   text = text_of(godot_text, {}, sheet());
   ASSERT_NE(text, "THROWN");
   EXPECT_NE(text.find("load_steps=2 "), std::string::npos);
   EXPECT_NE(text.find("\"frames\": [ ],"), std::string::npos);
}

/* What the resource reads back: names, boxes, animations and frames; a
 * duplicate has no place there, and the cuts of default are in none. */
TEST(EngineGodot, ReadBackAsWritten)
{
   std::vector<INDEX_ENTRY> list = sample();
   // Adds quote, backslash, newline, control character, tab, carriage return and a two-byte
   // character, so that reading has to undo each kind of escape that writing makes.
   list.push_back(entry("q\"\\\n\x01\t\r\xc3\xa9.png", 9, 9, 2, 2));
   std::string text = godot_text(list, sheet()), image;
   std::vector<INDEX_ENTRY> back;
   ASSERT_EQ(godot_parse(text, &back, &image), 0);
   EXPECT_EQ(image, "art/sheet.png");
   // The resource has no place for the pivot or the duplicate, so both are taken out of the
   // expected list before comparing.
   list[0].pivot = 0;
   list[3].same.clear();
   for (INDEX_ENTRY &e : list)
      e.json = nullptr;
   EXPECT_EQ(digest(back), digest(list));
   // Written once more, the text must come out the same to the byte, which godot_parse can only
   // allow if it loses nothing the writer uses.
   EXPECT_EQ(godot_text(back, sheet()), text);
}

/* Anything but what pluk writes, down to one character, is no resource of
 * its own, and a merge must not guess at it. */
TEST(EngineGodot, AnythingElseRefused)
{
   std::vector<INDEX_ENTRY> list = sample();
   const std::string text = godot_text(list, sheet());
   // Pairs of a piece of the sound text and its replacement. Beside broken syntax they try values
   // that contradict the rest: a wrong load_steps, a gap in the ids, one name twice, a cut listed
   // twice in an animation, and sub-resources 0 and 7 where only 1 to 4 exist.
   static const char *const changes[][2] = {
       {"load_steps=6", "load_steps=5"},
       {"format=2", "format=3"},
       {"path=\"art/sheet.png\"", "path=\"\""},
       {"type=\"Texture\"", "type=\"Image\""},
       {"id=2]", "id=3]"},
       {"resource_name = \"res1.bmp\"", "resource_name = \"res0.bmp\""},
       {"resource_name = \"res1.bmp\"", "resource_name = \"\""},
       {"resource_name = \"res1.bmp\"", "resource_name = \"res1.bmp"},
       {"resource_name = \"res1.bmp\"", "resource_name = \"r\\qs.bmp\""},
       {"Rect2( 16, 0, 8, 16 )", "Rect2( 16, 0, 0, 16 )"},
       {"Rect2( 16, 0, 8, 16 )", "Rect2( -16, 0, 8, 16 )"},
       {"Rect2( 16, 0, 8, 16 )", "Rect2( 16, 0, 8 )"},
       {"Rect2( 16, 0, 8, 16 )", "Rect2( 1234567890, 0, 8, 16 )"},
       {"ExtResource( 1 )", "ExtResource( 2 )"},
       {"SubResource( 3 ), SubResource( 1 )", "SubResource( 3 ), SubResource( 3 )"},
       {"SubResource( 3 ), SubResource( 1 )", "SubResource( 3 ), SubResource( 7 )"},
       {"SubResource( 3 ), SubResource( 1 )", "SubResource( 3 ), SubResource( 0 )"},
       {"\"name\": \"walk\"", "\"name\": \"\""},
       {"\"speed\": 8.0", "\"speed\": 8.5"},
       {"\"loop\": true", "\"loop\": false"},
       {"} ]\n", "} ]\n\n"},
       {"} ]\n", "}"},
       {"\n\n[resource]", "\n[resource]"},
   };
   std::vector<INDEX_ENTRY> back;
   std::string image;
   // The unchanged text has to be accepted first; only then does a refusal below speak for its
   // change.
   ASSERT_EQ(godot_parse(text, &back, &image), 0);
   for (const auto &c : changes) {
      std::string t = text;
      // Only the first match is replaced, so the speed and loop rows alter the default animation
      // alone. If the writer's text changes and a piece is no longer found, the assertion stops
      // the test instead of letting it parse unaltered text.
      size_t at = t.find(c[0]);
      ASSERT_NE(at, std::string::npos) << c[0];
      t.replace(at, strlen(c[0]), c[1]);
      back.clear();
      EXPECT_EQ(godot_parse(t, &back, &image), 1) << c[0] << " -> " << c[1];
   }
   // Cuts the text off at every seventh byte, from the empty text onwards. The loop ends before
   // the full length, so each piece really lacks its end.
   for (size_t cut = 0; cut < text.size(); cut += 7) {
      back.clear();
      EXPECT_EQ(godot_parse(text.substr(0, cut), &back, &image), 1) << cut;
   }
}

/* The JSON forms are read with the hash's bounds: nothing nested past 256
 * levels is built, and no object but the animations holds more than 256
 * keys; a meta.image with a NUL in it names no file. */
TEST(EngineJsonForms, ReadWithinBounds)
{
   // The frame object is left open so that deep can put another key into it; the other texts close
   // it themselves. meta likewise leaves the root open for further keys.
   const std::string head =
       R"({"frames": [{"filename": "a", "frame": {"x": 0, "y": 0, "w": 1, "h": 1})";
   const std::string meta = R"(], "meta": {"image": "s.png"})";
   // 300 nested lists go past the 256 levels, under a key that no form uses: depth counts wherever
   // it occurs, and it has a result of its own, INDEX_DEEP.
   std::string deep =
       head + ", \"k\": " + std::string(300, '[') + std::string(300, ']') + "}" + meta + "}";
   // x is an unknown key of the root, yet its 300 keys are enough to have the whole text refused.
   std::string wide = head + "}" + meta + ", \"x\": {";
   for (int i = 0; i < 300; i++)
      wide += (i ? ", \"" : "\"") + std::to_string(i) + "\": 0";
   wide += "}}";
   // The same 300 keys, but under animations, where the limit on keys does not hold; both parsers
   // must accept them.
   std::string anims = head + "}" + meta + ", \"animations\": {";
   for (int i = 0; i < 300; i++)
      anims += (i ? ", \"" : "\"") + std::to_string(i) + "\": [\"a\"]";
   anims += "}}";
   std::string nul = head + R"(}], "meta": {"image": "s\u0000.png"}})";
   static const struct {
      const std::string *text;
      int array, aseprite;
   } cases[] = {{&deep, INDEX_DEEP, INDEX_DEEP},
                {&wide, INDEX_BROKEN, INDEX_BROKEN},
                {&anims, 0, 0},
                {&nul, INDEX_BROKEN, INDEX_BROKEN}};
   for (const auto &c : cases) {
      std::vector<INDEX_ENTRY> back;
      std::string image;
      // Only the first 200 characters go into a failure message, as these texts are long.
      EXPECT_EQ(json_array_parse(*c.text, &back, &image), c.array) << c.text->substr(0, 200);
      back.clear();
      EXPECT_EQ(aseprite_parse(*c.text, &back, &image), c.aseprite) << c.text->substr(0, 200);
   }
}

} // namespace
