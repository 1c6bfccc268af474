/*
 * Writes log trees to temporary folders as binary and JSON files and checks both the bytes and the
 * trees read back. TSampleTree supplies a nested tree; dump and items_of turn a tree into strings,
 * so that a saved tree can still be compared after it is gone. frames_of reads a binary log frame
 * by frame, which lets the tests check the frame order and cut a file at a chosen place. The table
 * tests walk their cases in one loop over one shared folder, so files of earlier cases are still
 * there for later ones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/text/format.h"
#include "core/platform/monotonic_clock.h"
#include "core/log/log_objects_classes.h"
#include "log_test_support.h"
#include "support/temp_dir.h"

namespace zuv {
namespace {

using json = nlohmann::ordered_json;
using K = Tlog_kind;
using testing::log_args;
using testing::TempDir;

// The text goes in before the event is attached; the "e again" event of TSampleTree takes these
// steps the other way round on purpose. The returned pointer is the event now in the tree, so
// callers can go on changing it there.
ILogEventPtr add(const ILogGroupPtr& g, K kind, const std::string& text) {
  auto e = TLogEvent::CreateOrphan(kind, 0);
  e->AddLogText(text);
  g->item_add(e, true);
  return e;
}

ILogGroupPtr add_group(const ILogGroupPtr& g, const std::string& id) {
  auto sub = TLogGroup::Create(id);
  g->item_add(sub, true);
  return sub;
}

// root: a, G1, b, G2        G1: c, G3        G3: d        G2: e, e again
// with a context, a repeat count, a checked line, a formatted line and a
// file reference along the way.
struct TSampleTree {
  ILogRootPtr root = new_log_root();
  // Frames carry uids only; this map turns them back into the short names used in the expected
  // lists.
  std::map<uint32_t, std::string> names;
  TSampleTree() {
    // Hands the event back, so that naming can be wrapped around its creation and further calls
    // chained on the result, as is done for d.
    auto name = [this](const ILogEventPtr& e, const std::string& n) {
      names[e->Getuid()] = n;
      return e;
    };
    names[root->Getuid()] = "root";
    ILogContextPtr task;
    // The context comes back through task, which is null until this call; the next line already
    // needs it.
    root->Getcontext_dictionary()->find(std::string("task 7"), task, true);
    task->Setprefix("[7] ");
    name(add(root, K::LK_INFO, "a"), "a");
    const ILogGroupPtr g1 = add_group(root, "G1");
    name(g1, "G1");
    const ILogEventPtr b = name(add(root, K::LK_WARNING, "b"), "b");
    b->AddLogText("checked", true);
    // The last ticks lie 2,000,000,000 above the first, so the dump shows two different values and
    // a reader that loses or swaps one of them is noticed.
    b->set_repeat(3, b->Getticks() + 2'000'000'000);
    b->Setcontext(task);
    const ILogGroupPtr g2 = add_group(root, "G2");
    g2->Setheader("header of G2");
    name(g2, "G2");
    const ILogEventPtr c = name(add(g1, K::LK_ERROR, "c"), "c");
    // Adds a second line to c, "25 frames of clip", from a format and its arguments, while the
    // other lines of the tree are plain text.
    c->AddLogText("%d frames of %s", log_args(25, std::string("clip")).args());
    const ILogGroupPtr g3 = add_group(g1, "G3");
    name(g3, "G3");
    name(add(g3, K::LK_DEBUG, "d"), "d")->Setfile_uri("/tmp/d.mkv");
    name(add(g2, K::LK_VERYVERBOSE, "e"), "e");
    // The same line again, attached before it was written: a separate event
    // that a reader must not merge into the first as a repeat.
    auto again = TLogEvent::CreateOrphan(K::LK_VERYVERBOSE, 0);
    g2->item_add(again, true);
    again->AddLogText("e");
    name(again, "e again");
  }
};

// Everything the tree shows of each item, depth first; the parent of each
// is checked on the way.
std::string dump(const ILogGroupPtr& g, int depth = 0) {
  // The group passed in is not printed itself, only what is below it, so the uid and header of a
  // root are not part of the comparison. The depth parameter only sets the indent; the depth each
  // item reports is printed separately.
  std::string out;
  for (const ILogEventPtr& e : g->Getchild_list()) {
    const ILogContextPtr context = e->Getcontext();
    // The time is printed as its raw 64 bits, so two dumps agree only when the times are equal to
    // the last bit. Decimal output could round a small difference away.
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + log_kind_caption(e->Getlog_type()) + " uid " +
           std::to_string(e->Getuid()) + " when " + std::to_string(std::bit_cast<uint64_t>(e->Getwhen())) +
           " ticks " + std::to_string(e->Getticks()) + "-" + std::to_string(e->Getlast_ticks()) + " repeat " +
           std::to_string(e->Getrepeat_count()) + " context " + (context ? context->Getname() : "-") +
           (context ? context->Getprefix() : "") + " file " + e->Getfile_uri() + " depth " +
           std::to_string(e->Getdepth()) + (log_same_object(e->Getparent(), g) ? "" : " BAD PARENT") + " [" +
           e->Gettext() + "]\n";
    // A group gets an extra line with its id and header, and its children follow directly, before
    // the next sibling.
    if (auto sub = std::dynamic_pointer_cast<ILogGroup>(e))
      out += "  group " + sub->Getgroup_id() + " header " + sub->Getheader() + "\n" + dump(sub, depth + 1);
  }
  return out;
}

// One frame of a binary log. The offset is where its header starts, counted from the start of the
// file. The uid fields stay 0 for frames that frames_of does not load, such as categories.
struct TFrameAt {
  int64_t offset = 0;
  uint32_t block_id = 0;
  uint32_t uid = 0;          // events, groups, roots and contexts
  uint32_t parent_uid = 0;   // events and groups
};

std::vector<TFrameAt> frames_of(const std::string& bytes) {
  std::vector<TFrameAt> frames;
  TMemoryStream s(bytes);
  // Frames start right after the 16 bytes of the signature.
  s.SetPosition(16);
  TMemoryStream body;
  TBinLogHeader h;
  // Each successful call leaves the stream behind the frame and the content in body. A failed call
  // puts the stream back to the start of the frame, so the position check after the loop tells a
  // clean end from a damaged or incomplete frame.
  while (h.load_from_stream(s, body)) {
    TFrameAt f{h._header_offset, h.block_id};
    ILogEventPtr event;
    ILogGroupPtr group;
    ILogRootPtr root;
    ILogContextPtr context;
    // A Load of the wrong class returns false, leaves its pointer null and does not move body, so
    // the classes can be tried one after another on the same frame, and only the matching pointer
    // is set.
    if (TLogEvent::Load(h, &body, event) || TLogGroup::Load(h, &body, group) || TLogRoot::Load(h, &body, root)) {
      // The parent uid is read through the class TLogEvent, so whichever of the three pointers was
      // filled is cast to it.
      auto* loaded = dynamic_cast<TLogEvent*>(event ? event.get() : group ? static_cast<ILogEvent*>(group.get())
                                                                          : root.get());
      f.uid = loaded->Getuid();
      f.parent_uid = loaded->Getparent_group_uid();
    } else if (TLogContext::Load(h, &body, context)) {
      f.uid = context->Getuid();
    }
    frames.push_back(f);
  }
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), s.Position()) << "every frame checks";
  return frames;
}

std::vector<uint32_t> uids_of(const ILogGroupPtr& g) {  // in selection order
  std::vector<uint32_t> uids;
  for (const ILogEventPtr& e : g->select({}, nullptr, false)) uids.push_back(e->Getuid());
  return uids;
}

// Saves in the binary format and returns the bytes of the file. A failed save is reported without
// stopping the test, since the ASSERT macros cannot be used in a function that returns a value.
std::string saved(const ILogRootPtr& root, const TempDir& dir, const std::string& name) {
  EXPECT_TRUE(root->SaveToFile(dir / name, true).ok());
  return dir.read(name);
}

// Checks the order of a binary log: signature, root, the items of the tree, contexts, categories.
TEST(LogFiles, BinaryLogLayout) {
  TSampleTree t;
  TempDir dir;
  const std::string bytes = saved(t.root, dir, "run.binlog");
  ASSERT_EQ("ZUV BINLOG FMT01", bytes.substr(0, 16));
  const std::vector<TFrameAt> frames = frames_of(bytes);

  std::vector<std::string> order;
  std::map<uint32_t, int64_t> offset_of;
  size_t i = 0;
  // Stops at the first context frame and leaves i there for the checks below the loop. The frames
  // before it are the root and its items.
  for (; i < frames.size() && frames[i].block_id != kTypeId_TLogContext; ++i) {
    // An unknown uid becomes "?", which then shows up in the comparison of the whole order.
    order.push_back(t.names.count(frames[i].uid) ? t.names[frames[i].uid] : "?");
    offset_of[frames[i].uid] = frames[i].offset;
    // A reader can attach an item at once only if its group was read before, so the parent uid
    // must already have been seen. The root is exempt because it has no group in the file.
    if (frames[i].block_id != kTypeId_TLogRoot) {
      ASSERT_TRUE(offset_of.count(frames[i].parent_uid)) << order.back() << ": its group comes first";
    }
  }
  // The direct children of a group are written together, then its subgroups are finished one by
  // one. So c and G3 follow G2, and d, which is inside G3, comes before e, which is inside G2; a
  // purely level-by-level order would put d last.
  EXPECT_EQ((std::vector<std::string>{"root", "a", "G1", "b", "G2", "c", "G3", "d", "e", "e again"}), order);
  // Stops the test here if no context frame was found, because frames[i] would be out of range.
  ASSERT_LT(i, frames.size());
  EXPECT_EQ(t.root->Getcontext_dictionary()->GetToArray().at(0)->Getuid(), frames[i].uid);
  // Steps over the one context first; a second context frame would fail here as well.
  for (++i; i < frames.size(); ++i) EXPECT_EQ(kTypeId_TLogCategory, frames[i].block_id);
}

// The target path uses the plain file as if it were a folder, so creating the log must fail in
// both formats. The failure has to come back as a result, with the plain file unchanged and no
// partial file beside it.
TEST(LogFiles, SaveWhereNoFileCanBeMade) {
  TSampleTree t;
  TempDir dir;
  const std::string file = dir.write("plain", "not a folder");
  for (bool binary : {true, false}) {
    EXPECT_FALSE(t.root->SaveToFile(file + "/run.binlog", binary).ok()) << binary;
    EXPECT_EQ(std::vector<std::string>{"plain"}, testing::folder_names(dir.path())) << "nothing left behind";
    EXPECT_EQ("not a folder", dir.read("plain"));
  }
}

// The items of the tree in selection order: by uid, or as kind and text
// (items read from a text log get new uids).
std::vector<std::string> items_of(const ILogGroupPtr& g, bool by_uid) {
  // In the second form an item reads like "Info:first", and a group without text like "Group:".
  std::vector<std::string> items;
  for (const ILogEventPtr& e : g->select({}, nullptr, false))
    items.push_back(by_uid ? std::to_string(e->Getuid()) : log_kind_caption(e->Getlog_type()) + ":" + e->Gettext());
  return items;
}
// Gives known uids the same form as items_of by uid, for a case that builds its file by hand.
std::vector<std::string> uid_items(const std::vector<uint32_t>& uids) {
  std::vector<std::string> items;
  for (uint32_t uid : uids) items.push_back(std::to_string(uid));
  return items;
}

// Each make writes one file and returns its path; the loop then loads it into a fresh root. The
// trees built inside make no longer exist by then, so the expectations are kept as strings. A case
// that leaves picture empty is compared by its items only. The file names must differ, since
// twice.binlog is loaded again after the loop.
TEST(LogFiles, LoadingLogFiles) {
  TempDir dir;
  struct Case {
    const char* what;
    bool by_uid;
    // Writes the file; the items the loaded tree must hold, and the full
    // picture of the tree when it must be the saved one.
    std::function<std::string(std::vector<std::string>& items, std::string& picture)> make;
  };
  const Case cases[] = {
      {"a saved tree: the same tree", true,
       [&](std::vector<std::string>& items, std::string& picture) {
         TSampleTree t;
         saved(t.root, dir, "whole.binlog");
         items = items_of(t.root, true);
         picture = dump(t.root);
         return dir / "whole.binlog";
       }},
      {"cut in the middle of a frame: every complete frame before it", true,
       [&](std::vector<std::string>& items, std::string&) {
         TSampleTree t;
         const std::string bytes = saved(t.root, dir, "cut.binlog");
         const std::vector<TFrameAt> frames = frames_of(bytes);
         const TFrameAt& g3 = frames.at(6);  // root a G1 b G2 c G3 ...
         EXPECT_EQ(t.names[g3.uid], "G3");
         // Frame 0 is the root, which is not an item of its own tree. Frames 1 to 5 are a, G1, b,
         // G2 and c, and selection has the same order as the file: the children of the root first,
         // then the content of G1.
         for (size_t i = 1; i < 6; ++i) items.push_back(std::to_string(frames[i].uid));
         // Keeps 21 bytes of the frame of G3: its whole header of 16 bytes and 5 bytes of the
         // body. The reader thus finds a complete header whose body is cut short.
         return dir.write("cut.binlog", bytes.substr(0, static_cast<size_t>(g3.offset) + 21));
       }},
      {"two frames of one uid: the second updates the first", true,
       [&](std::vector<std::string>& items, std::string&) {
         auto root = new_log_root();
         auto e = std::dynamic_pointer_cast<TLogEvent>(add(root, K::LK_INFO, "old"));
         TMemoryStream s;
         // The file is put together by hand, as signature, root, event and the same event once
         // more, because a normal save writes an item once. Between the two writes the text, kind
         // and repeat count change, but the uid stays.
         s.Write(kBinLogSignature.data(), 16);
         root->save_to_stream(s, true);
         e->save_to_stream(s, true);
         e->setTextRemoveIndent("new");
         e->Setlog_type(K::LK_ERROR);
         e->set_repeat(2, e->Getticks() + 1000);
         e->save_to_stream(s, true);
         // The uid is expected once; a reader that appended the second frame as a new item would
         // give two.
         items = uid_items({e->Getuid()});
         return dir.write("twice.binlog", s.AsBytes());
       }},
      {"a short save over a longer old file: only the new frames", true,
       [&](std::vector<std::string>& items, std::string& picture) {
         TSampleTree long_tree;
         saved(long_tree.root, dir, "over.binlog");
         auto short_root = new_log_root();
         add(short_root, K::LK_INFO, "only this");
         const std::string fresh = saved(short_root, dir, "fresh.binlog");
         // The file already holds the longer sample tree. Equal bytes show that nothing of its
         // tail remains after the short log, and that saving an unchanged tree twice gives the
         // same file.
         EXPECT_EQ(fresh, saved(short_root, dir, "over.binlog"));
         items = items_of(short_root, true);
         picture = dump(short_root);
         return dir / "over.binlog";
       }},
      {"no signature: a text log", false,
       [&](std::vector<std::string>& items, std::string&) {
         // The text "first" starts 16 characters after the start of its kind, "inside" 20
         // characters after; the difference is the group_indent of 4. That indent marks the
         // nesting and must not turn up in the text of the loaded event.
         items = {"Info:first", "Group:", "Warning:inside"};
         return dir.write("app.20240131.103000.250.log",
                          ":std_log=app.20240131.103000.250.log\n:most_recent=last\n"
                          ":event_header={time} {type}\n:LongTimeFormat=hh:nn:ss.zzz\n:group_indent=4\n\n"
                          "10:30:00.251 Info            first\n"
                          "10:30:00.252 Group           \n"
                          "10:30:00.253 Warning             inside\n");
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    std::string picture;
    const std::string path = c.make(items, picture);
    auto loaded = new_log_root();
    // The format is not passed in: the same call has to recognize binary and text logs from the
    // content of the file.
    ASSERT_TRUE(loaded->LoadFromFile(path)) << c.what;
    EXPECT_EQ(items, items_of(loaded, c.by_uid)) << c.what;
    if (!picture.empty()) {
      EXPECT_EQ(picture, dump(loaded)) << c.what;
    }
  }

  // The updated copy: its members, still in its place.
  auto loaded = new_log_root();
  ASSERT_TRUE(loaded->LoadFromFile(dir / "twice.binlog"));
  // The event is still the first child, so the second frame changed it where it was.
  const ILogEventPtr e = loaded->getchild(0);
  EXPECT_EQ("new", e->Gettext());
  EXPECT_EQ(K::LK_ERROR, e->Getlog_type());
  EXPECT_EQ(2u, e->Getrepeat_count());
  EXPECT_EQ(1, e->Getdepth());
}

// A signature with no frame behind it is refused. The stream must return to where the call began,
// here 3 and not 0, so that another reader can start from the same place. The root passed in is
// not kept on this failure: the pointer comes back null.
TEST(LogFiles, SignatureAloneIsNoLog) {
  TMemoryStream s(std::string("abc") + std::string(kBinLogSignature));
  s.SetPosition(3);
  ILogRootPtr root = new_log_root();
  EXPECT_FALSE(load_binary_log(s, root));
  EXPECT_EQ(nullptr, root);
  EXPECT_EQ(3, s.Position());

  // These are 15 characters, one fewer than the signature has, so the comparison cannot even be
  // completed, and the position is still restored.
  TMemoryStream text("ZUV BINLOG FMT0");  // shorter than the signature
  EXPECT_FALSE(load_binary_log(text, root));
  EXPECT_EQ(0, text.Position());
}

// The group takes over the content and the id of the root in the file but stays where it is in its
// own tree. Its path therefore changes from "root.shelf" to "root.root", while its parent remains
// top.
TEST(LogFiles, LoadingIntoAGroupKeepsItsPlace) {
  TSampleTree t;
  TempDir dir;
  saved(t.root, dir, "run.binlog");
  auto top = new_log_root();
  const ILogGroupPtr shelf = add_group(top, "shelf");
  ASSERT_TRUE(shelf->LoadFromFile(dir / "run.binlog"));
  EXPECT_EQ(top, shelf->Getparent());
  EXPECT_EQ("root.root", shelf->Getpath()) << "the group takes the file root's id";
  // Items of a binary log keep their uids when loaded, and their order too.
  EXPECT_EQ(uids_of(t.root), uids_of(shelf));
  // One level deeper than in the saved tree, where the same item was directly below the root at
  // depth 1.
  EXPECT_EQ(2, shelf->getchild(0)->Getdepth());

  // A missing file is reported by the return value.
  EXPECT_FALSE(top->LoadFromFile(dir / "missing.binlog"));
}

// The objects of a JSON log file: UTF-16LE without a byte-order mark,
// compact, back to back.
std::vector<json> json_objects(const std::string& bytes, std::string& text) {
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_NE("\xFF\xFE", bytes.substr(0, 2)) << "no byte-order mark";
  EXPECT_EQ(0u, bytes.size() % 2);
  std::u16string units;
  // Joins two bytes to a unit, low byte first. The casts to uint8_t matter where char is signed:
  // "é" is stored as E9 00, and a sign-extended E9 would fill the high byte with ones.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  text = utf16_to_utf8(units);
  EXPECT_EQ(std::string::npos, text.find('\n')) << "compact";
  std::istringstream in(text);
  std::vector<json> objects;
  // Each extraction reads one object and stops behind its closing brace, so the next one can
  // follow without a separator. Reaching the end of the stream afterwards shows that nothing was
  // left over.
  json O;
  while (in >> std::ws && in.peek() != EOF && (in >> O)) objects.push_back(O);
  EXPECT_TRUE(in.eof()) << "only whole objects: " << text;
  return objects;
}

TEST(LogFiles, JsonLogFiles) {
  TempDir dir;
  struct Case {
    const char* what;
    std::shared_ptr<TLogGroup> saved;
    // The class of each object, in order.
    std::vector<std::string> classes;
    // The global categories (the running program's) follow.
    bool categories;
  };
  auto group = TLogGroup::Create("engine");
  // The check mark, U+2713, needs both bytes of its unit, so a swapped byte order would change it.
  // The search further down also fails if the writer escapes these characters.
  add(group, K::LK_INFO, "Déjà vu ✓");
  auto root = new_log_root();
  root->Setheader("");
  add(root, K::LK_WARNING, "Déjà vu ✓");
  ILogContextPtr task;
  root->Getcontext_dictionary()->find(std::string("task 7"), task, true);
  const Case cases[] = {
      {"a group with one event child", group, {"TLogGroup", "TLogEvent"}, false},
      {"a root: its group members, then its children and contexts", std::dynamic_pointer_cast<TLogGroup>(root),
       {"TLogRoot", "TLogEvent", "TLogContext"}, true},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (c.classes[0] + ".json");
    ASSERT_TRUE(c.saved->SaveToFile(path, false).ok()) << c.what;
    std::string text;
    const std::vector<json> objects = json_objects(testing::file_bytes(path), text);
    EXPECT_EQ(0u, text.find("{\"" + c.classes[0] + "\":{")) << text;
    // Checked on the raw text, because the parser would accept white space between the objects
    // too.
    EXPECT_NE(std::string::npos, text.find("}{\"TLogEvent\":{")) << "back to back: " << text;
    EXPECT_NE(std::string::npos, text.find("Déjà vu ✓")) << "written as it is: " << text;
    // The number of categories belongs to the running program, so it is asked for here instead of
    // being written into the table.
    const size_t categories = c.categories ? log_category_dictionary()->GetToArray().size() : 0;
    ASSERT_EQ(c.classes.size() + categories, objects.size()) << c.what;
    for (size_t i = 0; i < objects.size(); ++i) {
      // The next line takes the first member, so an empty object has to stop the test before that.
      ASSERT_EQ(1u, objects[i].size()) << c.what << ": one member named after the class";
      const std::string cls = objects[i].begin().key();
      EXPECT_EQ(i < c.classes.size() ? c.classes[i] : "TLogCategory", cls) << c.what << " #" << i;
    }
    const json& top = objects[0].begin().value();
    EXPECT_EQ(c.saved->Getgroup_id(), top["group_id"]) << c.what;
    EXPECT_EQ(c.saved->Getuid(), top["uid"]) << c.what;
    // The file is flat: a child is not nested in its group but names it by uid. In both cases
    // object 1 is the event.
    EXPECT_EQ(c.saved->Getuid(), objects[1]["TLogEvent"]["group_uid"]) << c.what;
  }
}

// The return value is the number of references listed, with missing files counted too: one present
// and one missing file give 2. No reference gives 0 and a target that cannot be written gives -1,
// and neither leaves a file.
TEST(LogFiles, ExternalFileList) {
  TempDir dir;
  const std::string present = dir.write("clé.mkv", "12345");
  ::chmod(present.c_str(), 0640);
  struct Case {
    const char* what;
    std::vector<std::string> uris;  // one event per reference
    std::string target;
    int32_t expected;
  };
  const Case cases[] = {
      {"no reference: nothing written", {}, dir / "none.ext_fileset.json", 0},
      {"a missing file", {dir / "gone.mkv"}, dir / "missing.ext_fileset.json", 1},
      {"a present file and a missing one", {present, dir / "gone.mkv"}, dir / "both.ext_fileset.json", 2},
      {"a folder that is a file", {present}, present + "/list.ext_fileset.json", -1},
  };
  for (const Case& c : cases) {
    auto root = new_log_root();
    // An event without a reference must not appear in the list or in the count.
    add(root, K::LK_INFO, "no file here");
    const ILogGroupPtr g = add_group(root, "task");
    // The events are added in the order of uris, so child i of g belongs to reference i; the check
    // of entry_uid relies on that.
    for (const std::string& uri : c.uris) add(g, K::LK_INFO, "file " + uri)->Setfile_uri(uri);
    // Taken anew for each case, since lists written by earlier cases are still in the folder.
    const std::vector<std::string> before = testing::folder_names(dir.path());
    EXPECT_EQ(c.expected, root->build_external_filelist(c.target)) << c.what;
    if (c.expected <= 0) {
      EXPECT_EQ(before, testing::folder_names(dir.path())) << c.what << ": nothing left behind";
      continue;
    }
    const std::string text = testing::file_bytes(c.target);
    // The name "clé.mkv" has bytes above 0x7F in UTF-8, so it passes only when escaped. With a
    // signed char those bytes would be negative and slip through the comparison.
    for (unsigned char ch : text) ASSERT_LT(ch, 0x80) << c.what << ": escaped " << text;
    // Looks at the raw text because the count is written with a decimal, such as 2.0, which the
    // parsed value would not show as clearly.
    EXPECT_NE(std::string::npos, text.find(zuv::format("\"fileset_size\":%d.0,", c.expected))) << text;
    const json doc = json::parse(text);
    ASSERT_EQ(static_cast<size_t>(c.expected), doc["fileset"].size());
    for (size_t i = 0; i < c.uris.size(); ++i) {
      const json& entry = doc["fileset"][i];
      EXPECT_EQ(c.uris[i], entry["uri"]) << c.what;
      EXPECT_EQ(g->getchild(static_cast<int32_t>(i))->Getuid(), entry["entry_uid"]);
      if (c.uris[i] != present) {
        // Compares the whole entry, so a missing file must have exactly these three members, in
        // this order, and no size, path or times.
        EXPECT_EQ((json{{"entry_uid", entry["entry_uid"]}, {"uri", c.uris[i]}, {"available", false}}), entry);
        continue;
      }
      EXPECT_EQ(true, entry["available"]);
      EXPECT_EQ(5, entry["size"]);
      EXPECT_EQ(present, entry["path"]);
      // The digits are the octal permissions given by chmod above; setting them there makes the
      // result independent of the umask.
      EXPECT_EQ("file,normal,640", entry["attr"]);
      struct stat st {};
      ASSERT_EQ(0, ::stat(present.c_str(), &st));
      const double now = platform::local_date_time_now();
      // The file was made moments ago, so its times must be close to the local time now. The
      // values count days, which makes 1.0 / 24 one hour.
      for (const char* key : {"creation_time", "last_write_time", "last_change_time"}) {
        ASSERT_TRUE(entry[key].is_number_float()) << key;
        EXPECT_NEAR(now, entry[key].get<double>(), 1.0 / 24) << key;
      }
    }
  }
}

}  // namespace
}  // namespace zuv
