// The one reader of result files for tests: runs the independent reader
// (data/read_result.py: scipy for binary files, a small parser for text
// files) and parses what it prints.
#pragma once

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/base/file_test_support.hpp"

namespace krt_test {

// The file as the independent reader sees it.
struct ResultDump {
    // Filled in the order the reader prints its "name" and "desc" lines; the index printed on each
    // such line is read and then dropped.
    std::vector<std::string> names, descriptions;
    // One row of four integers per "info" line, in print order, with the leading index dropped as
    // well.
    std::vector<std::array<int, 4>> dataInfo;
    // These stay -1 until a "data_1" or "data_2" line sets them, and d1/d2 index the data with
    // cols1/cols2.
    int rows1 = -1, cols1 = -1, rows2 = -1, cols2 = -1;
    std::vector<double> data1, data2;  // row by row
    std::string type1, type2;
    // Indices are 1-based and the data are row by row, so d1(2,1) with cols1 = 3 reads data1[3];
    // .at throws std::out_of_range past the end.
    double d1(int r, int c) const { return data1.at(static_cast<std::size_t>((r - 1) * cols1 + (c - 1))); }
    double d2(int r, int c) const { return data2.at(static_cast<std::size_t>((r - 1) * cols2 + (c - 1))); }
};

// Runs the reader through runPython and returns false only if that fails; output keeps the raw
// printout. Each line is dispatched on its first word and unknown words are skipped. Results are
// appended, so dump should be fresh.
inline bool readResult(const std::string& path, ResultDump* dump, std::string* output) {
    const std::string script = "import sys\nsys.argv = ['read_result', r'''" + path + "''']\nexec(open(r'''" +
                               krt_test::dataPath("read_result.py") + "''').read())\n";
    if (!krt_test::runPython(script, output)) return false;
    std::istringstream in(*output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        int i = 0;
        l >> key;
        // Returns what is left of the line after the fields read so far, dropping the single
        // separator before it.
        auto rest = [&]() {
            std::string r;
            std::getline(l, r);
            return r.empty() ? r : r.substr(1);
        };
        if (key == "name") {
            l >> i;
            dump->names.push_back(rest());
        } else if (key == "desc") {
            l >> i;
            dump->descriptions.push_back(rest());
        } else if (key == "info") {
            std::array<int, 4> row{};
            l >> i >> row[0] >> row[1] >> row[2] >> row[3];
            dump->dataInfo.push_back(row);
        } else if (key == "data_1" || key == "data_2") {
            int r = 0, c = 0;
            l >> r >> c;
            std::vector<double>& v = key == "data_1" ? dump->data1 : dump->data2;
            // Reads r*c tokens through strtod, so "nan" or "inf" also parse. A missing token
            // leaves number empty, and strtod turns that into 0.0.
            for (int k = 0; k < r * c; ++k) {
                std::string number;
                l >> number;
                v.push_back(std::strtod(number.c_str(), nullptr));
            }
            (key == "data_1" ? dump->rows1 : dump->rows2) = r;
            (key == "data_1" ? dump->cols1 : dump->cols2) = c;
        } else if (key == "type_data_1") {
            dump->type1 = rest();
        } else if (key == "type_data_2") {
            dump->type2 = rest();
        }
    }
    return true;
}

}  // namespace krt_test
