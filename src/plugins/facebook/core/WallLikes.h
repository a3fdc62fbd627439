#pragma once
#include <string>

namespace Kelvoda_Plugin_Facebook {

// One like of a wall post. Plain, freely copied.
class WallLikes {
public:
    std::string getUID() const { return m_uid; }
    void setUID(std::string v) { m_uid = std::move(v); }
    void setSource(std::string v) { m_source = std::move(v); }
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }

private:
    std::string m_uid;
    std::string m_source;
    std::string m_imageExtension;
};

}  // namespace Kelvoda_Plugin_Facebook
