// Stored messages (".eml" files), newest first.
function renderMessages(data, resourcePath) {
    'use strict';
    Viewer.beginPage('Title_Messages', data.length);
    var list = Viewer.list();
    Viewer.sortedByNumber(data, 'sortKey').forEach(function (entry) {
        var node = Viewer.messageItem(list, entry);
        Viewer.fieldLine(node, 'Field_Folder', entry.field('type'));
    });
}
