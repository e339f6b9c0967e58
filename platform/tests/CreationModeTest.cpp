#include "platform/CreationMode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/TestEnvironment.h"

using namespace qz_platform;
using qz_platform_testing::TestEnvironment;

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(CreationMode, FilesAndFoldersGetTheirModeWhateverTheUmask) {
    TestEnvironment env;
    const mode_t old = ::umask(077);
    const std::string file = env.Dir() + "/made.txt";
    int fd = OpenCreating(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(ModeOf(file), 0660u);
    // An existing file keeps its mode and its content unless the flags say otherwise.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    fd = OpenCreating(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(ModeOf(file), 0600u);
    fd = OpenCreating(file.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EEXIST);

    const std::string folders = env.Dir() + "/a//b/c";
    ASSERT_TRUE(MakeFolders(folders));
    EXPECT_EQ(ModeOf(env.Dir() + "/a"), 0770u);
    EXPECT_EQ(ModeOf(env.Dir() + "/a/b"), 0770u);
    EXPECT_EQ(ModeOf(folders), 0770u);
    EXPECT_TRUE(MakeFolders(folders));
    EXPECT_FALSE(MakeFolders(file + "/below"));
    EXPECT_EQ(MakeFolder(folders.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    ::umask(old);
}
