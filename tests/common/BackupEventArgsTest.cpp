/*
 * Checks that a backup event hands its status, texts and settings objects on unchanged to whoever
 * receives it. The tests build events through the default, service-name and settings constructors,
 * then copy them, move one to another thread and wrap them in notification infos. Settings are
 * held through shared pointers, so the checks compare addresses, not contents: a receiver must see
 * the sender's own object, and a change made on one side shows on the other.
 */
#include "common/BackupEventArgs.h"

#include "common/BackupError.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "common/PluginSettingsEventArgs.h"
#include "utility/NotificationInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

TEST(BackupEventArgs, NewEventHasStatusZeroAndNothingElse) {
    BackupEventArgs args;
    EXPECT_EQ(args.backupStatus(), 0);
    EXPECT_TRUE(args.serviceName().empty());
    EXPECT_TRUE(args.detail().empty());
    // Both settings pointers start null, so a receiver has to test them before use.
    EXPECT_EQ(args.serviceSettings(), nullptr);
    EXPECT_EQ(args.deviceSettings(), nullptr);
    EXPECT_FALSE(args.backupStoppedForcefully());
}

TEST(BackupEventArgs, StatusAndServiceNameLeaveDetailEmptyAndNoForcedStop) {
    BackupEventArgs args(2, "Picasa");
    EXPECT_EQ(args.backupStatus(), 2);
    EXPECT_EQ(args.serviceName(), "Picasa");
    EXPECT_TRUE(args.detail().empty());
    EXPECT_FALSE(args.backupStoppedForcefully());
    EXPECT_EQ(args.serviceSettings(), nullptr);
}

// The settings constructor keeps the very object and does not read the
// service's name out of it.
TEST(BackupEventArgs, StatusAndServiceSettingsKeepTheObjectOnly) {
    auto service = std::make_shared<KTServiceSettings>();
    service->setServiceName(std::string("Flickr"));
    BackupEventArgs args(1, service);
    EXPECT_EQ(args.backupStatus(), 1);
    EXPECT_EQ(args.serviceSettings().get(), service.get());
    EXPECT_TRUE(args.serviceName().empty());
}

TEST(BackupEventArgs, CopySharesSettingsButOwnsItsTexts) {
    auto service = std::make_shared<KTServiceSettings>();
    auto device = std::make_shared<KTDeviceSettings>();
    BackupEventArgs original(2, "Gmail");
    // The two texts get values that differ from the copy's below, so a text shared between the
    // events would show up in the original.
    original.setDetail("110");
    original.setServiceSettings(service);
    original.setDeviceSettings(device);

    BackupEventArgs copy = original;
    copy.setDetail("501");
    copy.setServiceName("Twitter");
    // Written through the copy and read back below through the local pointer: 2 arrives there
    // because both point to one object.
    copy.serviceSettings()->setBackupStatus(2);

    EXPECT_EQ(copy.serviceSettings().get(), service.get());
    EXPECT_EQ(copy.deviceSettings().get(), device.get());
    EXPECT_EQ(service->backupStatus(), 2);
    EXPECT_EQ(original.detail(), "110");
    EXPECT_EQ(original.serviceName(), "Gmail");
}

// Whoever holds the event keeps its settings alive; dropping the last holder
// drops them, also when the last holder is on another thread.
TEST(BackupEventArgs, LastHolderKeepsTheSettingsAlive) {
    auto service = std::make_shared<KTServiceSettings>();
    auto device = std::make_shared<KTDeviceSettings>();
    std::weak_ptr<KTServiceSettings> serviceWatch = service;
    std::weak_ptr<KTDeviceSettings> deviceWatch = device;

    auto args = std::make_shared<BackupEventArgs>(1, "YouTube");
    // Moving empties the local pointers and leaves the event as the sole owner. A plain copy here
    // would keep both objects alive and the expiry checks at the end would fail.
    args->setServiceSettings(std::move(service));
    args->setDeviceSettings(std::move(device));

    std::shared_ptr<BackupEventArgs> received;
    // The lambda has to be mutable: otherwise its captured pointer is const and std::move would
    // copy it instead of handing it over. The join makes the write to received visible before it
    // is read here.
    std::thread worker([&received, event = std::move(args)]() mutable { received = std::move(event); });
    worker.join();
    EXPECT_FALSE(serviceWatch.expired());
    EXPECT_FALSE(deviceWatch.expired());

    received.reset();
    EXPECT_TRUE(serviceWatch.expired());
    EXPECT_TRUE(deviceWatch.expired());
}

// The records travel as notification infos (the finished event alone, the
// failed services in an "ERRORS" list) and come out as what went in.
TEST(BackupEventArgs, RecordsTravelInsideNotificationInfos) {
    auto event = std::make_shared<BackupEventArgs>(2, "Facebook");
    auto error = std::make_shared<BackupError>();
    error->setErrorCode("153");
    error->setService("facebook");
    auto changed = std::make_shared<PluginSettingsEventArgs>(std::make_shared<KTServiceSettings>());

    NotificationInfo finished(event);
    EXPECT_EQ(finished.object<BackupEventArgs>().get(), event.get());
    // Asking for a type other than the stored one gives null, which lets a receiver tell the
    // records apart.
    EXPECT_EQ(finished.object<BackupError>(), nullptr);

    NotificationInfo stopped = NotificationInfo::Dictionary{{"ERRORS", NotificationInfo::List{error}}};
    const auto* errors = stopped.value("ERRORS").list();
    // These two stop the test on failure, since the next line dereferences the list and takes its
    // first element.
    ASSERT_NE(errors, nullptr);
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ(errors->front().object<BackupError>().get(), error.get());

    NotificationInfo settings(changed);
    EXPECT_EQ(settings.object<PluginSettingsEventArgs>()->serviceSettings().get(), changed->serviceSettings().get());
}
