/*
 * Checks the value a notification carries: a NotificationInfo holds nothing, a dictionary, a list,
 * a text, a model object, a number or a flag, and each reader answers only for kinds it can
 * represent. Asking for another kind gives a null pointer or an empty optional, so a handler can
 * probe without knowing what was posted. The last test sends a dictionary through
 * KTNotificationController to see it arrive unchanged.
 */
#include "utility/KTNotificationController.h"
#include "utility/NotificationInfo.h"

#include <gtest/gtest.h>

namespace {
class Device : public KTModelObject {
public:
    explicit Device(std::string n) : name(std::move(n)) {}
    std::string name;
};
// Has no members because its type is all that matters: it lets a test ask for the wrong class of
// object.
class Service : public KTModelObject {};
class BackupError : public KTModelObject {
public:
    explicit BackupError(int c) : code(c) {}
    int code;
};
}  // namespace

TEST(KTNotificationControllerInfo, NothingIsNothing) {
    NotificationInfo none;
    EXPECT_TRUE(none.isNone());
    EXPECT_EQ(none.dictionary(), nullptr);
    EXPECT_EQ(none.list(), nullptr);
    EXPECT_FALSE(none.text());
    EXPECT_EQ(none.modelObject(), nullptr);
    EXPECT_FALSE(none.number());
    EXPECT_FALSE(none.flag());
    // A lookup works on an info that is no dictionary too and gives another empty info, so lookups
    // need no check first.
    EXPECT_TRUE(none.value("DEVICE").isNone());
}

TEST(KTNotificationControllerInfo, DictionaryCarriesModelObjectsNumbersAndLists) {
    auto device = std::make_shared<Device>("KT drive");
    auto service = std::make_shared<Service>();
    NotificationInfo::List errors{std::make_shared<BackupError>(12), std::make_shared<BackupError>(15)};
    NotificationInfo info = NotificationInfo::Dictionary{
        {"DEVICE", device},
        {"SERVICE", service},
        {"ERRORS", errors},
        {"TOTAL_BACKUP_ITEM", 42},
        {"TOTAL_BACKUP_SIZE", std::int64_t{5'000'000'000}},
    };
    ASSERT_TRUE(info.isDictionary());
    EXPECT_EQ(info.dictionary()->size(), 5u);
    // Compares shared pointers, so the same object must come back, not an equal copy.
    EXPECT_EQ(info.value("DEVICE").object<Device>(), device);
    EXPECT_EQ(info.value("DEVICE").object<Service>(), nullptr);  // wrong type
    EXPECT_EQ(info.value("SERVICE").object<Service>(), service);
    EXPECT_EQ(info.value("TOTAL_BACKUP_ITEM").integer(), 42);
    // Five thousand million does not fit in 32 bits, so this fails if a number is narrowed on the
    // way.
    EXPECT_EQ(info.value("TOTAL_BACKUP_SIZE").integer(), 5'000'000'000);
    ASSERT_NE(info.value("ERRORS").list(), nullptr);
    ASSERT_EQ(info.value("ERRORS").list()->size(), 2u);
    // The second element has code 15, so the list keeps its order.
    EXPECT_EQ(info.value("ERRORS").list()->at(1).object<BackupError>()->code, 15);
    EXPECT_TRUE(info.contains("ERRORS"));
    EXPECT_FALSE(info.contains("MISSING"));
    EXPECT_TRUE(info.value("MISSING").isNone());
    EXPECT_FALSE(info.text());
    // The dictionary is not itself an object, although it holds a Device; the key has to be looked
    // up first.
    EXPECT_EQ(info.object<Device>(), nullptr);
}

TEST(KTNotificationControllerInfo, SingleValuesReadOnlyAsTheirKind) {
    NotificationInfo text = std::string("disk2");
    // A literal must end up as text. In C++ a const char* converts to bool by a standard
    // conversion, which is preferred over building a std::string, so without its own constructor
    // this could become a flag.
    NotificationInfo literal = "disk3";
    NotificationInfo object = std::make_shared<Device>("d");
    EXPECT_EQ(text.text(), "disk2");
    EXPECT_EQ(literal.text(), "disk3");
    EXPECT_FALSE(text.number());
    EXPECT_EQ(text.dictionary(), nullptr);
    EXPECT_EQ(object.object<Device>()->name, "d");
    EXPECT_FALSE(object.text());
    EXPECT_TRUE(object.isObject());
}

TEST(KTNotificationControllerInfo, NumbersAndFlagsReadAsEachOther) {
    struct Case {
        NotificationInfo info;
        std::optional<double> number;
        std::optional<std::int64_t> integer;
        std::optional<bool> flag;
    };
    // An integer is cut towards zero, so -2.5 gives -2 and not -3, and any number other than zero
    // reads as true. The text "1" is not parsed and stays empty for all three.
    const std::vector<Case> cases = {
        {NotificationInfo(true), 1.0, 1, true},
        {NotificationInfo(false), 0.0, 0, false},
        {NotificationInfo(0), 0.0, 0, false},
        {NotificationInfo(7u), 7.0, 7, true},
        {NotificationInfo(-2.5), -2.5, -2, true},
        {NotificationInfo(0.0), 0.0, 0, false},
        {NotificationInfo("1"), std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].info.number(), cases[i].number) << i;
        EXPECT_EQ(cases[i].info.integer(), cases[i].integer) << i;
        EXPECT_EQ(cases[i].info.flag(), cases[i].flag) << i;
    }
}

TEST(KTNotificationControllerInfo, ReachesObserversUntouched) {
    int observer = 0;
    auto device = std::make_shared<Device>("sdc");
    const void* seenDevice = nullptr;
    std::optional<std::string> mountPoint;
    KTNotificationController::registerObserver(
        &observer,
        [&](const KTNotification& n) {
            const auto* d = n.info().dictionary();
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->size(), 1u);
            mountPoint = d->begin()->second.text();
            // The device is not in the posted info. Its address merely marks that the value under
            // "sdc" was found and reads as text.
            seenDevice = n.info().value("sdc").text() ? device.get() : nullptr;
        },
        "H2_TEST_MOUNT_POINT");
    KTNotificationController::postServiceNotification("H2_TEST_MOUNT_POINT", &observer,
                                                      NotificationInfo::Dictionary{{"sdc", "/media/u/KT"}});
    // The handler refers to locals of this test, so it must be unregistered before they go.
    KTNotificationController::removeObserver(&observer);
    EXPECT_EQ(mountPoint, "/media/u/KT");
    EXPECT_EQ(seenDevice, device.get());
}
