// Small helpers for the matrix-file tests: scratch files, raw bytes, the
// independent Python reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/base/amat.hpp"
#include "runtime/base/thread_data.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace amattest {

// A scratch file name in the running test's own scratch folder.
inline std::string scratch(const std::string& suffix) { return krt_test::scratchPath(suffix); }

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string le32(std::int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// A binary header followed by the name bytes (namlen as given).
inline std::string binHeader(std::int32_t type, std::int32_t mrows, std::int32_t ncols,
                             std::int32_t namlen, const std::string& nameBytes) {
    return le32(type) + le32(mrows) + le32(ncols) + le32(0) + le32(namlen) + nameBytes;
}

inline std::string doubles(std::initializer_list<double> values) {
    std::string s;
    for (double v : values) s.append(reinterpret_cast<const char*>(&v), 8);
    return s;
}

inline std::string errorText() { return amatErrorFunction(); }

inline const char* python() {
    const char* p = std::getenv("KRT_PYTHON");
    return p ? p : "/usr/bin/python3";
}

// True when the Python interpreter with numpy and scipy is usable.
inline bool haveScipy() {
    static int state = -1;
    if (state < 0) {
        std::string cmd = std::string(python()) + " -c \"import scipy.io\" >/dev/null 2>&1";
        state = std::system(cmd.c_str()) == 0 ? 1 : 0;
    }
    return state == 1;
}

// Runs a Python script; returns its standard output, or "ERROR..." on failure.
inline std::string runPython(const std::string& script) {
    std::string path = scratch("script.py");
    writeBytes(path, script);
    std::string cmd = std::string(python()) + " " + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "ERROR: popen";
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) return "ERROR: " + out;
    return out;
}

// Owns a matrix read by the library.
struct Owned {
    AmatMatrix m;
    Owned() { amatInit(&m); }
    ~Owned() { amatDel(&m); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    AmatMatrix* operator->() { return &m; }
    AmatMatrix* get() { return &m; }
    const char* row(int i) const { return static_cast<char**>(m.data)[i]; }
    double d(int i, int j) const { return static_cast<double*>(m.data)[i + j * m.nrow]; }
    float f(int i, int j) const { return static_cast<float*>(m.data)[i + j * m.nrow]; }
    std::int32_t n(int i, int j) const {
        return static_cast<std::int32_t*>(m.data)[i + j * m.nrow];
    }
    double dr(int i, int j) const { return static_cast<double**>(m.data)[i][j]; }
    float fr(int i, int j) const { return static_cast<float**>(m.data)[i][j]; }
};

inline AmatMatrix matrixOf(const char* name, int nrow, int ncol, int type, const void* data) {
    AmatMatrix m;
    amatInitValue(const_cast<char*>(name), nrow, ncol, type, const_cast<void*>(data), &m);
    return m;
}

}  // namespace amattest
