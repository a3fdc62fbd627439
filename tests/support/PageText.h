#pragma once
// A folder's whole page as the renderer hands it out in pieces: what the
// drive's index.htm must hold.
#include "common/IndexPageRenderer.h"

#include <string>
#include <string_view>

inline std::string pageText(std::string_view templateText, std::string_view dataXmlText, std::string_view dataXmlPath,
                            std::string_view mountPoint, const IndexPageRendererRow& row) {
    const TextPieces data = TextPieces::of(dataXmlText);
    std::string page;
    page.reserve(IndexPageRenderer::pageSize(templateText, data, dataXmlPath, mountPoint, row));
    IndexPageRenderer::forEachPagePiece(templateText, data, dataXmlPath, mountPoint, row,
                                        [&page](std::string_view piece) { page.append(piece); });
    return page;
}
