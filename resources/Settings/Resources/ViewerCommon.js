// Shared helpers of the folder pages on a drive. Every page embeds its
// folder's Data.xml as text; the helpers turn it into entries and build the
// page with DOM calls only: item data is always set as text, never as markup.
var Viewer = (function () {
    'use strict';

    // The text of a key in the drive's string table; the key itself when the
    // table or the key is missing.
    function text(key) {
        var table = (typeof StringResource === 'object' && StringResource) ? StringResource : {};
        var value = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
        return typeof value === 'string' ? value : key;
    }

    // A text with "{0}" replaced by the value.
    function format(key, value) {
        return text(key).split('{0}').join(String(value));
    }

    function childElements(element, name) {
        var found = [];
        for (var child = element.firstChild; child; child = child.nextSibling) {
            if (child.nodeType === 1 && (!name || child.nodeName === name)) {
                found.push(child);
            }
        }
        return found;
    }

    // The text of an element's first child element of that name; "" when
    // there is none.
    function childText(element, name) {
        var found = childElements(element, name);
        return found.length ? found[0].textContent.trim() : '';
    }

    function makeEntry(element) {
        return {
            id: element.getAttribute('id') || '',
            template: element.getAttribute('template') || '',
            element: element,
            field: function (name) { return childText(element, name); }
        };
    }

    // The entries of a Data.xml text in file order; null when it does not
    // parse or its root is not ItemData.
    function parseItemData(xmlText) {
        var doc;
        try {
            doc = new DOMParser().parseFromString(xmlText, 'application/xml');
        } catch (e) {
            return null;
        }
        var root = doc.documentElement;
        if (!root || root.nodeName !== 'ItemData' || doc.getElementsByTagName('parsererror').length) {
            return null;
        }
        return childElements(root, 'entry').map(makeEntry);
    }

    // An element with a class and a text content.
    function make(tag, className, value) {
        var node = document.createElement(tag);
        if (className) {
            node.className = className;
        }
        if (value !== undefined && value !== null) {
            node.textContent = String(value);
        }
        return node;
    }

    // Line breaks of item texts are stored as "~~"; shown as line breaks.
    function multiline(tag, className, value) {
        var node = make(tag, className);
        String(value).split('~~').forEach(function (line, index) {
            if (index > 0) {
                node.appendChild(document.createElement('br'));
            }
            node.appendChild(document.createTextNode(line));
        });
        return node;
    }

    // A relative address for a path on the drive, each component
    // percent-encoded; null for anything that names a scheme or an absolute
    // place, so item data can never become a script or outside link.
    function relativeUrl(path) {
        if (!path) {
            return null;
        }
        var value = String(path).replace(/\\/g, '/');
        if (/^[A-Za-z][A-Za-z0-9+.\-]*:/.test(value) || value.charAt(0) === '/' || /[\u0000-\u001f]/.test(value)) {
            return null;
        }
        return value.split('/').map(function (part) {
            return part === '..' || part === '.' ? part : encodeURIComponent(part);
        }).join('/');
    }

    // The page of a sub-folder, or the file itself when the name has an
    // extension.
    function itemUrl(physicalFileName) {
        var url = relativeUrl(physicalFileName);
        if (url === null) {
            return null;
        }
        var last = url.split('/').pop();
        return last.indexOf('.') > 0 ? url : url + '/index.htm';
    }

    // A link to a relative address, or plain text when there is none.
    function link(url, label, className) {
        if (url === null || url === undefined) {
            return make('span', className, label);
        }
        var anchor = make('a', className, label);
        anchor.setAttribute('href', url);
        return anchor;
    }

    // A picture at a relative address; nothing when there is none.
    function picture(path, className) {
        var url = relativeUrl(path);
        if (url === null) {
            return null;
        }
        var image = make('img', className);
        image.setAttribute('alt', '');
        image.setAttribute('src', url);
        return image;
    }

    // A "label: value" line; nothing for an empty value.
    var monthKeys = ['Common_MonthJan', 'Common_MonthFeb', 'Common_MonthMar', 'Common_MonthApr',
        'Common_MonthMay', 'Common_MonthJun', 'Common_MonthJul', 'Common_MonthAug', 'Common_MonthSep',
        'Common_MonthOct', 'Common_MonthNov', 'Common_MonthDec'];

    // A stored date ("M/D/YYYY", as Data.xml keeps it, a time may follow)
    // written as the viewer's bar writes its date: the culture's short month
    // name, the day and the year. Any other text stays as it is.
    function displayDate(value) {
        var match = /^(\d{1,2})\/(\d{1,2})\/(\d{4})(\s.*)?$/.exec(String(value).trim());
        if (!match) {
            return value;
        }
        var month = parseInt(match[1], 10);
        if (month < 1 || month > 12 || text(monthKeys[month - 1]) === monthKeys[month - 1]) {
            return value;
        }
        return text(monthKeys[month - 1]) + ' ' + parseInt(match[2], 10) + ', ' + match[3] + (match[4] || '');
    }

    var dateFields = { Field_LastUpdated: true, Field_DateTaken: true, Field_Created: true, Field_Date: true };

    function fieldLine(parent, labelKey, value, asLines) {
        if (value === undefined || value === null || String(value) === '') {
            return null;
        }
        if (dateFields[labelKey] === true) {
            value = displayDate(value);
        }
        var line = make('div', 'field');
        line.appendChild(make('span', 'field-label', text(labelKey)));
        line.appendChild(asLines ? multiline('span', 'field-value', value) : make('span', 'field-value', value));
        parent.appendChild(line);
        return line;
    }

    function contentArea() {
        return document.getElementById('content') || document.body;
    }

    // "1 item" for one, the plural form for any other number; a table without
    // the singular form (a drive set up earlier) says every number its one way.
    function countText(count) {
        var one = count === 1 && text('Viewer_ItemCountOne') !== 'Viewer_ItemCountOne';
        return format(one ? 'Viewer_ItemCountOne' : 'Viewer_ItemCount', count);
    }

    // The page heading with the number of items.
    function beginPage(titleKey, count, subtitle) {
        var area = contentArea();
        var header = make('header', 'page-header');
        header.appendChild(make('h1', 'page-title', text(titleKey)));
        if (subtitle) {
            header.appendChild(make('h2', 'page-subtitle', subtitle));
        }
        header.appendChild(make('p', 'page-count', countText(count)));
        area.appendChild(header);
        if (count === 0) {
            area.appendChild(make('p', 'page-empty', text('Viewer_NoItems')));
        }
    }

    // A list of items at the end of the page.
    function list() {
        var node = make('ul', 'item-list');
        contentArea().appendChild(node);
        return node;
    }

    // A paragraph with a link back to the folder's own page.
    function backLink(labelKey) {
        var paragraph = make('p', 'page-back');
        paragraph.appendChild(link('index.htm', text(labelKey)));
        contentArea().appendChild(paragraph);
    }

    // One item of the list, marked with its template and id.
    function item(parent, entry, className) {
        var node = make('li', className ? 'item ' + className : 'item');
        node.setAttribute('data-template', entry.template);
        node.setAttribute('data-id', entry.id);
        parent.appendChild(node);
        return node;
    }

    // A titled list of items at the end of the page.
    function section(titleKey) {
        contentArea().appendChild(make('h2', 'section-title', text(titleKey)));
        return list();
    }

    function showUnreadable() {
        contentArea().appendChild(make('p', 'page-error', text('Viewer_Unreadable')));
    }

    // The page's query as a map of decoded values.
    function query() {
        var values = Object.create(null);
        var search = window.location.search.replace(/^\?/, '');
        if (!search) {
            return values;
        }
        search.split('&').forEach(function (pair) {
            var cut = pair.indexOf('=');
            var key = cut < 0 ? pair : pair.substring(0, cut);
            var value = cut < 0 ? '' : pair.substring(cut + 1);
            try {
                values[decodeURIComponent(key)] = decodeURIComponent(value.replace(/\+/g, ' '));
            } catch (e) {
                values[key] = value;
            }
        });
        return values;
    }

    // The latest of the entries' dates in the stored form M/D/YYYY; "" when
    // none has one.
    function latestDate(entries, fieldName) {
        var best = null;
        var bestKey = -1;
        entries.forEach(function (entry) {
            var match = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(entry.field(fieldName));
            if (match) {
                var key = Number(match[3]) * 10000 + Number(match[1]) * 100 + Number(match[2]);
                if (key > bestKey) {
                    bestKey = key;
                    best = match[0];
                }
            }
        });
        return best || '';
    }

    // The entries ordered by a numeric field, newest (largest) first; the
    // file order among equals.
    function sortedByNumber(entries, fieldName) {
        return entries.map(function (entry, index) { return { entry: entry, index: index }; })
            .sort(function (a, b) {
                var x = Number(a.entry.field(fieldName)) || 0;
                var y = Number(b.entry.field(fieldName)) || 0;
                return y !== x ? y - x : a.index - b.index;
            })
            .map(function (pair) { return pair.entry; });
    }

    // The address of the companion page showing one label or folder, with
    // the query the data viewer reads: data=, &bc=, &totItems=, &lastUpdate=.
    function clonePageUrl(name, trail, count, lastUpdate) {
        var encodedTrail = trail.map(encodeURIComponent).join('/');
        return 'clone.htm?data=' + encodeURIComponent(name) + '&bc=' + encodedTrail +
            '&totItems=' + count + '&lastUpdate=' + (lastUpdate || '');
    }

    // One stored message (".eml" file): subject, sender, recipients, date.
    function messageItem(parent, entry) {
        var node = item(parent, entry, 'message');
        node.appendChild(link(relativeUrl(entry.field('physicalFileName')),
            entry.field('subject') || text('Message_NoSubject'), 'item-name'));
        fieldLine(node, 'Field_From', entry.field('from'));
        fieldLine(node, 'Field_To', entry.field('to'));
        fieldLine(node, 'Field_Date', entry.field('date'));
        if (entry.field('hasAttachment') === '1') {
            fieldLine(node, 'Field_Attachment', text('Common_Yes'));
        }
        return node;
    }

    return {
        text: text,
        format: format,
        displayDate: displayDate,
        childElements: childElements,
        childText: childText,
        parseItemData: parseItemData,
        make: make,
        multiline: multiline,
        relativeUrl: relativeUrl,
        itemUrl: itemUrl,
        link: link,
        picture: picture,
        fieldLine: fieldLine,
        beginPage: beginPage,
        list: list,
        backLink: backLink,
        item: item,
        section: section,
        showUnreadable: showUnreadable,
        query: query,
        latestDate: latestDate,
        sortedByNumber: sortedByNumber,
        clonePageUrl: clonePageUrl,
        messageItem: messageItem
    };
}());
