// Contact cards, by name, each with its picture and a link to its vCard.
function renderContacts(data, resourcePath) {
    'use strict';
    Viewer.beginPage('Title_Contacts', data.length);
    var list = Viewer.list();
    data.slice().sort(function (a, b) {
        return a.field('name').localeCompare(b.field('name'));
    }).forEach(function (entry) {
        var node = Viewer.item(list, entry, 'contact');
        var thumbnail = Viewer.picture(entry.field('thumbnail'), 'thumbnail');
        if (thumbnail) {
            node.appendChild(thumbnail);
        }
        node.appendChild(Viewer.link(Viewer.relativeUrl(entry.field('physicalFileName')),
            entry.field('name') || entry.field('physicalFileName'), 'item-name'));
        Viewer.fieldLine(node, 'Field_Email', entry.field('emailAddress'));
        Viewer.fieldLine(node, 'Field_Phone', entry.field('phoneNumber'));
        Viewer.fieldLine(node, 'Field_LastUpdated', entry.field('latestUpdatedDate'));
    });
}
