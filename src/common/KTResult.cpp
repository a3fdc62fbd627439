/*
 * Joins a result's three texts; the 2 extra bytes reserved hold the line feeds.
 */
#include "common/KTResult.h"

std::string KTResult::toString() const {
    std::string text;
    text.reserve(m_pErrorMessage.size() + m_pStackTrace.size() + m_pContext.size() + 2);
    text += m_pErrorMessage;
    text += '\n';
    text += m_pStackTrace;
    text += '\n';
    text += m_pContext;
    return text;
}
