/* index_write_test.cpp: how the index of cuts is written: the JSON text laid
 * out exactly as the dump of the whole document, whatever the entries hold
 * and however their names are spelt, read back to the same text; and a
 * batch's held entries, written after the first picture and then at the
 * flush, merged with what another writer put into FILE, or at once when the
 * hold has passed. */
#include "capture/capture.h"
#include "capture/index/entry.h"
#include "capture/index/index.h"
#include "fixture.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

/* The document the entries make, built whole: what the text must dump to. */
std::string json_dump_whole(const std::vector<INDEX_ENTRY> &entries, const INDEX_META &meta)
{
   ordered_json frames = ordered_json::object();
   for (const INDEX_ENTRY &e : entries) {
      ordered_json own = {{"frame", {{"x", e.x}, {"y", e.y}, {"w", e.w}, {"h", e.h}}},
                          {"rotated", false},
                          {"trimmed", false},
                          {"spriteSourceSize", {{"x", 0}, {"y", 0}, {"w", e.w}, {"h", e.h}}},
                          {"sourceSize", {{"w", e.w}, {"h", e.h}}}};
      frames[e.name] = e.json.is_null() ? own : e.json;
   }
   ordered_json about = {
       {"app", "pluk"},  {"version", PLUK_TEST_VERSION},           {"image", meta.image},
       {"format", "I8"}, {"size", {{"w", meta.w}, {"h", meta.h}}}, {"scale", "1"}};
   ordered_json doc = {{"frames", frames}, {"meta", about}};
   return doc.dump(1, '\t') + "\n";
}

TEST(IndexWrite, JsonTextIsTheDumpOfTheWholeDocument)
{
   ordered_json tools = ordered_json::parse(R"({"frame": {"x": 1, "y": 2, "w": 3, "h": 4},
      "pivot": {"x": 0.5, "y": 1e-3}, "tags": ["a\nb", "\"q\"", [], {}], "note": "tab\there"})");
   ordered_json reordered = ordered_json::parse(R"({"rotated": false, "frame":
      {"x": 7, "y": 7, "w": 1, "h": 1}, "trimmed": false, "spriteSourceSize":
      {"x": 0, "y": 0, "w": 1, "h": 1}, "sourceSize": {"w": 1, "h": 1}})");
   const struct {
      const char *what;
      std::vector<INDEX_ENTRY> entries;
   } cases[] = {
       {"no entries", {}},
       {"pluk's own", {{"res0.bmp", 0, 0, 1, 1, nullptr}, {"res1.bmp", 999, 12, 40, 300, nullptr}}},
       {"names to escape",
        {{"q\"uote\\back", 1, 1, 1, 1, nullptr},
         {"ctl\x01\x1f\x7f", 2, 2, 2, 2, nullptr},
         {"caf\xc3\xa9 \xe2\x82\xac", 3, 3, 3, 3, nullptr},
         {"", 4, 4, 4, 4, nullptr}}},
       {"tools' entries among pluk's",
        {{"a", 1, 2, 3, 4, tools}, {"b", 5, 5, 5, 5, nullptr}, {"c", 7, 7, 1, 1, reordered}}},
   };
   INDEX_META meta = {"../sheets/s\"heet.png", 640, 480};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<INDEX_ENTRY> entries = c.entries;
      std::string text = json_text(entries, meta);
      EXPECT_EQ(text, json_dump_whole(c.entries, meta));
      /* read back, pluk's own entries keep no JSON, and the text is the same */
      std::vector<INDEX_ENTRY> read;
      std::string image;
      ASSERT_EQ(json_parse(text, &read, &image), 0);
      EXPECT_EQ(image, meta.image);
      ASSERT_EQ(read.size(), c.entries.size());
      for (size_t i = 0; i < read.size(); i++)
         EXPECT_EQ(read[i].json.is_null(), c.entries[i].json.is_null()) << read[i].name;
      EXPECT_EQ(json_text(read, meta), text);
   }
   std::vector<INDEX_ENTRY> bad = {{"not utf-8 \xff", 1, 1, 1, 1, nullptr}};
   EXPECT_ANY_THROW(json_text(bad, meta));
}

/* Every entry one change away from pluk's own: at each key of each of its
 * objects, the key renamed, dropped or followed by another; each number
 * fractional, signed or another; each false true or null. */
void json_own_departures(const ordered_json &own, std::vector<ordered_json> *out)
{
   const ordered_json::object_t &object = own.get_ref<const ordered_json::object_t &>();
   auto items = object.begin();
   for (size_t i = 0; i < object.size(); i++) {
      ordered_json renamed = ordered_json::object(), dropped = ordered_json::object(),
                   followed = ordered_json::object();
      for (size_t j = 0; j < object.size(); j++) {
         renamed[j == i ? "other" : items[j].first] = items[j].second;
         if (j != i)
            dropped[items[j].first] = items[j].second;
         followed[items[j].first] = items[j].second;
         if (j == i)
            followed["extra"] = 1;
      }
      out->insert(out->end(), {renamed, dropped, followed});
      const ordered_json &v = items[i].second;
      std::vector<ordered_json> values;
      if (v.is_object())
         json_own_departures(v, &values);
      else if (v.is_number())
         values = {v.get<double>(), -v.get<int>() - 1, v.get<int>() + 1};
      else
         values = {true, nullptr};
      for (const ordered_json &value : values) {
         ordered_json changed = own;
         changed[items[i].first] = value;
         out->push_back(changed);
      }
   }
}

TEST(IndexWrite, AnEntryDepartingFromPluksOwnAnywhereIsReadAsTheLibraryReadsIt)
{
   INDEX_META meta = {"sheet.png", 64, 64};
   INDEX_ENTRY own = {"own", 1, 2, 3, 4, nullptr};
   ordered_json made = engine_frame_json(own);
   std::vector<ordered_json> entries;
   json_own_departures(made, &entries);
   std::vector<std::string> texts;
   for (const ordered_json &entry : entries) {
      ordered_json frames = {{"before", made}, {"a", entry}, {"after", made}};
      ordered_json doc = {{"frames", frames}, {"meta", engine_meta_json("pluk", meta)}};
      texts.push_back(doc.dump(1, '\t') + "\n");
   }
   /* keys given twice: the library keeps the first place and the last value */
   const std::string about = engine_meta_json("pluk", meta).dump();
   for (const char *entry :
        {R"({"frame": {"x": 9, "y": 2, "w": 3, "h": 4, "x": 1}, "rotated": false, "trimmed": false,
             "spriteSourceSize": {"x": 0, "y": 0, "w": 3, "h": 4}, "sourceSize": {"w": 3, "h": 4}})",
         R"({"frame": {"x": 1, "y": 2, "w": 3, "h": 4}, "rotated": false, "trimmed": false,
             "spriteSourceSize": {"x": 0, "y": 0, "w": 3, "h": 4}, "sourceSize": {"w": 3, "h": 4},
             "rotated": false})",
         R"({"frame": {"x": 1, "y": 2, "w": 3, "h": 4}})", R"({})"})
      texts.push_back(std::string(R"({"frames": {"before": )") + made.dump() + R"(, "a": )" + entry
                      + R"(, "after": )" + made.dump() + R"(}, "meta": )" + about + "}");
   for (const std::string &text : texts) {
      SCOPED_TRACE(text);
      ordered_json doc = ordered_json::parse(text);
      INDEX_ENTRY probe;
      ordered_json entry = doc["frames"]["a"];
      int broken = engine_frame_read(entry, &probe);
      std::vector<INDEX_ENTRY> read;
      std::string image;
      ASSERT_EQ(json_parse(text, &read, &image), broken ? INDEX_BROKEN : 0);
      if (broken)
         continue;
      ASSERT_EQ(read.size(), 3u);
      EXPECT_EQ(read[1].x, probe.x);
      EXPECT_EQ(read[1].y, probe.y);
      EXPECT_EQ(read[1].w, probe.w);
      EXPECT_EQ(read[1].h, probe.h);
      EXPECT_EQ(json_text(read, meta), doc.dump(1, '\t') + "\n");
   }
}

class IndexHeld : public PictureTest {
 protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      source_use(create_bitmap(40, 30));
   }
   void TearDown() override
   {
      index_close();
      PictureTest::TearDown();
   }
   /* The names FILE holds, in order, for the CSV index cuts.csv. */
   static std::string names()
   {
      std::string text = file_text("cuts.csv"), out;
      for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();) {
         size_t comma = text.find(',', at + 1);
         out += text.substr(at + 1, comma - at - 1) + " ";
         at = text.find('\n', comma);
      }
      return out;
   }
};

TEST_F(IndexHeld, WrittenAfterTheFirstThenAtTheFlush)
{
   make_file("cuts.csv", "name,x,y,w,h\nold,1,1,1,1\n");
   ASSERT_EQ(index_open("cuts.csv", "sheet.png"), 0);
   /* a hold no run of this test outlasts, however loaded the machine */
   index_hold(3600 * 1000L);
   for (const char *name : {"a", "b", "c", "d"}) {
      ASSERT_EQ(index_add(name, 1, 1, 1, 1), 0);
      EXPECT_EQ(names(), "old a ") << "after " << name;
   }
   /* another pluk's entry meanwhile, and a name this run uses again */
   ASSERT_EQ(index_add("a", 2, 2, 2, 2), 0);
   std::string text = file_text("cuts.csv");
   unlink("cuts.csv");
   make_file("cuts.csv", text + "theirs,3,3,3,3\n");
   ASSERT_EQ(index_flush(), 0);
   EXPECT_EQ(names(), "old theirs b c d a ");
   EXPECT_EQ(file_text("cuts.csv").substr(file_text("cuts.csv").rfind("\na,")), "\na,2,2,2,2\n");
   EXPECT_EQ(index_flush(), 0) << "nothing held, nothing to write";
   EXPECT_EQ(names(), "old theirs b c d a ");
}

/* A hold of no time at all writes every entry as it comes, as the screen does. */
TEST_F(IndexHeld, AHoldThatHasPassedWritesAtOnce)
{
   ASSERT_EQ(index_open("cuts.csv", "sheet.png"), 0);
   index_hold(0);
   for (const char *name : {"a", "b"})
      ASSERT_EQ(index_add(name, 1, 1, 1, 1), 0);
   EXPECT_EQ(names(), "a b ");
}

} // namespace
