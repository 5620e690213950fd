// Small helpers shared by the file-format tests of this directory.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/amat.hpp"
#include "runtime/base/thread_data.hpp"
#include "tests/runtime/base/message_capture.hpp"

namespace krt_test {

// A file-size limit for the process while it lives, with SIGXFSZ ignored: a
// write beyond it fails with EFBIG, as one on a full disk fails with ENOSPC.
// A child process that sets one keeps it across exec.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// The scratch directory of the running test (created when missing).
inline std::filesystem::path scratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path dir = std::filesystem::path(KRT_TEST_BINARY_DIR) / "scratch" /
                                (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string scratchPath(const std::string& name) { return (scratchDir() / name).string(); }

// Makes the test's scratch directory the working directory while it lives,
// for code under test that writes files into the working directory.
class ScratchWorkingDirectory {
public:
    ScratchWorkingDirectory() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(scratchDir());
    }
    ~ScratchWorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
    ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

inline std::string dataPath(const std::string& name) {
    return std::string(KRT_TEST_SOURCE_DIR) + "/runtime/base/data/" + name;
}

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string errorText() { return amatErrorFunction(); }

// A malloc'ed copy of s, for tables the library frees itself.
inline char* dup(const char* s) {
    char* c = static_cast<char*>(std::malloc(std::strlen(s) + 1));
    std::strcpy(c, s);
    return c;
}

// The matrix-file library is usable (not a placeholder build).
inline bool matrixFilesReady() {
    char** t = amatTextGen("x", 1);
    if (!t) return false;
    amatTextDel(t, 1);
    return true;
}

#define KRT_REQUIRE_MATRIX_FILES()                                                      \
    do {                                                                                \
        if (!krt_test::matrixFilesReady()) GTEST_SKIP() << "matrix files not available"; \
    } while (0)

inline const char* python() {
    const char* p = std::getenv("KRT_PYTHON");
    return p && *p ? p : "/usr/bin/python3";
}

// Runs a python script (with scipy) and gives its output; false when python
// or scipy is not there (the caller skips).
inline bool runPython(const std::string& script, std::string* output) {
    if (!std::filesystem::exists(python())) return false;
    const std::string scriptPath = scratchPath("check.py");
    writeAll(scriptPath, script);
    const std::string cmd = std::string(python()) + " " + scriptPath + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    std::string out;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    *output = out;
    return out.find("No module named") == std::string::npos;
}

}  // namespace krt_test
