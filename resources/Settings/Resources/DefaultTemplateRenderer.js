// Entries of a kind that has no page of its own: every field as a line of
// its element name and text.
function renderDefault(data, resourcePath) {
    'use strict';
    Viewer.beginPage('Title_Items', data.length);
    var list = Viewer.list();
    data.forEach(function (entry) {
        var node = Viewer.item(list, entry, 'generic');
        var name = entry.field('name') || entry.field('physicalFileName') || entry.id;
        node.appendChild(Viewer.link(Viewer.itemUrl(entry.field('physicalFileName')), name, 'item-name'));
        Viewer.fieldLine(node, 'Field_Kind', entry.template);
        var fields = Viewer.make('dl', 'field-list');
        Viewer.childElements(entry.element).forEach(function (element) {
            var value = element.textContent.trim();
            if (value === '') {
                return;
            }
            fields.appendChild(Viewer.make('dt', 'field-name', element.nodeName));
            fields.appendChild(Viewer.multiline('dd', 'field-text', value));
        });
        node.appendChild(fields);
    });
}
