// Photos, videos and albums: albums first (they open their own page), then
// the pictures and videos with their thumbnails and details.
function renderMedia(data, resourcePath) {
    'use strict';
    var albums = data.filter(function (entry) { return entry.field('type').toLowerCase() === 'folder'; });
    var media = data.filter(function (entry) { return entry.field('type').toLowerCase() !== 'folder'; });
    Viewer.beginPage('Title_Media', data.length);

    if (albums.length) {
        var albumList = Viewer.section('Section_Albums');
        albums.forEach(function (entry) {
            var node = Viewer.item(albumList, entry, 'album');
            node.appendChild(Viewer.link(Viewer.itemUrl(entry.field('physicalFileName')),
                entry.field('name') || entry.field('physicalFileName'), 'item-name'));
            Viewer.fieldLine(node, 'Field_Items', entry.field('totalItems'));
            Viewer.fieldLine(node, 'Field_LatestItem', entry.field('latestUpdatedItem'), true);
            Viewer.fieldLine(node, 'Field_LastUpdated', entry.field('latestUpdatedDate'));
        });
    }
    if (media.length) {
        var mediaList = Viewer.section('Section_PhotosVideos');
        media.forEach(function (entry) {
            var kind = entry.field('type').toLowerCase();
            var node = Viewer.item(mediaList, entry, kind === 'video' ? 'video' : 'photo');
            var thumbnail = Viewer.picture(entry.field('thumbnail'), 'thumbnail');
            if (thumbnail) {
                node.appendChild(thumbnail);
            }
            node.appendChild(Viewer.link(Viewer.relativeUrl(entry.field('physicalFileName')),
                entry.field('name') || entry.field('physicalFileName'), 'item-name'));
            Viewer.fieldLine(node, 'Field_Type', kind === 'video' ? Viewer.text('Type_Video')
                : (kind === 'image' ? Viewer.text('Type_Image') : entry.field('type')));
            Viewer.fieldLine(node, 'Field_Caption', entry.field('caption'), true);
            Viewer.fieldLine(node, 'Field_DateTaken', entry.field('dateTaken'));
            Viewer.fieldLine(node, 'Field_LastUpdated', entry.field('latestUpdatedDate'));
            Viewer.fieldLine(node, 'Field_Tags', entry.field('tags'));
        });
    }
}
