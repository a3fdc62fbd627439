// Mail messages with their labels. The folder's page lists the labels and
// every message; "clone.htm?data=<label>&bc=..." lists one label's messages.
function gmailLabels(entry) {
    'use strict';
    return entry.field('type').split(';').map(function (label) { return label.trim(); })
        .filter(function (label) { return label !== ''; });
}

function renderGmailMessages(data, resourcePath) {
    'use strict';
    var chosen = Viewer.query().data;
    var shown = data;
    if (chosen !== undefined) {
        shown = data.filter(function (entry) { return gmailLabels(entry).indexOf(chosen) >= 0; });
    }
    Viewer.beginPage('Title_Messages', shown.length, chosen);

    if (chosen === undefined) {
        var labels = [];
        data.forEach(function (entry) {
            gmailLabels(entry).forEach(function (label) {
                if (labels.indexOf(label) < 0) {
                    labels.push(label);
                }
            });
        });
        if (labels.length) {
            var labelList = Viewer.section('Section_Labels');
            labels.sort().forEach(function (label) {
                var members = data.filter(function (entry) { return gmailLabels(entry).indexOf(label) >= 0; });
                var node = Viewer.make('li', 'item label');
                node.appendChild(Viewer.link(Viewer.clonePageUrl(label, [], members.length,
                    Viewer.latestDate(members, 'latestUpdatedDate')), label, 'item-name'));
                Viewer.fieldLine(node, 'Field_Items', members.length);
                labelList.appendChild(node);
            });
        }
    } else {
        Viewer.backLink('Common_AllMessages');
    }

    var list = Viewer.list();
    Viewer.sortedByNumber(shown, 'sortKey').forEach(function (entry) {
        var node = Viewer.messageItem(list, entry);
        Viewer.fieldLine(node, 'Field_Labels', gmailLabels(entry).join(', '));
    });
}

