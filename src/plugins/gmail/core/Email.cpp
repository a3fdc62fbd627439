/*
 * Converts mailbox names and address lists to the text stored with a message; displayLabel makes
 * the ";"-ended pieces of a label list, and messageType drops that list's last ";".
 */
#include "plugins/gmail/core/Email.h"

namespace Kelvoda_Plugin_Gmail {

std::string Email::displayLabel(const std::string& mailboxName) {
    std::string label = mailboxName + ";";
    static const std::string kGmailPrefix = "[Gmail]/";
    const std::size_t at = label.find(kGmailPrefix);
    if (at != std::string::npos) {
        label.erase(0, at + kGmailPrefix.size());
    } else if (label == "INBOX;") {
        label = "Inbox;";
    }
    return label;
}

std::string Email::cutTrailingSeparator(const std::string& text) {
    const std::size_t at = text.find(';');
    // Only a lone address is cut: "a; b; " has its first ";" at 1, not at 6 - 2 = 4.
    if (at != std::string::npos && text.size() >= 2 && at == text.size() - 2) {
        return text.substr(0, at);
    }
    return text;
}

std::string Email::messageType(const std::string& labelList) {
    const std::size_t at = labelList.rfind(';');
    if (at == std::string::npos) return labelList;
    return labelList.substr(0, at) + labelList.substr(at + 1);
}

}  // namespace Kelvoda_Plugin_Gmail
