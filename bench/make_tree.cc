// Writes reproducible benchmark inputs.
//   make_tree tree DIR FILES DIRS MAX_SIZE SEED [MIN_SIZE]
//                                                  FILES files of MIN_SIZE..MAX_SIZE (0 by
//                                                  default) random bytes, spread over DIRS
//                                                  directories (two levels)
//   make_tree file PATH SIZE SEED                  one file of SIZE random bytes
//   make_tree each DIR FILES SIZE SEED             FILES directories, each with one file of
//                                                  SIZE random bytes
//   make_tree flat DIR FILES DIRS SIZE NAME        FILES files of SIZE bytes in DIRS
//                                                  directories (one level; 1: DIR itself),
//                                                  named NAME with the file's number in hex
//   make_tree links DIR DIRS LINKS                 DIRS directories of LINKS dangling links
//   make_tree dirs DIR DIRS NAME                   DIRS empty directories in DIR, named NAME
//                                                  with the directory's number in hex
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteRandom(const fs::path& path, std::uint64_t size, std::mt19937_64& rng) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(8192);
  while (size > 0) {
    for (auto& word : block) word = rng();
    const std::uint64_t n = std::min<std::uint64_t>(size, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

int Tree(const fs::path& root, long files, long dirs, long max_size, std::uint64_t seed, long min_size) {
  std::mt19937_64 rng(seed);
  // A tenth of the directories at the top, the rest spread below them.
  const long top = std::max(1L, dirs / 10);
  std::vector<fs::path> leaves;
  for (long t = 0; t < top; ++t) {
    const fs::path dir = root / ("dir" + std::to_string(t));
    fs::create_directories(dir);
    leaves.push_back(dir);
  }
  for (long d = top; d < dirs; ++d) {
    const fs::path dir = root / ("dir" + std::to_string(d % top)) / ("sub" + std::to_string(d));
    fs::create_directories(dir);
    leaves.push_back(dir);
  }
  std::uniform_int_distribution<long> size(min_size, max_size);
  std::uniform_int_distribution<std::size_t> where(0, leaves.size() - 1);
  for (long f = 0; f < files; ++f) {
    WriteRandom(leaves[where(rng)] / ("file" + std::to_string(f) + ".dat"),
                static_cast<std::uint64_t>(size(rng)), rng);
  }
  return 0;
}

int Each(const fs::path& root, long files, std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (long f = 0; f < files; ++f) {
    const fs::path dir = root / ("dir" + std::to_string(100 + f));
    fs::create_directories(dir);
    WriteRandom(dir / "file.dat", size, rng);
  }
  return 0;
}

std::string Hex(long n) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", n);
  return text;
}

int Flat(const fs::path& root, long files, long dirs, long size, const std::string& name) {
  const std::string content(static_cast<std::size_t>(size), 'x');
  for (long d = 0; d < dirs; ++d) fs::create_directories(dirs == 1 ? root : root / Hex(d));
  for (long f = 0; f < files; ++f) {
    const fs::path dir = dirs == 1 ? root : root / Hex(f % dirs);
    std::ofstream out(dir / (name + Hex(f)), std::ios::binary);
    out << content;
    if (!out) {
      std::fprintf(stderr, "cannot write in %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}

int Links(const fs::path& root, long dirs, long links) {
  for (long d = 0; d < dirs; ++d) {
    const fs::path dir = root / Hex(d);
    fs::create_directories(dir);
    for (long l = 0; l < links; ++l) fs::create_symlink("nowhere", dir / ("l" + Hex(l)));
  }
  return 0;
}

int Dirs(const fs::path& root, long dirs, const std::string& name) {
  for (long d = 0; d < dirs; ++d) fs::create_directories(root / (name + Hex(d)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 6 || args.size() == 7) && args[0] == "tree") {
    return Tree(args[1], std::stol(args[2]), std::stol(args[3]), std::stol(args[4]),
                std::stoull(args[5]), args.size() == 7 ? std::stol(args[6]) : 0);
  }
  if (args.size() == 4 && args[0] == "file") {
    std::mt19937_64 rng(std::stoull(args[3]));
    WriteRandom(args[1], std::stoull(args[2]), rng);
    return 0;
  }
  if (args.size() == 5 && args[0] == "each") {
    return Each(args[1], std::stol(args[2]), std::stoull(args[3]), std::stoull(args[4]));
  }
  if (args.size() == 6 && args[0] == "flat") {
    return Flat(args[1], std::stol(args[2]), std::stol(args[3]), std::stol(args[4]), args[5]);
  }
  if (args.size() == 4 && args[0] == "links") {
    return Links(args[1], std::stol(args[2]), std::stol(args[3]));
  }
  if (args.size() == 4 && args[0] == "dirs") {
    return Dirs(args[1], std::stol(args[2]), args[3]);
  }
  std::fprintf(stderr,
               "usage: make_tree tree DIR FILES DIRS MAX_SIZE SEED [MIN_SIZE]\n"
               "       make_tree file PATH SIZE SEED\n"
               "       make_tree each DIR FILES SIZE SEED\n"
               "       make_tree flat DIR FILES DIRS SIZE NAME\n"
               "       make_tree links DIR DIRS LINKS\n"
               "       make_tree dirs DIR DIRS NAME\n");
  return 2;
}
