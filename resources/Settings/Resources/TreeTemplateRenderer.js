// Wall posts and tweets: who wrote what to whom and when, with the posts'
// attachments and comments.
function treeAttachment(list, element) {
    'use strict';
    var field = function (name) { return Viewer.childText(element, name); };
    var node = Viewer.make('li', 'attachment');
    var thumbnail = Viewer.picture(field('thumbnail'), 'thumbnail');
    if (thumbnail) {
        node.appendChild(thumbnail);
    }
    var title = field('name') || field('caption') || field('type');
    node.appendChild(Viewer.link(Viewer.relativeUrl(field('source')), title, 'attachment-name'));
    if (field('name')) {
        Viewer.fieldLine(node, 'Field_Caption', field('caption'), true);
    }
    Viewer.fieldLine(node, 'Field_Description', field('description'), true);
    Viewer.fieldLine(node, 'Field_Owner', field('ownerName'));
    list.appendChild(node);
}

function treeComment(list, element) {
    'use strict';
    var field = function (name) { return Viewer.childText(element, name); };
    var node = Viewer.make('li', 'comment');
    var thumbnail = Viewer.picture(field('fromThumbnail'), 'avatar');
    if (thumbnail) {
        node.appendChild(thumbnail);
    }
    node.appendChild(Viewer.make('span', 'comment-author', field('fromName')));
    node.appendChild(Viewer.multiline('span', 'comment-text', field('text')));
    node.appendChild(Viewer.make('span', 'comment-date', [Viewer.displayDate(field('date')), field('time')].join(' ').trim()));
    list.appendChild(node);
}

function renderTree(data, resourcePath) {
    'use strict';
    Viewer.beginPage('Title_Posts', data.length);
    var list = Viewer.list();
    data.forEach(function (entry) {
        var node = Viewer.item(list, entry, 'post');
        var head = Viewer.make('div', 'post-head');
        var avatar = Viewer.picture(entry.field('actorThumbnail'), 'avatar');
        if (avatar) {
            head.appendChild(avatar);
        }
        head.appendChild(Viewer.make('span', 'post-author', entry.field('actorName') || entry.field('screenName')));
        if (entry.field('targetName')) {
            head.appendChild(Viewer.make('span', 'post-target', entry.field('targetName')));
        }
        head.appendChild(Viewer.make('span', 'post-date',
            [Viewer.displayDate(entry.field('createdDate')), entry.field('createdTime')].join(' ').trim()));
        node.appendChild(head);
        node.appendChild(Viewer.multiline('p', 'post-message', entry.field('message')));
        Viewer.fieldLine(node, 'Field_Via', entry.field('via'));

        var attachments = [];
        Viewer.childElements(entry.element, 'attachments').forEach(function (group) {
            attachments = attachments.concat(Viewer.childElements(group, 'attachment'));
        });
        if (attachments.length) {
            node.appendChild(Viewer.make('h3', 'post-section', Viewer.text('Section_Attachments')));
            var attachmentList = Viewer.make('ul', 'attachment-list');
            attachments.forEach(function (element) { treeAttachment(attachmentList, element); });
            node.appendChild(attachmentList);
        }
        var comments = [];
        Viewer.childElements(entry.element, 'comments').forEach(function (group) {
            comments = comments.concat(Viewer.childElements(group, 'comment'));
        });
        if (comments.length) {
            node.appendChild(Viewer.make('h3', 'post-section', Viewer.text('Section_Comments')));
            var commentList = Viewer.make('ul', 'comment-list');
            comments.forEach(function (element) { treeComment(commentList, element); });
            node.appendChild(commentList);
        }
    });
}
