#pragma once
// Reading a plug-in's item database back for checks. Mixed into a plug-in
// test fixture, which sets dbPath to the database file it prepared.
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <string>
#include <vector>

class ItemTableRows {
protected:
    // One column of every row whose `where` column holds the value (bound),
    // in row order.
    std::vector<std::string> column(const std::string& name, const std::string& where, const std::string& value) const {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        std::vector<std::string> values;
        std::string bound = value;
        session << "SELECT " + name + " FROM backupmetadata WHERE " + where + " = ? ORDER BY rowid",
            Poco::Data::Keywords::into(values), Poco::Data::Keywords::use(bound), Poco::Data::Keywords::now;
        return values;
    }
    // The number of rows of the table.
    int rowCount() const {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        int n = 0;
        session << "SELECT COUNT(*) FROM backupmetadata", Poco::Data::Keywords::into(n), Poco::Data::Keywords::now;
        return n;
    }

    std::string dbPath;
};
