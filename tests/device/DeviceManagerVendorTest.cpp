// How the maker's drives are recognised: the vendor-id walk up the device
// tree, on hand-made trees and on trees described from recorded udev data,
// and the vendor-id setting.
#include "device/DeviceManager.h"
#include "DeviceSeams.h"

#include "device/DeviceDetectionSettings.h"
#include "platform/UdevDiskWatcher.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

// Builds the tree from the top down: each new entry takes the previous one as its parent, and the
// last one made is returned as the disk. With {"0951", nullopt}, the first entry holds 0951 and a
// null parent, and the second holds no id and points to the first. The returned pointer keeps the
// whole chain alive through the parent links. An empty list gives a null pointer.
std::shared_ptr<const DeviceTreeEntry> chain(const std::vector<std::optional<std::string>>& vendorsFromTop) {
    std::shared_ptr<const DeviceTreeEntry> e;
    for (const auto& v : vendorsFromTop) e = std::make_shared<DeviceTreeEntry>(DeviceTreeEntry{"usb", v, e});
    return e;
}

TEST(DeviceManagerVendorTest, GetVidAndPidReadsTheHexAttribute) {
    struct Case {
        std::optional<std::string> idVendor;
        bool read;
        std::int32_t value;
    };
    // The attribute is bare hexadecimal of up to eight digits in either letter case, and a
    // trailing newline is tolerated. Eight f digits fill all 32 bits and come back as -1, while a
    // ninth digit, a sign or a 0x prefix makes the read fail. The setting text tested further down
    // follows other rules and does take the prefix.
    const std::vector<Case> cases = {
        {"0951", true, 0x0951}, {"1d6b", true, 0x1d6b},   {"1D6B\n", true, 0x1d6b}, {"ffffffff", true, -1},
        {"0", true, 0},         {std::nullopt, false, 0}, {"", false, 0},           {"zz01", false, 0},
        {"0x0951", false, 0},   {"123456789", false, 0},  {"-1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idVendor.value_or("<none>"));
        DeviceTreeEntry entry{"usb", c.idVendor, nullptr};
        // A marker that no case expects as its result, so a failed read can be seen to leave the
        // caller's variable untouched.
        std::int32_t value = 12345;
        EXPECT_EQ(getVidAndPid(&entry, &value), c.read);
        if (c.read)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(value, 12345);
    }
    std::int32_t value = 0;
    EXPECT_FALSE(getVidAndPid(nullptr, &value));
}

TEST(DeviceManagerVendorTest, IsChildOfDeviceClimbsTheFirstParentChain) {
    struct Case {
        std::string name;
        // From the top of the tree down to the disk's own entry.
        std::vector<std::optional<std::string>> tree;
        std::int32_t wanted;
        bool expected;
    };
    // A different id on the way up does not end the walk: behind the maker's hub, the nearest
    // parent is 0781 and the match comes one step higher. In the case about the disk's own entry,
    // 0951 sits on the last element, which chain returns as the disk, and its only parent has no
    // id, so the answer is false.
    const std::vector<Case> cases = {
        {"direct parent", {"0951", std::nullopt}, 0x0951, true},
        {"several entries up", {"0951", std::nullopt, std::nullopt, std::nullopt}, 0x0951, true},
        {"behind the maker's hub", {"0951", "0781", std::nullopt}, 0x0951, true},
        {"another maker", {"1d6b", "0781", std::nullopt}, 0x0951, false},
        {"unreadable ids are passed over", {"0951", "junk", std::nullopt}, 0x0951, true},
        {"the disk's own entry is not looked at", {std::nullopt, "0951"}, 0x0951, false},
        {"no parent", {std::nullopt}, 0x0951, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The walk gets a raw pointer, so this shared pointer has to stay in scope during the call
        // to keep the entries alive.
        auto disk = chain(c.tree);
        EXPECT_EQ(IsChildOfDevice(disk.get(), c.wanted), c.expected);
    }
    EXPECT_FALSE(IsChildOfDevice(nullptr, 0x0951));
}

TEST(DeviceManagerVendorTest, RecordedUdevTreesAreRecognisedByTheWalk) {
    // The parents of a flash drive's partition as `udevadm info -a` lists
    // them, nearest first, and the same device seen only through the udev
    // database (no sysfs walk).
    UdevDeviceRecord sysfs;
    // The doubled backslash puts the four characters \x20 into the text, udev's encoding of a
    // space. A single one would start a C++ hex escape that also swallows the D of DRIVE.
    sysfs.properties = UdevDiskWatcher::parseProperties(
        "DEVNAME=/dev/sdb1\nDEVTYPE=partition\nMAJOR=8\nMINOR=17\nID_FS_TYPE=vfat\nID_FS_LABEL_ENC=MY\\x20DRIVE\n");
    sysfs.attributes = {{"removable", "1"}};
    // Nearest parent first, the reverse of the order chain takes. The first usb entry has no
    // vendor id, so the walk has to pass it to reach 0951.
    sysfs.ancestors = {{"block", std::nullopt}, {"scsi", std::nullopt}, {"scsi", std::nullopt}, {"scsi", std::nullopt},
                       {"usb", std::nullopt},   {"usb", "0951"},        {"usb", "1d6b"},        {"pci", std::nullopt}};
    UdevDeviceRecord database;
    // With no ancestors in this record, ID_BUS and ID_VENDOR_ID are the only source from which
    // describe can give the walk a 0951 to find.
    database.properties = UdevDiskWatcher::parseProperties(
        "DEVNAME=/dev/sdb1\nDEVTYPE=partition\nMAJOR=8\nMINOR=17\nID_BUS=usb\nID_VENDOR_ID=0951\n");
    UdevDeviceRecord internal;
    internal.properties = UdevDiskWatcher::parseProperties(
        "DEVNAME=/dev/nvme0n1p2\nDEVTYPE=partition\nMAJOR=259\nMINOR=2\nID_FS_TYPE=ext4\n");
    internal.ancestors = {{"block", std::nullopt}, {"nvme", std::nullopt}, {"pci", std::nullopt}};

    // Both records must give the same answers, whether the vendor comes from the ancestors or from
    // the properties. 0781 occurs in neither, so it checks that a USB disk alone is not enough for
    // a match.
    for (const auto* r : {&sysfs, &database}) {
        auto d = UdevDiskWatcher::describe(*r, {});
        // An ASSERT rather than an EXPECT, because the lines after it dereference the result.
        ASSERT_TRUE(d.has_value());
        EXPECT_TRUE(IsChildOfDevice(d->media.get(), 0x0951));
        EXPECT_FALSE(IsChildOfDevice(d->media.get(), 0x0781));
    }
    // The root hub's id is found too: the walk goes all the way up.
    EXPECT_TRUE(IsChildOfDevice(UdevDiskWatcher::describe(sysfs, {})->media.get(), 0x1d6b));
    auto d = UdevDiskWatcher::describe(internal, {});
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(IsChildOfDevice(d->media.get(), 0x0951));
}

TEST(DeviceManagerVendorTest, WhichDisksCountDecidedOnUdevProperties) {
    using Choice = DeviceDetectionSettings::VendorChoice;
    using A = UdevDeviceRecord::Ancestor;
    const std::vector<A> usbTree = {{"block", std::nullopt}, {"scsi", std::nullopt}, {"scsi", std::nullopt},
                                    {"usb", std::nullopt},   {"usb", "0951"},        {"pci", std::nullopt}};
    const std::vector<A> usbHardDiskTree = {
        {"scsi", std::nullopt}, {"usb", std::nullopt}, {"usb", "1058"}, {"pci", std::nullopt}};
    const std::vector<A> sataTree = {{"scsi", std::nullopt}, {"ata", std::nullopt}, {"pci", std::nullopt}};
    const std::vector<A> nvmeTree = {{"nvme", std::nullopt}, {"pci", std::nullopt}};
    // No usb entry and no vendor id here, so a card in such a reader can count only when any
    // vendor is accepted.
    const std::vector<A> pciReaderTree = {{"mmc", std::nullopt}, {"mmc_host", std::nullopt}, {"pci", std::nullopt}};
    struct Case {
        std::string name;
        std::string properties;
        std::optional<std::string> removable;
        std::vector<A> ancestors;
        // Whether it counts with "any", with 0x0951, with 0x0781.
        bool any, maker, other;
    };
    const std::string sdb1 = "DEVNAME=/dev/sdb1\nDEVTYPE=partition\nMAJOR=8\nMINOR=17\nID_FS_TYPE=vfat\n";
    // Being on USB is enough for "any", even with removable at 0, but a built-in card reader's
    // disk also has to be removable. The removable flag alone does not suffice either, as the
    // optical disc shows. For the card in a USB reader the property says 0781 while the tree says
    // 0951, and the tree wins: maker is true and other is false.
    const std::vector<Case> cases = {
        {"USB flash drive's partition", sdb1 + "ID_BUS=usb\nID_VENDOR_ID=0951\n", "1", usbTree, true, true, false},
        {"USB flash drive formatted without partitions",
         "DEVNAME=/dev/sdb\nDEVTYPE=disk\nMAJOR=8\nMINOR=16\nID_FS_TYPE=exfat\nID_BUS=usb\nID_VENDOR_ID=0951\n", "1",
         usbTree, true, true, false},
        {"USB hard disk that says it is not removable", sdb1 + "ID_BUS=usb\nID_VENDOR_ID=1058\n", "0", usbHardDiskTree,
         true, false, false},
        {"USB drive known only from the udev database",
         sdb1 + "ID_BUS=usb\nID_VENDOR_ID=0951\n",
         std::nullopt,
         {},
         true,
         true,
         false},
        {"card in a USB card reader", sdb1 + "ID_BUS=usb\nID_VENDOR_ID=0781\nID_DRIVE_FLASH_SD=1\n", "1", usbTree, true,
         true, false},
        {"card in a built-in reader",
         "DEVNAME=/dev/sdc1\nDEVTYPE=partition\nMAJOR=8\nMINOR=33\nID_DRIVE_FLASH_SD=1\nID_DRIVE_MEDIA_FLASH_SD=1\n",
         "1", pciReaderTree, true, false, false},
        {"built-in reader slot whose disk is not removable",
         "DEVNAME=/dev/sdc1\nDEVTYPE=partition\nMAJOR=8\nMINOR=33\nID_DRIVE_FLASH_SD=1\n", "0", pciReaderTree, false,
         false, false},
        {"internal SATA disk", "DEVNAME=/dev/sda2\nDEVTYPE=partition\nMAJOR=8\nMINOR=2\nID_BUS=ata\nID_FS_TYPE=ext4\n",
         "0", sataTree, false, false, false},
        {"internal NVMe disk", "DEVNAME=/dev/nvme0n1p2\nDEVTYPE=partition\nMAJOR=259\nMINOR=2\nID_FS_TYPE=ext4\n", "0",
         nvmeTree, false, false, false},
        {"loop device",
         "DEVNAME=/dev/loop0\nDEVTYPE=disk\nMAJOR=7\nMINOR=0\nID_FS_TYPE=vfat\n",
         "0",
         {},
         false,
         false,
         false},
        {"optical drive's disc",
         "DEVNAME=/dev/sr0\nDEVTYPE=disk\nMAJOR=11\nMINOR=0\nID_BUS=ata\nID_CDROM=1\nID_FS_TYPE=iso9660\n", "1",
         sataTree, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdevDeviceRecord r;
        r.properties = UdevDiskWatcher::parseProperties(c.properties);
        // A missing attribute stays missing instead of becoming "0", so the case known only from
        // the udev database really runs without it.
        if (c.removable) r.attributes["removable"] = *c.removable;
        r.ancestors = c.ancestors;
        auto d = UdevDiskWatcher::describe(r, {});
        // Disks that must not count, such as the loop device, are still described; turning them
        // down is left to IsAcceptedDisk.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(IsAcceptedDisk(*d, Choice{}), c.any);
        EXPECT_EQ(IsAcceptedDisk(*d, Choice{0x0951}), c.maker);
        EXPECT_EQ(IsAcceptedDisk(*d, Choice{0x0781}), c.other);
        // An unreadable setting accepts nothing.
        EXPECT_FALSE(IsAcceptedDisk(*d, std::nullopt));
    }
}

TEST(DeviceManagerVendorTest, VendorIdSettingTexts) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> expected;
    };
    // Without a prefix the number is decimal, so "2385" names the same vendor as "0x0951" (9*256 +
    // 5*16 + 1). Surrounding white space is dropped, but trailing letters are refused. 0xffffffff
    // fits in 32 bits and becomes -1; one more digit, as in 0x1ffffffff, is refused rather than
    // cut short.
    const std::vector<Case> cases = {
        {"0x0951", 0x0951},
        {"0X1D6B", 0x1d6b},
        {" 0x0951\n ", 0x0951},
        {"2385", 2385},
        {"-1", -1},
        {"0xffffffff", -1},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"0x1ffffffff", std::nullopt},
        {"0951x", std::nullopt},
        {"vendor", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceDetectionSettings::parseVendorId(c.text), c.expected) << c.text;
}

TEST(DeviceManagerVendorTest, VendorChoiceTexts) {
    using Choice = DeviceDetectionSettings::VendorChoice;
    struct Case {
        const char* text;
        // Two kinds of empty must stay apart: Choice{} means any vendor, while nullopt means the
        // text could not be read.
        std::optional<Choice> expected;
    };
    // The word "any" is matched whole, ignoring case and surrounding white space, so "anyone" and
    // "an" are refused. Other text goes by the number rules.
    const std::vector<Case> cases = {
        {"any", Choice{}},      {" ANY\n", Choice{}},     {"Any", Choice{}},    {"0x0951", Choice{0x0951}},
        {"2385", Choice{2385}}, {"anyone", std::nullopt}, {"an", std::nullopt}, {"", std::nullopt},
        {"*", std::nullopt},    {"vendor", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceDetectionSettings::parseVendorChoice(c.text), c.expected) << c.text;
}

TEST(DeviceManagerVendorTest, VendorIdSettingFiles) {
    // Supplies the surrounding elements, so that cases using it differ only in their setting
    // elements.
    auto settingsFile = [](const std::string& settings) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>" + settings +
               "</appSettings></Configuration></KtrvSettings>";
    };
    struct Case {
        std::string name;
        std::string text;
        std::optional<DeviceDetectionSettings::VendorChoice> expected;
    };
    using Choice = DeviceDetectionSettings::VendorChoice;
    // Whatever cannot be read ends as nullopt and never falls back to any vendor. The wrong-root
    // case holds an otherwise readable value of 1, so only the root element can cause the refusal.
    // Expanding the entity would give 0x0951, so expecting nullopt shows that it is not used.
    const std::vector<Case> cases = {
        {"any vendor",
         settingsFile("<setting name=\"device.usbVendorId\" type=\"string\"><value>any</value></setting>"), Choice{}},
        {"value", settingsFile("<setting name=\"device.usbVendorId\" type=\"string\"><value>0x1f3a</value></setting>"),
         Choice{0x1f3a}},
        {"among others",
         settingsFile("<setting name=\"other\"><value>1</value></setting>"
                      "<setting name=\"device.usbVendorId\"><value>4660</value></setting>"),
         Choice{4660}},
        {"missing setting", settingsFile("<setting name=\"other\"><value>1</value></setting>"), std::nullopt},
        {"bad value", settingsFile("<setting name=\"device.usbVendorId\"><value>maker</value></setting>"),
         std::nullopt},
        {"no value element", settingsFile("<setting name=\"device.usbVendorId\"/>"), std::nullopt},
        {"wrong root",
         "<Other><Configuration><appSettings><setting name=\"device.usbVendorId\"><value>1</value>"
         "</setting></appSettings></Configuration></Other>",
         std::nullopt},
        {"not XML", "0x0951", std::nullopt},
        {"entity from a DTD",
         "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY v \"0x0951\">]><KtrvSettings><Configuration>"
         "<appSettings><setting name=\"device.usbVendorId\"><value>&v;</value></setting></appSettings>"
         "</Configuration></KtrvSettings>",
         std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same path, so loadVendorChoice has to read the file again on
        // every call; a result remembered by path would fail the second case.
        writeTextFile(dir / "settings.xml", c.text);
        EXPECT_EQ(DeviceDetectionSettings::loadVendorChoice(dir / "settings.xml"), c.expected);
    }
    EXPECT_FALSE(DeviceDetectionSettings::loadVendorChoice(dir / "missing.xml").has_value());
}

TEST(DeviceManagerVendorTest, ShippedResourceAndOverride) {
    EXPECT_EQ(DeviceDetectionSettings::resourcePath().filename(), "DeviceDetectionSettings.xml");
    using Choice = DeviceDetectionSettings::VendorChoice;
    // Shipped: every vendor's drive counts.
    EXPECT_EQ(DeviceDetectionSettings::loadVendorChoice(DeviceDetectionSettings::resourcePath()), Choice{});
    EXPECT_EQ(DeviceDetectionSettings::usbVendorChoice(), Choice{});
    {
        // The override lasts as long as this named object, hence the inner block. An unnamed
        // temporary would be gone before the next line.
        ScopedUsbVendorIdOverride oneMaker(0x1234);
        EXPECT_EQ(DeviceDetectionSettings::usbVendorChoice(), Choice{0x1234});
    }
    // The shipped choice has to return once the override is destroyed, or the override would leak
    // into tests run later in the same process.
    EXPECT_EQ(DeviceDetectionSettings::usbVendorChoice(), Choice{});
}

}  // namespace
