// Calls that answer results, planted for the test results_not_cast_away_planted
// (planted_drops.cpp casts them away). Never built.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/platform/result.h"

zuv::TResult planted_save(const std::string& path);
zuv::TResultOf<std::vector<std::string>>
planted_lines(const std::string& path);

class TPlantedStore {
public:
  virtual zuv::TResult planted_member(int n) = 0;
  TPlantedStore& get();
  std::function<zuv::TResult(int choice, const std::string& chosen)> planted_answer;
};

int planted_count(void);
