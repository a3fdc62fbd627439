#pragma once

#include "platform/AppPaths.h"
#include "plugincore/DbInterface.h"
#include "TempDir.h"
#include "UsageParamsTestFixture.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Statement.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A service's item database on a temporary drive, starting as a copy of the
// shipped empty one, with m_db connected to it.
class DbInterfaceTestFixture : public UsageParamsTestFixture {
protected:
    DbInterfaceTestFixture(std::string serviceName, std::string dbFileName)
        : m_serviceName(std::move(serviceName)), m_dbFileName(std::move(dbFileName)) {}

    void SetUp() override {
        UsageParamsTestFixture::SetUp();
        params().setServiceName(m_serviceName);
        params().setRetryAttempts("3");
        Poco::Data::SQLite::Connector::registerConnector();
        m_dbPath = m_drive / "Stratoharbor" / "Settings" / m_dbFileName;
        std::filesystem::create_directories(m_dbPath.parent_path());
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
        m_db.setConnectionString(m_dbPath.string());
    }
    void TearDown() override {
        Poco::Data::SQLite::Connector::unregisterConnector();
        UsageParamsTestFixture::TearDown();
    }

    using Rows = std::vector<std::vector<std::string>>;

    // Reads straight from the file on a connection of its own, as another
    // program reading the drive would, independently of the class under test.
    Rows query(const std::string& sql) const {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        Poco::Data::Statement select(session);
        select << sql, Poco::Data::Keywords::now;
        Poco::Data::RecordSet rs(select);
        Rows rows;
        for (std::size_t r = 0; r < rs.rowCount(); ++r) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < rs.columnCount(); ++c) {
                row.push_back(rs.value(c, r).isEmpty() ? std::string("<null>") : rs.value(c, r).convert<std::string>());
            }
            rows.push_back(row);
        }
        return rows;
    }
    void execute(const std::string& sql) const {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        session << sql, Poco::Data::Keywords::now;
    }

    TempDir m_drive;
    std::filesystem::path m_dbPath;
    Kelvoda_Plugin_Core::DbInterface m_db;

private:
    std::string m_serviceName;
    std::string m_dbFileName;
};
