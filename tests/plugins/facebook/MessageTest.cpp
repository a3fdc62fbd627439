// The message backup: the three answer readers, the recipient check, the
// .eml files read back with GMime (headers, quoted-printable text, Base64
// attachments equal to the served bytes), rows and entries, and reruns.
#include "FacebookTestSupport.h"
#include "HeapGrowth.h"
#include "plugins/facebook/core/DownloadMessageListActivityV2.h"
#include "plugins/facebook/core/MessageDownloadActivity.h"
#include "plugins/facebook/core/MessageSaxHandlers.h"

#include <gmime/gmime.h>

#include <gtest/gtest.h>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;

namespace {

// The folder part of the keys in the fixture's file map. The closing slash is included so that a
// file name can be appended directly.
const std::string kInbox = "Messages/Inbox/";
const std::string kOutbox = "Messages/Outbox/";

std::string page(const std::string& records) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fql_query_response xmlns=\"http://api.facebook.com/1.0/\">" +
           records + "</fql_query_response>";
}

// One leaf of a mail's MIME tree. charset and fileName are empty when the part does not state
// them.
struct Part {
    std::string contentType;
    std::string charset;
    std::string fileName;
    std::string bytes;  // decoded
};

// Every field stays empty when GMime cannot build a message from the bytes, so a broken mail shows
// up as a failed expectation and not as a crash.
struct Mail {
    std::string subject, from, to, date;
    std::vector<Part> parts;  // leaves, in order
};

// Writing the content wrapper to a memory stream undoes the transfer encoding, so the result can
// be compared with the served bytes. The wrapper belongs to the part and is not released here; the
// stream is.
std::string decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) return {};
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, out);
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    // Copied by length, since an attachment may contain zero bytes, and copied before the stream
    // is released, because the array belongs to the stream.
    std::string bytes(reinterpret_cast<const char*>(array->data), array->len);
    g_object_unref(out);
    return bytes;
}

// Walks the tree depth first and appends to out, so parts appear in the order of the mail. An
// object that is neither a multipart nor a plain part is passed over.
void leaves(GMimeObject* object, std::vector<Part>& out) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            leaves(g_mime_multipart_get_part(multipart, i), out);
        }
        return;
    }
    if (!GMIME_IS_PART(object)) return;
    Part part;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // This string is allocated for the caller and must be freed; the charset and file name below
    // stay owned by their objects and may be null.
    char* mime = g_mime_content_type_get_mime_type(type);
    part.contentType = mime;
    g_free(mime);
    const char* charset = g_mime_content_type_get_parameter(type, "charset");
    part.charset = charset ? charset : "";
    const char* name = g_mime_part_get_filename(GMIME_PART(object));
    part.fileName = name ? name : "";
    part.bytes = decoded(GMIME_PART(object));
    out.push_back(part);
}

// Parses the bytes of one .eml file and copies out all that the tests compare, so no GMime object
// outlives the call.
Mail readMail(const std::string& bytes) {
    // A function-local static runs its initialiser once in the process, however many mails are
    // read.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    Mail mail;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message != nullptr) {
        // A missing header gives a null pointer, from which std::string must not be built; it
        // becomes an empty text.
        const auto header = [&](const char* name) {
            const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
            return std::string(value ? value : "");
        };
        mail.subject = header("Subject");
        mail.from = header("From");
        mail.to = header("To");
        mail.date = header("Date");
        leaves(g_mime_message_get_mime_part(message), mail.parts);
        // Released only after leaves has finished, because the message owns the parts being
        // walked.
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return mail;
}

// An account with messages only. Without albums and videos there is no other media to download, so
// the media request counts in these tests concern message attachments.
FacebookStandIn::Options messageAccount() {
    FacebookStandIn::Options options;
    options.albums = 0;
    options.videos = 0;
    options.messages = true;
    return options;
}

}  // namespace

TEST(FacebookMessageReaders, MessagesThreadsAndUsers) {
    Fixture f;
    // The rows fix which address becomes the attachment source. A src counts only once the type
    // photo has been read, so "early" is ignored. The outer href serves only when there is no
    // media: in the photo row it must not overwrite the src.
    const struct {
        const char* name;
        std::string record;
        std::string source, type, body;
    } cases[] = {
        {"body in pieces", "<message><message_id>a</message_id><body>one &amp; two\nthree</body></message>", "", "",
         "one & two\nthree"},
        {"photo src after its type",
         "<message><message_id>a</message_id><attachment><media><stream_media><src>early</src><type>photo</type>"
         "<src>https://p_s.jpg</src></stream_media></media><href>outer</href></attachment></message>",
         "https://p_s.jpg", "photo", ""},
        {"video source",
         "<message><message_id>a</message_id><attachment><media><stream_media><type>video</type><video><source_url>"
         "https://v</source_url></video></stream_media></media></attachment></message>",
         "https://v", "video", ""},
        {"no media: the outer href",
         "<message><message_id>a</message_id><attachment><href>https://h</href>"
         "</attachment></message>",
         "https://h", "", ""},
    };
    for (const auto& c : cases) {
        MessageSaxHandler handler;
        handler.parse(page(c.record));
        ASSERT_EQ(handler.getMessages().count("a"), 1u) << c.name;
        const FacebookMessage& m = handler.getMessages().at("a");
        EXPECT_EQ(m.getAttachmentSource(), c.source) << c.name;
        EXPECT_EQ(m.getAttachmentType(), c.type) << c.name;
        EXPECT_EQ(m.getBody(), c.body) << c.name;
        // nextBatchUrl gives the number of records on the page, one in each of these cases.
        EXPECT_EQ(handler.nextBatchUrl(), 1) << c.name;
    }

    // A key seen again keeps the first; both count.
    MessageSaxHandler repeated;
    repeated.parse(
        page("<message><message_id>a</message_id><body>1</body></message>"
             "<message><message_id>a</message_id><body>2</body></message>"));
    EXPECT_EQ(repeated.nextBatchUrl(), 2);
    EXPECT_EQ(repeated.getMessages().at("a").getBody(), "1");

    // Threads complete the fetched messages of their thread.
    MessageMap fetched;
    // m1 and m2 belong to thread t1, m3 to t9, for which the page has no record.
    for (const char* id : {"m1", "m2", "m3"}) {
        FacebookMessage m;
        m.setID(id);
        m.setThreadID(std::string(id) == "m3" ? "t9" : "t1");
        fetched[id] = m;
    }
    MessageThreadSaxHandler threads;
    // The fetched messages must be handed over before parsing, as the reader fills these in while
    // it reads the threads.
    threads.setData({}, fetched);
    threads.parse(
        page("<thread><thread_id>t1</thread_id><recipients><uid>11</uid><uid>12</uid></recipients>"
             "<subject>S &amp; T</subject><folder_id>1</folder_id></thread>"
             "<thread><thread_id>t5</thread_id></thread>"));
    // Both threads count, even t5, which has no message. The result holds two messages as well,
    // but for another reason: m3 is left out because its thread was not answered.
    EXPECT_EQ(threads.nextBatchUrl(), 2);
    ASSERT_EQ(threads.getMessages().size(), 2u);
    // Each id stands in apostrophes and is followed by a comma, the last one too. The recipient
    // check and normalizeString rely on this form.
    EXPECT_EQ(threads.getMessages().at("m1").getRecepients(), "'11','12',");
    EXPECT_EQ(threads.getMessages().at("m2").getSubject(), "S & T");
    EXPECT_EQ(threads.getMessages().at("m2").getFolderID(), "1");

    FacebookUserSaxHandler users;
    users.parse(page("<user><uid>11</uid><name>Ann</name><email>a@x</email></user>"));
    EXPECT_EQ(users.getUsers().at("11").getUserEmail(), "a@x");

    // The error answer stops the backup as a refused sign-in.
    MessageSaxHandler error;
    error.parse("<?xml version=\"1.0\"?><error_response><error_code>190</error_code></error_response>");
    // parse does not throw here. The error code 190 shows only in the count of 0, the recorded
    // error 503 and the stop flag.
    EXPECT_EQ(error.nextBatchUrl(), 0);
    EXPECT_EQ(Fixture::recordedError().first, 503);
    EXPECT_TRUE(Fixture::params().isBackupStopped());
}

TEST(FacebookMessageReaders, RecipientCheckAndAddressLists) {
    Fixture f;
    DownloadMessageListActivityV2 list;
    // Users 11 and 12 become known. Bob's empty address does not make him unknown. The row count
    // is passed by reference and not needed, so it goes to a temporary that lives until the
    // statement ends.
    list.parseIDAndNameV2(page("<user><uid>11</uid><name>Ann</name><email>a@x</email></user>"
                               "<user><uid>12</uid><name>Bob</name><email></email></user>"),
                          *std::make_unique<int>(0));
    // A list needs a lookup as soon as one id is unknown, such as 13. An empty list needs none.
    const struct {
        std::string ids;
        bool required;
    } cases[] = {{"", false},
                 {"'11','12',", false},
                 {"'11','13',", true},
                 // Text after the last comma counts as unknown.
                 {"'11'", true},
                 {"'11','12'", true}};
    for (const auto& c : cases) EXPECT_EQ(list.isIDAndNameRequired(c.ids), c.required) << c.ids;

    MessageDownloadActivity writer;
    // The writer resolves names from the users the list activity has read, so this must follow
    // parseIDAndNameV2.
    writer.setData({}, list.users());
    EXPECT_EQ(writer.getNameEmail("11,"), "Ann <a@x>; ");
    // A user without an address keeps both spaces before the semicolon, and the unknown id 99 is
    // skipped without a trace.
    EXPECT_EQ(writer.getNameEmail("11,12,99,"), "Ann <a@x>; Bob  ; ");
    // Only ids followed by a comma are read, so 12 is dropped here. The closing comma must
    // therefore survive normalizeString, which takes out just the apostrophes.
    EXPECT_EQ(writer.getNameEmail("11,12"), "Ann <a@x>; ");
    EXPECT_EQ(MessageDownloadActivity::normalizeString("'11','12',"), "11,12,");
    // A long run with nowhere to break, a text with a tab before a line feed, a two-byte letter
    // and 80 equals signs that each grow to three characters, and the empty text.
    const std::string texts[] = {std::string(200, 'x'), std::string("a = b\t\nü ") + std::string(80, '='), ""};
    for (const std::string& text : texts) {
        const std::string qp = MessageDownloadActivity::quotedPrintable(text);
        std::size_t start = 0;
        // Quoted-printable allows 76 characters a line, the soft break's equals sign included. The
        // last line has no line feed, so its length is taken from the end of the text before the
        // loop stops.
        for (std::size_t end = qp.find('\n');; end = qp.find('\n', start)) {
            EXPECT_LE((end == std::string::npos ? qp.size() : end) - start, 76u) << qp;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
}

TEST(FacebookMessageRun, MailFilesReadBackWithTheirPartsRowsAndEntries) {
    Fixture f(messageAccount());
    // A run answers 1 on success; other values are error codes, and the recorded text is printed
    // to explain them.
    ASSERT_EQ(f.run("Messages;"), 1) << f.recordedError().second;
    const auto files = f.files();

    const Mail text = readMail(files.at(kInbox + "m1.eml"));
    // The subject comes back with its markup characters unchanged: a mail header is no XML and
    // must not be escaped as such.
    EXPECT_EQ(text.subject, "Hello ]]> <script>x</script>");
    EXPECT_EQ(text.from, "Ann Sender <ann@example.com>;");
    ASSERT_EQ(text.parts.size(), 1u);
    EXPECT_NE(text.parts[0].bytes.find("Hi there\nline two = equals ünïcödé"), std::string::npos);

    // The text of m2 has 120 letters q in a row, more than one quoted-printable line can hold, so
    // the exact match below also shows that the soft line breaks vanish on decoding.
    const Mail photo = readMail(files.at(kInbox + "m2.eml"));
    ASSERT_EQ(photo.parts.size(), 2u);
    EXPECT_EQ(photo.parts[0].contentType, "text/plain");
    EXPECT_EQ(photo.parts[0].charset, "utf-8");
    // The part ends with the line feed before the empty line and its boundary.
    EXPECT_EQ(photo.parts[0].bytes, "A photo for you " + std::string(120, 'q') + "\nbye\n");
    EXPECT_EQ(photo.parts[1].fileName, "holiday.jpg");
    // Equality with the served bytes covers the Base64 encoding from end to end.
    EXPECT_EQ(photo.parts[1].bytes, f.standIn.extraBody("msg_m2_b.jpg"));

    // The video behind two redirects, its address's "amp;" taken out.
    const Mail video = readMail(files.at(kInbox + "m3.eml"));
    ASSERT_EQ(video.parts.size(), 2u);
    EXPECT_EQ(video.parts[1].fileName, "clip.flv");
    EXPECT_EQ(video.parts[1].bytes, f.standIn.extraBody("clip_m3.mp4"));
    bool askedWithoutAmp = false;
    // The raw target is searched because the spelling of the query matters: with "amp;" left in,
    // it would read a=1&amp;b=2 and the search would find nothing.
    for (const auto& r : f.standIn.requests()) {
        if (r.path == "/media/extra/clip_m3.mp4" && r.rawTarget.find("a=1&b=2") != std::string::npos) {
            askedWithoutAmp = true;
        }
    }
    EXPECT_TRUE(askedWithoutAmp);

    const Mail link = readMail(files.at(kOutbox + "m4.eml"));
    // The dots and slashes of the subject are harmless to the path, since the file is named after
    // the message id.
    EXPECT_EQ(link.subject, "Sent: Ünïcödé ../..");
    // A link is not attached: its description and source are written into the text, so there is
    // just one part.
    ASSERT_EQ(link.parts.size(), 1u);
    EXPECT_NE(link.parts[0].bytes.find("Attachment:\nDescription: A page\nSource: https://example.com/?x=1&y=2"),
              std::string::npos);
    // A kind the writer does not know is written as text with its block.
    const Mail other = readMail(files.at(kOutbox + "m5.eml"));
    ASSERT_EQ(other.parts.size(), 1u);
    EXPECT_NE(other.parts[0].bytes.find("Flash\n\nAttachment:\nDescription: Flash thing"), std::string::npos);

    const auto rows = f.rows("FacebookMessage");
    ASSERT_EQ(rows.size(), 5u);
    // Rows are looked up by id in column 0, so the order in which the table returns them does not
    // matter.
    std::map<std::string, std::vector<std::string>> byId;
    for (const auto& row : rows) byId[row[0]] = row;
    EXPECT_EQ(byId.at("m3")[1], "NA");
    EXPECT_EQ(byId.at("m1")[4], Fixture::params().getValue("InboxKey"));
    EXPECT_EQ(byId.at("m4")[4], Fixture::params().getValue("OutboxKey"));
    // Each level has its own Data.xml: the inbox lists its messages, Messages lists the folders
    // and the top one lists Messages.
    EXPECT_NE(files.at(kInbox + "Data.xml").find("<entry id=\"m2\""), std::string::npos);
    EXPECT_NE(files.at("Messages/Data.xml").find("Inbox"), std::string::npos);
    EXPECT_NE(files.at("Data.xml").find("Messages"), std::string::npos);

    // A second run writes nothing new.
    const int media = f.standIn.mediaRequests();
    ASSERT_EQ(f.run("Messages;"), 1) << f.recordedError().second;
    EXPECT_EQ(f.standIn.mediaRequests(), media);
    // Compares names and contents of all files, so even an entry added twice to a Data.xml would
    // fail.
    EXPECT_EQ(f.files(), files);
    EXPECT_EQ(f.rows("FacebookMessage").size(), 5u);
}

// An attachment whose answer ends before its declared length is never kept
// as the attachment: the photo's message waits for the next run, which
// stores it whole.
TEST(FacebookMessageRun, AnAttachmentCutShortIsNotKept) {
    Fixture f(messageAccount());
    // Only media answers are cut short. The messages, threads and users still arrive, so the run
    // reaches the attachments.
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::ShortBody);
    EXPECT_EQ(f.run("Messages;"), 511);
    const auto cut = f.files();
    EXPECT_EQ(cut.count(kInbox + "m2.eml"), 0u);
    // Whether m3 is written in this run is left open. If it is, the attachment part must be there,
    // and the loop below requires it to be empty.
    if (cut.count(kInbox + "m3.eml") != 0) {
        EXPECT_EQ(readMail(cut.at(kInbox + "m3.eml")).parts.size(), 2u);
    }
    for (const auto& [path, bytes] : cut) {
        // The length is tested first: for a path under four characters size() - 4 would wrap round
        // to a huge number and substr would throw.
        if (path.size() < 4 || path.substr(path.size() - 4) != ".eml") continue;
        const Mail mail = readMail(bytes);
        // Part 0 is the text, so the check starts at 1. Any attachment must be empty, as a partial
        // one could pass for the real thing.
        for (std::size_t i = 1; i < mail.parts.size(); ++i) EXPECT_EQ(mail.parts[i].bytes, "") << path;
    }
    // The fixture is kept, so the second run starts from the files and rows the first one left.
    f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::None);
    ASSERT_EQ(f.run("Messages;"), 1) << f.recordedError().second;
    const Mail photo = readMail(f.files().at(kInbox + "m2.eml"));
    ASSERT_EQ(photo.parts.size(), 2u);
    EXPECT_EQ(photo.parts[1].bytes, f.standIn.extraBody("msg_m2_b.jpg"));
}

// A page whose date the reader refuses fails whole, and leaves nothing of
// the parser behind (each refused page would otherwise cost some 10 KB).
TEST(FacebookMessageReaders, ARefusedDateFailsThePageAndLeavesNothingBehind) {
    const std::string refused = page("<message><message_id>m1</message_id><created_time>soon</created_time></message>");
    const long long grown = heapGrowth(200, [&] {
        // A new list for each round, so that what it holds itself is released within the round and
        // does not count as growth.
        DownloadMessageListActivityV2 list;
        int rows = 0;
        EXPECT_THROW(list.parseAllMessagesV2(refused, rows), Poco::Exception);
    });
    // The limit is 1 KB a page, 204800 bytes in all. A loss of 10 KB a page would come to about 2
    // MB, far above it.
    EXPECT_LT(grown, 200 * 1024) << grown << " bytes left behind by 200 refused pages";
}

TEST(FacebookMessageRun, QueriesPagesAndFailures) {
    {
        Fixture f(messageAccount());
        // The owner is added to the users the service can answer. Otherwise this recipient would
        // stay unknown after the inbox and the outbox would have something to ask.
        auto known = f.standIn.users();
        known.push_back({FacebookStandIn::kOwner, "Owner", "", "owner@example.com"});
        f.standIn.setUsers(known);
        ASSERT_EQ(f.run("Messages;", "0/0/0"), 1) << f.recordedError().second;
        const auto messages = f.standIn.queries("message");
        ASSERT_GE(messages.size(), 2u);
        // The date 0/0/0 stands for no lower limit, so the query must not carry the condition at
        // all.
        EXPECT_EQ(messages[0].query.find("created_time >="), std::string::npos) << messages[0].query;
        // Inbox recipients 11, 12 and the owner are all looked up once; the
        // outbox knows them all and asks nothing.
        const auto users = f.standIn.queries("user");
        ASSERT_EQ(users.size(), 1u);
        EXPECT_NE(users[0].query.find("uid IN ('11','1000','12') LIMIT 500 OFFSET 0"), std::string::npos)
            << users[0].query;
    }
    {
        // Recipient ids go into the user query encoded (the thread's list
        // carries no apostrophe of its own).
        Fixture f(messageAccount());
        // Works on a copy, which takes effect only when it is handed back through setThreads.
        auto threads = f.standIn.threads();
        threads[0].recipients.push_back("1') OR ('1");
        f.standIn.setThreads(threads);
        ASSERT_EQ(f.run("Messages;"), 1) << f.recordedError().second;
        const auto users = f.standIn.queries("user");
        ASSERT_FALSE(users.empty());
        // The added id 1') OR ('1 loses its apostrophes and then has its brackets and spaces
        // encoded, giving 1%29%20OR%20%281 between the list's own apostrophes. The raw target is
        // checked because the decoded query would not show this.
        EXPECT_NE(users[0].rawTarget.find("'1%29%20OR%20%281'"), std::string::npos) << users[0].rawTarget;
    }
    {
        Fixture f(messageAccount());
        // A refused message query ends the run with 511, and the status goes into the recorded
        // text. No row may be stored.
        f.standIn.setFault(FacebookStandIn::Kind::Message, FacebookStandIn::Fault::Status404);
        EXPECT_EQ(f.run("Messages;"), 511);
        EXPECT_EQ(f.recordedError().second,
                  "Exception occurred in getAllMessages() : NetworkException: UNABLE TO "
                  "DOWNLOAD MESSAGE BODY. Response Status : 404");
        EXPECT_TRUE(f.rows("FacebookMessage").empty());
    }
    {
        Fixture f(messageAccount());
        // An error answer is reported differently from a bad status: 503, the code for a refused
        // sign-in, and not 511.
        f.standIn.setFault(FacebookStandIn::Kind::Message, FacebookStandIn::Fault::ErrorResponse);
        EXPECT_EQ(f.run("Messages;"), 503);
        EXPECT_EQ(f.recordedError().second, "Invalid Auth Token");
    }
}
