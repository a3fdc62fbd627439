#!/usr/bin/env python3
"""Draws the images of the main window, its pages and its panels into
resources/Images, each as <name> (1x) and <name>@2x (2x), from the vector
shapes of shdraw. One style throughout: flat shapes with a soft vertical
shade, round ends, white marks; mouse-over forms are lighter, disabled
forms grey, pressed forms darker with the shade turned over (light
from below, as if pushed in). Service marks are our own: a letter on the service's colour.
Standard library only; run it from this folder (a name or names as
arguments draw only those)."""
import math
import os
import sys

from shdraw import (arc, circle, darker, lighter, mix, polygon, polyline, ring, rrect, save_gif, save_png,
                    segment, text, text_width, union, vgradient)

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The drive's viewer pages take their glyphs from beside their style sheets.
VIEWER = os.path.join(OUT, "..", "Settings", "Resources")

WHITE = (255, 255, 255)
BLUE = (38, 112, 204)
DEEP = (22, 70, 150)
GREEN = (46, 160, 67)
RED = (205, 28, 33)
PINK = (250, 220, 222)
AMBER = (222, 150, 30)
INK = (60, 60, 60)
GREY = (150, 150, 150)
LIGHT = (226, 226, 226)
HEADER = (45, 62, 80)  # the header bar's ground
PAGE = (255, 255, 255)  # the window's content ground

SERVICES = {
    # file stem: (colour, letters)
    "Picasa": ((142, 68, 173), "P"),
    "Facebook": ((59, 89, 152), "F"),
    "Twitter": ((29, 161, 242), "T"),
    "GMAIL": ((212, 70, 56), "M"),
    "GoogleDocs": ((66, 133, 244), "D"),
    "YouTube": ((204, 24, 30), "Y"),
    "Flickr": ((232, 0, 120), "Fl"),
}

JOBS = {}


def job(*names):
    def register(fn):
        for n in names:
            JOBS[n] = fn
        return fn
    return register


def shaded(y0, y1, colour, t=0.18):
    """The style's soft shade: lighter at the top, the colour at the bottom."""
    return vgradient(y0, y1, lighter(colour, t), darker(colour, t * 0.5))


def pushed(y0, y1, colour, t=0.18):
    """A pressed form's shade: darker, and darker at the top than below."""
    return vgradient(y0, y1, darker(colour, t), darker(colour, t * 0.2))


def centred_text(letters, cx, cy, height, weight=0.17):
    w = text_width(letters, height, weight)
    return text(letters, cx - w / 2.0, cy - height / 2.0, height, weight)


# --- Symbols on a disk ----------------------------------------------------------------------------

def symbol(kind, cx, cy, r):
    """A round status mark: its disk and white symbol, r its radius."""
    u = r / 7.5  # the 16-point status icons' proportions
    disk = circle(cx, cy, r)
    if kind == "check":
        return [(disk, shaded(cy - r, cy + r, GREEN)),
                (polyline([(cx - 3.7 * u, cy + 0.3 * u), (cx - 1.0 * u, cy + 3.0 * u), (cx + 3.8 * u, cy - 3.0 * u)],
                          2.0 * u), WHITE)]
    if kind == "exclamation":
        return [(disk, shaded(cy - r, cy + r, RED)),
                (segment(cx, cy - 4.2 * u, cx, cy + 1.0 * u, 2.2 * u), WHITE), (circle(cx, cy + 4.0 * u, 1.25 * u), WHITE)]
    if kind == "clock":
        return [(disk, INK), (circle(cx, cy, r - 1.3 * u), WHITE),
                (polyline([(cx, cy - 4.2 * u), (cx, cy), (cx + 3.0 * u, cy + 1.6 * u)], 1.3 * u), INK),
                (circle(cx, cy, 1.0 * u), RED)]
    if kind == "hourglass":
        glass = polygon([(cx - 4.5 * u, cy - 5.5 * u), (cx + 4.5 * u, cy - 5.5 * u), (cx + 0.9 * u, cy),
                         (cx + 4.5 * u, cy + 5.5 * u), (cx - 4.5 * u, cy + 5.5 * u), (cx - 0.9 * u, cy)])
        inner = polygon([(cx - 3.1 * u, cy - 4.4 * u), (cx + 3.1 * u, cy - 4.4 * u), (cx + 0.1 * u, cy),
                         (cx + 3.1 * u, cy + 4.4 * u), (cx - 3.1 * u, cy + 4.4 * u), (cx - 0.1 * u, cy)])
        return [(disk, shaded(cy - r, cy + r, AMBER)), (glass, WHITE), (inner, AMBER),
                (inner & rrect(cx - 5 * u, cy - 2.4 * u, cx + 5 * u, cy, 0), WHITE),
                (inner & rrect(cx - 5 * u, cy + 2.6 * u, cx + 5 * u, cy + 5 * u, 0), WHITE)]
    if kind == "disabled":
        return [(disk, shaded(cy - r, cy + r, GREY)), (segment(cx - 3.8 * u, cy, cx + 3.8 * u, cy, 2.2 * u), WHITE)]
    if kind.startswith("download"):
        frame = int(kind[-1])
        drop = (frame - 1) * 1.2 * u
        inside = circle(cx, cy, r - 1.0 * u)
        return [(disk, DEEP), (circle(cx, cy - 0.6 * u, r - 1.0 * u), BLUE),
                (segment(cx, cy - 5.2 * u + drop, cx, cy - 1.4 * u + drop, 2.2 * u) & inside, WHITE),
                (polygon([(cx - 3.4 * u, cy - 1.6 * u + drop), (cx + 3.4 * u, cy - 1.6 * u + drop),
                          (cx, cy + 2.2 * u + drop)]) & inside, WHITE),
                (rrect(cx - 4.4 * u, cy + 4.6 * u, cx - 4.4 * u + 2.2 * frame * u, cy + 5.6 * u) & inside, WHITE)]
    if kind == "cross":
        return [(disk, shaded(cy - r, cy + r, RED)),
                (segment(cx - 3.2 * u, cy - 3.2 * u, cx + 3.2 * u, cy + 3.2 * u, 2.0 * u), WHITE),
                (segment(cx - 3.2 * u, cy + 3.2 * u, cx + 3.2 * u, cy - 3.2 * u, 2.0 * u), WHITE)]
    raise ValueError(kind)


def rimmed(kind, cx, cy, r, rim=WHITE, width=1.2):
    """A mark with a thin rim, so it stands out on red or dark grounds."""
    return [(circle(cx, cy, r + width), rim)] + symbol(kind, cx, cy, r)


def matted(layers, cx, cy, r, ground):
    """For GIFs, whose pixels are clear or opaque: a halo of the ground's
    colour under the mark hides the hard edge."""
    return [(circle(cx, cy, r + 1.0), ground)] + layers


# --- Service list -------------------------------------------------------------------------------

@job(*["%s_Icon_%s.png" % (s, f) for s in SERVICES for f in ("Normal", "MouseHover")])
def service_mark(name):
    stem, form = name[:-4].split("_Icon_")
    colour, letters = SERVICES[stem]
    if form == "MouseHover":
        colour = lighter(colour, 0.18)
    layers = [(circle(12.5, 12.5, 12), shaded(0.5, 24.5, colour)),
              (centred_text(letters, 12.5, 12.5, 11.5, 0.2), WHITE)]
    if form == "MouseHover":
        layers.insert(1, (ring(12.5, 12.5, 11.1, 1.2), (255, 255, 255, 150)))
    save_png(os.path.join(OUT, name), 25, 25, layers)


@job("B-AddService-N.png", "B-AddService-M.png", "B-AddService-P.png")
def add_service(name):
    colour = GREEN if name.endswith("-N.png") else lighter(GREEN, 0.2)
    cx, cy, r = 12.5, 11.5, 9.5
    paint = pushed(cy - r, cy + r, GREEN) if name.endswith("-P.png") else shaded(cy - r, cy + r, colour)
    layers = [(circle(cx, cy, r), paint),
              (segment(cx - 4.6, cy, cx + 4.6, cy, 2.4), WHITE), (segment(cx, cy - 4.6, cx, cy + 4.6, 2.4), WHITE)]
    if name.endswith("-M.png"):
        layers.insert(0, (circle(cx, cy, r + 1.4), (46, 160, 67, 90)))
    save_png(os.path.join(OUT, name), 25, 23, layers)


ROWS = {
    "G-ServiceTabGrey.png": ((244, 244, 244), (226, 226, 226), (205, 205, 205)),
    "G-ServiceTabChosenGrey.png": ((150, 150, 150), (116, 116, 116), (90, 90, 90)),
    "B-ServiceTabPink-N.png": ((253, 232, 234), (246, 208, 211), (230, 178, 183)),
    "G-ServiceTabChosenRed.png": ((226, 58, 62), (190, 22, 28), (150, 14, 20)),
    "B-ChosenDeviceName.png": ((226, 58, 62), (190, 22, 28), (150, 14, 20)),
    "B-DeviceName-N.png": ((248, 248, 248), (234, 234, 234), (210, 210, 210)),
}


@job(*ROWS)
def row_ground(name):
    top, bottom, line = ROWS[name]
    width = 400 if "Device" in name else 265
    save_png(os.path.join(OUT, name), width, 31,
             [(rrect(0, 0, width, 31), vgradient(0, 31, top, bottom)), (rrect(0, 30, width, 31), line)])


STATUS = {"I-ServiceCheckmark.png": "check", "I-ServiceExlamation.png": "exclamation", "I-ServiceClock.png": "clock",
          "I-ServiceHourglass.png": "hourglass", "ServicePane_BackupDisabledIcon.png": "disabled"}


@job(*STATUS)
def service_status(name):
    save_png(os.path.join(OUT, name), 25, 21, rimmed(STATUS[name], 12.5, 10.5, 8.2))


@job("A-ServiceDownload-ON-PINK-N.gif", "A-ServiceDownload-ON-RED.gif")
def service_download(name):
    ground = (246, 212, 215) if "PINK" in name else (205, 36, 41)
    frames = [matted(rimmed("download%d" % f, 12.5, 10.5, 8.2), 12.5, 10.5, 9.4, ground) for f in range(1, 5)]
    save_gif(os.path.join(OUT, name), 25, 21, frames)


# --- Header bar -----------------------------------------------------------------------------------

TOP = {"I-TopCheckmark.png": "check", "I-TopExlamation.png": "exclamation", "I-TopClock.png": "clock",
       "I-TopHourGlass.png": "hourglass"}


@job(*TOP)
def top_status(name):
    save_png(os.path.join(OUT, name), 24, 24, rimmed(TOP[name], 12, 12, 10, WHITE, 1.0))


@job("1133-TopDownload-animation.gif")
def top_download(name):
    frames = [matted(rimmed("download%d" % f, 12, 12, 10, WHITE, 1.0), 12, 12, 11, HEADER) for f in range(1, 5)]
    save_gif(os.path.join(OUT, name), 24, 24, frames)


def big_badge(colour):
    """The header's large round button, which starts a backup: a harbour
    disk with the backup mark, an arrow going down into a tray. It is shown
    in every state that offers a backup (done, not yet done, failed), so it
    carries no status of its own; its colour follows the last result."""
    cx, cy, r = 95, 90, 72
    grey = colour is None
    colour = colour or (128, 136, 146)
    layers = [(circle(cx, cy, r + 8), HEADER), (ring(cx, cy, r + 4, 3), lighter(colour, 0.35)),
              (circle(cx, cy, r), shaded(cy - r, cy + r, colour, 0.25)),
              (arc(cx, cy, r - 10, -160, -20, 4), (255, 255, 255, 70))]
    mark = WHITE if not grey else (230, 232, 236)
    layers += [(segment(cx, cy - 44, cx, cy - 2, 16), mark),
               (polygon([(cx - 26, cy - 6), (cx + 26, cy - 6), (cx, cy + 22)]), mark),
               (polyline([(cx - 38, cy + 12), (cx - 38, cy + 38), (cx + 38, cy + 38), (cx + 38, cy + 12)], 10), mark)]
    return layers


@job("1311.gif", "1311-A.gif", "TopPane_Success_backup_disabled.gif", "TopPane_Failuer_backup_disabled.gif")
def header_picture(name):
    failed = "-A" in name or "Failuer" in name
    colour = None if "disabled" in name else (RED if failed else GREEN)
    save_gif(os.path.join(OUT, name), 190, 180, [big_badge(colour)])


PILLS = {
    "B-backupNowGreen-N.png": GREEN, "B-backupNowGreen-M.png": lighter(GREEN, 0.18),
    "B-StopBackupGreen-N.png": (34, 134, 96), "B-StopBackupGreen-M.png": lighter((34, 134, 96), 0.18),
    "B-backupNowRed-N.png": RED, "B-backupNowRed-M.png": lighter(RED, 0.18),
    "B-backupNowGreen-P.png": GREEN, "B-StopBackupGreen-P.png": (34, 134, 96), "B-backupNowRed-P.png": RED,
    "RoundButtonBig_Pressed.png": BLUE,
    "TopPane_BackupNowDisabled_Success.png": (128, 136, 146),
    "RoundButtonBig.png": BLUE, "without-done.png": (176, 176, 176),
}


@job(*PILLS)
def pill(name):
    colour = PILLS[name]
    w, h = {"RoundButtonBig.png": (240, 38), "RoundButtonBig_Pressed.png": (240, 38),
            "without-done.png": (95, 28)}.get(name, (121, 31))
    body = rrect(0.5, 0.5, w - 0.5, h - 0.5, (h - 1) / 2.0)
    if name.endswith("-P.png") or name.endswith("_Pressed.png"):
        # Pushed in: darker, its highlight gone to the lower edge.
        layers = [(body, darker(colour, 0.35)), (body.grown(-1.0), pushed(0, h, colour, 0.22)),
                  (rrect(h / 2.0, h - 3.5, w - h / 2.0, h - 2.5, 0.5), (255, 255, 255, 40))]
    else:
        layers = [(body, darker(colour, 0.25)), (body.grown(-1.0), shaded(0, h, colour, 0.22)),
                  (rrect(h / 2.0, 2.5, w - h / 2.0, 3.5, 0.5), (255, 255, 255, 60))]
    save_png(os.path.join(OUT, name), w, h, layers)


@job("I-SmallDevice.png")
def small_device(name):
    body = rrect(1.5, 8, 10.5, 25, 2)
    plug = rrect(3.5, 1, 8.5, 8.5, 0.8)
    save_png(os.path.join(OUT, name), 12, 26,
             [(plug, (200, 206, 214)), (rrect(4.8, 3, 5.8, 4.6), HEADER), (rrect(6.2, 3, 7.2, 4.6), HEADER),
              (body, shaded(8, 25, (225, 230, 236))), (circle(6, 20.5, 1.4), BLUE)])


@job("I-TopLogo.png", "I-PageLogo.png")
def logo(name):
    """The product's mark and name: white letters on the header bar, deep
    blue ones on the white pages."""
    ink = WHITE if name == "I-TopLogo.png" else DEEP
    h = 10.5
    mark = [(circle(11, 11.5, 10), DEEP), (circle(11, 10.9, 9), BLUE),
            (union(*[segment(3.5 + i * 0.5, 14.5 + 1.6 * math.sin(i * 0.5 / 2.0), 4.0 + i * 0.5,
                             14.5 + 1.6 * math.sin((i + 1) * 0.5 / 2.0), 1.6) for i in range(29)]) & circle(11, 11, 8.6),
             WHITE)]
    save_png(os.path.join(OUT, name), 195, 23, mark + [(text("STRATOHARBOR", 28, 6.25, h, 0.17, 0.3), ink)])


# --- Root window ----------------------------------------------------------------------------------

@job("1132_New.gif")
def backing_up(name):
    """The header's large picture while a backup runs, in place of the status
    picture: the blue harbour disk with the arrow dropping into its tray.
    It lies on the header bar's ground, its lowest part just above the
    bar's lower edge."""
    cx, cy, r = 108, 84, 66
    frames = []
    for f in range(1, 5):
        frames.append([(circle(cx, cy, r + 8), HEADER), (ring(cx, cy, r + 4, 3), lighter(BLUE, 0.35))]
                      + symbol("download%d" % f, cx, cy, r)
                      + [(arc(cx, cy, r - 10, -160, -20, 4), (255, 255, 255, 60))])
    save_gif(os.path.join(OUT, name), 217, 223, frames, delay_cs=15)


# --- Options, calendar, settings pages ------------------------------------------------------------

@job("C-CheckBox-N.png", "C-CheckBoxwithCheckMark-N.png")
def checkbox(name):
    box = rrect(0.5, 0.5, 12.5, 12.5, 2.5)
    if "CheckMark" in name:
        layers = [(box, darker(BLUE, 0.2)), (box.grown(-1), shaded(0, 13, BLUE)),
                  (polyline([(3.3, 6.6), (5.5, 8.9), (9.8, 4.0)], 1.7), WHITE)]
    else:
        layers = [(box, (150, 150, 150)), (box.grown(-1), vgradient(0, 13, (255, 255, 255), (238, 238, 238)))]
    save_png(os.path.join(OUT, name), 13, 13, layers)


@job("C-RoundCheckMark.png", "C-RoundX.png")
def round_mark(name):
    save_png(os.path.join(OUT, name), 24, 24, symbol("check" if "Check" in name else "cross", 12, 12, 10.5))


def small_button(form, glyph):
    """A 24 x 20 button: a glyph on a soft key, lighter under the mouse, grey
    when disabled, pushed in (darker above than below) while pressed."""
    face = {"N": (250, 250, 250), "M": (232, 242, 252), "D": (244, 244, 244), "P": (206, 220, 238)}[form]
    edge = {"N": (170, 170, 170), "M": BLUE, "D": (205, 205, 205), "P": DEEP}[form]
    key = rrect(0.5, 0.5, 23.5, 19.5, 4)
    shade = vgradient(0, 20, darker(face, 0.08), lighter(face, 0.3)) if form == "P" else \
        vgradient(0, 20, lighter(face, 0.5), face)
    return [(key, edge), (key.grown(-1), shade)] + [(shape.moved(0, 0.5 if form == "P" else 0), paint)
                                                   for shape, paint in glyph]


@job("B-Calendar-N.png", "B-Calendar-M.png", "B-Calendar-D.png", "B-Calendar-P.png")
def calendar_button(name):
    form = name[-5]
    red = RED if form != "D" else (200, 200, 200)
    ink = INK if form != "D" else (190, 190, 190)
    page = rrect(6, 4, 18, 16, 1.5)
    glyph = [(page, ink), (page.grown(-1), WHITE), (rrect(6, 4, 18, 7.5, 1.5), red)]
    for row in range(2):
        for col in range(3):
            glyph.append((rrect(8.2 + col * 2.9, 9.2 + row * 2.9, 9.9 + col * 2.9, 10.9 + row * 2.9), ink))
    glyph += [(segment(9, 3, 9, 5.2, 1.2), ink), (segment(15, 3, 15, 5.2, 1.2), ink)]
    save_png(os.path.join(OUT, name), 24, 20, small_button(form, glyph))


@job("B-DropDown-N.png", "B-DropDown-M.png", "B-DropDown-D.png", "B-DropDown-P.png")
def dropdown_button(name):
    form = name[-5]
    ink = INK if form != "D" else (190, 190, 190)
    save_png(os.path.join(OUT, name), 24, 20,
             small_button(form, [(polyline([(7.5, 8), (12, 12.5), (16.5, 8)], 2.0), ink)]))


@job("I-CalendarChosenData.png", "I-CalendarDate-M.png")
def calendar_day(name):
    chosen = "Chosen" in name
    day = rrect(1, 0.5, 26, 18.5, 5)
    layers = ([(day, shaded(0, 19, RED))] if chosen
              else [(day, (230, 160, 164)), (day.grown(-1), vgradient(0, 19, (253, 236, 237), (248, 218, 220)))])
    save_png(os.path.join(OUT, name), 27, 19, layers)


@job("I-OpenAdvanced.png", "I-CloseAdvanced.png")
def disclosure(name):
    pts = [(4, 2.5), (10.5, 6.5), (4, 10.5)] if "Open" in name else [(2.5, 4), (10.5, 4), (6.5, 10.5)]
    save_png(os.path.join(OUT, name), 13, 13, [(polygon(pts).grown(0.6), (110, 110, 110))])


# --- Drive page, data viewer, breadcrumbs --------------------------------------------------------------

@job("B-Bubble-L.png", "B-Bubble-C.png", "B-Bubble-R.png")
def bubble(name):
    """An error bubble in three slices: its left end with the pointer, the
    stretch in the middle and the right end; the body runs from y 4 to 44."""
    edge, fill = (214, 120, 124), (255, 246, 246)
    if name == "B-Bubble-L.png":
        w, h = 41, 48
        body = rrect(8, 4, 60, 44, 8) | polygon([(1, 24), (14, 15), (14, 33)])
    elif name == "B-Bubble-C.png":
        w, h = 225, 50
        body = rrect(-20, 4, 245, 44, 0)
    else:
        w, h = 11, 50
        body = rrect(-20, 4, 10, 44, 8)
    save_png(os.path.join(OUT, name), w, h, [(body, edge), (body.grown(-1.2), fill)])


@job("B-chosen-tab.png", "b-tab.png")
def tab(name):
    chosen = name.startswith("B-")
    body = rrect(0.5, 0.5, 79.5, 30, 5)
    save_png(os.path.join(OUT, name), 80, 22,
             [(body, (180, 180, 180)),
              (body.grown(-1), vgradient(0, 22, (255, 255, 255), (250, 250, 250)) if chosen
               else vgradient(0, 22, (236, 236, 236), (218, 218, 218)))])


def gear(cx, cy, r):
    teeth = union(*[segment(cx - r * math.cos(a), cy - r * math.sin(a), cx + r * math.cos(a), cy + r * math.sin(a),
                            r * 0.36) for a in (0, math.pi / 4, math.pi / 2, 3 * math.pi / 4)])
    return (circle(cx, cy, r * 0.74) | (teeth & circle(cx, cy, r))) - circle(cx, cy, r * 0.3)


@job("B-Setup-N.png", "B-Setup-M.png", "B-Setup-D.png", "B-Setup-P.png")
def setup_gear(name):
    colour = {"N": (96, 104, 116), "M": BLUE, "D": (196, 196, 196), "P": DEEP}[name[-5]]
    save_png(os.path.join(OUT, name), 16, 16, [(gear(8, 8, 7.4), colour)])


@job("NoData.png")
def no_data(name):
    tray = polygon([(6, 34), (18, 14), (46, 14), (58, 34), (58, 54), (6, 54)])
    save_png(os.path.join(OUT, name), 64, 64,
             [(tray, (170, 176, 184)), (tray.grown(-2), vgradient(14, 54, (250, 250, 250), (232, 234, 238))),
              (polygon([(8, 35), (22, 35), (26, 42), (38, 42), (42, 35), (56, 35), (56, 52), (8, 52)]),
               (206, 210, 216)),
              (segment(26, 4, 26, 9, 2), (190, 194, 200)), (segment(38, 4, 38, 9, 2), (190, 194, 200)),
              (segment(32, 2, 32, 9, 2), (190, 194, 200))])


@job("I-BreadCrumb.png")
def breadcrumb(name):
    save_png(os.path.join(OUT, name), 3, 5, [(polyline([(0.6, 0.6), (2.4, 2.5), (0.6, 4.4)], 0.9), (120, 120, 120))])


@job("B-Back-N.png", "B-BACK-D.png", "B-Back-P.png")
def back_button(name):
    form = name[-5]
    ink = INK if form != "D" else (190, 190, 190)
    key = rrect(0.5, 0.5, 23.5, 21.5, 4)
    face = {"N": (250, 250, 250), "D": (244, 244, 244), "P": (206, 220, 238)}[form]
    edge = {"N": (170, 170, 170), "D": (205, 205, 205), "P": DEEP}[form]
    shade = vgradient(0, 22, darker(face, 0.08), lighter(face, 0.3)) if form == "P" else vgradient(0, 22, WHITE, face)
    dy = 0.5 if form == "P" else 0
    save_png(os.path.join(OUT, name), 24, 22,
             [(key, edge), (key.grown(-1), shade),
              (polyline([(13.5, 6 + dy), (8.5, 11 + dy), (13.5, 16 + dy)], 2.2), ink)])


@job("I-Device-N.png", "I-Device-M.png")
def drive(name):
    colour = (90, 104, 124) if name.endswith("-N.png") else BLUE
    body = rrect(6, 18, 44, 46, 6)
    plug = rrect(15, 4, 35, 19, 2)
    layers = [(plug, (196, 202, 210)), (plug.grown(-1.2), (226, 230, 236)),
              (rrect(19, 8, 23, 12, 0.5), (150, 156, 166)), (rrect(27, 8, 31, 12, 0.5), (150, 156, 166)),
              (body, shaded(18, 46, colour, 0.25)), (rrect(10, 22, 40, 27, 2.5), (255, 255, 255, 70)),
              (circle(38, 40, 2.2), (120, 220, 140))]
    save_png(os.path.join(OUT, name), 50, 50, layers)


@job("I-DeviceLock.png")
def padlock(name):
    save_png(os.path.join(OUT, name), 16, 16,
             [(arc(8, 6.5, 3.6, 180, 360, 1.8) | segment(4.4, 6.5, 4.4, 8, 1.8) | segment(11.6, 6.5, 11.6, 8, 1.8),
               INK), (rrect(2.5, 7.5, 13.5, 15, 2), shaded(7.5, 15, AMBER)), (circle(8, 10.8, 1.3), INK),
              (segment(8, 11, 8, 13, 1.1), INK)])


@job("B-magnifing-N.png", "B-magnifing-M.png", "B-magnifing-P.png")
def magnifier(name):
    ink = {"N": (96, 104, 116), "M": BLUE, "P": DEEP}[name[-5]]
    save_png(os.path.join(OUT, name), 16, 16,
             [(circle(6.5, 6.5, 4.6), (255, 255, 255, 160)), (ring(6.5, 6.5, 4.6, 1.8), ink),
              (segment(10, 10, 14, 14, 2.6), ink)])


def folder_shape(x, y, w, h):
    return union(rrect(x, y, x + w * 0.45, y + h * 0.4, 1.2), rrect(x, y + h * 0.16, x + w, y + h, 1.5))


def folder(w, h, colour):
    back = folder_shape(0.5, 0.5, w - 1, h - 1)
    front = rrect(0.5, 0.5 + (h - 1) * 0.34, w - 0.5, h - 0.5, 1.5)
    return [(back, darker(colour, 0.3)), (back.grown(-0.9), darker(colour, 0.08)),
            (front, darker(colour, 0.3)), (front.grown(-0.9), shaded(0, h, colour, 0.25))]


@job("B-Folder-N.png", "B-Folder-M.png")
def folder_button(name):
    save_png(os.path.join(OUT, name), 20, 16, folder(20, 16, (232, 178, 60) if name.endswith("-N.png")
                                                     else (244, 198, 90)))


@job("Folder.png")
def folder_glyph(name):
    # 16 x 14 folder, one point down in the 16-point square.
    layers = [(s.moved(0, 1), p) for s, p in folder(16, 14, (232, 178, 60))]
    for where in (OUT, VIEWER):
        save_png(os.path.join(where, name), 16, 16, layers)


@job("File.png")
def file_glyph(name):
    """A sheet with a folded corner and lines of text, for the viewer's file
    lists; beside the folder glyph and in its style."""
    sheet = polygon([(2.5, 0.5), (9.5, 0.5), (13.5, 4.5), (13.5, 15.5), (2.5, 15.5)])
    fold = polygon([(9.5, 0.5), (9.5, 4.5), (13.5, 4.5)])
    layers = [(sheet, (130, 138, 150)), (sheet.grown(-0.9), vgradient(0, 16, WHITE, (236, 240, 245))),
              (fold, (170, 178, 190))]
    for row in range(4):
        layers.append((rrect(4.5, 6.5 + row * 2.2, 11.5 - (row == 3) * 3, 7.4 + row * 2.2, 0.4), (120, 150, 200)))
    save_png(os.path.join(VIEWER, name), 16, 16, layers)


if __name__ == "__main__":
    names = sys.argv[1:] or sorted(JOBS)
    for n in names:
        JOBS[n](n)
        print(n)
