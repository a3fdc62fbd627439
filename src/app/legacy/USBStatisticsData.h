#pragma once
// Reader of a service folder's "stats.txt" for the first-generation storage
// views: the byte totals of each kind of backed-up item. Values are 64-bit
// because a large service folder passes 2 GiB.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class USBStatisticsData {
public:
    using Value = std::optional<std::int64_t>;

    // The process-wide reader.
    static USBStatisticsData& sharedInstance();

    // Reads "<folder>/stats.txt" and replaces every result. A missing,
    // unreadable or non-UTF-8 file reads as no entries (and says so on the
    // console); an empty file reads as no entries without a message.
    void getDataFromTextFile(const std::filesystem::path& folder);
    // Parses the text of a statistics file: "KEY=value;" entries; text after
    // the last ";" is no entry; an entry without "=" is skipped; a key that
    // occurs twice keeps its last value.
    void readText(const std::string& text);

    Value video() const { return m_video; }
    Value images() const { return m_images; }
    Value messages() const { return m_messages; }
    Value docs() const { return m_docs; }
    Value contacts() const { return m_contacts; }
    Value posts() const { return m_posts; }
    Value folders() const { return m_folders; }
    void setVideo(Value v) { m_video = v; }
    void setImages(Value v) { m_images = v; }
    void setMessages(Value v) { m_messages = v; }
    void setDocs(Value v) { m_docs = v; }
    void setContacts(Value v) { m_contacts = v; }
    void setPosts(Value v) { m_posts = v; }
    void setFolders(Value v) { m_folders = v; }
    // Every entry of the file last read.
    const std::map<std::string, std::int64_t>& entries() const { return m_entries; }

    // Largest file that is read; a larger one is not a statistics file.
    static constexpr std::size_t kMaxBytes = 1 << 20;

private:
    std::map<std::string, std::int64_t> m_entries;
    Value m_video, m_images, m_messages, m_docs, m_contacts, m_posts, m_folders;
};
