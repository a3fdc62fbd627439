// The drive's volume name in error texts, from the mount point the caller
// hands over (the controller's own tests cover the codes and the list).
#include "host/DriveErrorTexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(DriveErrorTextsTest, VolumeNameComesFromTheMountPointAsGiven) {
    struct Case {
        std::optional<std::string> mountPoint;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/media/user/MY DRIVE", "Drive MY DRIVE gone."},
        {"/media/user/MY DRIVE/", "Drive MY DRIVE gone."},
        {"/Volumes/BACKUP", "Drive BACKUP gone."},
        {"BARE", "Drive BARE gone."},
        {std::nullopt, "Drive  gone."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mountPoint.value_or("(none)"));
        EXPECT_EQ(DriveErrorTexts::fillVariables(std::string("Drive {0} gone.{1}"), "Picasa", c.mountPoint),
                  c.expected);
    }
    // With "{0}" alone the service name fills it, whatever the drive.
    EXPECT_EQ(DriveErrorTexts::fillVariables(std::string("Sign in to {0}"), "Picasa", "/media/user/A"),
              "Sign in to Picasa");
}

}  // namespace
