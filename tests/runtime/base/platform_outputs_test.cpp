// Opening outputs in the platform layer: only a regular file is opened,
// anything else is refused at once and left as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/base/platform.hpp"
#include "tests/runtime/base/file_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using krt::platform::openOutputDescriptor;
using krt::platform::openOutputFile;
using krt::platform::outputOpenReason;
using krt::platform::OutputStart;
using krt_test::readAll;
using krt_test::writeAll;

// The test's scratch folder, emptied, as the working directory.
struct EmptyScratch {
    EmptyScratch() {
        for (const fs::directory_entry& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    }
    krt_test::ScratchWorkingDirectory scratch;
};

// A socket file bound at `name` (relative: socket paths are short); its descriptor.
int boundSocket(const char* name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// Each kind of file that is no regular file, reached directly or through a
// link: refused with its kind, whoever reads it gets nothing, and it stays.
TEST(PlatformOutputs, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs) {
    EmptyScratch scratch;
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    ASSERT_EQ(mkfifo("read fifo", 0600), 0);
    const int reader = open("read fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink("fifo", "fifo link");
    fs::create_symlink("/dev/null", "device link");
    const int socketFd = boundSocket("socket");
    ASSERT_GE(socketFd, 0);
    struct Case {
        const char* name;
        const char* kind;
        fs::file_type type;  // of the name itself, afterwards
    } const cases[] = {
        {"fifo", "a FIFO", fs::file_type::fifo},
        {"read fifo", "a FIFO", fs::file_type::fifo},
        {"fifo link", "a FIFO", fs::file_type::symlink},
        {"device link", "a character device", fs::file_type::symlink},
        {"socket", "a socket", fs::file_type::socket},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* kind = "untouched";
        EXPECT_EQ(openOutputFile(c.name, &kind), nullptr);
        EXPECT_STREQ(kind, c.kind);
        kind = "untouched";
        EXPECT_EQ(openOutputDescriptor(c.name, OutputStart::kKept, false, &kind), -1);
        EXPECT_STREQ(kind, c.kind);
        EXPECT_EQ(fs::symlink_status(c.name).type(), c.type);
        char reason[100];
        EXPECT_EQ(std::string(outputOpenReason(kind, errno, reason, sizeof reason)),
                  std::string("it is ") + c.kind + ", not a regular file; it is left as it is");
    }
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0) << "the FIFO received text";
    EXPECT_EQ(fs::read_symlink("device link"), "/dev/null");
    close(reader);
    close(socketFd);
    // A reason longer than its buffer is cut, never overrun.
    char small[8] = "xxxxxxx";
    EXPECT_STREQ(outputOpenReason("a FIFO", 0, small, sizeof small), "it is a");
}

// A regular file: a new one is made, an old one starts empty, or keeps its
// text to be rewritten in place; a link to one is followed unless links are
// refused. Failures of another kind name no kind.
TEST(PlatformOutputs, RegularFilesOpenAsTheCallerAsks) {
    EmptyScratch scratch;
    const char* kind = "untouched";
    std::FILE* f = openOutputFile("new.txt", &kind);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kind, nullptr);
    std::fputs("first\n", f);
    std::fclose(f);
    EXPECT_EQ(readAll("new.txt"), "first\n");

    writeAll("old.txt", "a much longer old text\n");
    fs::create_symlink("old.txt", "old link");
    f = openOutputFile("old link", nullptr);  // followed: the file it names starts empty
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    std::fclose(f);
    EXPECT_EQ(readAll("old.txt"), "new\n");
    EXPECT_TRUE(fs::is_symlink("old link"));

    const int fd = openOutputDescriptor("old.txt", OutputStart::kKept, true, &kind);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, "N", 1, 0), 1);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    EXPECT_EQ(readAll("old.txt"), "New\n");

    EXPECT_EQ(openOutputDescriptor("old link", OutputStart::kEmpty, true, &kind), -1);
    EXPECT_STREQ(kind, "a symbolic link");
    EXPECT_EQ(readAll("old.txt"), "New\n");

    fs::create_directory("folder");
    kind = "untouched";
    EXPECT_EQ(openOutputFile("folder", &kind), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(kind, nullptr);
    char reason[100];
    EXPECT_STREQ(outputOpenReason(kind, EISDIR, reason, sizeof reason), std::strerror(EISDIR));
    EXPECT_EQ(openOutputFile("missing/file.txt", &kind), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kind, nullptr);
    EXPECT_EQ(openOutputFile("", &kind), nullptr);
    EXPECT_EQ(kind, nullptr);
}

}  // namespace
