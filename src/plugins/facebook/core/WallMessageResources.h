#pragma once
#include <string>

namespace Kelvoda_Plugin_Facebook {

// The resources of one wall post, as the media processors need them: the
// post's id (empty: the items belong to no wall post). Copied by value.
class WallMessageResources {
public:
    std::string getPostID() const { return m_postId; }
    void setPostID(std::string postId) { m_postId = std::move(postId); }

private:
    std::string m_postId;
};

}  // namespace Kelvoda_Plugin_Facebook
