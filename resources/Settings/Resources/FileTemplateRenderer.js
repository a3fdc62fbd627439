// Files and folders listed by a folder entry of the kind "File": each opens
// the file itself, or the folder's own page when the name has no extension.
function renderFiles(data, resourcePath) {
    'use strict';
    Viewer.beginPage('Title_Files', data.length);
    var list = Viewer.list();
    data.forEach(function (entry) {
        var node = Viewer.item(list, entry, 'file');
        node.appendChild(Viewer.link(Viewer.itemUrl(entry.field('physicalFileName')),
            entry.field('name') || entry.field('physicalFileName'), 'item-name'));
        Viewer.fieldLine(node, 'Field_Type', entry.field('type'), true);
        Viewer.fieldLine(node, 'Field_Items', entry.field('totalItems'));
        Viewer.fieldLine(node, 'Field_LatestItem', entry.field('latestUpdatedItem'), true);
        Viewer.fieldLine(node, 'Field_LastUpdated', entry.field('latestUpdatedDate'));
    });
}
