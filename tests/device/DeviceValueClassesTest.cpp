// The drive model value classes start empty: zero numbers, false flags,
// empty texts, lists and maps, and no dates.
#include "device/CloudService.h"
#include "device/Device.h"
#include "device/DeviceCounters.h"
#include "device/FolderCounter.h"
#include "device/ServiceCounter.h"

#include <gtest/gtest.h>

// Default-constructs one object of each of five classes and reads its getters before anything is
// set on it. The blocks share no object, so none depends on the order they run in. The checks are
// of the EXPECT kind, so one wrong default is reported and the rest are still checked.
TEST(DeviceValueClassesTest, NewObjectsAreEmpty) {
    CloudService service;
    EXPECT_EQ(service.serviceId(), 0);
    EXPECT_TRUE(service.serviceName().empty());
    EXPECT_FALSE(service.enableBackup());
    EXPECT_FALSE(service.backupStartDate().has_value());
    EXPECT_TRUE(service.credentials().empty());
    EXPECT_TRUE(service.backupDataTypes().empty());

    Device device;
    EXPECT_EQ(device.versionNumber(), 0.0);
    EXPECT_FALSE(device.isProtected());
    EXPECT_TRUE(device.mountPoint().empty());

    DeviceCounters counters;
    // The braced list becomes a std::initializer_list, so the twelve getters must all return the
    // same type or the loop does not compile. A failure prints the value, not the getter it came
    // from.
    for (auto value :
         {counters.totalSpaceMb(), counters.usedSpaceMb(), counters.freeSpaceMb(), counters.backupSpaceMb(),
          counters.numberOfImages(), counters.numberOfVideos(), counters.numberOfSocial(), counters.numberOfDocuments(),
          counters.imagesSpaceMb(), counters.videosSpaceMb(), counters.socialSpaceMb(), counters.documentsSpaceMb()})
        EXPECT_EQ(value, 0);
    EXPECT_FALSE(counters.lastBackupTime().has_value());
    EXPECT_TRUE(counters.lastBackupStatus().empty());

    FolderCounter folder;
    EXPECT_EQ(folder.numbersOfItems(), 0);
    EXPECT_FALSE(folder.lastBackupTime().has_value());
    EXPECT_TRUE(folder.folderUrl().empty());

    ServiceCounter serviceCounter;
    EXPECT_EQ(serviceCounter.spaceTakenMb(), 0);
    EXPECT_EQ(serviceCounter.numberOfItems(), 0);
    EXPECT_FALSE(serviceCounter.lastBackupTime().has_value());
    EXPECT_TRUE(serviceCounter.lastBackupStatus().empty());
    EXPECT_EQ(serviceCounter.serviceId(), 0);
    EXPECT_TRUE(serviceCounter.serviceName().empty());
}
