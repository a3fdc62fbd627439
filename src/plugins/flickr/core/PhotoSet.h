#pragma once
#include <string>

namespace Kelvoda_Plugin_Flickr {

// One photo set of the user, or the pseudo set "Anonymous" that stands for
// the items in no set. A plain value; titles are normalised when set.
class PhotoSet {
public:
    PhotoSet() = default;

    void Initialize() { *this = PhotoSet(); }
    void Clone(const PhotoSet& other) { *this = other; }

    std::string getPhotoSetID() const { return m_photoSetID; }
    void setPhotoSetID(std::string v) { m_photoSetID = std::move(v); }
    std::string getCoverImageID() const { return m_coverImageID; }
    void setCoverImageID(std::string v) { m_coverImageID = std::move(v); }
    std::string getTitle() const { return m_title; }
    void setTitle(std::string v);
    std::string getResourceTitle() const { return m_resourceTitle; }
    void setResourceTitle(std::string v);
    std::string getDescription() const { return m_description; }
    void setDescription(std::string v) { m_description = std::move(v); }
    int getNumberOfPhotos() const { return m_numberOfPhotos; }
    void setNumberOfPhotos(int v) { m_numberOfPhotos = v; }
    std::string getCoverImageName() const { return m_coverImageName; }
    void setCoverImageName(std::string v) { m_coverImageName = std::move(v); }
    std::string getCoverImageExtension() const { return m_coverImageExtension; }
    void setCoverImageExtension(std::string v) { m_coverImageExtension = std::move(v); }

    // Id and title of the pseudo set of the items in no set.
    static constexpr const char* kAnonymous = "Anonymous";

private:
    std::string m_photoSetID;
    std::string m_coverImageID;
    std::string m_title;
    std::string m_resourceTitle;
    std::string m_description;
    int m_numberOfPhotos = 0;
    std::string m_coverImageName;
    std::string m_coverImageExtension;
};

}  // namespace Kelvoda_Plugin_Flickr
