// The entry of a wall post with its attachments and comments, character for
// character.
#include "plugincore/ItemDataManager.h"
#include "plugincore/WallTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// The post's own elements when no setter was called: each is still written, in this fixed order,
// with an empty CDATA section. The comparison is character for character, so an element that is
// added, moved or renamed must change here and in the long expected text further down.
const std::string kEmptyPostElements =
    "<physicalFileName><![CDATA[]]></physicalFileName>\n"
    "<sourceId><![CDATA[]]></sourceId>\n"
    "<createdDate><![CDATA[]]></createdDate>\n"
    "<updatedDate><![CDATA[]]></updatedDate>\n"
    "<createdTime><![CDATA[]]></createdTime>\n"
    "<updatedTime><![CDATA[]]></updatedTime>\n"
    "<screenName><![CDATA[]]></screenName>\n"
    "<actorId><![CDATA[]]></actorId>\n"
    "<actorName><![CDATA[]]></actorName>\n"
    "<actorThumbnail><![CDATA[]]></actorThumbnail>\n"
    "<targetId><![CDATA[]]></targetId>\n"
    "<targetName><![CDATA[]]></targetName>\n"
    "<targetThumbnail><![CDATA[]]></targetThumbnail>\n"
    "<message><![CDATA[]]></message>\n"
    "<via><![CDATA[]]></via>\n"
    "<icon><![CDATA[]]></icon>\n"
    "<totalImages><![CDATA[]]></totalImages>\n"
    "<totalVideos><![CDATA[]]></totalVideos>\n"
    "<totalLinks><![CDATA[]]></totalLinks>\n"
    "<sourceLink><![CDATA[]]></sourceLink>\n";

// The element line of a name inside a rendered text, or "" when absent.
std::string lineOf(const std::string& text, const std::string& element) {
    // With its angle brackets the search matches a whole opening tag, not a closing tag or a
    // longer element name. The first match wins.
    const auto from = text.find("<" + element + ">");
    if (from == std::string::npos) return "";
    // Going back to the start of the line keeps the indentation, which is why callers expect a
    // leading tab on attachment children. The result stops at the next line feed, so a value that
    // holds a raw one comes back cut short.
    const auto lineStart = text.rfind('\n', from);
    const auto start = lineStart == std::string::npos ? 0 : lineStart + 1;
    const auto end = text.find('\n', from);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Fills the post's own fields except screenName; the collections and the fields of a single
// attachment or comment stay unset. setAttachmentVia belongs here because its value is written as
// an element of the post. The message has outer blanks and an inner line feed, and is expected as
// "First line~~second line".
void fillPost(WallTemplate& t) {
    t.setID("100_200");
    t.setPhysicalFileName("100_200.xml");
    t.setDataXMLPath("GUID_Facebook/GUID_WallMessages/");
    t.setSourceID("100");
    t.setCreatedDate("GUID_Mar 04, 2010");
    t.setUpdatedDate("03/05/2010");
    t.setCreatedTime("10:15 GUID_AM");
    t.setUpdatedTime("11:00 GUID_AM");
    t.setActorID("7");
    t.setActorName("Ann Lee");
    t.setActorThumbnail("GUID_Resources/7.jpg");
    t.setTargetID("8");
    t.setTargetName("Bo");
    t.setTargetThumbnail("GUID_Resources/8.png");
    t.setMessage(" First line\nsecond line ");
    t.setAttachmentVia("Mobile");
    t.setIcon("GUID_Resources/icon.gif");
    t.setTotalImages("1");
    t.setTotalVideos("1");
    t.setTotalLinks("0");
    t.setSourceLink("../GUID_Photos/Album 1");
}

}  // namespace

// Both collection blocks are written even when empty, and without a data XML path the text ends
// right at "</entry>".
TEST(WallTemplate, NothingSet) {
    EXPECT_EQ(WallTemplate().toString(), "<entry id=\"\" template=\"Tree\">\n" + kEmptyPostElements +
                                             "<attachments>\n</attachments>\n<comments>\n</comments>\n</entry>");
}

// One template renders its attachments and comments in turn: setters fill the fields, the create
// call returns one tag as text, and the caller joins the tags and hands them back through
// setAttachments or setComments before calling toString().
TEST(WallTemplate, PostWithTwoAttachmentsAndTwoComments) {
    WallTemplate t;
    fillPost(t);
    t.setTemplateType("Wall");  // never written

    std::string attachments;
    t.setAttachmentType("photo");
    t.setAttachmentName(" Beach\nday ");
    t.setAttachmentCaption("Sun\r\nand sea");
    t.setAttachmentDescription("Taken\rat noon");
    t.setAttachmentThumbnail("GUID_Photos/Album 1/Thumbnails/p1.jpg");
    t.setAttachmentOwner("7");
    t.setAttachmentOwnerName("Ann Lee");
    t.setAttachmentWidth("640");
    t.setAttachmentHeight("480");
    t.setAttachmentSource("GUID_Photos/Album 1/p1.jpg");
    attachments += t.createAttachmentTag();
    // Creating a tag does not clear the fields. Owner, owner name, width and height are not set
    // again, so the second tag repeats "7", "Ann Lee", "640" and "480". Caption and description
    // must be emptied by hand, or the photo's texts would appear on the video too.
    t.setAttachmentType("video");
    t.setAttachmentName("Clip");
    t.setAttachmentCaption("");
    t.setAttachmentDescription("");
    t.setAttachmentThumbnail("GUID_Videos/v1.jpg");
    t.setAttachmentSource("GUID_Videos/v1.mp4");
    t.setVideoLength("92");
    attachments += t.createAttachmentTag();
    t.setAttachments(attachments);

    std::string comments;
    t.setCommentID("c1");
    t.setCommentFromID("8");
    t.setCommentFromName("Bo");
    t.setCommentFromThumbnail("GUID_Resources/8.png");
    t.setCommentDate("GUID_Mar 05, 2010");
    t.setCommentTime("09:00 GUID_AM");
    // A "]]>" inside the text would end the CDATA section early. The expected output therefore
    // closes the first section after "]]" and opens a second one that starts with ">", so an XML
    // parser joins them back into the same characters.
    t.setCommentText("Nice!\r\nReally ]]> nice");
    comments += t.createCommentTag();
    // Thumbnail, date and time are not set again and carry over from the first comment.
    t.setCommentID("c2");
    t.setCommentFromID("7");
    t.setCommentFromName("Ann Lee");
    t.setCommentText("Thanks");
    comments += t.createCommentTag();
    t.setComments(comments);

    // Tags are joined without a line break, so "</attachment><attachment>" shares a line. The path
    // given to setDataXMLPath follows "</entry>" directly, with no separator. The attachment name
    // is trimmed but keeps its inner line feed, whereas caption and description have theirs folded
    // to "~~".
    const std::string expected =
        "<entry id=\"100_200\" template=\"Tree\">\n"
        "<physicalFileName><![CDATA[100_200.xml]]></physicalFileName>\n"
        "<sourceId><![CDATA[100]]></sourceId>\n"
        "<createdDate><![CDATA[GUID_Mar 04, 2010]]></createdDate>\n"
        "<updatedDate><![CDATA[03/05/2010]]></updatedDate>\n"
        "<createdTime><![CDATA[10:15 GUID_AM]]></createdTime>\n"
        "<updatedTime><![CDATA[11:00 GUID_AM]]></updatedTime>\n"
        "<screenName><![CDATA[]]></screenName>\n"
        "<actorId><![CDATA[7]]></actorId>\n"
        "<actorName><![CDATA[Ann Lee]]></actorName>\n"
        "<actorThumbnail><![CDATA[GUID_Resources/7.jpg]]></actorThumbnail>\n"
        "<targetId><![CDATA[8]]></targetId>\n"
        "<targetName><![CDATA[Bo]]></targetName>\n"
        "<targetThumbnail><![CDATA[GUID_Resources/8.png]]></targetThumbnail>\n"
        "<message><![CDATA[First line~~second line]]></message>\n"
        "<via><![CDATA[Mobile]]></via>\n"
        "<icon><![CDATA[GUID_Resources/icon.gif]]></icon>\n"
        "<totalImages><![CDATA[1]]></totalImages>\n"
        "<totalVideos><![CDATA[1]]></totalVideos>\n"
        "<totalLinks><![CDATA[0]]></totalLinks>\n"
        "<sourceLink><![CDATA[../GUID_Photos/Album 1]]></sourceLink>\n"
        "<attachments>\n"
        "<attachment>\n"
        "\t<type><![CDATA[photo]]></type>\n"
        "\t<name><![CDATA[Beach\nday]]></name>\n"
        "\t<caption><![CDATA[Sun~~and sea]]></caption>\n"
        "\t<description><![CDATA[Taken~~at noon]]></description>\n"
        "\t<thumbnail><![CDATA[GUID_Photos/Album 1/Thumbnails/p1.jpg]]></thumbnail>\n"
        "\t<owner><![CDATA[7]]></owner>\n"
        "\t<ownerName><![CDATA[Ann Lee]]></ownerName>\n"
        "\t<width><![CDATA[640]]></width>\n"
        "\t<height><![CDATA[480]]></height>\n"
        "\t<source><![CDATA[GUID_Photos/Album 1/p1.jpg]]></source>\n"
        "\t<videoLength><![CDATA[]]></videoLength>\n"
        "</attachment><attachment>\n"
        "\t<type><![CDATA[video]]></type>\n"
        "\t<name><![CDATA[Clip]]></name>\n"
        "\t<caption><![CDATA[]]></caption>\n"
        "\t<description><![CDATA[]]></description>\n"
        "\t<thumbnail><![CDATA[GUID_Videos/v1.jpg]]></thumbnail>\n"
        "\t<owner><![CDATA[7]]></owner>\n"
        "\t<ownerName><![CDATA[Ann Lee]]></ownerName>\n"
        "\t<width><![CDATA[640]]></width>\n"
        "\t<height><![CDATA[480]]></height>\n"
        "\t<source><![CDATA[GUID_Videos/v1.mp4]]></source>\n"
        "\t<videoLength><![CDATA[92]]></videoLength>\n"
        "</attachment></attachments>\n"
        "<comments>\n"
        "<comment>\n"
        "<commentId><![CDATA[c1]]></commentId>\n"
        "<fromId><![CDATA[8]]></fromId>\n"
        "<fromName><![CDATA[Bo]]></fromName>\n"
        "<fromThumbnail><![CDATA[GUID_Resources/8.png]]></fromThumbnail>\n"
        "<date><![CDATA[GUID_Mar 05, 2010]]></date>\n"
        "<time><![CDATA[09:00 GUID_AM]]></time>\n"
        "<text><![CDATA[Nice!~~Really ]]]]><![CDATA[> nice]]></text>\n"
        "</comment><comment>\n"
        "<commentId><![CDATA[c2]]></commentId>\n"
        "<fromId><![CDATA[7]]></fromId>\n"
        "<fromName><![CDATA[Ann Lee]]></fromName>\n"
        "<fromThumbnail><![CDATA[GUID_Resources/8.png]]></fromThumbnail>\n"
        "<date><![CDATA[GUID_Mar 05, 2010]]></date>\n"
        "<time><![CDATA[09:00 GUID_AM]]></time>\n"
        "<text><![CDATA[Thanks]]></text>\n"
        "</comment></comments>\n"
        "</entry>GUID_Facebook/GUID_WallMessages/";
    EXPECT_EQ(t.toString(), expected);
    // The manager returns the same text as toString(), trailing path included.
    EXPECT_EQ(ItemDataManager().saveItemData(&t), expected);
    // The via belongs to the post: written once, never inside an attachment.
    EXPECT_EQ(expected.find("<via>"), expected.rfind("<via>"));
}

TEST(WallTemplate, ATweetWithoutAttachmentsOrComments) {
    WallTemplate t;
    t.setID("9876543210");
    t.setPhysicalFileName("9876543210.xml");
    t.setDataXMLPath("GUID_Twitter/");
    t.setSourceID("55");
    t.setScreenName(" @ann ");
    t.setActorName("Ann");
    // A "~~" already in the message and the multi-byte character pass through unchanged. Inside
    // CDATA "<", "&" and quotes need no escaping, so none is expected.
    t.setMessage("Hello \xF0\x9F\x8C\x8D~~<3 & \"you\"");
    t.setTotalImages("0");
    t.setTotalVideos("0");
    t.setTotalLinks("0");
    // Setting an empty collection gives the same empty block as never setting it.
    t.setAttachments("");
    t.setComments("");
    const std::string text = t.toString();
    EXPECT_EQ(lineOf(text, "screenName"), "<screenName><![CDATA[@ann]]></screenName>");
    EXPECT_EQ(lineOf(text, "message"), "<message><![CDATA[Hello \xF0\x9F\x8C\x8D~~<3 & \"you\"]]></message>");
    const std::string tail = "<attachments>\n</attachments>\n<comments>\n</comments>\n</entry>GUID_Twitter/";
    // Sizes are unsigned: for a text shorter than the tail the subtraction below would wrap round
    // and substr would throw, so the test has to stop here.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(WallTemplate, LineBreaksFoldOnlyInMessageCaptionDescriptionAndCommentText) {
    WallTemplate t;
    // Holds CR LF, LF and CR once each. The pair counts as one break, so a folded value is
    // "a~~b~~c~~d", with three folds and not four. There are no outer blanks, so trimming plays no
    // part.
    const std::string breaks = "a\r\nb\nc\rd";
    t.setScreenName(breaks);
    t.setActorName(breaks);
    t.setMessage(breaks);
    t.setAttachmentVia(breaks);
    t.setAttachmentName(breaks);
    t.setAttachmentCaption(breaks);
    t.setAttachmentDescription(breaks);
    t.setAttachmentOwnerName(breaks);
    t.setCommentFromName(breaks);
    t.setCommentText(breaks);
    const std::string entry = t.toString();
    const std::string attachment = t.createAttachmentTag();
    const std::string comment = t.createCommentTag();

    const std::vector<std::pair<std::string, std::string>> lines{
        {lineOf(entry, "message"), "<message><![CDATA[a~~b~~c~~d]]></message>"},
        {lineOf(attachment, "caption"), "\t<caption><![CDATA[a~~b~~c~~d]]></caption>"},
        {lineOf(attachment, "description"), "\t<description><![CDATA[a~~b~~c~~d]]></description>"},
        {lineOf(comment, "text"), "<text><![CDATA[a~~b~~c~~d]]></text>"},
    };
    for (const auto& [actual, expected] : lines) EXPECT_EQ(actual, expected);

    // These values keep their raw line breaks, so lineOf would return only the first piece of
    // them; the complete element is searched for instead.
    const std::vector<std::pair<std::string, std::string>> kept{
        {entry, "<screenName><![CDATA[" + breaks + "]]></screenName>\n"},
        {entry, "<actorName><![CDATA[" + breaks + "]]></actorName>\n"},
        {entry, "<via><![CDATA[" + breaks + "]]></via>\n"},
        {attachment, "\t<name><![CDATA[" + breaks + "]]></name>\n"},
        {attachment, "\t<ownerName><![CDATA[" + breaks + "]]></ownerName>\n"},
        {comment, "<fromName><![CDATA[" + breaks + "]]></fromName>\n"},
    };
    for (const auto& [text, part] : kept) EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(WallTemplate, AttachmentAndCommentTags) {
    WallTemplate t;
    // The via is set to show that it does not reach the attachment tag. The type loses its outer
    // blanks, and fields left unset are written as empty elements, videoLength included, even for
    // a link.
    t.setAttachmentVia("Web");
    t.setAttachmentType(" link ");
    EXPECT_EQ(t.createAttachmentTag(),
              "<attachment>\n"
              "\t<type><![CDATA[link]]></type>\n"
              "\t<name><![CDATA[]]></name>\n"
              "\t<caption><![CDATA[]]></caption>\n"
              "\t<description><![CDATA[]]></description>\n"
              "\t<thumbnail><![CDATA[]]></thumbnail>\n"
              "\t<owner><![CDATA[]]></owner>\n"
              "\t<ownerName><![CDATA[]]></ownerName>\n"
              "\t<width><![CDATA[]]></width>\n"
              "\t<height><![CDATA[]]></height>\n"
              "\t<source><![CDATA[]]></source>\n"
              "\t<videoLength><![CDATA[]]></videoLength>\n"
              "</attachment>");
    // Rendering twice without a change gives the same text.
    EXPECT_EQ(t.createAttachmentTag(), t.createAttachmentTag());

    // The attachment fields set above leave no trace in the comment tag.
    t.setCommentText(" hi ");
    EXPECT_EQ(t.createCommentTag(),
              "<comment>\n"
              "<commentId><![CDATA[]]></commentId>\n"
              "<fromId><![CDATA[]]></fromId>\n"
              "<fromName><![CDATA[]]></fromName>\n"
              "<fromThumbnail><![CDATA[]]></fromThumbnail>\n"
              "<date><![CDATA[]]></date>\n"
              "<time><![CDATA[]]></time>\n"
              "<text><![CDATA[hi]]></text>\n"
              "</comment>");
}

TEST(WallTemplate, CollectionsAndTotalsAreWrittenAsStored) {
    WallTemplate t;
    t.setTemplateType("Folder");
    // Totals are not worked out from the collections: "0" stays although three attachments follow.
    t.setTotalImages("0");
    // Unlike the message or the attachment type, a collection is not trimmed. It is placed as it
    // is between "<attachments>\n" and "</attachments>", so its outer blanks, and the line feed
    // that ends the comments below, show up in the entry.
    t.setAttachments("  <attachment/><attachment/><attachment/>  ");
    t.setComments(" <comment/>\n");
    const std::string text = t.toString();
    EXPECT_EQ(text.substr(0, text.find('\n')), "<entry id=\"\" template=\"Tree\">");
    EXPECT_NE(text.find("<totalImages><![CDATA[0]]></totalImages>\n"), std::string::npos);
    EXPECT_NE(text.find("<attachments>\n  <attachment/><attachment/><attachment/>  </attachments>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<comments>\n <comment/>\n</comments>\n</entry>"), std::string::npos) << text;
    // Rendering has not altered the stored string either.
    EXPECT_EQ(t.getAttachments(), "  <attachment/><attachment/><attachment/>  ");
}

TEST(WallTemplate, NoLineOfTheEntryIsIndentedButAttachmentChildren) {
    WallTemplate t;
    fillPost(t);
    // The attachment's own fields are unset, but its child elements are still written, so the loop
    // has their indentation to check. The line feed in the message is folded and adds no line of
    // its own.
    t.setAttachments(t.createAttachmentTag());
    t.setComments(t.createCommentTag());
    const std::string text = t.toString();
    bool inAttachment = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The flag changes before the line is judged. The closing tag therefore falls under the
        // rule for unindented lines, while the opening tag has to be excluded by name in the
        // condition below.
        if (line == "<attachment>") inAttachment = true;
        // Compares only the beginning, because "</attachments>" follows on the same line.
        if (line.rfind("</attachment>", 0) == 0) inAttachment = false;
        if (!line.empty() && line != "<attachment>" && inAttachment) {
            EXPECT_EQ(line.substr(0, 1), "\t") << line;
            // Together with the check above this asks for exactly one tab.
            EXPECT_NE(line.substr(1, 1), "\t") << line;
        } else {
            EXPECT_NE(line.substr(0, 1), "\t") << line;
            EXPECT_NE(line.substr(0, 1), " ") << line;
        }
        // The last line, "</entry>" with the path behind it, has no line feed. Without this break
        // start would become npos + 1, which is 0, and the loop would begin again without end.
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

TEST(WallTemplate, AccessorsReturnWhatWasSet) {
    // Each field gets a different value, so a getter that returned another field's value would
    // show. The sample takes in fields of the post, of an attachment and of a comment; a field
    // never set reads as an empty string.
    WallTemplate t;
    t.setSourceID("1");
    t.setAttachmentVia("2");
    t.setComments("3");
    t.setVideoLength("4");
    t.setCommentFromThumbnail("5");
    EXPECT_EQ(t.getSourceID(), "1");
    EXPECT_EQ(t.getAttachmentVia(), "2");
    EXPECT_EQ(t.getComments(), "3");
    EXPECT_EQ(t.getVideoLength(), "4");
    EXPECT_EQ(t.getCommentFromThumbnail(), "5");
    EXPECT_EQ(t.getMessage(), "");
}
