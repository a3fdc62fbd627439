/*
 * Checks that the parameters handed to a plug-in return each constructor argument from its
 * matching getter, and that copying them duplicates the texts but shares the settings objects.
 * State written through a copy's settings therefore reaches the holder of the original.
 */
#include "common/BackupParameters.h"

#include "common/ApplicationSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"

#include <gtest/gtest.h>

#include <memory>

TEST(BackupParameters, NewParametersAreEmpty) {
    BackupParameters params;
    EXPECT_TRUE(params.backupMetaDataConnectionString().empty());
    EXPECT_TRUE(params.AKEKey().empty());
    // Without arguments the three settings pointers are null, not default-made objects.
    EXPECT_EQ(params.serviceSettings(), nullptr);
    EXPECT_EQ(params.deviceSettings(), nullptr);
    EXPECT_EQ(params.appSettings(), nullptr);
}

// The two texts come first and second; the second is the AKEK, not a path.
TEST(BackupParameters, EachArgumentComesBackFromItsOwnGetter) {
    auto service = std::make_shared<KTServiceSettings>();
    auto device = std::make_shared<KTDeviceSettings>();
    auto app = std::make_shared<ApplicationSettings>();
    // Both leading arguments are strings, so swapping them would still compile; the different
    // texts make the checks below catch it.
    BackupParameters params("/media/u/DRIVE/Stratoharbor/Settings/picasa.db", "akek-text", service, device, app);

    EXPECT_EQ(params.backupMetaDataConnectionString(), "/media/u/DRIVE/Stratoharbor/Settings/picasa.db");
    EXPECT_EQ(params.AKEKey(), "akek-text");
    EXPECT_EQ(params.serviceSettings().get(), service.get());
    EXPECT_EQ(params.deviceSettings().get(), device.get());
    EXPECT_EQ(params.appSettings().get(), app.get());
}

// A status the plug-in writes through its parameters is the host's record.
TEST(BackupParameters, CopiesShareTheSettingsObjects) {
    auto service = std::make_shared<KTServiceSettings>();
    auto device = std::make_shared<KTDeviceSettings>();
    BackupParameters params("db", "key", service, device, std::make_shared<ApplicationSettings>());

    BackupParameters copy = params;
    // Changes the copy's text alone; the original still reads "key" at the end, while the status
    // set next shows up in the shared service object.
    copy.setAKEKey("other");
    copy.serviceSettings()->setBackupStatus(1);

    EXPECT_EQ(service->backupStatus(), 1);
    EXPECT_EQ(copy.deviceSettings().get(), device.get());
    EXPECT_EQ(params.AKEKey(), "key");
}
