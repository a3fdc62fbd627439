// Documents in their folder tree. A document's "labels" holds its folder
// paths ("Top/Sub", several joined by ";"; empty at the top level). The
// folder's page shows the top level; "clone.htm?data=<folder>&bc=<trail>..."
// shows the folder <trail>/<folder>.
function gdocPaths(entry) {
    'use strict';
    var paths = entry.field('labels').split(';').map(function (path) {
        return path.split('/').map(function (name) { return name.trim(); })
            .filter(function (name) { return name !== ''; });
    }).filter(function (path) { return path.length > 0; });
    return paths.length ? paths : [[]];
}

function gdocStartsWith(path, prefix) {
    'use strict';
    if (path.length < prefix.length) {
        return false;
    }
    for (var i = 0; i < prefix.length; i++) {
        if (path[i] !== prefix[i]) {
            return false;
        }
    }
    return true;
}

function renderGDocFiles(data, resourcePath) {
    'use strict';
    var query = Viewer.query();
    var current = [];
    if (query.data !== undefined) {
        current = (query.bc || '').split('/').filter(function (name) { return name !== ''; });
        current.push(query.data);
    }

    var documents = [];
    var folders = Object.create(null);
    var folderNames = [];
    data.forEach(function (entry) {
        gdocPaths(entry).forEach(function (path) {
            if (!gdocStartsWith(path, current)) {
                return;
            }
            if (path.length === current.length) {
                if (documents.indexOf(entry) < 0) {
                    documents.push(entry);
                }
                return;
            }
            var name = path[current.length];
            if (!(name in folders)) {
                folders[name] = [];
                folderNames.push(name);
            }
            if (folders[name].indexOf(entry) < 0) {
                folders[name].push(entry);
            }
        });
    });

    Viewer.beginPage('Title_Documents', documents.length, current.length ? current.join(' / ') : undefined);
    if (current.length) {
        Viewer.backLink('Common_AllDocuments');
    }
    if (folderNames.length) {
        var folderList = Viewer.section('Section_Folders');
        folderNames.sort().forEach(function (name) {
            var members = folders[name];
            var node = Viewer.make('li', 'item folder');
            node.appendChild(Viewer.link(Viewer.clonePageUrl(name, current, members.length,
                Viewer.latestDate(members, 'latestUpdatedDate')), name, 'item-name'));
            Viewer.fieldLine(node, 'Field_Items', members.length);
            folderList.appendChild(node);
        });
    }
    var list = Viewer.list();
    Viewer.sortedByNumber(documents, 'sortKey').forEach(function (entry) {
        var node = Viewer.item(list, entry, 'document');
        node.appendChild(Viewer.link(Viewer.relativeUrl(entry.field('physicalFileName')),
            entry.field('name') || entry.field('physicalFileName'), 'item-name'));
        Viewer.fieldLine(node, 'Field_Type', entry.field('type'));
        Viewer.fieldLine(node, 'Field_Author', entry.field('author'));
        Viewer.fieldLine(node, 'Field_AuthorEmail', entry.field('authorEmailAddress'));
        Viewer.fieldLine(node, 'Field_Created', entry.field('creationDate'));
        Viewer.fieldLine(node, 'Field_LastUpdated',
            entry.field('latestUpdatedDisplayDate') || entry.field('latestUpdatedDate'));
    });
}
