#pragma once
#include <string>

// A drive as a plain value offered by the library's interface; nothing in
// the application fills or reads it. The vendor id, serial number and
// metadata path have no accessors and stay empty.
class Device {
public:
    Device() = default;

    double versionNumber() const { return m_dVersionNumber; }
    void setVersionNumber(double value) { m_dVersionNumber = value; }

    bool isProtected() const { return m_bIsProtected; }
    void setIsProtected(bool value) { m_bIsProtected = value; }

    const std::string& mountPoint() const { return m_pMountPoint; }
    void setMountPoint(std::string value) { m_pMountPoint = std::move(value); }

private:
    std::string m_pVid;
    std::string m_pSerialNumber;
    double m_dVersionNumber = 0.0;
    bool m_bIsProtected = false;
    std::string m_pMountPoint;
    std::string m_pMetadataFilePath;
};
