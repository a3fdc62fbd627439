// The channel's open files against the real device file service: every
// descriptor a file holds while it is written (its own and its folder's) goes
// when the plug-in closes or deletes the file, and when the channel goes with
// files still open.
#include "PluginChannelServerTestDrive.h"
#include "plugincore/PluginChannelServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

using Kelvoda_Plugin_Core::PluginChannelServer;
using namespace channel_test;
namespace fs = std::filesystem;

namespace {

int openDescriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

PluginChannelServer::Buffer chunk(std::size_t size, char fill) {
    PluginChannelServer::Buffer data(size, static_cast<std::uint8_t>(fill));
    data[0] = 0xFF;
    data[1] = 0xD8;
    data[2] = 0xFF;  // a JPEG: the type fix-up renames the file
    return data;
}

}  // namespace

TEST(PluginChannelServerDescriptors, CloseDeleteAndTeardownReleaseEveryDescriptor) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "protected" : "plain");
        TestDrive drive;
        const int before = openDescriptors();
        {
            PluginChannelServer server(drive.root, kCEK, locked, drive.mount, "en-US");
            std::string error;
            for (long pointer : {1, 2, 3}) {
                ASSERT_EQ(server.createFile("photo" + std::to_string(pointer), pointer, error), 1) << error;
                for (int i = 0; i < 3; ++i) ASSERT_EQ(server.writeFile(pointer, chunk(8192, 'a'), true, error), 1);
            }
            const int writing = openDescriptors();
            EXPECT_GE(writing, before + 3);

            ASSERT_EQ(server.closeFile(1, "", error), 1) << error;
            const int afterClose = openDescriptors();
            EXPECT_LT(afterClose, writing);
            ASSERT_EQ(server.deleteFile(2, error), 1) << error;
            EXPECT_LT(openDescriptors(), afterClose);
            // File 3 is still open when the channel goes.
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}
