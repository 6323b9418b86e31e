/* index_test.cpp: the index of cuts: both formats as written and as read
 * back, names that need escaping, entries merged with what FILE holds and
 * replaced when a name comes again, dropped entries, and every FILE that
 * must be refused, at start-up or later, left exactly as it was. */
#include "capture/capture.h"
#include "capture/index/index.h"
#include "capture/platform/platform.h"
#include "fixture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace {

using nlohmann::ordered_json;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

bool exists(const std::string &name)
{
   struct stat st;
   return lstat(name.c_str(), &st) == 0;
}

class Index : public PictureTest {
 protected:
   void SetUp() override
   {
      PictureTest::SetUp();
      BITMAP *bmp = create_bitmap(40, 30);
      for (int y = 0; y < bmp->h; y++)
         for (int x = 0; x < bmp->w; x++)
            _putpixel(bmp, x, y, (x * 5 + y * 11) % 256);
      source_use(bmp);
   }
   void TearDown() override
   {
      index_close();
      PictureTest::TearDown();
   }
   /* index_open for meta and the sheet sheet.png; its result. */
   static int open(const char *meta, const char *sheet = "sheet.png")
   {
      return index_open(meta, sheet);
   }
   /* index_open that must fail: its one line on stderr. */
   static std::string refusal(const char *meta)
   {
      CaptureStderr();
      int result = open(meta);
      std::string err = GetCapturedStderr();
      EXPECT_EQ(result, -1) << meta;
      return err;
   }
   /* clip_save, then the index entry of what it wrote, as a run adds it. */
   static int cut(int left, int top, int right, int bottom)
   {
      int result = clip_save(left, top, right, bottom);
      const PICTURE *written = picture_last();
      if (result == 0 && written)
         result = index_add(written->name, written->x, written->y, written->w, written->h);
      return result;
   }
   /* index_add that must fail: what it printed. */
   static std::string failed_add(const char *name)
   {
      CaptureStderr();
      int result = index_add(name, 1, 2, 3, 4);
      std::string err = GetCapturedStderr();
      EXPECT_NE(result, 0) << name;
      return err;
   }
   static ordered_json json_of(const char *path) { return ordered_json::parse(file_text(path)); }
   /* The (name, x, y, w, h) rows of the JSON index at path, in its order. */
   static std::vector<std::string> json_rows(const char *path)
   {
      std::vector<std::string> rows;
      ordered_json doc = json_of(path);
      for (const auto &item : doc["frames"].items()) {
         const ordered_json &f = item.value()["frame"];
         rows.push_back(item.key() + " " + std::to_string(f["x"].get<int>()) + " "
                        + std::to_string(f["y"].get<int>()) + " "
                        + std::to_string(f["w"].get<int>()) + " "
                        + std::to_string(f["h"].get<int>()));
      }
      return rows;
   }
};

const std::vector<std::string> NO_ROWS;

TEST_F(Index, JsonEntryIsTheHashFormUntrimmed)
{
   ASSERT_EQ(open("cuts.json"), 0);
   EXPECT_FALSE(exists("cuts.json")) << "opening writes nothing";
   CaptureStdout();
   ASSERT_EQ(cut(5, 3, 25, 13), 0);
   GetCapturedStdout();
   ASSERT_TRUE(picture_is("res0.bmp", 5, 3, 25, 13));
   ordered_json want = ordered_json::parse(R"({
      "frames": {"res0.bmp": {"frame": {"x": 5, "y": 3, "w": 21, "h": 11},
                              "rotated": false, "trimmed": false,
                              "spriteSourceSize": {"x": 0, "y": 0, "w": 21, "h": 11},
                              "sourceSize": {"w": 21, "h": 11}}},
      "meta": {"app": "pluk", "version": ")" PLUK_TEST_VERSION R"(", "image": "sheet.png",
               "format": "I8", "size": {"w": 40, "h": 30}, "scale": "1"}})");
   ordered_json got = json_of("cuts.json");
   EXPECT_EQ(got, want) << got.dump(1);
   /* key order matters to readers that stream it */
   EXPECT_EQ(got.dump(), want.dump());
}

TEST_F(Index, CsvHasItsHeaderAndOneRowAPicture)
{
   ASSERT_EQ(open("cuts.CSV"), 0);
   ASSERT_EQ(index_add("res0.bmp", 5, 3, 21, 11), 0);
   ASSERT_EQ(index_add("res1.bmp", 0, 0, 40, 30), 0);
   EXPECT_EQ(file_text("cuts.CSV"), "name,x,y,w,h\nres0.bmp,5,3,21,11\nres1.bmp,0,0,40,30\n");
}

TEST_F(Index, ACutOfAPictureWrittenBeforeNamesItInBothFormats)
{
   /* CSV gains a sixth column once an entry has one, and keeps it when read
    * back and added to */
   ASSERT_EQ(open("cuts.csv"), 0);
   ASSERT_EQ(index_add("a.png", 5, 3, 21, 11), 0);
   EXPECT_EQ(file_text("cuts.csv"), "name,x,y,w,h\na.png,5,3,21,11\n");
   INDEX_CUT dup;
   dup.same = "a.png";
   ASSERT_EQ(index_add_cut("b,1.png", 30, 3, 21, 11, dup), 0);
   index_close();
   ASSERT_EQ(open("cuts.csv"), 0);
   ASSERT_EQ(index_add("c.png", 0, 0, 1, 1), 0);
   EXPECT_EQ(file_text("cuts.csv"), "name,x,y,w,h,duplicateOf\na.png,5,3,21,11,\n\"b,1.png\",30,3,"
                                    "21,11,a.png\nc.png,0,0,1,1,\n");
   /* a sixth column of another name is no index of cuts */
   index_close();
   make_file("bad.csv", "name,x,y,w,h,other\na.png,5,3,21,11,\n");
   EXPECT_EQ(refusal("bad.csv"), "Not an index of cuts: bad.csv\n");
   /* JSON: "duplicateOf" in the entry, kept when read back */
   ASSERT_EQ(open("cuts.json"), 0);
   ASSERT_EQ(index_add("a.png", 5, 3, 21, 11), 0);
   ASSERT_EQ(index_add_cut("b.png", 30, 3, 21, 11, dup), 0);
   index_close();
   ASSERT_EQ(open("cuts.json"), 0);
   ASSERT_EQ(index_add("c.png", 0, 0, 1, 1), 0);
   ordered_json frames = json_of("cuts.json")["frames"];
   EXPECT_FALSE(frames["a.png"].contains("duplicateOf"));
   EXPECT_EQ(frames["b.png"]["duplicateOf"], "a.png");
   EXPECT_EQ(frames["b.png"]["frame"]["x"], 30);
   EXPECT_FALSE(frames["c.png"].contains("duplicateOf"));
}

TEST_F(Index, ImageIsTheSheetFromTheIndexFolder)
{
   ASSERT_EQ(mkdir("out", 0777), 0);
   ASSERT_EQ(mkdir("sheets", 0777), 0);
   const struct {
      const char *meta, *sheet, *image;
   } cases[] = {
       {"cuts.json", "sheet.png", "sheet.png"},
       {"out/cuts.json", "sheet.png", "../sheet.png"},
       {"out/cuts.json", "./sheets/../sheets/a b#.png", "../sheets/a b#.png"},
       {"./cuts.json", "out/s.pcx", "out/s.pcx"},
   };
   for (const auto &c : cases) {
      ASSERT_EQ(open(c.meta, c.sheet), 0) << c.meta;
      ASSERT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0);
      EXPECT_EQ(json_of(c.meta)["meta"]["image"], c.image) << c.meta << " " << c.sheet;
      /* the next run over the same sheet, written another way, takes it */
      EXPECT_EQ(open(c.meta, (std::string(dir) + "/" + c.sheet).c_str()), 0) << c.sheet;
      unlink(c.meta);
   }
}

/* Names hold whatever a prefix may hold; each format keeps them exactly. */
/* In the style a run asks: the format named whatever the extension, an
 * atlas image in place of the sheet, each entry's pivot, animation and
 * duplicate; an index of the atlas is another sheet's for a run without. */
TEST_F(Index, StyleNamesTheFormatTheAtlasAndWhatEachEntryHolds)
{
   INDEX_STYLE style;
   style.format = "json-array";
   style.image = "art/atlas.png";
   style.pivot = 1;
   style.px = 0.5;
   style.py = 1;
   mkdir("art", 0700);
   ASSERT_EQ(index_open_as("art/cuts.txt", "sheet.png", &style), 0);
   ASSERT_EQ(clip_save(1, 2, 4, 6), 0);
   INDEX_CUT cut;
   cut.anim = "walk";
   cut.same = "res9.bmp";
   ASSERT_EQ(index_keep_cut(picture_last(), cut), 0);
   index_close();
   ordered_json doc = json_of("art/cuts.txt");
   EXPECT_EQ(doc["meta"]["image"], "atlas.png");
   EXPECT_EQ(doc["meta"]["app"], "pluk (texturepacker json-array)");
   ASSERT_EQ(doc["frames"].size(), 1u);
   EXPECT_EQ(doc["frames"][0]["filename"], "res0.bmp");
   EXPECT_EQ(doc["frames"][0]["anchor"].dump(), "{\"x\":0.5,\"y\":1.0}");
   EXPECT_EQ(doc["frames"][0]["duplicateOf"], "res9.bmp");
   EXPECT_EQ(doc["animations"].dump(), "{\"walk\":[\"res0.bmp\"]}");
   CaptureStderr();
   EXPECT_EQ(index_open_as("art/cuts.txt", "sheet.png", NULL), -1);
   EXPECT_EQ(GetCapturedStderr(),
             "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n");
   style = INDEX_STYLE();
   style.format = "json-array";
   CaptureStderr();
   EXPECT_EQ(index_open_as("art/cuts.txt", "sheet.png", &style), -1);
   EXPECT_EQ(GetCapturedStderr(), "Index of another sheet: art/cuts.txt\n");
}

TEST_F(Index, NamesThatNeedEscapingComeBackExactly)
{
   const char *prefixes[] = {"q\"", "a,b", "b\\s", "\"x,\"", "n\nl", "c\r\nr", "t\tu", "\xc3\xa9"};
   for (const char *format : {"cuts.json", "cuts.csv"}) {
      for (const char *prefix : prefixes) {
         fresh_dir();
         strcpy(result_prefix, prefix);
         ASSERT_EQ(open(format), 0) << prefix;
         char name[NAME_SIZE];
         picture_name(name, 0);
         ASSERT_EQ(index_add(name, 1, 2, 3, 4), 0);
         ASSERT_EQ(index_add("plain", 5, 6, 7, 8), 0);
         /* the reader takes back what the writer wrote */
         ASSERT_EQ(open(format), 0) << format << " " << prefix << ":\n" << file_text(format);
         ASSERT_EQ(index_add("last", 1, 1, 1, 1), 0);
         if (format[5] == 'j') {
            EXPECT_EQ(json_rows(format),
                      (std::vector<std::string>{std::string(name) + " 1 2 3 4", "plain 5 6 7 8",
                                                "last 1 1 1 1"}));
         }
         else {
            std::string quoted = "\"";
            for (const char *c = name; *c; c++)
               quoted += *c == '"' ? std::string("\"\"") : std::string(1, *c);
            quoted += "\"";
            int needs = strpbrk(name, "\",\r\n") != NULL;
            EXPECT_EQ(file_text(format), "name,x,y,w,h\n" + (needs ? quoted : std::string(name))
                                             + ",1,2,3,4\nplain,5,6,7,8\nlast,1,1,1,1\n");
         }
      }
   }
}

TEST_F(Index, EntriesAlreadyThereAreKeptAndNewOnesFollow)
{
   make_file("cuts.csv", "name,x,y,w,h\r\nold1.bmp,0,0,1,1\r\n\"o,ld.bmp\",2,2,3,3");
   ASSERT_EQ(open("cuts.csv"), 0);
   ASSERT_EQ(index_add("res0.bmp", 4, 4, 5, 5), 0);
   EXPECT_EQ(file_text("cuts.csv"),
             "name,x,y,w,h\nold1.bmp,0,0,1,1\n\"o,ld.bmp\",2,2,3,3\nres0.bmp,4,4,5,5\n");

   /* a tool's own keys in a JSON entry stay */
   make_file("cuts.json", R"({"frames": {"walk0": {"frame": {"x": 1, "y": 2, "w": 3, "h": 4},
      "pivot": {"x": 0.5, "y": 1}}}, "meta": {"image": "sheet.png", "app": "other"}})");
   ASSERT_EQ(open("cuts.json"), 0);
   ASSERT_EQ(index_add("res0.bmp", 4, 4, 5, 5), 0);
   ordered_json got = json_of("cuts.json");
   EXPECT_EQ(json_rows("cuts.json"),
             (std::vector<std::string>{"walk0 1 2 3 4", "res0.bmp 4 4 5 5"}));
   EXPECT_EQ(got["frames"]["walk0"]["pivot"]["x"], 0.5);
   EXPECT_EQ(got["meta"]["app"], "pluk");
}

TEST_F(Index, AReusedNameIsReplacedAndMovesToTheEnd)
{
   for (const char *format : {"cuts.json", "cuts.csv"}) {
      ASSERT_EQ(open(format), 0);
      ASSERT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0);
      ASSERT_EQ(index_add("res1.bmp", 2, 2, 2, 2), 0);
      ASSERT_EQ(index_add("res0.bmp", 3, 3, 3, 3), 0);
      if (format[5] == 'j')
         EXPECT_EQ(json_rows(format),
                   (std::vector<std::string>{"res1.bmp 2 2 2 2", "res0.bmp 3 3 3 3"}));
      else
         EXPECT_EQ(file_text(format), "name,x,y,w,h\nres1.bmp,2,2,2,2\nres0.bmp,3,3,3,3\n");
   }
}

/* Adds and drops anywhere in the list, each name found where it stands
 * after every earlier change, whether the entries come from this run or
 * from FILE read again after another writer renamed over it. */
TEST_F(Index, AddsAndDropsInTheMiddleKeepEveryOtherEntryInPlace)
{
   const struct {
      const char *what;
      int reread; /* FILE replaced by a copy before every change */
   } runs[] = {{"kept by this run", 0}, {"read again", 1}};
   for (const auto &run : runs) {
      for (const char *format : {"cuts.json", "cuts.csv"}) {
         SCOPED_TRACE(std::string(run.what) + " " + format);
         unlink(format);
         ASSERT_EQ(open(format), 0);
         /* + adds the name with a box of its step's number, - drops it */
         const char *const steps[] = {"+a", "+b", "+c", "+d", "-b", "+a", "-d", "+b", "-c", "+e"};
         int step = 0;
         for (const char *op : steps) {
            if (run.reread && exists(format)) {
               std::string text = file_text(format);
               unlink(format);
               make_file(format, text);
            }
            step++;
            int result =
                op[0] == '+' ? index_add(op + 1, step, step, step, step) : index_drop(op + 1);
            ASSERT_EQ(result, 0) << op;
         }
         if (format[5] == 'j')
            EXPECT_EQ(json_rows(format),
                      (std::vector<std::string>{"a 6 6 6 6", "b 8 8 8 8", "e 10 10 10 10"}));
         else
            EXPECT_EQ(file_text(format), "name,x,y,w,h\na,6,6,6,6\nb,8,8,8,8\ne,10,10,10,10\n");
      }
   }
}

TEST_F(Index, AZeroByteFileIsAnEmptyIndex)
{
   for (const char *format : {"cuts.json", "cuts.csv"}) {
      make_file(format, "");
      ASSERT_EQ(open(format), 0) << format;
      ASSERT_EQ(index_add("res0.bmp", 1, 2, 3, 4), 0);
      if (format[5] == 'j')
         EXPECT_EQ(json_rows(format), (std::vector<std::string>{"res0.bmp 1 2 3 4"}));
      else
         EXPECT_EQ(file_text(format), "name,x,y,w,h\nres0.bmp,1,2,3,4\n");
   }
}

TEST_F(Index, DropTakesOutOneEntryAndWritesNothingForAnAbsentOne)
{
   for (const char *format : {"cuts.json", "cuts.csv"}) {
      ASSERT_EQ(open(format), 0);
      ASSERT_EQ(index_drop("res0.bmp"), 0);
      EXPECT_FALSE(exists(format)) << "nothing to drop, nothing written";
      for (const char *name : {"res0.bmp", "res1.bmp", "res2.bmp"})
         ASSERT_EQ(index_add(name, 1, 1, 1, 1), 0);
      ASSERT_EQ(index_drop("res1.bmp"), 0);
      std::string before = file_text(format);
      ASSERT_EQ(index_drop("res1.bmp"), 0);
      EXPECT_EQ(file_text(format), before);
      if (format[5] == 'j')
         EXPECT_EQ(json_rows(format),
                   (std::vector<std::string>{"res0.bmp 1 1 1 1", "res2.bmp 1 1 1 1"}));
      else
         EXPECT_EQ(before, "name,x,y,w,h\nres0.bmp,1,1,1,1\nres2.bmp,1,1,1,1\n");
   }
}

TEST_F(Index, WithoutMetaOrForAListingNothingIsWritten)
{
   ASSERT_EQ(open(NULL), 0);
   ASSERT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0);
   ASSERT_EQ(open("cuts.json"), 0);
   int next = 0;
   CaptureStdout();
   ASSERT_EQ(batch_list(&next, 0, 0, 3, 3), 0);
   std::string listed = GetCapturedStdout();
   EXPECT_EQ(listed.substr(listed.find(' ')), " 0 0 4 4\n") << listed;
   EXPECT_EQ(entries(), NO_ROWS);
   ASSERT_EQ(index_drop("res0.bmp"), 0); /* a listing left no entry to drop */
}

/* Every FILE that is not a whole index of this sheet, refused at start-up
 * with one line and left byte for byte. */
TEST_F(Index, ForeignOrBrokenFilesAreRefusedAndLeftAlone)
{
   const struct {
      const char *name, *text, *line;
   } cases[] = {
       {"a.json", "{}", "Not an index of cuts: a.json\n"},
       {"a.json", "{\"frames\": {}}", "Not an index of cuts: a.json\n"},
       {"a.json", "{\"meta\": {\"image\": \"sheet.png\"}}", "Not an index of cuts: a.json\n"},
       {"a.json", "[1, 2]", "Not an index of cuts: a.json\n"},
       {"a.json", "{\"frames\": [], \"meta\": {\"image\": \"sheet.png\"}}",
        "Not an index of cuts: a.json\n"},
       {"a.json", "{\"frames\": {}, \"meta\": {}}", "Not an index of cuts: a.json\n"},
       {"a.json",
        "{\"frames\": {\"r\": {\"frame\": {\"x\": 1, \"y\": 1, \"w\": 1}}}, \"meta\": {\"image\": "
        "\"sheet.png\"}}",
        "Not an index of cuts: a.json\n"},
       {"a.json",
        "{\"frames\": {\"r\": {\"frame\": {\"x\": -1, \"y\": 1, \"w\": 1, \"h\": 1}}}, \"meta\": "
        "{\"image\": \"sheet.png\"}}",
        "Not an index of cuts: a.json\n"},
       {"a.json",
        "{\"frames\": {\"r\": {\"frame\": {\"x\": 1, \"y\": 1, \"w\": \"2\", \"h\": 1}}}, "
        "\"meta\": {\"image\": \"sheet.png\"}}",
        "Not an index of cuts: a.json\n"},
       {"a.json", "{\"frames\": {}, \"meta\": {\"image\": \"sheet.png\"}",
        "Not an index of cuts: a.json\n"},
       {"a.json", " ", "Not an index of cuts: a.json\n"},
       {"a.json", "{\"frames\": {}, \"meta\": {\"image\": \"other.png\"}}",
        "Index of another sheet: a.json\n"},
       {"a.json", "{\"frames\": {}, \"meta\": {\"image\": \"../sheet.png\"}}",
        "Index of another sheet: a.json\n"},
       {"a.csv", "name,x,y,w\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "Name,x,y,w,h\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "res0.bmp,1,2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr,1,2,3\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr,1,2,3,4,5\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr,1,-2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr,1,2,0,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr,1, 2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\n\"r,1,2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr\"s,1,2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\n\nr,1,2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\nr,1,2,3,4\nr,5,6,7,8\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\n,1,2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.csv", "name,x,y,w,h\rr,1,2,3,4\n", "Not an index of cuts: a.csv\n"},
       {"a.txt", "", "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"},
       {"a.jsonl", "", "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"},
       {"json", "", "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"},
       {".json/a", "", "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"},
       {"nofolder/a.json", NULL, "No folder for the index: nofolder/a.json\n"},
       {".", NULL, "Option --meta needs a file ending in .json, .csv, .atlas or .tres\n"},
   };
   for (const auto &c : cases) {
      fresh_dir();
      if (c.text)
         make_file(c.name, c.text);
      std::vector<std::string> before = entries();
      EXPECT_EQ(refusal(c.name), c.line) << c.name << ": " << (c.text ? c.text : "");
      EXPECT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0) << "a refused index is no index";
      EXPECT_EQ(entries(), before);
      if (c.text) {
         EXPECT_EQ(file_text(c.name), c.text);
      }
   }
}

TEST_F(Index, UnreadableIndexIsRefused)
{
   ASSERT_EQ(mkdir("a.json", 0777), 0);
   EXPECT_EQ(refusal("a.json"), "Could not read index: a.json\n");
}

TEST_F(Index, NamesAJsonIndexCannotHoldAreRefused)
{
   strcpy(result_prefix, "\xff");
   EXPECT_EQ(refusal("a.json"), "Names and paths in a JSON index must be UTF-8: a.json\n");
   EXPECT_EQ(open("a.csv"), 0) << "CSV holds any byte";
   EXPECT_EQ(entries(), NO_ROWS);
}

/* FILE changed under a running pluk into something it must not write over:
 * the run ends and FILE stays as the other writer left it. */
TEST_F(Index, AFileSpoiledMidRunEndsTheRunAndStays)
{
   const struct {
      const char *name, *text;
   } cases[] = {
       {"a.json", "{\"frames\": {}}"},
       {"a.json", "{\"frames\": {}, \"meta\": {\"image\": \"other.png\"}}"},
       {"a.json", "not json"},
       {"a.csv", "name;x;y;w;h\n"},
   };
   for (const auto &c : cases) {
      fresh_dir();
      ASSERT_EQ(open(c.name), 0);
      ASSERT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0);
      make_file(c.name, c.text);
      EXPECT_EQ(failed_add("res1.bmp"), "Could not write index\n") << c.text;
      CaptureStderr();
      EXPECT_NE(index_drop("res0.bmp"), 0);
      EXPECT_EQ(GetCapturedStderr(), "Could not write index\n");
      EXPECT_EQ(file_text(c.name), c.text);
      /* nothing but the index and its lock: no temporary file is left */
      EXPECT_EQ(entries(), (std::vector<std::string>{"." + std::string(c.name) + ".lock", c.name}));
   }
}

/* The picture is written before its entry; when the entry cannot be, the
 * picture stays and the status says so. */
TEST_F(Index, APictureWhoseEntryFailsStays)
{
   ASSERT_EQ(open("a.json"), 0);
   make_file("a.json", "{}");
   CaptureStdout();
   CaptureStderr();
   EXPECT_NE(cut(5, 3, 25, 13), 0);
   EXPECT_EQ(GetCapturedStderr(), "Could not write index\n");
   EXPECT_EQ(GetCapturedStdout(), "Wrote: res0.bmp\n");
   EXPECT_TRUE(picture_is("res0.bmp", 5, 3, 25, 13));
   EXPECT_EQ(file_text("a.json"), "{}");
}

TEST_F(Index, ARewriteKeepsTheFilePermissions)
{
   mode_t mask = umask(022);
   ASSERT_EQ(open("a.csv"), 0);
   ASSERT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0);
   struct stat st;
   ASSERT_EQ(stat("a.csv", &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0644u) << "a new index is readable by all, as a created file is";
   ASSERT_EQ(chmod("a.csv", 0640), 0);
   ASSERT_EQ(index_add("res1.bmp", 1, 1, 1, 1), 0);
   ASSERT_EQ(stat("a.csv", &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
   umask(mask);
}

/* While another process holds the lock, a rewrite waits for it, then merges
 * what that process wrote meanwhile. */
TEST_F(Index, ARewriteWaitsForTheLockAndMergesWhatWasWritten)
{
   ASSERT_EQ(open("a.csv"), 0);
   ASSERT_EQ(index_add("res0.bmp", 1, 1, 1, 1), 0);
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      int fd;
      if (platform_lock(".a.csv.lock", &fd) != 0)
         _exit(1);
      char go = 1;
      if (write(ready[1], &go, 1) != 1)
         _exit(1);
      usleep(300 * 1000);
      std::string text = file_text("a.csv") + "other0.bmp,2,2,2,2\n";
      _exit(platform_replace("a.csv", text.data(), text.size()) ? 1 : 0);
   }
   char go;
   ASSERT_EQ(read(ready[0], &go, 1), 1);
   ASSERT_EQ(index_add("res1.bmp", 3, 3, 3, 3), 0);
   int status;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_EQ(file_text("a.csv"),
             "name,x,y,w,h\nres0.bmp,1,1,1,1\nother0.bmp,2,2,2,2\nres1.bmp,3,3,3,3\n");
   close(ready[0]);
   close(ready[1]);
}

TEST_F(Index, AReplaceThatCannotWriteLeavesTheOldFile)
{
   make_file("a.csv", "old");
   EXPECT_EQ(platform_replace("missing/a.csv", "new", 3), ENOENT);
   ASSERT_EQ(mkdir("ro", 0555), 0);
   if (geteuid() != 0) {
      EXPECT_EQ(platform_replace("ro/a.csv", "new", 3), EACCES);
      EXPECT_EQ(entries("ro"), NO_ROWS);
   }
   ASSERT_EQ(platform_replace("a.csv", "new", 3), 0);
   EXPECT_EQ(file_text("a.csv"), "new");
   EXPECT_EQ(entries(), (std::vector<std::string>{"a.csv", "ro"}));
}

} // namespace
