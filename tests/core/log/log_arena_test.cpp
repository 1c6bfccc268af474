#include "core/log/log_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace zuv {
namespace {

struct TPiece {
  unsigned char* p;
  size_t size;
  unsigned char mark;
};

// Cuts `count` pieces of growing sizes (some beyond what the blocks serve),
// each filled with a mark of its own.
std::vector<TPiece> cut_pieces(size_t count, unsigned char first_mark) {
  std::vector<TPiece> pieces;
  for (size_t i = 0; i < count; ++i) {
    const size_t size = 1 + (i * 37) % 700 + (i % 97 == 0 ? 5000 : 0);
    auto* p = static_cast<unsigned char*>(log_arena_allocate(size));
    const auto mark = static_cast<unsigned char>(first_mark + i);
    std::memset(p, mark, size);
    pieces.push_back({p, size, mark});
  }
  return pieces;
}

bool intact(const TPiece& piece) {
  for (size_t i = 0; i < piece.size; ++i)
    if (piece.p[i] != piece.mark) return false;
  return true;
}

// Pieces cut on threads that have ended, partly freed on another thread,
// keep their bytes while new threads cut many more (a block given back too
// early would be handed out again under them); all are aligned to 16.
TEST(LogArena, PiecesOutliveTheirThreadAndNeverOverlap) {
  std::vector<TPiece> first;
  std::thread([&] { first = cut_pieces(20000, 1); }).join();  // more than one block
  for (const TPiece& piece : first) EXPECT_EQ(reinterpret_cast<uintptr_t>(piece.p) % 16, 0u);

  std::vector<TPiece> kept;
  std::thread([&] {
    for (size_t i = 0; i < first.size(); ++i) {
      if (i % 3 == 0)
        log_arena_free(first[i].p, first[i].size);
      else
        kept.push_back(first[i]);
    }
  }).join();

  std::vector<std::vector<TPiece>> later(3);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < later.size(); ++t)
    threads.emplace_back([&, t] { later[t] = cut_pieces(20000, static_cast<unsigned char>(100 + t)); });
  for (auto& thread : threads) thread.join();

  size_t damaged = 0;
  for (const TPiece& piece : kept) damaged += intact(piece) ? 0 : 1;
  for (const auto& pieces : later)
    for (const TPiece& piece : pieces) damaged += intact(piece) ? 0 : 1;
  EXPECT_EQ(damaged, 0u);

  for (const TPiece& piece : kept) log_arena_free(piece.p, piece.size);
  for (const auto& pieces : later)
    for (const TPiece& piece : pieces) log_arena_free(piece.p, piece.size);
}

}  // namespace
}  // namespace zuv
