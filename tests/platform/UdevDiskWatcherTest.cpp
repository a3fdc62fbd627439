/*
 * Checks how udev device records become disk descriptions, and how a watcher delivers them.
 * Recorded property text is parsed into a map, joined with sysfs attributes, a list of parent
 * devices and a parsed mount table, and turned into a description or into nothing when the device
 * is no usable disk. These steps work on fixed text and need no hardware. Comparing two
 * descriptions gives the list of changed keys. The last tests start the real watcher on the
 * running machine, whose callbacks arrive through the main loop, and swap the process-wide watcher
 * factory.
 */
#include "platform/UdevDiskWatcher.h"

#include "platform/Console.h"
#include "platform/MainThread.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// `udevadm info /dev/sdb1` of a USB flash drive whose FAT volume is labelled
// "MY DRIVE" (udev turns the blank into "_" in ID_FS_LABEL).
const char* const kFlashPartition =
    "P: /devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1\n"
    "N: sdb1\n"
    "L: 0\n"
    "S: disk/by-label/MY\\x20DRIVE\n"
    "S: disk/by-uuid/1A2B-3C4D\n"
    "S: disk/by-id/usb-Kingston_DataTraveler_3.0_E0D55EA574F3F3A0B95A01BB-0:0-part1\n"
    "E: DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1\n"
    "E: DEVNAME=/dev/sdb1\n"
    "E: DEVTYPE=partition\n"
    "E: PARTN=1\n"
    "E: MAJOR=8\n"
    "E: MINOR=17\n"
    "E: SUBSYSTEM=block\n"
    "E: ID_VENDOR=Kingston\n"
    "E: ID_VENDOR_ENC=Kingston\n"
    "E: ID_VENDOR_ID=0951\n"
    "E: ID_MODEL=DataTraveler_3.0\n"
    "E: ID_MODEL_ENC=DataTraveler\\x203.0\n"
    "E: ID_MODEL_ID=1666\n"
    "E: ID_SERIAL=Kingston_DataTraveler_3.0_E0D55EA574F3F3A0B95A01BB-0:0\n"
    "E: ID_BUS=usb\n"
    "E: ID_USB_DRIVER=usb-storage\n"
    "E: ID_PART_TABLE_TYPE=dos\n"
    "E: ID_FS_LABEL=MY_DRIVE\n"
    "E: ID_FS_LABEL_ENC=MY\\x20DRIVE\n"
    "E: ID_FS_UUID=1A2B-3C4D\n"
    "E: ID_FS_VERSION=FAT32\n"
    "E: ID_FS_TYPE=vfat\n"
    "E: ID_FS_USAGE=filesystem\n"
    "E: TAGS=:systemd:\n";

// `udevadm info --query=property /dev/sdb` of the same drive: the whole disk.
const char* const kFlashDisk =
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb\n"
    "DEVNAME=/dev/sdb\n"
    "DEVTYPE=disk\n"
    "MAJOR=8\n"
    "MINOR=16\n"
    "SUBSYSTEM=block\n"
    "ID_VENDOR=SanDisk\n"
    "ID_VENDOR_ENC=SanDisk\\x20\n"
    "ID_VENDOR_ID=0781\n"
    "ID_BUS=usb\n"
    "ID_PART_TABLE_TYPE=dos\n";

// The parents of sdb1 as `udevadm info -a` walks them, nearest first.
std::vector<UdevDeviceRecord::Ancestor> flashAncestors() {
    // Follows the DEVPATH of sdb1 upwards: the disk sdb, three SCSI levels, the USB interface, the
    // USB device 2-1, the root hub and the PCI controller. The interface has no vendor of its own,
    // so a search for the vendor must go past the first "usb" entry.
    return {{"block", std::nullopt}, {"scsi", std::nullopt},       {"scsi", std::nullopt},       {"scsi", std::nullopt},
            {"usb", std::nullopt},   {"usb", std::string("0951")}, {"usb", std::string("1d6b")}, {"pci", std::nullopt}};
}

// The second line has both the number 8:17 and the source /dev/sdb1 of the partition records, so
// those find its mount point. The whole disk, 8:16, and sdc1, 8:33, match no line and count as
// unmounted.
const char* const kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "612 29 8:17 / /media/alice/MY\\040DRIVE rw,nosuid,nodev,relatime shared:330 - vfat /dev/sdb1 rw\n";

// Left-out attributes and ancestors stand for a device about which sysfs told nothing. The kernel
// name stays empty too, so the disk's name can come only from DEVNAME.
UdevDeviceRecord record(const char* properties, std::map<std::string, std::string> attributes = {},
                        std::vector<UdevDeviceRecord::Ancestor> ancestors = {}) {
    UdevDeviceRecord r;
    r.properties = UdevDiskWatcher::parseProperties(properties);
    r.attributes = std::move(attributes);
    r.ancestors = std::move(ancestors);
    return r;
}

// Lists the vendors from the disk's parent upwards; the disk's own node is left out. Levels
// without a vendor stay in as empty entries, so the depth is compared as well: a bare USB
// interface below device 0951 gives {none, "0951"}. A description without media gives an empty
// list.
std::vector<std::optional<std::string>> vendorChain(const DiskDescription& d) {
    std::vector<std::optional<std::string>> out;
    for (auto e = d.media ? d.media->parent : nullptr; e; e = e->parent) out.push_back(e->idVendor);
    return out;
}

TEST(UdevDiskWatcherParseTest, ReadsPropertiesInBothRecordedForms) {
    auto full = UdevDiskWatcher::parseProperties(kFlashPartition);
    EXPECT_EQ(full.at("DEVNAME"), "/dev/sdb1");
    // Parsing keeps the escape as it stands; turning \x20 into a blank is the separate work of
    // decodeEncoded.
    EXPECT_EQ(full.at("ID_FS_LABEL_ENC"), "MY\\x20DRIVE");
    EXPECT_EQ(full.at("ID_SERIAL"), "Kingston_DataTraveler_3.0_E0D55EA574F3F3A0B95A01BB-0:0");
    // The path, name and link lines are not properties.
    EXPECT_EQ(full.count("P"), 0u);
    EXPECT_EQ(full.count("S"), 0u);
    // A prefix left on, as in "E: DEVNAME", would put a colon into the key.
    for (const auto& [key, value] : full) EXPECT_EQ(key.find(':'), std::string::npos) << key;
    // One entry for each "E:" line of the record, so a lost or an extra line shows here even if no
    // lookup above asks for it. Adding a property to the record changes this number.
    EXPECT_EQ(full.size(), 24u);

    auto plain = UdevDiskWatcher::parseProperties(kFlashDisk);
    EXPECT_EQ(plain.at("DEVTYPE"), "disk");
    EXPECT_EQ(plain.at("ID_VENDOR_ENC"), "SanDisk\\x20");
    EXPECT_EQ(plain.size(), 11u);

    // A value may hold "=" and may be empty; CR LF endings are fine.
    auto odd = UdevDiskWatcher::parseProperties("A=b=c\r\nEMPTY=\r\n=novalue\nnoequals\n");
    // Only the first "=" separates key from value, so "A=b=c" splits into A and "b=c".
    EXPECT_EQ(odd.at("A"), "b=c");
    EXPECT_EQ(odd.at("EMPTY"), "");
    // Just A and EMPTY remain: "=novalue" has no key and "noequals" has no separator, and both are
    // dropped without an error.
    EXPECT_EQ(odd.size(), 2u);
}

TEST(UdevDiskWatcherParseTest, DecodesUdevHexEscapes) {
    struct Case {
        const char* raw;
        std::string expected;
    };
    // An escape is a backslash, an x and exactly two hex digits. In a\x5cb the digits are 5 and c,
    // and the b after them stays a letter. Anything short of that form, such as \xZZ, a lone digit
    // at the end or \y20, passes through unchanged.
    const std::vector<Case> cases = {
        {"MY\\x20DRIVE", "MY DRIVE"}, {"Caf\\xc3\\xa9", "Caf\xc3\xa9"},
        {"a\\x5cb", "a\\b"},          {"\\x2fetc", "/etc"},
        {"plain", "plain"},           {"bad\\xZZ", "bad\\xZZ"},
        {"short\\x2", "short\\x2"},   {"\\y20", "\\y20"},
    };
    for (const auto& c : cases) EXPECT_EQ(UdevDiskWatcher::decodeEncoded(c.raw), c.expected) << c.raw;
}

TEST(UdevDiskWatcherDescribeTest, MountedFlashPartitionWithBlankInItsLabel) {
    // The attribute values end in a line feed, as sysfs files do, so the numbers must be read
    // despite it.
    auto r = record(kFlashPartition, {{"size", "7821312\n"}, {"removable", "1\n"}}, flashAncestors());
    auto d = UdevDiskWatcher::describe(r, MountTable::parse(kMountInfo));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->bsdName, "sdb1");
    // Comes from ID_FS_LABEL_ENC; the plain ID_FS_LABEL would have given "MY_DRIVE".
    EXPECT_EQ(d->volumeName, "MY DRIVE");
    // The mount table writes the blank as the octal escape \040, a different encoding from udev's
    // \x20, and it must be decoded as well.
    EXPECT_EQ(d->volumePath, "/media/alice/MY DRIVE");
    EXPECT_EQ(d->volumeKind, "vfat");
    EXPECT_EQ(d->mediaEjectable, true);
    // The size attribute counts units of 512 bytes: 7821312 * 512 = 4004511744 bytes. The ull
    // suffix matters, since that product does not fit a signed 32-bit int.
    EXPECT_EQ(d->mediaSize, 7821312ull * 512);
    EXPECT_EQ(d->deviceVendor, "Kingston");
    ASSERT_NE(d->media, nullptr);
    // The media node is the partition itself, so all eight recorded ancestors lie above it.
    EXPECT_EQ(d->media->subsystem, "block");
    // The whole tree above the disk, with the USB device and the root hub.
    std::vector<std::optional<std::string>> expected = {std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, "0951",       "1d6b",       std::nullopt};
    EXPECT_EQ(vendorChain(*d), expected);
}

TEST(UdevDiskWatcherDescribeTest, WholeDiskHasNoVolume) {
    // The record is for 8:16, while the mount table knows only its partition 8:17. A mount of the
    // partition must not be reported as one of the whole disk.
    auto r = record(kFlashDisk, {{"size", "7821312"}, {"removable", "0"}}, {{"scsi", std::nullopt}, {"usb", "0781"}});
    auto d = UdevDiskWatcher::describe(r, MountTable::parse(kMountInfo));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->bsdName, "sdb");
    EXPECT_FALSE(d->volumeName.has_value());
    EXPECT_FALSE(d->volumeKind.has_value());
    EXPECT_FALSE(d->volumePath.has_value());
    // A USB disk can be unplugged whatever its "not removable" says.
    EXPECT_EQ(d->mediaEjectable, true);
    EXPECT_FALSE(d->memoryCard);
    // The encoded vendor loses its trailing blank.
    EXPECT_EQ(d->deviceVendor, "SanDisk");
}

TEST(UdevDiskWatcherDescribeTest, TableOfRecordedVariants) {
    struct Case {
        std::string name;
        std::string properties;
        std::map<std::string, std::string> attributes;
        std::vector<UdevDeviceRecord::Ancestor> ancestors;
        // When false, describe must return nothing and the expectations after this field are not
        // looked at.
        bool described;
        std::optional<std::string> volumeName;
        std::optional<std::string> volumeKind;
        std::optional<std::string> volumePath;
        // Three outcomes: true when removable is 1 or the bus is USB, false when removable is 0 on
        // another bus, and empty when neither source says anything. Unknown must not turn into
        // false.
        std::optional<bool> ejectable;
        // With no ancestors but ID_BUS=usb, a single parent is made up from ID_VENDOR_ID, giving
        // {"0951"}. With ID_BUS=ata the same property is ignored and the list stays empty.
        std::vector<std::optional<std::string>> vendors;
    };
    // Carries the number 8:17, so each case built on it picks up the mounted volume. The mount's
    // vfat is only a fallback for the kind: the first case sets ID_FS_TYPE=exfat and gets exfat.
    const std::string base = "DEVNAME=/dev/sdb1\nDEVTYPE=partition\nMAJOR=8\nMINOR=17\n";
    const std::vector<Case> cases = {
        {"label without encoded form",
         base + "ID_FS_LABEL=BACKUP\nID_FS_TYPE=exfat\n",
         {},
         {},
         true,
         "BACKUP",
         "exfat",
         "/media/alice/MY DRIVE",
         std::nullopt,
         {}},
        {"no udev database: kind from the mount, vendor from sysfs",
         base,
         {{"removable", "1"}},
         {{"usb", std::nullopt}, {"usb", "0951"}},
         true,
         std::nullopt,
         "vfat",
         "/media/alice/MY DRIVE",
         true,
         {std::nullopt, "0951"}},
        {"no sysfs tree: vendor from the udev database",
         base + "ID_BUS=usb\nID_VENDOR_ID=0951\n",
         {},
         {},
         true,
         std::nullopt,
         "vfat",
         "/media/alice/MY DRIVE",
         true,
         {"0951"}},
        {"internal disk that says it is not removable",
         base + "ID_BUS=ata\n",
         {{"removable", "0"}},
         {{"scsi", std::nullopt}, {"ata", std::nullopt}},
         true,
         std::nullopt,
         "vfat",
         "/media/alice/MY DRIVE",
         false,
         {std::nullopt, std::nullopt}},
        {"database vendor ignored off USB",
         base + "ID_BUS=ata\nID_VENDOR_ID=0951\n",
         {},
         {},
         true,
         std::nullopt,
         "vfat",
         "/media/alice/MY DRIVE",
         std::nullopt,
         {}},
        {"unmounted partition",
         "DEVNAME=/dev/sdc1\nDEVTYPE=partition\nMAJOR=8\nMINOR=33\nID_FS_TYPE=ntfs\n"
         "ID_FS_LABEL_ENC=Family\\x20Photos\n",
         {},
         {},
         true,
         "Family Photos",
         "ntfs",
         std::nullopt,
         std::nullopt,
         {}},
        {"loop device",
         "DEVNAME=/dev/loop0\nDEVTYPE=disk\nMAJOR=7\nMINOR=0\nID_FS_TYPE=squashfs\n",
         {},
         {},
         true,
         std::nullopt,
         "squashfs",
         std::nullopt,
         std::nullopt,
         {}},
        {"not a disk", "DEVNAME=/dev/sr0\nDEVTYPE=cd\nMAJOR=11\nMINOR=0\n", {}, {}, false, {}, {}, {}, {}, {}},
        {"no device type", "DEVNAME=/dev/sdb\nMAJOR=8\nMINOR=16\n", {}, {}, false, {}, {}, {}, {}, {}},
    };
    auto mounts = MountTable::parse(kMountInfo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdevDeviceRecord r;
        r.properties = UdevDiskWatcher::parseProperties(c.properties);
        r.attributes = c.attributes;
        r.ancestors = c.ancestors;
        auto d = UdevDiskWatcher::describe(r, mounts);
        // ASSERT ends the whole test on a mismatch, so the cases after it do not run.
        ASSERT_EQ(d.has_value(), c.described);
        // Reached without a description only by the cases that expect none; the lines below
        // dereference it.
        if (!d) continue;
        EXPECT_EQ(d->volumeName, c.volumeName);
        EXPECT_EQ(d->volumeKind, c.volumeKind);
        EXPECT_EQ(d->volumePath, c.volumePath);
        EXPECT_EQ(d->mediaEjectable, c.ejectable);
        EXPECT_EQ(vendorChain(*d), c.vendors);
    }
}

TEST(UdevDiskWatcherDescribeTest, NameFromTheKernelWhenDevnameIsMissing) {
    UdevDeviceRecord r;
    // The kernel name takes over when there is no DEVNAME. It has no "/dev/" in front and is used
    // as it is.
    r.sysname = "mmcblk0p1";
    r.properties = {{"DEVTYPE", "partition"}};
    auto d = UdevDiskWatcher::describe(r, {});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->bsdName, "mmcblk0p1");
    r.sysname.clear();
    // With neither DEVNAME nor a kernel name the disk could not be identified, so there is no
    // description even though the type is right.
    EXPECT_FALSE(UdevDiskWatcher::describe(r, {}).has_value());
    // The properties hold only DEVTYPE here, so both numbers are missing. In the next step MINOR
    // is present but not a number, and that gives nothing as well, not a zero.
    EXPECT_FALSE(UdevDiskWatcher::deviceNumber(r).has_value());
    r.properties = {{"MAJOR", "8"}, {"MINOR", "x"}};
    EXPECT_FALSE(UdevDiskWatcher::deviceNumber(r).has_value());
    r.properties = {{"MAJOR", "179"}, {"MINOR", "1"}};
    EXPECT_EQ(UdevDiskWatcher::deviceNumber(r), std::make_pair(179u, 1u));
}

TEST(DiskWatcherChangedKeysTest, ListsEveryDifferingEntryInOrder) {
    DiskDescription a;
    a.bsdName = "sdb1";
    a.volumePath = "/media/alice/A";
    a.volumeName = "A";
    a.volumeKind = "vfat";
    a.mediaEjectable = true;
    a.mediaSize = 10;
    a.deviceVendor = "V";
    // Equal descriptions must give an empty list, entries that are unset on both sides included.
    EXPECT_TRUE(changedDiskKeys(a, a).empty());

    DiskDescription b = a;
    b.volumePath = "/media/alice/B";
    b.volumeName = "B";
    // The comparison is of whole vectors, so the order of the keys is part of the contract: the
    // path comes first, whatever else changed.
    EXPECT_EQ(changedDiskKeys(a, b), (std::vector<std::string>{"DAVolumePath", "DAVolumeName"}));
    DiskDescription c = a;
    // A value that goes away counts as a change just like one that is replaced; this is how an
    // unmount shows up in the list.
    c.volumePath.reset();
    c.volumeKind = "ntfs";
    c.mediaEjectable.reset();
    c.mediaSize = 11;
    c.deviceVendor = "W";
    EXPECT_EQ(changedDiskKeys(a, c), (std::vector<std::string>{"DAVolumePath", "DAVolumeKind", "DAMediaEjectable",
                                                               "DAMediaSize", "DADeviceVendor"}));
}

// The real watcher in whatever this machine offers: a container may refuse
// the udev monitor. Either it watches, or it says why on the console; it
// never crashes, and stopping it twice is harmless.
TEST(UdevDiskWatcherTest, StartsOrSaysWhyAndStopsCleanly) {
    // The sink may be called from the watcher's own thread, so lines is read and written only
    // under this lock.
    std::mutex m;
    std::vector<std::string> lines;
    ScopedConsoleSink sink([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
    });
    // Declared outside the block because the handler holds a reference to it, and callbacks still
    // queued on the main loop can outlast the watcher. It has no lock, which holds only while the
    // handler is called from the loop that this thread runs.
    std::vector<DiskDescription> appeared;
    {
        UdevDiskWatcher watcher;
        DiskWatcher::Handlers handlers;
        handlers.appeared = [&](const DiskDescription& d) { appeared.push_back(d); };
        bool started = watcher.start(handlers);
        if (!started) {
            std::lock_guard<std::mutex> lock(m);
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.front().find("Disk watching is not available"), std::string::npos) << lines.front();
        }
        // A second start on the same watcher is refused.
        EXPECT_FALSE(watcher.start(handlers));
        // Holds whether or not the start succeeded: an unknown disk has no volume path.
        EXPECT_FALSE(watcher.currentVolumePath("no-such-disk").has_value());
        // Gives the main loop time to deliver disks that are already present. How many there are
        // depends on the machine, so no count is expected.
        MainThread::instance().runFor(std::chrono::milliseconds(50));
        watcher.stop();
        watcher.stop();
    }
    // Callbacks queued before the stop are dropped: the stop has waited for
    // the watcher, so everything it queued is on the main loop now.
    std::size_t before = appeared.size();
    // runReady belongs to the plain main loop, not to the general interface, so the test needs
    // that kind of loop.
    auto* loop = dynamic_cast<PlainMainThread*>(&MainThread::instance());
    ASSERT_NE(loop, nullptr);
    // Without running the queue once more the comparison below would prove nothing, as late
    // callbacks would simply still be waiting.
    loop->runReady();
    EXPECT_EQ(appeared.size(), before);
    for (const auto& d : appeared) EXPECT_FALSE(d.bsdName.empty());
}

TEST(UdevDiskWatcherTest, FactoryMakesTheUdevWatcherUnlessReplaced) {
    auto made = DiskWatcher::create();
    EXPECT_NE(dynamic_cast<UdevDiskWatcher*>(made.get()), nullptr);
    // The smallest watcher that satisfies the interface; only its type matters, so that the cast
    // can tell it from the udev one.
    struct Null : DiskWatcher {
        bool start(Handlers) override { return false; }
        void stop() override {}
        std::optional<std::string> currentVolumePath(const std::string&) override { return std::nullopt; }
    };
    // The guard puts the previous factory back at the end of the test, also when an expectation
    // fails, so later tests get the normal watcher.
    ScopedDiskWatcherFactory factory([] { return std::make_unique<Null>(); });
    EXPECT_NE(dynamic_cast<Null*>(DiskWatcher::create().get()), nullptr);
    // An empty function does not leave create() without a factory; it brings the built-in choice
    // back.
    DiskWatcher::setFactory({});  // the setter under test, inside the guard
    EXPECT_NE(dynamic_cast<UdevDiskWatcher*>(DiskWatcher::create().get()), nullptr);
}

}  // namespace
