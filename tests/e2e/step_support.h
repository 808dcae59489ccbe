// What the stepping view's end-to-end tests share: running step, the private
// folders a run needs, and a scratch copy of the source tree.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace stepping {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::string>>;

// A folder of the test's own (its name holds the process id, as two builds'
// runs of one test may overlap): a registry folder for the registry programs and
// a viewer folder with no viewer in it, so that the MMX demos show their box.
struct Folders {
  explicit Folders(const std::string& name)
      : work(fs::path(::testing::TempDir()) / ("step-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(work);
    fs::create_directories(work / "registry");
    fs::create_directories(work / "viewer");
    fs::permissions(work / "viewer", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Folders() { fs::remove_all(work); }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  Environment environment() const {
    return {{"STANDIN_REGISTRY_DIR", (work / "registry").string()},
            {"QUILLPAD_DIR", (work / "viewer").string()}};
  }

  fs::path work;
};

// step with the arguments given; standard input closed.
inline process::Outcome step(const std::vector<std::string>& arguments,
                             const Environment& environment, int timeoutSeconds = 120) {
  process::Options options;
  options.arguments = arguments;
  options.environment = environment;
  return process::run(STEP_PATH, options, timeoutSeconds);
}

// A copy of the source tree, without its builds, in a folder of the test's own
// (the process id keeps two builds' runs of the same test apart).
inline fs::path scratchTree(const std::string& name) {
  const fs::path tree = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(getpid()));
  fs::remove_all(tree);
  fs::create_directories(tree);
  for (const auto& entry : fs::directory_iterator(SOURCE_DIR)) {
    const auto file = entry.path().filename();
    if (file != "build" && file != ".git")
      fs::copy(entry.path(), tree / file, fs::copy_options::recursive);
  }
  return tree;
}

}  // namespace stepping
