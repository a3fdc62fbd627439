// Folders of a service (for example its top folders, the wall, the
// messages): each opens its own page.
function folderItem(list, entry) {
    'use strict';
    var node = Viewer.item(list, entry, 'folder');
    node.appendChild(Viewer.link(Viewer.itemUrl(entry.field('physicalFileName')),
        entry.field('name') || entry.field('physicalFileName'), 'item-name'));
    Viewer.fieldLine(node, 'Field_Type', entry.field('type'), true);
    Viewer.fieldLine(node, 'Field_Items', entry.field('totalItems'));
    Viewer.fieldLine(node, 'Field_Images', entry.field('totalImages'));
    Viewer.fieldLine(node, 'Field_Videos', entry.field('totalVideos'));
    Viewer.fieldLine(node, 'Field_LatestItem', entry.field('latestUpdatedItem'), true);
    Viewer.fieldLine(node, 'Field_LastUpdated', entry.field('latestUpdatedDate'));
    return node;
}

function renderFolders(data, resourcePath) {
    'use strict';
    Viewer.beginPage('Title_Folders', data.length);
    var list = Viewer.list();
    data.forEach(function (entry) { folderItem(list, entry); });
}
