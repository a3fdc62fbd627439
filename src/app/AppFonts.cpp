/*
 * Registers one font file with Qt's font database, returning false when it is missing or Qt
 * rejects it.
 */
#include "app/AppFonts.h"

#include <QFontDatabase>

#include <filesystem>

namespace AppFonts {

bool loadApplicationFonts() {
    const char* tahoma = "/usr/share/wine/fonts/tahoma.ttf";
    std::error_code ec;
    if (!std::filesystem::exists(tahoma, ec)) return false;
    return QFontDatabase::addApplicationFont(tahoma) >= 0;
}

}  // namespace AppFonts
