// The first-generation photo and video lists against the stand-in, asked of
// the built-in API host (pointed at the stand-in).
#include "FacebookTestSupport.h"
#include "PluginCoreSeams.h"
#include "plugins/facebook/core/DownloadPhotoListActivity.h"
#include "plugins/facebook/core/DownloadVideoListActivity.h"

#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;

namespace {

// The fixture's settings are back when the answer goes.
[[nodiscard]] ScopedHttpSettings<FacebookHttp> pointApiHostAt(const FacebookStandIn& standIn) {
    // Starts from a copy of the settings in force, so what the fixture set up, such as its
    // certificate file, still holds and only the host changes.
    FacebookHttpSettings http = FacebookHttp::settings();
    http.apiHost = standIn.origin();
    return ScopedHttpSettings<FacebookHttp>(http, FacebookHttp::settings());
}

}  // namespace

TEST(FacebookFirstGenerationPhotoList, OneTagQueryPerPhotoNoPauseAndTheCoverAlwaysSelected) {
    Fixture f;
    // The guard needs a name that lives as long as the test. A discarded temporary would put the
    // old settings back before start() sends its first request.
    auto apiHost = pointApiHostAt(f.standIn);
    const auto album = f.standIn.albums()[0];
    DownloadPhotoListActivity list;
    // Since after every photo: only the cover is selected.
    list.setData(album.aid, album.coverPid, f.standIn.token(), f.dbPath, "unused", Poco::DateTime(2030, 1, 1));
    list.start();
    // The results are read only after the pool's threads have ended, so getPhotos() doesn't race
    // with the download.
    Poco::ThreadPool::defaultPool().joinAll();
    list.stop();
    const auto photos = list.getPhotos();
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos.begin()->second.getResourceID(), album.coverPid);
    // A photo's own id joins photo and album: pid, underscore, aid.
    EXPECT_EQ(photos.begin()->second.getID(), album.coverPid + "_" + album.aid);
    EXPECT_EQ(f.standIn.queries("photo").size(), 1u);
    // The count is that of the whole album although one photo was selected, so photos left out by
    // the date are asked about too.
    EXPECT_EQ(f.standIn.queries("photo_tag").size(), album.photos.size());
    EXPECT_TRUE(f.takePauses().empty());
    // No since clause: the selection by date happens here.
    EXPECT_EQ(f.standIn.queries("photo")[0].query.find("modified >="), std::string::npos);

    Fixture g;
    auto secondApiHost = pointApiHostAt(g.standIn);
    const auto tagged = g.standIn.albums()[0];
    DownloadPhotoListActivity all;
    // The fifth argument is a data URL for the V2 list. Here it is empty and above it is no URL at
    // all, yet both lists load, because this generation asks the API host.
    all.setData(tagged.aid, tagged.coverPid, g.standIn.token(), g.dbPath, "", Poco::DateTime(2001, 1, 1));
    all.start();
    Poco::ThreadPool::defaultPool().joinAll();
    all.stop();
    ASSERT_EQ(all.getPhotos().size(), tagged.photos.size());
    EXPECT_EQ(all.getPhotos().begin()->second.getTags(), tagged.photos[0].tags);
}

TEST(FacebookFirstGenerationPhotoList, EveryFailedAttemptIsRecorded) {
    Fixture f;
    auto apiHost = pointApiHostAt(f.standIn);
    // The last argument limits the fault to one request, so the retry gets a normal answer.
    f.standIn.setFault(FacebookStandIn::Kind::Photo, FacebookStandIn::Fault::Status404, 1);
    const auto album = f.standIn.albums()[0];
    DownloadPhotoListActivity list;
    list.setData(album.aid, album.coverPid, f.standIn.token(), f.dbPath, "", Poco::DateTime(2001, 1, 1));
    list.start();
    Poco::ThreadPool::defaultPool().joinAll();
    list.stop();
    // The second attempt succeeded, yet the first one's failure stays recorded.
    EXPECT_EQ(list.getPhotos().size(), album.photos.size());
    // This differs from the V2 album list, which records a failure only when its last attempt
    // fails too. A recorded error here doesn't mean that the list is incomplete.
    EXPECT_EQ(Fixture::recordedError().second,
              "Exception occurred in getPhotoList() : NetworkException: UNABLE TO DOWNLOAD PHOTO LIST");
}

TEST(FacebookFirstGenerationVideoList, TitlesTagNamesAndErrorDocument) {
    Fixture f;
    auto apiHost = pointApiHostAt(f.standIn);
    auto videos = f.standIn.videos();
    videos[0].title = "";
    videos[0].description = "Only a description";
    videos[1].title = "";
    videos[1].description = "";
    f.standIn.setVideos(videos);
    DownloadVideoListActivity list;
    list.setData(f.standIn.token(), f.dbPath, Poco::DateTime(2001, 1, 1));
    list.start();
    Poco::ThreadPool::defaultPool().joinAll();
    list.stop();
    const auto listed = list.getVideos();
    ASSERT_EQ(listed.size(), 2u);
    // The name falls back in steps: title, then description, then the video id. The first video
    // has only a description, the second has neither and becomes its vid plus ".mp4".
    EXPECT_EQ(listed.begin()->second.getResourceTitle(), "Only a description.mp4");
    EXPECT_EQ(listed.begin()->second.getTags(), (std::vector<std::string>{"Friend 501", "Friend 502"}));
    EXPECT_EQ(std::next(listed.begin())->second.getResourceTitle(), videos[1].vid + ".mp4");
    // One tag query per video, a user query only for the tagged one.
    EXPECT_EQ(f.standIn.queries("video_tag").size(), 2u);
    EXPECT_EQ(f.standIn.queries("user").size(), 1u);

    Fixture g;
    auto secondApiHost = pointApiHostAt(g.standIn);
    // Without a count the fault isn't limited to a first request as in the photo test.
    g.standIn.setFault(FacebookStandIn::Kind::Video, FacebookStandIn::Fault::ErrorResponse);
    DownloadVideoListActivity refused;
    refused.setData(g.standIn.token(), g.dbPath, Poco::DateTime(2001, 1, 1));
    refused.start();
    Poco::ThreadPool::defaultPool().joinAll();
    refused.stop();
    EXPECT_TRUE(refused.getVideos().empty());
    EXPECT_EQ(Fixture::recordedError().second, "Invalid Auth Token");
    // An error document stops the whole backup, not just this list.
    EXPECT_TRUE(Fixture::params().isBackupStopped());
}
