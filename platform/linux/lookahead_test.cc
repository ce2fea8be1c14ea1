#include "platform/linux/lookahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

// A tree in memory with a page cache, walked the way the disk walks it. Paths are relative to
// the root, "/" between names.
class FakeTree final : public AheadIo {
 public:
  struct Node {
    EntryType type = EntryType::kFile;
    std::uint64_t size = 100;
    bool cached = false;
    bool unlistable = false;
    bool unwanted = false;  // the walk only looks at it, never opens it (its digest is known)
  };
  std::map<std::string, Node> nodes;
  std::vector<std::string> calls;  // "list PATH", "fetch PATH N" (N: bytes asked), "skip PATH"
  std::set<std::string> moved;     // directories moved out of the tree, with all below them

  void Dir(const std::string& path) { nodes[path] = {EntryType::kDirectory}; }
  void File(const std::string& path, std::uint64_t size = 100, bool cached = false) {
    nodes[path] = {EntryType::kFile, size, cached};
  }

  bool List(const std::string& path, std::size_t keep, Listing& listing, bool* cut) override {
    const std::string full = Resolve(path);
    calls.push_back("list " + full);
    auto it = Find(full);
    if (it == nodes.end() || it->second.type != EntryType::kDirectory || it->second.unlistable) {
      return false;
    }
    listing = ListingOf(full);
    *cut = listing.size() > keep;
    listing.KeepFirst(keep);
    return true;
  }

  int probes = 0;
  std::function<void(const std::string& path)> after_fetch;

  Fetched Fetch(const std::string& path, std::uint64_t whole_up_to, std::uint64_t head, bool probe,
                std::uint64_t* asked) override {
    const std::string full = Resolve(path);
    auto it = Find(full);
    if (it == nodes.end() || it->second.type != EntryType::kFile || it->second.size == 0) {
      calls.push_back("skip " + full);
      return Fetched::kSkipped;
    }
    if (it->second.unwanted) {
      calls.push_back("unwanted " + full);
      return Fetched::kUnwanted;
    }
    probes += probe;
    if (probe && it->second.cached) {
      calls.push_back("cached " + full);
      return Fetched::kCached;
    }
    *asked = it->second.size <= whole_up_to ? it->second.size : head;
    calls.push_back("fetch " + full + " " + std::to_string(*asked));
    it->second.cached = true;
    if (after_fetch) after_fetch(full);
    return Fetched::kAsked;
  }

  Listing ListingOf(const std::string& dir) const {
    Listing listing;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (const auto& [path, node] : nodes) {
      if (path.empty() || !path.starts_with(prefix)) continue;
      const std::string name = path.substr(prefix.size());
      if (name.empty() || name.find('/') != std::string::npos) continue;
      listing.Add(name, node.type);
    }
    listing.Sort();
    return listing;
  }

  // Whether path is, or is below, a directory that moved out of the tree.
  bool Moved(const std::string& path) const {
    for (std::size_t at = 0; (at = path.find('/', at)) != std::string::npos; ++at) {
      if (moved.contains(path.substr(0, at))) return true;
    }
    return moved.contains(path);
  }

  // The calls of one kind ("fetch", "list", ...), paths only.
  std::vector<std::string> Calls(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
      if (!call.starts_with(kind + " ")) continue;
      std::string rest = call.substr(kind.size() + 1);
      if (kind == "fetch") rest = rest.substr(0, rest.rfind(' '));
      out.push_back(rest);
    }
    return out;
  }

 private:
  // The node at path in the tree as it is now: none in a directory that moved out.
  std::map<std::string, Node>::iterator Find(const std::string& path) {
    return Moved(path) ? nodes.end() : nodes.find(path);
  }

  // Paths are below the root, each name a name: nothing can lead out of the tree.
  static std::string Resolve(const std::string& path) {
    EXPECT_FALSE(path.empty() || path.starts_with('/') || path.ends_with('/') || path.find("//") != std::string::npos)
        << path;
    EXPECT_FALSE(path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos ||
                 path.ends_with("/.."))
        << "above the root: " << path;
    return path;
  }
};

// Walks a FakeTree as the disk does, telling the look-ahead; `before_open` runs before each
// file is opened, with its path.
class Walker {
 public:
  Walker(FakeTree& tree, LookAhead& ahead) : tree_(tree), ahead_(ahead) {}

  std::function<void(const std::string& path)> before_open;
  std::function<void(const std::string& path)> after_open;
  std::vector<std::string> opened;

  void Walk() {
    levels_.clear();
    stopped_ = false;
    levels_.push_back(tree_.ListingOf(""));
    ahead_.Start(levels_.back());
    WalkDir("");
  }

 private:
  void WalkDir(const std::string& dir) {
    for (std::size_t i = 0; i < levels_.back().size(); ++i) {
      const Listing& listing = levels_.back();
      const std::string path = (dir.empty() ? "" : dir + "/") + std::string(listing.name(i));
      if (listing.type(i) == EntryType::kDirectory) {
        levels_.push_back(tree_.ListingOf(path));
        ahead_.Entering(i, levels_.back());
        WalkDir(path);
        // A directory that is not where it was when the walk leaves it stops the walk.
        if (stopped_ || tree_.Moved(path)) {
          stopped_ = true;
          return;
        }
        ahead_.Leaving();
        levels_.pop_back();
        continue;
      }
      if (listing.type(i) != EntryType::kFile) continue;
      if (const auto it = tree_.nodes.find(path); it != tree_.nodes.end() && it->second.unwanted) continue;
      if (before_open) before_open(path);
      // The file at hand is the walk's, not ahead of it, while the look-ahead asks.
      tree_.calls.push_back("open " + path);
      ahead_.Opening(i);
      opened.push_back(path);
      if (after_open) after_open(path);
      auto it = tree_.nodes.find(path);
      if (it != tree_.nodes.end() && !it->second.cached) {
        ahead_.Missed();
        it->second.cached = true;
      }
    }
  }

  FakeTree& tree_;
  LookAhead& ahead_;
  std::deque<Listing> levels_;
  bool stopped_ = false;
};

// Every file below dir in walk order, as the tree is now.
void WalkOrder(const FakeTree& tree, const std::string& dir, std::vector<std::string>& order) {
  const Listing listing = tree.ListingOf(dir);
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const std::string path = (dir.empty() ? "" : dir + "/") + std::string(listing.name(i));
    if (listing.type(i) == EntryType::kDirectory) WalkOrder(tree, path, order);
    if (listing.type(i) == EntryType::kFile) order.push_back(path);
  }
}

struct Burst {
  std::size_t ahead_before = 0;  // files asked for and not opened yet, as it began
  std::size_t files = 0;
};

// What holds of every run, from the calls in the order they came: each file is asked for
// once, before the walk opens it, in walk order; a file is asked for only while fewer than
// the limits are ahead of the walk. Gives the bursts of asking between two opens.
std::vector<Burst> ExpectInvariants(const FakeTree& tree, const LookAhead::Limits& limits) {
  std::vector<std::string> order;
  WalkOrder(tree, "", order);
  const auto place = [&order](const std::string& path) {
    return static_cast<std::size_t>(std::ranges::find(order, path) - order.begin());
  };
  std::map<std::string, std::uint64_t> ahead;  // asked for, not opened: the bytes asked
  std::set<std::string> asked, opened;
  std::size_t last_place = 0;
  std::vector<Burst> bursts;
  bool in_burst = false;
  for (const std::string& call : tree.calls) {
    if (call.starts_with("open ")) {
      const std::string path = call.substr(5);
      ahead.erase(path);
      opened.insert(path);
      in_burst = false;
      continue;
    }
    if (!call.starts_with("fetch ")) continue;
    const std::string rest = call.substr(6);
    const std::string path = rest.substr(0, rest.rfind(' '));
    const std::uint64_t bytes = std::stoull(rest.substr(rest.rfind(' ') + 1));
    EXPECT_TRUE(asked.insert(path).second) << "asked for twice: " << path;
    EXPECT_FALSE(opened.contains(path)) << "asked for once the walk had it: " << path;
    EXPECT_LT(place(path), order.size()) << "not in the tree: " << path;
    if (asked.size() > 1) {
      EXPECT_GT(place(path), last_place) << "out of walk order: " << path;
    }
    last_place = place(path);
    std::uint64_t bytes_ahead = 0;
    for (const auto& [file, n] : ahead) bytes_ahead += n;
    EXPECT_LT(ahead.size(), limits.files) << "too many files ahead at " << path;
    EXPECT_LT(bytes_ahead, limits.bytes) << "too many bytes ahead at " << path;
    EXPECT_LE(bytes, std::max(limits.file_bytes, limits.whole_file)) << path;
    if (!in_burst) bursts.push_back({ahead.size(), 0});
    in_burst = true;
    ++bursts.back().files;
    ahead[path] = bytes;
  }
  return bursts;
}

// The paths of the calls of one kind, sorted: which files, whatever the order.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
  std::ranges::sort(paths);
  return paths;
}

LookAhead::Limits Small() {
  LookAhead::Limits limits;
  limits.files = 4;
  limits.refill_at = 3;
  limits.bytes = 1 << 20;
  limits.file_bytes = 1000;
  limits.whole_file = 4000;
  limits.dirs = 3;
  limits.early_entries = 5;
  limits.cached_run = 3;
  limits.sure_misses = 1000;
  return limits;
}

// a/f0..f4, b/f0..f4 with b/c/f0..f1, then z.
void Tree(FakeTree& tree, bool cached) {
  for (const char* dir : {"a", "b", "b/c"}) tree.Dir(dir);
  for (int i = 0; i < 5; ++i) {
    tree.File("a/f" + std::to_string(i), 100, cached);
    tree.File("b/f" + std::to_string(i), 100, cached);
  }
  tree.File("b/c/f0", 100, cached);
  tree.File("b/c/f1", 100, cached);
  tree.File("z", 100, cached);
}

TEST(LookAhead, NothingOnAWarmTree) {
  FakeTree tree;
  Tree(tree, /*cached=*/true);
  LookAhead ahead(tree, Small());
  Walker(tree, ahead).Walk();
  EXPECT_EQ(tree.Calls("open").size(), tree.calls.size());
}

// A miss starts it at the next file's turn: the files after that one in walk order, below the
// current directory and beyond it, each once, never more than the limit ahead of the walk.
TEST(LookAhead, AsksForTheNextFilesInWalkOrderOnce) {
  FakeTree tree;
  Tree(tree, /*cached=*/false);
  LookAhead ahead(tree, Small());
  Walker walker(tree, ahead);
  walker.Walk();

  ExpectInvariants(tree, Small());
  // Every file after the one that missed, and the one the walk opens next.
  EXPECT_EQ(Sorted(tree.Calls("fetch")), (std::vector<std::string>{"a/f2", "a/f3", "a/f4", "b/c/f0", "b/c/f1", "b/f0",
                                                                   "b/f1", "b/f2", "b/f3", "b/f4", "z"}));
  EXPECT_EQ(Sorted(tree.Calls("list")), (std::vector<std::string>{"b", "b/c"}));
}

TEST(LookAhead, StopsWhereItFindsTheTreeCachedAndStartsAgainOnAMiss) {
  FakeTree tree;
  for (int i = 0; i < 30; ++i) tree.File(std::string("f").append(std::to_string(10 + i)), 100, i >= 3 && i < 20);
  LookAhead ahead(tree, Small());
  Walker walker(tree, ahead);
  walker.Walk();
  ExpectInvariants(tree, Small());

  // f10 misses. At f11 it asks for f12 and finds f13..f15 cached: three in a row stop it.
  // f11, read then, misses and starts it again, and three more cached ones stop it. f30
  // misses: at f31 it asks for all that follows.
  EXPECT_EQ(tree.Calls("fetch"), (std::vector<std::string>{"f12", "f32", "f33", "f34", "f35",
                                                           "f36", "f37", "f38", "f39"}));
  EXPECT_EQ(tree.Calls("cached"),
            (std::vector<std::string>{"f13", "f14", "f15", "f16", "f17", "f18"}));
}

// Files the walk will not open are never asked for, and a run of them stops it as a cached
// run does: a tree whose digests are known stays unread between the files that changed.
TEST(LookAhead, NeverAsksForFilesTheWalkWillNotOpen) {
  FakeTree tree;
  for (int i = 0; i < 30; ++i) tree.File(std::string("f").append(std::to_string(10 + i)));
  for (int i = 3; i < 25; ++i) tree.nodes[std::string("f").append(std::to_string(10 + i))].unwanted = true;
  LookAhead ahead(tree, Small());
  Walker walker(tree, ahead);
  walker.Walk();
  ExpectInvariants(tree, Small());

  // f10 misses. At f11 it asks for f12, then passes f13..f15: three in a row stop it. f11
  // misses and starts it again, and f16..f18 stop it. f35 misses: at f36 it asks for the rest.
  EXPECT_EQ(tree.Calls("fetch"), (std::vector<std::string>{"f12", "f37", "f38", "f39"}));
  EXPECT_EQ(tree.Calls("unwanted"), (std::vector<std::string>{"f13", "f14", "f15", "f16", "f17", "f18"}));
}

// It asks again in bursts, once the walk has reached the last file it asked for.
TEST(LookAhead, AsksInBursts) {
  FakeTree tree;
  for (int i = 0; i < 12; ++i) tree.File(std::string("f").append(std::to_string(10 + i)), 10);
  LookAhead::Limits limits = Small();
  limits.refill_at = 0;
  LookAhead ahead(tree, limits);
  Walker(tree, ahead).Walk();
  const std::vector<Burst> bursts = ExpectInvariants(tree, limits);
  // Each burst starts once the walk has opened all it asked for before, and asks for as
  // many as it may, up to the end of the tree: f12..f21.
  ASSERT_EQ(bursts.size(), 3u);
  for (const Burst& burst : bursts) EXPECT_EQ(burst.ahead_before, 0u);
  EXPECT_EQ(bursts[0].files, 4u);
  EXPECT_EQ(bursts[1].files, 4u);
  EXPECT_EQ(bursts[2].files, 2u);
}

// Where everything misses, looking first is only worth it now and then; a file found cached
// makes it look at every one again.
TEST(LookAhead, LooksFirstAtOnlySomeFilesWhereAllMiss) {
  FakeTree tree;
  for (int i = 0; i < 40; ++i) tree.File(std::string("f").append(std::to_string(100 + i)), 10, i == 20);
  LookAhead::Limits limits = Small();
  limits.sure_misses = 4;
  limits.probe_every = 3;
  LookAhead ahead(tree, limits);
  Walker(tree, ahead).Walk();
  ExpectInvariants(tree, limits);
  // f102..f105 are looked at, then one in three up to f120, found cached; then again
  // f121..f124, and one in three: f127, f130, ..., f139.
  EXPECT_EQ(tree.Calls("cached"), std::vector<std::string>{"f120"});
  EXPECT_EQ(tree.Calls("fetch").size(), 37u);
  EXPECT_EQ(tree.probes, 4 + 5 + 4 + 5);
}

TEST(LookAhead, AsksForWholeSmallFilesAndTheHeadOfLargeOnesWithinABudget) {
  FakeTree tree;
  tree.File("a", 10);
  tree.File("a1", 10);
  tree.File("b", 3000);   // whole
  tree.File("c", 9000);   // its head
  tree.File("d", 0);      // nothing to ask for
  tree.File("e", 50000);  // its head, which fills the budget
  tree.File("f", 4000);   // larger than the budget left: its head, once b is read
  LookAhead::Limits limits = Small();
  limits.bytes = 5000;
  LookAhead ahead(tree, limits);
  Walker(tree, ahead).Walk();
  ExpectInvariants(tree, limits);
  const auto asked = [&tree](const std::string& path) {
    const auto it = std::ranges::find_if(tree.calls, [&](const std::string& c) { return c.starts_with("fetch " + path + " "); });
    return it == tree.calls.end() ? std::string("none") : it->substr(it->rfind(' ') + 1);
  };
  EXPECT_EQ(asked("b"), "3000");
  EXPECT_EQ(asked("c"), "1000");
  EXPECT_EQ(asked("d"), "none");
  EXPECT_EQ(asked("e"), "1000");
  EXPECT_EQ(asked("f"), "1000");
  // f waits until the budget has room again.
  EXPECT_LT(std::ranges::find(tree.calls, "open a1"), std::ranges::find(tree.calls, "fetch f 1000"));
}

// What the look-ahead lists is only a guide: files the walk finds in a directory that were
// not there when it was listed early are asked for once the walk lists it itself, and one
// that cannot be listed early costs that directory only.
TEST(LookAhead, WalksOwnListingTakesOverAndAStaleListingCostsOneDirectory) {
  FakeTree tree;
  tree.File("a", 10);
  tree.File("b", 10);
  tree.Dir("c");
  for (int i = 0; i < 8; ++i) tree.File("c/f" + std::to_string(i), 10);
  tree.Dir("d");
  tree.nodes["d"].unlistable = true;
  tree.File("d/x", 10);
  tree.File("e", 10);
  LookAhead::Limits limits = Small();
  limits.files = 100;
  LookAhead ahead(tree, limits);
  Walker walker(tree, ahead);
  walker.after_open = [&](const std::string& path) {
    if (path == "b") tree.File("c/f5a", 10);  // after the early listing of c, before the walk's
  };
  walker.Walk();
  ExpectInvariants(tree, limits);

  // c listed early holds f0..f4 only: the rest waits for the walk's own listing.
  EXPECT_EQ(tree.Calls("fetch"), (std::vector<std::string>{"c/f0", "c/f1", "c/f2", "c/f3", "c/f4",
                                                           "c/f5", "c/f5a", "c/f6", "c/f7", "e"}));
  EXPECT_EQ(tree.Calls("list"), (std::vector<std::string>{"c", "d"}));
  EXPECT_NE(std::ranges::find(walker.opened, "c/f5a"), walker.opened.end());
}

// A directory moved out of the tree under the walk is not reached by its path any more: the
// look-ahead goes on with what follows it in the tree, and never asks for a link or another
// file that is not a regular one.
TEST(LookAhead, NothingInADirectoryMovedOutAndNoLinkOrOtherFile) {
  FakeTree tree;
  tree.Dir("a");
  tree.Dir("a/b");
  tree.File("a/b/f0", 10);
  tree.File("a/b/f1", 10);
  tree.File("a/b/f2", 10);
  tree.nodes["a/b/l"] = {EntryType::kLink};
  tree.nodes["a/b/p"] = {EntryType::kOther};
  tree.File("a/z", 10);
  tree.File("z", 10);
  LookAhead ahead(tree, Small());
  Walker walker(tree, ahead);
  walker.before_open = [&](const std::string& path) {
    if (path == "a/b/f0") tree.moved.insert("a");  // out of the tree, with all below it
  };
  walker.Walk();
  ExpectInvariants(tree, Small());
  EXPECT_EQ(tree.Calls("fetch"), std::vector<std::string>{"z"});
  EXPECT_EQ(tree.Calls("skip"), (std::vector<std::string>{"a/b/f2", "a/z"}));
}

// The same in the middle of a burst, after the look-ahead listed the directory early.
TEST(LookAhead, NothingInADirectoryMovedOutInTheMiddleOfABurst) {
  FakeTree tree;
  tree.Dir("a");
  tree.File("a/f0", 10);
  tree.File("a/f1", 10);
  tree.Dir("b");
  for (int i = 0; i < 4; ++i) tree.File(std::string("b/f").append(std::to_string(i)), 10);
  for (int i = 0; i < 2; ++i) tree.File(std::string("z").append(std::to_string(i)), 10);
  LookAhead::Limits limits = Small();
  limits.files = 100;
  LookAhead ahead(tree, limits);
  tree.after_fetch = [&](const std::string& path) {
    if (path == "b/f0") tree.moved.insert("b");
  };
  Walker(tree, ahead).Walk();
  ExpectInvariants(tree, limits);
  EXPECT_EQ(tree.Calls("fetch"), (std::vector<std::string>{"b/f0", "z0", "z1"})) << testing::PrintToString(tree.calls);
  EXPECT_EQ(tree.Calls("skip"), (std::vector<std::string>{"b/f1", "b/f2", "b/f3"}));
}

}  // namespace
}  // namespace platform
