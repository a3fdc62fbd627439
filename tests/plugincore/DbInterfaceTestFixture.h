#pragma once

#include "AppPaths.h"
#include "DbInterface.h"
#include "TempDir.h"
#include "UsageParamsTestFixture.h"

#include <Poco/Data/SQLite/Connector.h>

#include <filesystem>
#include <string>
#include <utility>

// A service's item database on a temporary drive, starting as a copy of the
// shipped empty one, with m_db connected to it.
class DbInterfaceTestFixture : public UsageParamsTestFixture {
protected:
    DbInterfaceTestFixture(std::string serviceName, std::string dbFileName)
        : m_serviceName(std::move(serviceName)), m_dbFileName(std::move(dbFileName))
    {
    }

    void SetUp() override
    {
        UsageParamsTestFixture::SetUp();
        params().setServiceName(m_serviceName);
        params().setRetryAttempts("3");
        Poco::Data::SQLite::Connector::registerConnector();
        m_dbPath = m_drive / "Stratoharbor" / "Settings" / m_dbFileName;
        std::filesystem::create_directories(m_dbPath.parent_path());
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
        m_db.setConnectionString(m_dbPath.string());
    }
    void TearDown() override
    {
        Poco::Data::SQLite::Connector::unregisterConnector();
        UsageParamsTestFixture::TearDown();
    }

    TempDir m_drive;
    std::filesystem::path m_dbPath;
    Kelvoda_Plugin_Core::DbInterface m_db;

private:
    std::string m_serviceName;
    std::string m_dbFileName;
};
