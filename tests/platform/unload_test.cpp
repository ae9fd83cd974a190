// SPDX-License-Identifier: Apache-2.0
// A program that loads the platform library, writes a wire trace and
// unloads the library again goes on running: the trace's writer thread,
// which runs the library's code until the process ends, keeps it loaded.
// (This program does not link the library: it loads it by its path.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

TEST(PlatformUnload, AProgramGoesOnAfterUnloadingTheLibraryItTracedWith) {
  const std::string text = (std::filesystem::temp_directory_path() /
                            ("tavik-unload-" + std::to_string(getpid()) + ".txt"))
                               .string();
  EXPECT_EXIT(
      {
        void* library = dlopen(TAVIK_PLATFORM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) std::exit(2);
        const auto set_trace_file =
            reinterpret_cast<int (*)(const char*, int)>(dlsym(library, "tavik_set_trace_file"));
        if (set_trace_file == nullptr || set_trace_file(text.c_str(), 0) != 1) std::exit(3);
        dlclose(library);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::error_code ignored;
  std::filesystem::remove(text, ignored);
}

}  // namespace
