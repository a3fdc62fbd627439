/*
 * Checks how the album and photo records treat the values they are given and how they are copied.
 * Titles that become names on disk lose characters a file name cannot hold, while plain titles and
 * descriptions are kept as set. A record is filled through its setters, duplicated by Clone or by
 * assignment, and emptied by Initialize. Copies must share no state with their source, so a change
 * to one must not show in the other.
 */
#include "plugins/picasa/core/Album.h"
#include "plugins/picasa/core/Photo.h"

#include <gtest/gtest.h>

#include <map>

using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::Photo;

// Clone derives the resource title from the source's title and ignores the source's own one:
// "Summer: 2011" gives "Summer_ 2011", and "Other" is lost.
TEST(AlbumRecordTest, CloneTakesResourceTitleFromTitleAndCopiesTheRest) {
    Album source;
    source.setAlbumID("A1");
    source.setTitle("Summer: 2011");
    source.setResourceTitle("Other");
    source.setRights("r");
    source.setDescription("d");
    source.setNumberOfPhotos(7);
    source.setPublishedDateTime(Poco::DateTime(2011, 6, 1, 10, 0, 0));
    source.setUpdatedDateTime(Poco::DateTime(2012, 3, 5, 8, 30, 0));
    source.setCoverImageURL("http://host/cover.jpg");
    source.setImageExtension("jpg");

    Album copy;
    copy.Clone(source);
    EXPECT_EQ(copy.getTitle(), "Summer: 2011");
    EXPECT_EQ(copy.getResourceTitle(), "Summer_ 2011");
    EXPECT_EQ(copy.getAlbumID(), "A1");
    EXPECT_EQ(copy.getRights(), "r");
    EXPECT_EQ(copy.getDescription(), "d");
    EXPECT_EQ(copy.getNumberOfPhotos(), 7);
    EXPECT_EQ(copy.getPublishedDateTime(), Poco::DateTime(2011, 6, 1, 10, 0, 0));
    EXPECT_EQ(copy.getUpdatedDateTime(), Poco::DateTime(2012, 3, 5, 8, 30, 0));
    EXPECT_EQ(copy.getCoverImageURL(), "http://host/cover.jpg");
    EXPECT_EQ(copy.getImageExtension(), "jpg");
    EXPECT_FALSE(copy.isNew());

    // isNew compares the two dates: 2012 against 2011 gave false above, equal dates give true.
    copy.setUpdatedDateTime(copy.getPublishedDateTime());
    EXPECT_TRUE(copy.isNew());
}

TEST(AlbumRecordTest, InitializeEmptiesEveryField) {
    Album album;
    album.setAlbumID("A");
    album.setTitle("T");
    album.setNumberOfPhotos(3);
    album.setPublishedDateTime(Poco::DateTime(2000, 1, 1));
    album.Initialize();
    EXPECT_EQ(album.getAlbumID(), "");
    EXPECT_EQ(album.getTitle(), "");
    EXPECT_EQ(album.getNumberOfPhotos(), 0);
    // A date has no empty value, so only a year later than the 2000 set above is asked for.
    EXPECT_GT(album.getPublishedDateTime().year(), 2000);
}

TEST(PhotoRecordTest, SettersNormaliseOnlyWhereMeant) {
    struct Case {
        std::string title;
        std::string stored;
    };
    // Blanks at the ends are trimmed, not replaced. Each reserved character gives one underscore,
    // so the six after z become six underscores.
    const std::vector<Case> cases = {
        {"a/b:c", "a_b_c"},
        {"  spaced  ", "spaced"},
        {"x\\y*z?\"<>|#", "x_y_z______"},
        {"holiday.jpg", "holiday.jpg"},
    };
    for (const Case& c : cases) {
        Photo photo;
        photo.setPhotoTitle(c.title);
        EXPECT_EQ(photo.getPhotoTitle(), c.stored) << c.title;
    }

    Photo photo;
    photo.setImagePath("http://h/p.jpg");
    EXPECT_EQ(photo.getImagePath(), "http://h/p.jpg?imgmax=1600");
    // The setter adds its size suffix without looking for one already there, so a value read back
    // from the getter must not be passed in again.
    photo.setImagePath(photo.getImagePath());
    EXPECT_EQ(photo.getImagePath(), "http://h/p.jpg?imgmax=1600?imgmax=1600");
    photo.setDescription("a/b");
    EXPECT_EQ(photo.getDescription(), "a/b");
}

TEST(PhotoRecordTest, TagsAppendAndCloneCopiesEverything) {
    Photo photo;
    // Despite its name this setter appends, and the order of the calls is kept.
    photo.setTags("one");
    photo.setTags("two");
    photo.setTags("three");
    EXPECT_EQ(photo.getTags(), (std::vector<std::string>{"one", "two", "three"}));
    photo.setPhotoID("P_A");
    photo.setWidth(640);
    photo.setHeight(480);
    photo.setAlbumID("A");
    photo.setAccess("public");
    photo.setThumbnailUrl("http://h/t.jpg");
    photo.setImageExtension("jpg");
    photo.setThumbnailImageExtension("png");

    Photo clone;
    clone.Clone(photo);
    EXPECT_EQ(clone.getTags(), photo.getTags());
    EXPECT_EQ(clone.getPhotoID(), "P_A");
    EXPECT_EQ(clone.getWidth(), 640);
    EXPECT_EQ(clone.getHeight(), 480);
    EXPECT_EQ(clone.getAlbumID(), "A");
    EXPECT_EQ(clone.getAccess(), "public");
    EXPECT_EQ(clone.getThumbnailUrl(), "http://h/t.jpg");
    EXPECT_EQ(clone.getImageExtension(), "jpg");
    EXPECT_EQ(clone.getThumbnailImageExtension(), "png");

    // Emptying the source after cloning shows that the clone holds its own tags: it still has
    // three.
    photo.Initialize();
    EXPECT_TRUE(photo.getTags().empty());
    EXPECT_EQ(photo.getWidth(), 0);
    EXPECT_EQ(clone.getTags().size(), 3u);
}

TEST(PhotoRecordTest, CopyInMapIsIndependent) {
    std::map<std::string, Photo> photos;
    Photo photo;
    photo.setPhotoTitle("first");
    photo.setTags("t");
    photos["k"] = photo;
    photo.setPhotoTitle("second");
    photo.setTags("u");
    EXPECT_EQ(photos["k"].getPhotoTitle(), "first");
    EXPECT_EQ(photos["k"].getTags().size(), 1u);
}
