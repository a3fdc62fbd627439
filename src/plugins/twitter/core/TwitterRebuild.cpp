/*
 * Wins back item rows and wall entries from the files on the drive. rowsFor turns stored statuses
 * and authors' pictures into rows, holds tells whether a row's file is still there, and entriesFor
 * writes the entries for status rows anew. Statuses are read by statusOf and pictures found by
 * pictureOf, for rows and entries alike. Only the top folder, whose path is empty, yields
 * anything. The TwitterDbInterface objects made here serve only to put dates into text.
 */
#include "plugins/twitter/core/TwitterRebuild.h"

#include "plugins/twitter/core/TweetDownloadActivity.h"
#include "plugins/twitter/core/TwitterDbInterface.h"

#include "common/SafeXmlReader.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/WallTemplate.h"

#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/LocalDateTime.h>

#include <map>

using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemRow;

namespace Kelvoda_Plugin_Twitter {

namespace {

constexpr const char* kTweetType = "Tweet";

Kelvoda_Plugin_Core::HostServiceUsageParams& params() {
    return *Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
}

// What a stored status file says, read as the plug-in reads a status.
struct Status {
    std::string id, text, userId, userName, screenName;
    // Empty when created_at cannot be read as a date; rowsFor and entriesFor then pass over the
    // status.
    std::optional<Poco::DateTime> created;
};

// Looks at direct children only and returns the first match. A null node gives null, so calls can
// be nested, as for "user" and then "id", without a check in between.
const xmlNode* child(const xmlNode* node, const char* name) {
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return c;
    return nullptr;
}

std::string textOf(const xmlNode* node) {
    if (!node) return {};
    // libxml2 hands over a copy that must be freed here, after its text has been taken into the
    // string.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

std::optional<Status> statusOf(const std::string& bytes) {
    XmlDocPtr doc = SafeXmlReader::readDocument(bytes, {}, nullptr);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) return std::nullopt;
    Status status;
    status.id = textOf(child(root, "id"));
    status.text = textOf(child(root, "text"));
    // For a retweet the user id, and with it the picture, is that of the retweeted status's
    // author, while the name and screen name come from the outer status.
    const xmlNode* retweeted = child(root, "retweeted_status");
    status.userId = textOf(child(child(retweeted ? retweeted : root, "user"), "id"));
    status.userName = textOf(child(child(root, "user"), "name"));
    status.screenName = textOf(child(child(root, "user"), "screen_name"));
    try {
        int zone = 0;
        // Takes a date such as "Wed Aug 27 13:08:45 +0000 2008". The zone is parsed but not
        // applied; on a computer two hours ahead of UTC the result is 15:08:45.
        const Poco::DateTime written =
            Poco::DateTimeParser::parse("%w %b %d %H:%M:%S %Z %Y", textOf(child(root, "created_at")), zone);
        // As the plug-in records it: the fields taken as UTC, shown as this
        // computer's wall-clock time.
        const Poco::LocalDateTime local(written);
        status.created =
            Poco::DateTime(local.year(), local.month(), local.day(), local.hour(), local.minute(), local.second());
    } catch (const Poco::Exception&) {
    }
    return status;
}

// The folder of the authors' pictures: the one holding "<user id>.<type>".
std::string pictureOf(const DriveIndex& drive, const std::string& userId, std::string* folder) {
    // Searches the folders directly below the top one for a file whose stem is the user id, such
    // as "42.png" for user 42. The first match ends the search; *folder is set only then, and an
    // empty result means no picture.
    const DriveFolder* top = drive.folder("");
    for (const std::string& name : top ? top->folders : std::set<std::string>()) {
        const DriveFolder* below = drive.folder(name);
        if (!below) continue;
        for (const std::string& file : below->files) {
            if (DriveRebuild::stemOf(file) != userId) continue;
            *folder = name;
            return file;
        }
    }
    return {};
}

}  // namespace

std::vector<ItemRow> TwitterRebuild::rowsFor(const DriveFolder& folder, const DriveIndex& drive) const {
    std::vector<ItemRow> rows;
    if (!folder.path.empty()) return rows;
    const std::string service = params().getServiceName();
    TwitterDbInterface dates;
    // Each author's newest status names the author's row.
    std::map<std::string, std::pair<unsigned long long, ItemRow>> authors;
    for (const auto& entry : folder.entries) {
        const std::string file = entry.field("physicalFileName");
        // The file must bear the entry's id, because holds and entriesFor later look for
        // derivedItemName + ".xml".
        if (entry.templateName != "Tree" || !folder.holdsFile(file) || file != entry.id + ".xml" ||
            !TweetDownloadActivity::isPlainId(entry.id))
            continue;
        const std::optional<std::string> bytes = folder.read(file);
        const std::optional<Status> status = bytes ? statusOf(*bytes) : std::nullopt;
        // The id inside the file must agree with the entry's, and a status without a date is
        // dropped because the row's dates are made from it.
        if (!status || status->id != entry.id || !status->created) continue;
        const std::string created = dates.convertToString(*status->created);
        ItemRow row;
        row.itemId = row.itemName = row.derivedItemName = row.originalItemId = entry.id;
        row.itemContainerName = row.derivedContainerName = service;
        row.originalContainerId = service + "_ID";
        row.itemType = kTweetType;
        row.itemCreatedOn = row.itemUpdatedOn = created;
        rows.push_back(row);

        std::string pictures;
        const std::string picture = pictureOf(drive, status->userId, &pictures);
        // The status row is already in the list; leaving here skips only the author's row, which
        // needs a picture to take its extension from.
        if (!TweetDownloadActivity::isPlainId(status->userId) || picture.empty()) continue;
        // Ids are compared as numbers. At most nineteen digits are taken, since any nineteen-digit
        // number fits into 64 unsigned bits and stoull would throw on a value out of range.
        const unsigned long long order = std::stoull(entry.id.substr(0, 19));
        auto& author = authors[status->userId];
        // An empty itemId means operator[] has just made the slot. Otherwise only a higher id
        // takes over: status 105 replaces 100, but 100 coming after 105 changes nothing.
        if (!author.second.itemId.empty() && author.first >= order) continue;
        ItemRow profile;
        profile.itemId = profile.derivedItemName = status->userId;
        profile.itemName = "NA";
        profile.itemContainerName = profile.derivedContainerName = service;
        profile.originalItemId = entry.id;
        profile.originalContainerId = service + "_ID";
        profile.itemType = TwitterDbInterface::kUserProfile;
        profile.itemCreatedOn = profile.itemUpdatedOn = created;
        profile.imageExtension = DriveRebuild::extensionOf(picture);
        author = {order, profile};
    }
    // Author rows wait until every entry has been seen, as a later one may still replace them;
    // they follow the status rows.
    for (auto& [id, author] : authors) rows.push_back(std::move(author.second));
    return rows;
}

bool TwitterRebuild::holds(const ItemRow& row, const DriveIndex& drive) const {
    if (row.itemType == kTweetType) {
        const DriveFolder* top = drive.folder("");
        return top && top->holdsFile(row.derivedItemName + ".xml");
    }
    if (row.itemType == TwitterDbInterface::kUserProfile) {
        std::string folder;
        // The whole file name has to agree: a row for user 42 with extension "png" is not held
        // when the picture found is "42.jpg". With no picture the empty result never matches, as
        // the expected name has at least the dot.
        return pictureOf(drive, row.itemId, &folder) == row.itemId + "." + row.imageExtension;
    }
    // Rows of other types, bookmarks among them, are not tied to a file here and count as held.
    return true;
}

std::vector<std::pair<std::string, std::string>> TwitterRebuild::entriesFor(const DriveFolder& folder,
                                                                            const std::vector<ItemRow>& rows,
                                                                            const DriveIndex& drive) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!folder.path.empty()) return entries;
    TwitterDbInterface dates;
    const std::string resources = params().getValue("ResourcesKey");
    for (const ItemRow& row : rows) {
        const std::string file = row.derivedItemName + ".xml";
        if (row.itemType != kTweetType || !folder.holdsFile(file)) continue;
        // The row holds neither the text nor the author's names, so the status file is read again.
        const std::optional<std::string> bytes = folder.read(file);
        const std::optional<Status> status = bytes ? statusOf(*bytes) : std::nullopt;
        if (!status || !status->created) continue;
        std::string pictures;
        const std::string picture = pictureOf(drive, status->userId, &pictures);
        Kelvoda_Plugin_Core::WallTemplate entry;
        entry.setID(row.itemId);
        entry.setPhysicalFileName(file);
        entry.setSourceID(status->userId);
        entry.setCreatedDate(dates.createWallMessageDate(*status->created));
        entry.setCreatedTime(dates.createWallMessageTime(*status->created));
        // The updated date and time come from the creation date too, the only date statusOf reads.
        entry.setUpdatedDate(dates.createLatestUpdatedItemDate(*status->created));
        entry.setUpdatedTime(dates.createWallMessageTime(*status->created));
        entry.setScreenName(status->screenName);
        entry.setActorName(status->userName);
        // The thumbnail is named even when no picture is found, with "jpg" as its extension: user
        // 42 then gets "42.jpg" under the Resources folder.
        entry.setActorThumbnail(resources + "/" + status->userId + "." +
                                (picture.empty() ? std::string("jpg") : DriveRebuild::extensionOf(picture)));
        entry.setMessage(TweetDownloadActivity::replaceLineFeed(status->text));
        // statusOf gathers no images, videos or links, so the totals are set to zero.
        entry.setTotalImages("0");
        entry.setTotalVideos("0");
        entry.setTotalLinks("0");
        entries.emplace_back(row.itemId, entry.toString());
    }
    return entries;
}

}  // namespace Kelvoda_Plugin_Twitter
