// Runs a fuzz target's entry point on every file of the given directories,
// so that the inputs that once crashed, hung or allocated without bound stay
// in the normal test suite. The targets' scratch files go into a temporary
// folder of this run, which is removed at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "krt_replay_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("TMPDIR", pattern.c_str(), 1);
    int files = 0;
    for (int a = 1; a < argc; ++a) {
        std::vector<fs::path> inputs;
        for (const auto& entry : fs::directory_iterator(argv[a]))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        for (const fs::path& input : inputs) {
            std::ifstream in(input, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            std::printf("%s (%zu bytes)\n", input.filename().c_str(), bytes.size());
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++files;
        }
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    std::printf("%d inputs\n", files);
    return files > 0 ? 0 : 1;
}
