#!/usr/bin/env python3
"""Turns an RTF licence document into the HTML that the licence view shows.

    rtf2html.py INPUT.rtf OUTPUT.html

Reads the subset of RTF that word processors write for plain documents:
paragraphs (\\par, \\pard, alignment \\ql \\qc \\qr \\qj), line breaks and
tabs, bold, italic and underline, the ANSI code page (\\'hh escapes),
Unicode characters (\\uN with its \\ucN fallback), escaped braces and
backslashes. Font and colour tables, document information, pictures and
every other destination are left out. Standard library only.

Exits with status 1 and a message on stderr when the input is not RTF or its
groups are not balanced; the output file is then not written.
"""
import html
import os
import sys

# Destinations whose text is not part of the document body.
SKIPPED_DESTINATIONS = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "headerl", "headerr",
    "headerf", "footerl", "footerr", "footerf", "listtable", "listoverridetable", "revtbl",
    "generator", "xmlnstbl", "rsidtbl", "themedata", "colorschememapping", "latentstyles",
    "datastore", "object", "fldinst", "footnote", "annotation", "filetbl",
}

ALIGNMENTS = {"ql": "left", "qc": "center", "qr": "right", "qj": "justify"}


class RtfError(Exception):
    pass


class State:
    def __init__(self):
        self.bold = False
        self.italic = False
        self.underline = False
        self.skip = False
        self.uc = 1

    def copy(self):
        other = State()
        other.__dict__.update(self.__dict__)
        return other


class Converter:
    def __init__(self, text):
        self.text = text
        self.pos = 0
        self.codepage = "cp1252"
        self.paragraphs = []          # (alignment, [(text, bold, italic, underline)])
        self.runs = []
        self.alignment = "left"
        self.pending_high = None      # high surrogate waiting for its low half

    # -- output -------------------------------------------------------------
    def emit(self, state, chars):
        if state.skip or not chars:
            return
        style = (state.bold, state.italic, state.underline)
        if self.runs and self.runs[-1][1:] == style:
            self.runs[-1] = (self.runs[-1][0] + chars,) + style
        else:
            self.runs.append((chars,) + style)

    def end_paragraph(self):
        self.paragraphs.append((self.alignment, self.runs))
        self.runs = []

    # -- parsing --------------------------------------------------------------
    def convert(self):
        if not self.text.lstrip().startswith("{\\rtf"):
            raise RtfError("not an RTF document")
        stack = []
        state = State()
        group_start = False
        while self.pos < len(self.text):
            c = self.text[self.pos]
            if c == "{":
                stack.append(state)
                state = state.copy()
                self.pos += 1
                group_start = True
                continue
            if c == "}":
                if not stack:
                    raise RtfError("unbalanced '}' at offset %d" % self.pos)
                state = stack.pop()
                self.pos += 1
                group_start = False
                continue
            if c == "\\":
                self.control(state, group_start)
                group_start = False
                continue
            group_start = False
            self.pos += 1
            if c in "\r\n":
                continue
            self.emit(state, c)
        if stack:
            raise RtfError("unbalanced '{': %d group(s) left open" % len(stack))
        if self.runs:
            self.end_paragraph()
        return self.to_html()

    def control(self, state, group_start):
        text = self.text
        self.pos += 1
        if self.pos >= len(text):
            return
        c = text[self.pos]
        if not c.isalpha() or not c.isascii():
            self.pos += 1
            if c in "\\{}":
                self.emit(state, c)
            elif c == "'":
                hexa = text[self.pos:self.pos + 2]
                self.pos += 2
                try:
                    self.emit(state, bytes([int(hexa, 16)]).decode(self.codepage, errors="replace"))
                except ValueError:
                    raise RtfError("bad \\' escape at offset %d" % self.pos)
            elif c == "~":
                self.emit(state, "\u00a0")
            elif c == "_":
                self.emit(state, "\u2011")
            elif c == "*":
                # An ignorable destination: skipped as a whole.
                state.skip = True
            elif c in "\r\n":
                if not state.skip:
                    self.end_paragraph()
            # "\-" (optional hyphen) and other symbols draw nothing.
            return
        start = self.pos
        while self.pos < len(text) and text[self.pos].isascii() and text[self.pos].isalpha():
            self.pos += 1
        word = text[start:self.pos]
        param = None
        pstart = self.pos
        if self.pos < len(text) and (text[self.pos] == "-" or text[self.pos].isdigit()):
            self.pos += 1
            while self.pos < len(text) and text[self.pos].isdigit():
                self.pos += 1
            try:
                param = int(text[pstart:self.pos])
            except ValueError:
                raise RtfError("bad parameter of \\%s" % word)
        if self.pos < len(text) and text[self.pos] == " ":
            self.pos += 1
        self.word(state, word, param, group_start)

    def word(self, state, word, param, group_start):
        if group_start and word in SKIPPED_DESTINATIONS:
            state.skip = True
            return
        if word == "ansicpg" and param is not None:
            try:
                "".encode("cp%d" % param)
                self.codepage = "cp%d" % param
            except LookupError:
                pass
        elif word == "par":
            if not state.skip:
                self.end_paragraph()
        elif word == "line":
            self.emit(state, "\n")
        elif word == "tab":
            self.emit(state, "\t")
        elif word == "pard":
            self.alignment = "left"
        elif word in ALIGNMENTS:
            self.alignment = ALIGNMENTS[word]
        elif word == "b":
            state.bold = param != 0
        elif word == "i":
            state.italic = param != 0
        elif word == "ul":
            state.underline = param != 0
        elif word == "ulnone":
            state.underline = False
        elif word == "plain":
            state.bold = state.italic = state.underline = False
        elif word == "uc" and param is not None:
            state.uc = max(0, param)
        elif word == "u" and param is not None:
            self.unicode_char(state, param)
        elif word in ("emdash", "endash", "bullet", "lquote", "rquote", "ldblquote", "rdblquote"):
            self.emit(state, {"emdash": "\u2014", "endash": "\u2013", "bullet": "\u2022",
                              "lquote": "\u2018", "rquote": "\u2019", "ldblquote": "\u201c",
                              "rdblquote": "\u201d"}[word])

    def unicode_char(self, state, value):
        if value < 0:
            value += 65536
        self.skip_fallback(state.uc)
        if 0xD800 <= value <= 0xDBFF:
            self.pending_high = value
            return
        if 0xDC00 <= value <= 0xDFFF and self.pending_high is not None:
            value = 0x10000 + ((self.pending_high - 0xD800) << 10) + (value - 0xDC00)
        self.pending_high = None
        if 0xD800 <= value <= 0xDFFF:
            value = 0xFFFD
        self.emit(state, chr(value))

    def skip_fallback(self, count):
        # The ANSI stand-ins after \uN: plain characters or \'hh escapes.
        text = self.text
        while count > 0 and self.pos < len(text):
            c = text[self.pos]
            if c in "{}":
                return
            if c == "\\":
                if text[self.pos + 1:self.pos + 2] == "'":
                    self.pos += 4
                else:
                    return
            else:
                self.pos += 1
            count -= 1

    # -- HTML -----------------------------------------------------------------
    def to_html(self):
        out = ['<!DOCTYPE html>\n<html><head><meta charset="utf-8"></head><body>\n']
        for alignment, runs in self.paragraphs:
            body = []
            for chars, bold, italic, underline in runs:
                piece = html.escape(chars, quote=False).replace("\n", "<br/>").replace("\t", "&emsp;")
                if underline:
                    piece = "<u>%s</u>" % piece
                if italic:
                    piece = "<i>%s</i>" % piece
                if bold:
                    piece = "<b>%s</b>" % piece
                body.append(piece)
            content = "".join(body) or "&nbsp;"
            out.append('<p style="text-align:%s">%s</p>\n' % (alignment, content))
        out.append("</body></html>\n")
        return "".join(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: rtf2html.py INPUT.rtf OUTPUT.html\n")
        return 2
    source, target = argv[1], argv[2]
    try:
        with open(source, "rb") as f:
            raw = f.read()
        # RTF is 7-bit text; anything else is read as Latin-1 so that stray
        # bytes stay visible instead of stopping the build.
        result = Converter(raw.decode("latin-1")).convert()
    except (OSError, RtfError) as error:
        sys.stderr.write("rtf2html: %s: %s\n" % (source, error))
        return 1
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    temporary = target + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(result)
    os.replace(temporary, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
